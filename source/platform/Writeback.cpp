#include "platform/Writeback.h"

#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace velt::platform
{
namespace
{
    constexpr juce::int64 pageSize = 4096;
}

Writeback::Writeback (const juce::File& file)
    : Writeback (file, Steps {})
{
}

Writeback::Writeback (const juce::File& file, Steps stepsToTake)
    : steps (stepsToTake)
{
#if JUCE_LINUX
    handle = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
#else
    juce::ignoreUnused (file);
#endif
}

Writeback::~Writeback()
{
    {
        const std::lock_guard<std::mutex> held (lock);
        ending = true;
    }

    changed.notify_all();

    if (thread.joinable())
        thread.join();

    if (handle >= 0)
        ::close (handle);
}

// Runs on the writer's thread.
void Writeback::startUpTo (juce::int64 upTo)
{
    const auto end = upTo / pageSize * pageSize;

    if (handle < 0 || end - asked < steps.written)
        return;

    asked = end;
    const auto durable = asked - durableAsked >= steps.durable;

    if (durable)
        durableAsked = asked;

    if (! thread.joinable() && ! threadless)
    {
        try
        {
            thread = std::thread ([this]
                                  { writeOut(); });
        }
        catch (const std::system_error&)
        {
            // No thread to be had (the system's limit): the writer hands the bytes out
            // itself, and the final flush makes them durable.
            threadless = true;
        }
    }

    if (threadless)
    {
        handOut (handedOut, end);
        handedOut = end;
        return;
    }

    {
        const std::lock_guard<std::mutex> held (lock);
        writeUpTo = end;
        wanted = wanted || durable;
    }

    changed.notify_all();
}

// Asks the system to start writing the bytes from..to out, without waiting for them. Any thread.
void Writeback::handOut (juce::int64 from, juce::int64 to) const
{
#if JUCE_LINUX
    if (to > from)
        ::sync_file_range (handle, from, to - from, SYNC_FILE_RANGE_WRITE);
#else
    juce::ignoreUnused (from, to);
#endif
}

// Runs on the writeback's own thread until the writeback ends: hands out the bytes asked
// for and makes them durable when asked; what is asked while it is busy is taken together next.
void Writeback::writeOut()
{
    std::unique_lock<std::mutex> held (lock);

    for (;;)
    {
        changed.wait (held, [this]
                      { return writeUpTo > handedOut || wanted || ending; });

        if (ending)
            return;

        const auto from = handedOut, to = writeUpTo;
        const auto durable = wanted;
        handedOut = to;
        wanted = false;
        held.unlock();
        handOut (from, to);

#if JUCE_LINUX
        if (durable)
            ::fdatasync (handle);
#endif
        held.lock();
    }
}
}
