#include "updater/RangePrefetch.h"

#include "updater/BackgroundJob.h"
#include "updater/RangeSession.h"

#include <chrono>
#include <cstring>
#include <system_error>

namespace velt::updater
{
namespace
{
    constexpr auto pollInterval = std::chrono::milliseconds (50);

    // Bodies kept for reuse: as many as can be in use at once when the spans are of the
    // largest size, the budget's worth waiting and one arriving on each connection.
    constexpr size_t sparesKept = 8;
}

RangePrefetch::RangePrefetch (const juce::String& fileAddress, std::vector<Span> wanted, const RangeSession::Limits& fetchLimits,
                              int connections, juce::int64 budgetBytes)
    : address (fileAddress)
    , spans (std::move (wanted))
    , limits (fetchLimits)
    , budget (budgetBytes)
    , answers (spans.size())
    , done (spans.size(), false)
    , arrived (spans.size(), 0)
{
    const auto count = juce::jmin ((size_t) juce::jmax (1, connections), spans.size());

    try
    {
        for (size_t i = 0; i < count; ++i)
            threads.emplace_back ([this]
                                  { fetchInTurn(); });
    }
    catch (const std::system_error&)
    {
        // Fewer threads than asked for (the system's limit); with none at all, nothing is
        // fetched ahead and every span is handed over as missing at once.
        if (threads.empty())
            stopped = true;
    }
}

RangePrefetch::~RangePrefetch()
{
    stopped = true;
    changed.notify_all();

    for (auto& thread : threads)
        thread.join();
}

bool RangePrefetch::mayGoOn() const
{
    return ! stopped && ! backgroundJobs::stopping();
}

/** One fetching thread: claims the next span when the budget has room for it (or it is
    the next to be taken), fetches it over this thread's connection and leaves its answer. */
void RangePrefetch::fetchInTurn()
{
    RangeSession session;

    for (;;)
    {
        size_t index = 0;

        {
            std::unique_lock<std::mutex> guard (lock);

            for (;;)
            {
                // Spans given up before their turn came are not fetched at all.
                claimed = juce::jmax (claimed, taken);

                if (! mayGoOn() || claimed >= spans.size())
                    return;

                if (claimed == taken || held + spans[claimed].length() <= budget)
                    break;

                changed.wait_for (guard, pollInterval);
            }

            index = claimed++;
            held += spans[index].length();
        }

        auto answer = fetch (session, index);

        {
            const std::lock_guard<std::mutex> guard (lock);

            // A span given up meanwhile has no one to take it.
            if (answer.arrived && index >= taken)
                answers[index] = std::move (answer);
            else
                forget (index);

            done[index] = true;
        }

        changed.notify_all();
    }
}

/** A fetching thread's request for one span. */
RangePrefetch::Answer RangePrefetch::fetch (RangeSession& session, size_t index)
{
    const auto& span = spans[index];
    Answer answer;
    const auto length = (size_t) span.length();

    const auto ended = session.get (
        address, "Range: bytes=" + juce::String (span.first) + "-" + juce::String (span.end - 1), limits,
        [&] (int status, const juce::StringPairArray& headers)
        {
            answer.status = status;
            answer.headers = headers;

            // Anything but a range (the whole file, say) is left for the download to judge.
            if (status != 206)
                return false;

            answer.body = bodyOf (length);
            return true;
        },
        [&] (const char* data, size_t size)
        {
            if (size > length - answer.received)
                return false;

            std::memcpy (static_cast<char*> (answer.body.getData()) + answer.received, data, size);
            answer.received += size;

            // Counted while the span is still wanted; a span given up meanwhile had its
            // count taken back then.
            const std::lock_guard<std::mutex> guard (lock);

            if (index >= taken)
            {
                arrived[index] += (juce::int64) size;
                waiting += (juce::int64) size;
            }

            return true;
        },
        [this]
        { return mayGoOn(); });

    answer.arrived = ended == RangeSession::Ended::whole && answer.status == 206 && answer.received == length;

    if (! answer.arrived)
        answer.body.reset();

    return answer;
}

/** A body of exactly length bytes, a spare one when there is one of that size. On a
    fetching thread. */
juce::MemoryBlock RangePrefetch::bodyOf (size_t length)
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        for (auto spare = spares.begin(); spare != spares.end(); ++spare)
        {
            if (spare->getSize() == length)
            {
                auto body = std::move (*spare);
                spares.erase (spare);
                return body;
            }
        }
    }

    return juce::MemoryBlock (length);
}

void RangePrefetch::recycle (juce::MemoryBlock body)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (! body.isEmpty() && spares.size() < sparesKept)
        spares.push_back (std::move (body));
}

/** Takes the span's bytes out of the count of those waiting. Under the lock. */
void RangePrefetch::forget (size_t index)
{
    waiting -= arrived[index];
    arrived[index] = 0;
}

/** Forgets the span's answer, even one still arriving, and frees its share of the budget.
    Under the lock. */
void RangePrefetch::giveUp (size_t index)
{
    forget (index);
    answers[index] = {};

    if (index < claimed)
        held -= spans[index].length();
}

RangePrefetch::Answer RangePrefetch::take (size_t index, const std::function<bool()>& keepGoing)
{
    std::unique_lock<std::mutex> guard (lock);

    if (index >= spans.size() || index < taken)
        return {};

    // Spans passed over are given up, so the budget has room again.
    for (; taken < index; ++taken)
        giveUp (taken);

    auto wanted = keepGoing == nullptr || keepGoing();

    while (wanted && ! done[index] && mayGoOn())
    {
        changed.wait_for (guard, pollInterval);
        wanted = keepGoing == nullptr || keepGoing();
    }

    Answer answer;

    if (wanted && done[index])
        std::swap (answer, answers[index]);

    giveUp (index);
    taken = index + 1;
    guard.unlock();
    changed.notify_all();
    return answer;
}
}
