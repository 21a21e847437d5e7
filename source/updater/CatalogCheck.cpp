#include "updater/CatalogCheck.h"

#include "updater/HttpsFetch.h"

namespace velt::updater::catalogCheck
{
namespace
{
    constexpr int readSize = 65536;
}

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
    juce::MemoryOutputStream body;
    juce::HeapBlock<char> buffer (readSize);

    for (int got; body.getDataSize() <= cap && (got = fetch.read (buffer.get(), readSize)) > 0;)
        body.write (buffer.get(), (size_t) got);

    // Cut off by the deadline: as unreachable as a server that never answered.
    if (fetch.wasStopped())
        return {};

    const auto text = body.getDataSize() <= cap ? body.toString() : juce::String();
    return { parseCatalog (text, publicKey), fetch.getStatusCode() };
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
}
