#pragma once

#include "updater/HttpsFetch.h"

#include <functional>
#include <memory>

namespace velt::updater
{
/** The range requests of one download, one after the other over one connection kept open
    between them: a download that fetches the runs of chunks an older file lacks may ask
    for a hundred ranges, and a new connection (and TLS handshake) for each costs more than
    the bytes on a fast link. Under the hub's rules like HttpsFetch: https only, redirects
    (to https only) up to the limits' count, the connection time-out, a stall (fewer than
    stallMinimumBytes over stallWindowMs) ending the request, and the quit ending it within
    about a second. Blocking, on the download's background job; not thread-safe. */
class RangeSession final
{
public:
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
    Ended get (const juce::String& address, const juce::String& headerLines, const HttpsFetch::Limits& limits,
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
