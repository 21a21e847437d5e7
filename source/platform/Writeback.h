#pragma once

#include <juce_core/juce_core.h>

namespace velt::platform
{
/** Starts writing a file's bytes to the disk while the file is still being written, so the
    flush that ends it waits only for the last stretch instead of the whole file, and a
    large file never piles up as unwritten memory that the system then throttles its
    writer for. Only asks the system to start; never waits for the disk, and never makes
    anything durable (the final flush does). Where the system has no such call it does
    nothing.

    Used on the thread that writes the file. */
class Writeback final
{
public:
    explicit Writeback (const juce::File& file);
    ~Writeback();

    /** Asks for the bytes below upTo that were not asked for yet to be written out, once
        they are at least a step's worth. */
    void startUpTo (juce::int64 upTo);

private:
    int handle = -1;
    juce::int64 asked = 0;

    JUCE_DECLARE_NON_COPYABLE (Writeback)
};
}
