#pragma once

#include <juce_core/juce_core.h>

namespace velt::platform
{
/** Asks the system to read stretches of a file into its cache ahead of their use, without
    waiting for the reads: a download that copies from an older file that has not been read
    for days then finds its bytes in memory instead of waiting for the disk at every
    stretch (behind its own writes, on a busy disk). Only advice: a system without the call,
    or one short of memory, simply reads them later, when they are asked for.

    Made, used and destroyed on one thread (a download's background job). */
class ReadAhead final
{
public:
    /** Opens the file for reading; a file that cannot be opened is simply not read ahead. */
    explicit ReadAhead (const juce::File& file);
    ~ReadAhead();

    /** Asks for the length bytes from offset; returns at once where the system can (it
        starts the reads and does not wait for them). */
    void ask (juce::int64 offset, juce::int64 length);

private:
    int handle = -1;

    JUCE_DECLARE_NON_COPYABLE (ReadAhead)
};
}
