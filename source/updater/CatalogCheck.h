#pragma once

#include "updater/Catalog.h"

/** Fetching the signed catalog from the update server and saying, in a sentence for the
    user, why a fetched catalog was not adopted. */
namespace velt::updater::catalogCheck
{
/** How long and how large a catalog fetch may get. A catalog is a few kilobytes and arrives
    in well under a second: the cap keeps a runaway body from filling the memory, and the
    deadline keeps a server that drips from holding the check (and every later one, which
    finds it still running) for ever. */
struct Limits
{
    int connectionTimeoutMs = 15000;
    int redirects = 5;
    int capBytes = 16 * 1024 * 1024;
    int deadlineMs = 30000;

    /** How far past its "expires" a catalog is still taken: clocks of Macs that set their
        time from the network differ by seconds, others by a few minutes. */
    int clockSkewMs = 5 * 60 * 1000;
};

/** What a fetch brought: the parsed catalog (valid only when it verified) and the HTTP
    status, 0 when no answer arrived or the deadline cut it off. */
struct Result
{
    Catalog catalog;
    int status = 0;
};

inline constexpr const char* notSwitchedOn = "Updates aren't switched on in this copy of TORVALE.";
inline constexpr const char* notFromOstrel = "The update server answered with something that isn't from Ostrel, so it was ignored.";
inline constexpr const char* unreachable = "Couldn't reach the update server. Check your internet and try again.";
inline constexpr const char* olderCatalog = "The update server sent an older catalog than this hub has already seen, so it was ignored.";
inline constexpr const char* expiredCatalog = "The update server sent an expired catalog, so it was ignored. Check this Mac's date and time.";

/** The address with a query value that changes on every call, so no cache between the hub
    and the server can answer with an old catalog. Any thread. */
juce::String cacheDefeating (const juce::String& address);

/** Fetches the catalog from the address within the limits and verifies it with the key.
    Blocks for the whole transfer: a background thread only. */
Result fetch (const juce::String& address, const juce::String& publicKey, const Limits& limits);

/** True when the result is a catalog to adopt: a verified catalog in a successful answer.
    Any thread. */
bool adoptable (const Result& result);

/** The report for a result that is not adoptable: a server that answered with something
    unsigned, or one that could not be reached. Empty for an adoptable one. Any thread. */
juce::String report (const Result& result);

/** Why a verified catalog is not current, or an empty string: its sequence is below the
    highest this hub has accepted (an old catalog served again, a rollback), or its expiry
    lies more than the clock skew before now (a catalog served for ever, a freeze). An equal
    sequence is current: the periodic re-check fetches the same catalog again. A catalog
    without an expiry never expires; one without a sequence counts as 0, which is current
    until a hub has accepted one with a sequence. Any thread. */
juce::String staleness (const Catalog& catalog, juce::int64 highestSequence, juce::int64 nowMs, int clockSkewMs);
}
