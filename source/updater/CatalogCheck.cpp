#include "updater/CatalogCheck.h"

#include "updater/RangeSession.h"

namespace velt::updater::catalogCheck
{
juce::String cacheDefeating (const juce::String& address)
{
    return address + (address.contains ("?") ? "&" : "?") + "t=" + juce::String (juce::Time::currentTimeMillis());
}

Result fetch (const juce::String& address, const juce::String& publicKey, const Limits& limits)
{
    // One request with the network library as the range requests make them: the framework's
    // own stream sleeps a tenth of a second before it even connects.
    RangeSession session;
    const auto cap = (juce::int64) limits.capBytes;
    juce::MemoryOutputStream body;
    int status = 0;

    const auto ended = session.get (
        cacheDefeating (address), "Accept: application/json\r\nCache-Control: no-cache",
        { limits.connectionTimeoutMs, limits.redirects, limits.deadlineMs, 0, 0 },
        [&status] (int answered, const juce::StringPairArray&)
        {
            status = answered;
            return true;
        },
        [&] (const char* data, size_t size)
        {
            // One byte past the cap is enough to tell the body is too large.
            body.write (data, (size_t) juce::jmin ((juce::int64) size, cap + 1 - (juce::int64) body.getDataSize()));
            return (juce::int64) body.getDataSize() <= cap;
        },
        []
        { return true; });

    // No answer, or cut off by the deadline or the quit: as unreachable as a server that
    // never answered.
    if (ended == RangeSession::Ended::noAnswer || ended == RangeSession::Ended::stalled)
        return {};

    // The bytes as they came: read as text first, a NUL or a byte order mark would be
    // smoothed over before the reader could refuse them.
    const auto bytes = (juce::int64) body.getDataSize() <= cap ? body.getMemoryBlock() : juce::MemoryBlock();
    return { parseCatalog (bytes, publicKey), status };
}

bool adoptable (const Result& result)
{
    return result.status != 0 && result.status < 400 && result.catalog.valid;
}

juce::String report (const Result& result)
{
    if (adoptable (result))
        return {};

    return (result.status >= 1 && result.status <= 399) ? notFromOstrel : unreachable;
}

juce::String staleness (const Catalog& catalog, juce::int64 highestSequence, juce::int64 nowMs, int clockSkewMs)
{
    // No sequence reads as 0: once one was seen, a catalog without is from before it.
    if (catalog.sequence < highestSequence)
        return olderCatalog;

    if (catalog.expires > 0 && nowMs > catalog.expires + clockSkewMs)
        return expiredCatalog;

    return {};
}
}
