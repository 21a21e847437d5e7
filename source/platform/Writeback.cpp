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

void Writeback::startUpTo (juce::int64 upTo)
{
    const auto end = upTo / pageSize * pageSize;

    if (handle < 0 || end - asked < steps.written)
        return;

#if JUCE_LINUX
    ::sync_file_range (handle, asked, end - asked, SYNC_FILE_RANGE_WRITE);
#endif
    asked = end;

    if (asked - durableAsked < steps.durable)
        return;

    durableAsked = asked;

    {
        const std::lock_guard<std::mutex> held (lock);
        wanted = true;
    }

    changed.notify_all();

    if (thread.joinable() || threadless)
        return;

    try
    {
        thread = std::thread ([this]
                              { makeDurable(); });
    }
    catch (const std::system_error&)
    {
        // No thread to be had (the system's limit): the final flush does it all.
        threadless = true;
    }
}

// Runs on the writeback's own thread until the writeback ends: one request at a time, and
// requests that come while one is under way make one more.
void Writeback::makeDurable()
{
    std::unique_lock<std::mutex> held (lock);

    for (;;)
    {
        changed.wait (held, [this]
                      { return wanted || ending; });

        if (ending)
            return;

        wanted = false;
        held.unlock();
#if JUCE_LINUX
        ::fdatasync (handle);
#endif
        held.lock();
    }
}
}
