#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velt::platform
{
/** Gets a file's bytes onto the disk while the file is still being written, so the flush
    that ends it waits only for the last stretch instead of the whole file. Two things go
    on as the file grows: every step's worth of new bytes is handed to the system to start
    writing out (so a large file never piles up as unwritten memory that the system then
    throttles its writer for), and every few steps they are asked to be made durable (a
    disk, or the host of a virtual one, may hold a gigabyte in its cache, and the final
    flush would otherwise wait for all of it). A thread of its own makes both requests, so
    the writer never waits in the disk's queue. Makes no promise of its own: the final
    flush of the file is what makes it durable. Where the system has no such calls it does
    nothing.

    Created, used and destroyed on the thread that writes the file. */
class Writeback final
{
public:
    /** How often it asks: every `written` new bytes are handed over to be written out
        (large enough that asking costs nothing next to the writing, small enough that the
        disk is busy from the start), and every `durable` bytes they are asked to be made
        durable (a few times for a large file, never for a small one, whose final flush is
        short anyway). */
    struct Steps
    {
        juce::int64 written = 32 * 1024 * 1024;
        juce::int64 durable = 128 * 1024 * 1024;
    };

    explicit Writeback (const juce::File& file);
    Writeback (const juce::File& file, Steps steps);

    /** Waits for a durability request under way, if any. */
    ~Writeback();

    /** Asks for the bytes below upTo that were not asked for yet to be written out, once
        they are at least a step's worth, and for them to be made durable every few steps;
        returns without waiting for either. */
    void startUpTo (juce::int64 upTo);

private:
    void handOut (juce::int64 from, juce::int64 to) const;
    void writeOut();

    const Steps steps;
    int handle = -1;
    juce::int64 asked = 0;
    juce::int64 durableAsked = 0;

    std::mutex lock;
    std::condition_variable changed;
    juce::int64 writeUpTo = 0; // the thread is to hand the bytes out up to here
    juce::int64 handedOut = 0; // ... and has so far
    bool wanted = false, ending = false;
    bool threadless = false; // no thread could be started
    std::thread thread; // started with the first step

    JUCE_DECLARE_NON_COPYABLE (Writeback)
};
}
