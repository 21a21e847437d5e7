#include "updater/CatalogCheck.h"

#include "updater/HttpsFetch.h"

namespace velt::updater::catalogCheck
{
juce::String cacheDefeating (const juce::String& address)
{
    return address + (address.contains ("?") ? "&" : "?") + "t=" + juce::String (juce::Time::currentTimeMillis());
}

Result fetch (const juce::String& address, const juce::String& publicKey, const Limits& limits)
{
    HttpsFetch fetch (cacheDefeating (address), "Accept: application/json\r\nCache-Control: no-cache",
                      { limits.connectionTimeoutMs, limits.redirects, limits.deadlineMs, 0, 0 });

    if (! fetch.open())
        return {};

    const auto cap = (size_t) limits.capBytes;
    auto body = fetch.readUpTo (cap);

    // Cut off by the deadline: as unreachable as a server that never answered.
    if (fetch.wasStopped())
        return {};

    // The bytes as they came: read as text first, a NUL or a byte order mark would be
    // smoothed over before the reader could refuse them.
    const auto bytes = body.getSize() <= cap ? std::move (body) : juce::MemoryBlock();
    return { parseCatalog (bytes, publicKey), fetch.getStatusCode() };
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
