#pragma once

#include <juce_core/juce_core.h>

namespace velt::platform
{
/** Copies stretches of one file into another inside the system, where it can do so without
    the bytes passing through the program: on Linux with copy_file_range, which moves them
    from one file's cache into the other's (a gigabyte here in about a quarter of the time
    that reading and writing it takes, which mostly goes to copying the bytes between the
    program's memory and the system's).
    Where the system has no such call, every copy answers unsupported and the caller reads
    and writes the bytes itself.

    Made, used and destroyed on one thread (a download's background job). */
class RangeCopy final
{
public:
    /** Opens from for reading and to, which must exist, for writing; nothing is changed yet. */
    RangeCopy (const juce::File& from, const juce::File& to);
    ~RangeCopy();

    enum class Result
    {
        copied, // some bytes were copied (copied says how many, never more than asked)
        sourceEnded, // nothing is at fromOffset in the source
        full, // the destination takes no more bytes: the disk is full, or a size limit is reached
        unsupported // no such copy here, or another failure the caller's own reads and writes will name
    };

    /** Copies at most length bytes from fromOffset in the source to toOffset in the
        destination, the bytes copied in copied (0 unless the result is copied). */
    Result copy (juce::int64 fromOffset, juce::int64 toOffset, juce::int64 length, juce::int64& copied);

private:
    int source = -1;
    int destination = -1;

    JUCE_DECLARE_NON_COPYABLE (RangeCopy)
};

/** Makes every copy answer unsupported, as on a system without the call, or restores it
    (for tests and benchmarks of the path taken without it). Any thread, before the
    downloads that copy start. */
void setRangeCopyAvailable (bool available);
}
