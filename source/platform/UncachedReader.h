#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velt::platform
{
/** Reads given stretches of a file, in order, ahead of their use on a thread of its own,
    past the system's cache: a file that is read once from front to back, such as the older
    download a new one takes most of its bytes from, neither pushes a gigabyte of other
    programs' pages out of memory nor pays for bringing its own in (on Linux the reads go
    straight from the disk into the reader's blocks; on macOS the cache is told not to keep
    them). At most a few blocks are read ahead, so its memory stays small and fixed. Where
    the system cannot read a file past its cache, it reads through the cache instead.

    Made, read from and destroyed on one thread (a download's background job); the reading
    ahead runs on a thread of its own. */
class UncachedReader final
{
public:
    struct Stretch
    {
        juce::int64 offset = 0;
        juce::int64 length = 0;
    };

    /** Bytes of the file; size 0 when they could not be read. */
    struct Bytes
    {
        const char* data = nullptr;
        size_t size = 0;
    };

    /** Opens the file and starts reading the stretches, in the order given. */
    UncachedReader (const juce::File& file, std::vector<Stretch> stretches);

    /** Stops the reading ahead and waits for it. */
    ~UncachedReader();

    /** The file's bytes from offset on, at most `most` of them (fewer at the end of a block
        or of the file), waiting for them if they are still being read; valid until the next
        call. Offsets asked for should not fall back: bytes read ahead before the offset are
        given up. Bytes outside the stretches are read on the spot. */
    Bytes read (juce::int64 offset, size_t most);

private:
    /** A piece of a stretch, read into one of the blocks. */
    struct Piece
    {
        juce::int64 offset = 0;
        juce::int64 length = 0; // asked for
        juce::int64 got = 0; // read: less only at the file's end or on a failed read
        size_t block = 0;
        const char* data = nullptr;
    };

    void readAhead();
    juce::int64 readInto (char* block, juce::int64 offset, juce::int64 length, const char*& data);
    Bytes readOnTheSpot (juce::int64 offset, size_t most);

    bool direct = false; // the handle reads past the cache, with its alignment rules (set as it opens)
    int handle = -1;
    const std::vector<Stretch> stretches;

    struct Aligned
    {
        void operator() (char* p) const noexcept { std::free (p); }
    };

    std::vector<std::unique_ptr<char, Aligned>> blocks;
    std::vector<char> spot; // for bytes read on the spot

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Piece> ready; // read, in order, not yet given up by the reader
    std::vector<size_t> freeBlocks;
    bool finished = false; // every stretch is read (or the reading gave up)
    bool stopping = false;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (UncachedReader)
};
}
