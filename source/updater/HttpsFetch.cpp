#include "updater/HttpsFetch.h"

#include "updater/BackgroundJob.h"

#include <csignal>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

namespace velt::updater
{
namespace
{
    constexpr int watchIntervalMs = 100;

    bool isRedirect (int code)
    {
        return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    }

    double now()
    {
        return juce::Time::getMillisecondCounterHiRes();
    }

    // Sent to a fetching thread to end the network library's wait in select(), which no
    // signal handler restarts; with SA_RESTART every other call it may be in carries on.
    const int wakeSignal = SIGRTMIN + 4;

    void ignoreWake (int) {}

    /** Installs the empty handler once, so the signal interrupts a wait instead of ending
        the process. Any thread. */
    void installWakeHandler()
    {
        static std::once_flag once;

        std::call_once (once, []
                        {
            struct sigaction action {};
            action.sa_handler = ignoreWake;
            action.sa_flags = SA_RESTART;
            sigemptyset (&action.sa_mask);
            sigaction (wakeSignal, &action, nullptr); });
    }
}

//==============================================================================
HttpsFetch::HttpsFetch (const juce::String& address, const juce::String& extraHeaders, const Limits& l)
    : firstAddress (address)
    , headers (extraHeaders)
    , limits (l)
{
}

HttpsFetch::~HttpsFetch()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        finished = true;
    }

    wake.notify_all();

    if (watchdog.joinable())
        watchdog.join();
}

juce::String HttpsFetch::resolveLocation (const juce::String& from, const juce::String& location)
{
    const auto target = location.trim();

    if (target.containsChar (':') && ! target.startsWithChar ('/') && target.upToFirstOccurrenceOf (":", false, false).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
        return target; // an absolute address, whatever its scheme

    const auto scheme = from.upToFirstOccurrenceOf ("://", true, false);
    const auto rest = from.fromFirstOccurrenceOf ("://", false, false);
    const auto host = rest.upToFirstOccurrenceOf ("/", false, false);

    if (target.startsWith ("//"))
        return scheme.dropLastCharacters (2) + target;

    if (target.startsWithChar ('/'))
        return scheme + host + target;

    const auto path = rest.fromFirstOccurrenceOf ("/", true, false).upToFirstOccurrenceOf ("?", false, false);
    return scheme + host + path.upToLastOccurrenceOf ("/", true, false) + target;
}

bool HttpsFetch::open()
{
    if (backgroundJobs::stopping())
        return false;

    installWakeHandler();
    caller = ::pthread_self();

    // Always watched, limits or not: the quit ends a fetch through its watchdog.
    try
    {
        watchdog = std::thread ([this]
                                { watch(); });
    }
    catch (const std::system_error&)
    {
        return false; // without its watchdog a fetch could hang for ever
    }

    auto address = firstAddress;

    for (int hop = 0;; ++hop)
    {
        // Only https, at the start and after every redirect: a plain-http hop would hand
        // the request, and with it what the hub asks for, to anyone on the way.
        if (! address.startsWith ("https://"))
            return false;

        auto next = std::make_shared<juce::WebInputStream> (juce::URL::createWithoutParsing (address), false);
        next->withConnectionTimeout (limits.connectionTimeoutMs).withNumRedirectsToFollow (0);

        if (headers.isNotEmpty())
            next->withExtraHeaders (headers);

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (stopped)
                return false;

            stream = next;
        }

        if (! next->connect (nullptr) || stopped)
            return false;

        // A short answer can arrive whole, and its connection break, before connect returns:
        // the error then stands beside a status and the bytes that did arrive.
        if (next->isError() && ! (limits.keepCutBody && next->getStatusCode() > 0))
            return false;

        status = next->getStatusCode();

        if (! isRedirect (status))
        {
            responseHeaders = next->getResponseHeaders();
            bodyLength = next->getTotalLength();
            return true;
        }

        const auto location = next->getResponseHeaders()["Location"];

        if (location.isEmpty() || hop >= limits.redirects)
            return false;

        address = resolveLocation (address, location);
        status = 0;
    }
}

int HttpsFetch::read (void* destination, int maxBytes)
{
    if (stream == nullptr || stopped)
        return 0;

    const auto got = stream->read (destination, maxBytes);

    if (stopped)
        return 0;

    if (got > 0)
        received += got;

    return juce::jmax (0, got);
}

juce::MemoryBlock HttpsFetch::readUpTo (size_t most)
{
    constexpr int readSize = 65536;
    juce::MemoryOutputStream body;
    juce::HeapBlock<char> buffer (readSize);

    while (body.getDataSize() <= most)
    {
        const auto got = read (buffer.get(), (int) juce::jmin ((size_t) readSize, most + 1 - body.getDataSize()));

        if (got <= 0)
            break;

        body.write (buffer.get(), (size_t) got);
    }

    return body.getMemoryBlock();
}

void HttpsFetch::stop()
{
    const std::lock_guard<std::mutex> guard (lock);
    stopped = true;

    if (stream != nullptr)
        stream->cancel();

    // The caller lives at least as long as this fetch, whose destructor joins the watchdog
    // first, so the thread id is still valid.
    ::pthread_kill (caller, wakeSignal);
}

void HttpsFetch::watch()
{
    const auto start = now();

    // (time, bytes so far) every interval, as far back as the window reaches.
    std::deque<std::pair<double, juce::int64>> samples { { start, 0 } };
    std::unique_lock<std::mutex> guard (lock);

    while (! finished)
    {
        wake.wait_for (guard, std::chrono::milliseconds (watchIntervalMs));

        if (finished)
            return;

        const auto t = now();
        const auto bytes = received.load();
        samples.emplace_back (t, bytes);

        while (samples.size() > 1 && t - samples[1].first >= limits.stallWindowMs)
            samples.pop_front();

        const bool pastDeadline = limits.deadlineMs > 0 && t - start > limits.deadlineMs;
        const bool stalled = limits.stallWindowMs > 0 && t - samples.front().first >= limits.stallWindowMs
            && bytes - samples.front().second < limits.stallMinimumBytes;

        if (pastDeadline || stalled || backgroundJobs::stopping())
        {
            guard.unlock();
            stop();
            guard.lock();

            // Woken again until the fetch is over: a wake that arrives just before the
            // caller's thread begins its wait is lost.
            while (! finished)
            {
                wake.wait_for (guard, std::chrono::milliseconds (watchIntervalMs));

                if (! finished)
                    ::pthread_kill (caller, wakeSignal);
            }

            return;
        }
    }
}
}
