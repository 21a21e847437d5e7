#include "updater/IndexAlongside.h"

#include "updater/ChunkedDownload.h"
#include "updater/RangeSession.h"

#include <limits>
#include <system_error>

namespace velt::updater
{
namespace
{
    // What a fetch still under way when the file has arrived may take to end.
    constexpr double graceMs = 1000.0;

    double now()
    {
        return juce::Time::getMillisecondCounterHiRes();
    }
}

IndexAlongside::IndexAlongside (const FileRef& fileToIndex, const DownloadLimits& downloadLimits)
    : file (fileToIndex)
    , limits (downloadLimits)
    , deadline (std::numeric_limits<double>::infinity())
{
    try
    {
        thread = std::thread ([this]
                              { fetch(); });
    }
    catch (const std::system_error&)
    {
        // No thread to be had (the system's limit): the next update cuts the file instead.
        done = true;
        reason = "no thread could fetch its chunk index";
    }
}

IndexAlongside::~IndexAlongside()
{
    deadline = 0.0;

    if (thread.joinable())
        thread.join();
}

// Runs on the download's background job.
juce::MemoryBlock IndexAlongside::take (juce::String& why)
{
    deadline = now() + graceMs;

    std::unique_lock<std::mutex> held (lock);
    ended.wait (held, [this]
                { return done; });

    why = reason;
    return std::move (bytes);
}

// Runs on the index's own thread, once.
void IndexAlongside::fetch()
{
    RangeSession session;
    ChunkIndex index;
    juce::String why;
    auto fetched = chunkedDownload::fetchIndex (
        file, limits, session, [this]
        { return now() < deadline; },
        index, why);

    {
        const std::lock_guard<std::mutex> held (lock);
        bytes = std::move (fetched);
        reason = why;
        done = true;
    }

    ended.notify_all();
}
}
