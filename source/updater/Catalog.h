#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** The signed update catalog: its records, its address and its parser. */
namespace velt::updater
{
/** The index of a file's chunks, published beside it (the file object's optional "chunks"
    member): with it, a hub holding an older download of the item fetches only the byte
    ranges it lacks. Its digest and size come from the signed catalog like the file's own. */
struct ChunksRef
{
    juce::String url; // empty: the file has no usable index
    juce::String sha256;
    juce::int64 size = 0;
};

/** One downloadable file of a catalog item. */
struct FileRef
{
    juce::String type;
    juce::String url;
    juce::String sha256;
    juce::int64 size = 0;
    ChunksRef chunks {};
};

/** One product of the catalog. */
struct Item
{
    juce::String id;
    juce::String kind;
    juce::String name;
    juce::String version;
    juce::String notes;
    juce::String minimumMacOS;
    juce::String bundleName;
    std::vector<FileRef> files;

    /** The first file whose type equals the given one exactly. */
    std::optional<FileRef> file (const juce::String& type) const;
};

/** A parsed catalog; valid only when it passed every envelope check. */
struct Catalog
{
    bool valid = false;
    bool paused = false;
    juce::String published;
    std::vector<Item> items;

    /** Until when the maker vouches for the catalog, in milliseconds since 1970 UTC; 0 when
        the catalog does not say ("expires" absent). */
    juce::int64 expires = 0;

    /** The publication's number, raised with each one; 0 when the catalog has none. */
    juce::int64 sequence = 0;

    /** Which of the trusted keys (counted from 0, in the order of the key text) verified a
        signature; -1 for a refused catalog. */
    int signedWithKey = -1;

    /** The first item whose id equals the given one exactly. */
    std::optional<Item> find (const juce::String& id) const;
};

/** "https://" + the update host + "/torvale/catalog.json"; empty when no host is built in. */
juce::String feedUrl();

/** Verifies and parses a catalog document, the response body's bytes as they arrived.
        The key text holds one or more public keys separated by ";"; the catalog is accepted
        when any of its signatures verifies with any of them. Never throws; a refused
        document answers a catalog whose valid is false. When diagnostics is given, one plain
        sentence per refusal or dropped item or file is added to it (the hub itself never
        asks). Any thread. */
Catalog parseCatalog (const juce::MemoryBlock& body, const juce::String& publicKeyText,
                      juce::StringArray* diagnostics = nullptr);

/** The same for a body given as text (read as its UTF-8 bytes). Any thread. */
Catalog parseCatalog (const juce::String& body, const juce::String& publicKeyText,
                      juce::StringArray* diagnostics = nullptr);

/** Reads a UTC time written in ISO 8601 as a catalog's "expires" holds it
        ("2026-01-08T10:00:00Z", optionally with fractions of a second, or "+00:00" for
        the "Z") into milliseconds since 1970; false for anything else. Any thread. */
bool readUtcTime (const juce::String& text, juce::int64& millisSince1970);
}
