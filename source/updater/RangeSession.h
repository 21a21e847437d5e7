#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace velt::updater
{
/** The hub's HTTPS requests, one after the other over one connection kept open between
    them: the catalog's, a whole download's (and its retries), and the ranges of a download
    that fetches the runs of chunks an older file lacks, which may ask for a hundred of
    them, where a new connection (and TLS handshake) for each costs more than the bytes on
    a fast link. Under the hub's rules: https only, redirects (to https only) up to the
    limits' count, the connection time-out, the deadline, a stall (fewer than
    stallMinimumBytes over stallWindowMs) ending the request, and the quit ending it within
    about a second, in the TLS handshake too. Blocking, on a background job; not
    thread-safe. */
class RangeSession final
{
public:
    /** How long a request may take and how little it may bring. */
    struct Limits
    {
        int connectionTimeoutMs = 20000;
        int redirects = 8;
        int deadlineMs = 0; // the whole request, from the connection to the last byte; 0: none
        int stallWindowMs = 0; // with stallMinimumBytes: the request ends when fewer bytes
        juce::int64 stallMinimumBytes = 0; // than this arrived over the last window
    };

    RangeSession();
    ~RangeSession();

    /** How a request ended on the wire, before anyone looked at what it brought. */
    enum class Ended
    {
        whole, // the answer came to its end
        noAnswer, // no connection, no answer, a redirect we do not follow
        stalled, // the stall rule or the quit ended it
        cut, // the body broke off before the length the answer announced
        stoppedHere // a callable below answered false
    };

    /** Called once with the final answer's status and headers (names compared ignoring
        case), before any of its body; false ends the request. */
    using HeadersArrived = std::function<bool (int status, const juce::StringPairArray& headers)>;

    /** Called with each piece of the final answer's body; false ends the request. */
    using BodyArrived = std::function<bool (const char* data, size_t size)>;

    /** Called about once a second and after every piece; false ends the request. */
    using KeepGoing = std::function<bool()>;

    /** GETs the address with the extra header lines ("Name: value" separated by "\r\n"). */
    Ended get (const juce::String& address, const juce::String& headerLines, const Limits& limits,
               const HeadersArrived& headersArrived, const BodyArrived& bodyArrived, const KeepGoing& keepGoing);

    /** The status of the last answer the latest request saw, a redirect's included (0 when
        none came): a request that ended with no answer after a redirect it would not follow
        (to plain http, or one too many) saw a 3xx. */
    int statusSeen() const noexcept { return lastStatus; }

private:
    struct Handle;
    std::unique_ptr<Handle> handle;
    int lastStatus = 0;

    JUCE_DECLARE_NON_COPYABLE (RangeSession)
};
}
