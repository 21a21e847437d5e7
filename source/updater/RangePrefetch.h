#pragma once

#include "updater/RangeSession.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velt::updater
{
/** The ranges a download will ask for, fetched ahead of it on threads of their own, each
    over a kept-open connection of its own, so the waits on the network overlap the copying
    and hashing the download does meanwhile (and each other).

    The ranges are asked for in the order given and kept in memory until taken, never more
    than the budget at once (one range over it is still fetched when it is the next to be
    taken). Each is taken once, in order. An answer is handed over only when it is a 206
    that brought exactly the bytes asked for; anything else (no answer, another status, a
    short or long body, a stop) is handed over as missing, and the download asks for that
    range itself with all its rules, so what the server said is judged in one place.

    Made, taken from and destroyed on the download's background job; the fetching threads
    end at the quit (the background jobs are told to stop) or when this is destroyed, which
    waits for them (a request ends within about a second of being told to). */
class RangePrefetch final
{
public:
    /** The bytes [first, end) of the file. */
    struct Span
    {
        juce::int64 first = 0;
        juce::int64 end = 0;

        juce::int64 length() const noexcept { return end - first; }
    };

    /** A span's answer: arrived only when it is exactly the span. */
    struct Answer
    {
        bool arrived = false;
        int status = 0;
        juce::StringPairArray headers;
        juce::MemoryBlock body;
        size_t received = 0; // the body's bytes that came, whether kept or not
    };

    /** Starts fetching the spans from address at once, over connections threads. */
    RangePrefetch (const juce::String& address, std::vector<Span> spans, const RangeSession::Limits& limits,
                   int connections, juce::int64 budgetBytes);

    /** Stops the fetching threads and waits for them. */
    ~RangePrefetch();

    /** The answer of the span at index (each index once, in order), waiting for it while
        keepGoing, asked about every 50 ms, answers true; a span not taken in its turn is
        given up. keepGoing is asked once before any wait too. Missing when the wait was
        ended or the fetch failed. */
    Answer take (size_t index, const std::function<bool()>& keepGoing);

    /** Takes back the body of an answer once its bytes are used, so a later span of the
        same size arrives into memory that is already the process's instead of pages the
        system has to find and clear afresh (a chunked download brings hundreds of spans).
        Called on the download's background job. */
    void recycle (juce::MemoryBlock body);

    /** The bytes that have arrived for spans not yet taken (what a progress bar may count
        as fetched already). Any thread. */
    juce::int64 bytesWaiting() const noexcept { return waiting; }

    /** How many spans there are. */
    size_t size() const noexcept { return spans.size(); }

    /** The span at index. */
    const Span& operator[] (size_t index) const { return spans[index]; }

private:
    void fetchInTurn();
    Answer fetch (RangeSession& session, size_t index);
    bool mayGoOn() const;
    void giveUp (size_t index);
    void forget (size_t index);
    juce::MemoryBlock bodyOf (size_t length);

    const juce::String address;
    const std::vector<Span> spans;
    const RangeSession::Limits limits;
    const juce::int64 budget;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Answer> answers;
    std::vector<bool> done;
    std::vector<juce::int64> arrived; // bytes of each span counted in waiting
    std::vector<juce::MemoryBlock> spares; // bodies given back, for spans of their size
    size_t claimed = 0; // spans handed to a thread so far
    size_t taken = 0; // spans taken (or given up) so far
    juce::int64 held = 0; // bytes of the spans claimed and not yet taken
    std::atomic<bool> stopped { false };
    std::atomic<juce::int64> waiting { 0 }; // bytes arrived for spans not taken nor given up

    std::vector<std::thread> threads;

    JUCE_DECLARE_NON_COPYABLE (RangePrefetch)
};
}
