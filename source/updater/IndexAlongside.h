#pragma once

#include "updater/Catalog.h"
#include "updater/Downloader.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velt::updater
{
/** A file's chunk index, fetched and checked on a thread of its own while the file itself
    comes whole, so that a download with no older file to take chunks from still keeps the
    index beside what it brought, and the next update reads where that file's chunks lie
    instead of cutting the file (about a second a gigabyte, and more from a cold disk). The
    index is a small file beside a large one, so it has long arrived when the file has;
    its request runs beside the file's, and a server slow to send it holds the download up
    by a second or two at most (the grace below, and the network library's next call back).

    Made, taken from and destroyed on the download's background job; the fetch runs on the
    thread it starts. */
class IndexAlongside final
{
public:
    /** Starts fetching the index the catalog names for the file (it must name one). */
    IndexAlongside (const FileRef& file, const DownloadLimits& limits);

    /** Gives the fetch up if it is still under way, and waits for its thread. */
    ~IndexAlongside();

    /** The index's bytes as published, checked against the catalog and the file, once its
        fetch has ended; a fetch still under way gets about a second more, then is given up. Empty, with the
        reason in why (a short phrase for the log), when there is none. Once only. */
    juce::MemoryBlock take (juce::String& why);

private:
    void fetch();

    const FileRef file;
    const DownloadLimits limits;

    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    juce::MemoryBlock bytes;
    juce::String reason;
    std::atomic<double> deadline; // the fetch is given up at this time (ms counter), or never while infinite
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (IndexAlongside)
};
}
