#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace velt::updater
{
/** One HTTPS GET under the hub's rules, for the catalog fetch and the downloads.

    Redirects are followed only to https addresses (the framework would follow one to plain
    http). A watchdog on its own thread ends the transfer when it passes its deadline or
    stalls, so a server that drips a few bytes a second cannot hold a fetch open for ever:
    the framework's own guard gives up only below 100 bytes a second. The watchdog also
    ends the transfer once the background jobs are told to stop (the quit), and wakes the
    caller's thread from the network library's wait, which closing the connection alone
    does not: a server silent inside the TLS handshake would otherwise hold it until the
    connection time-out.

    Blocking, for a background job; everything but the watchdog runs on the caller's thread.
*/
class HttpsFetch final
{
public:
    struct Limits
    {
        int connectionTimeoutMs = 20000;
        int redirects = 8;
        int deadlineMs = 0; // the whole fetch, from open to the last byte; 0: none
        int stallWindowMs = 0; // with stallMinimumBytes: the fetch ends when fewer bytes
        juce::int64 stallMinimumBytes = 0; // than this arrived over the last window
        bool keepCutBody = false; // an answer whose body broke off while it was opened is
            // still opened, with what arrived (a download continues it)
    };

    HttpsFetch (const juce::String& address, const juce::String& extraHeaders, const Limits& limits);
    ~HttpsFetch();

    /** Sends the request and waits for the answer, following redirects to https addresses
        only. False when no answer arrived: no connection, a redirect to another scheme or
        one too many, or the watchdog ended it. */
    bool open();

    /** The final answer's HTTP status, or 0 before one arrived. */
    int getStatusCode() const noexcept { return status; }

    /** The final answer's headers, their names compared ignoring case (empty before one
        arrived): what a resumed download checks its range and validator against. */
    const juce::StringPairArray& getResponseHeaders() const noexcept { return responseHeaders; }

    /** The body length the final answer announced, or -1 when it announced none; a body
        that ends before it was cut. */
    juce::int64 getBodyLength() const noexcept { return bodyLength; }

    /** Up to maxBytes of the body; blocks until that many have arrived or the body ended.
        Answers 0 at the end, after an error or once the watchdog has ended the fetch. */
    int read (void* destination, int maxBytes);

    /** The body into memory, read until it ends or holds one byte more than most (so a
        longer body shows as longer than most without being read whole). Blocks: the
        caller's background job. */
    juce::MemoryBlock readUpTo (size_t most);

    /** True when the deadline or a stall ended the fetch. */
    bool wasStopped() const noexcept { return stopped; }

    /** Where a redirect from the address leads: an absolute address as it stands, a path
        on the same server, or a path relative to the address's folder. */
    static juce::String resolveLocation (const juce::String& from, const juce::String& location);

private:
    void watch(); // the watchdog's thread: ends the fetch at its deadline, a stall or the quit
    void stop(); // the watchdog's thread: cancels the stream and wakes the caller's thread

    const juce::String firstAddress;
    const juce::String headers;
    const Limits limits;

    int status = 0;
    juce::StringPairArray responseHeaders;
    juce::int64 bodyLength = -1;
    std::shared_ptr<juce::WebInputStream> stream;
    std::atomic<juce::int64> received { 0 };
    std::atomic<bool> stopped { false };

    std::mutex lock; // guards stream against the watchdog's cancel, and finished
    std::condition_variable wake;
    bool finished = false;
    std::thread watchdog;
    pthread_t caller {}; // the thread that called open(), woken by the watchdog's stop

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HttpsFetch)
};
}
