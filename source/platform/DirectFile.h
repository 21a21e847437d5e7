#pragma once

#include <juce_core/juce_core.h>

namespace velt::platform
{
/** A file written at given places, past the system's file cache where the file system
    allows it. A large download written through the cache costs as much processor time as
    it takes to hash: every byte is copied into fresh cache memory and later written out
    from there. Written past it, a block goes from the writer's memory to the disk, and the
    cache keeps nothing of the file. Only aligned blocks can go that way (their place, size
    and memory on the disk's grid of `alignment` bytes); any other write, and every write
    where the file system or the system has no such path, goes through the cache as usual.
    Either way the bytes are the same: only the final flush makes them durable.

    Not thread-safe: its owner uses it from one thread at a time, handing it from thread to
    thread only with an ordering of its own (a mutex). */
class DirectFile final
{
public:
    /** The grid aligned blocks must keep to: the memory page, a multiple of every disk's
        logical block. */
    static constexpr size_t alignment = 4096;

    /** Opens the file for writing, creating it when missing; its bytes stay as they were. */
    explicit DirectFile (const juce::File& file);

    /** Closes the file; what was written stays, durable or not. */
    ~DirectFile();

    bool openedOk() const noexcept { return handle >= 0; }

    /** Whether aligned blocks go past the cache. */
    bool bypassesCache() const noexcept { return direct; }

    /** Writes the bytes at offset, growing the file as needed; true when every byte was
        written. */
    bool writeAt (juce::int64 offset, const char* data, size_t size);

    /** Cuts the file to size bytes (or grows it with zeros). */
    bool truncate (juce::int64 size);

    /** The file's size as the system has it now. */
    juce::int64 size() const;

    /** Makes every byte written so far durable. */
    bool flush();

private:
    bool setDirect (bool on);

    int handle = -1;
    bool direct = false;

    JUCE_DECLARE_NON_COPYABLE (DirectFile)
};
}
