#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** The signed update catalog: its records, its address and its parser. */
namespace velt::updater
{
/** One downloadable file of a catalog item. */
struct FileRef
{
    juce::String type;
    juce::String url;
    juce::String sha256;
    juce::int64 size = 0;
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

    /** The first item whose id equals the given one exactly. */
    std::optional<Item> find (const juce::String& id) const;
};

/** "https://" + the update host + "/torvale/catalog.json"; empty when no host is built in. */
juce::String feedUrl();

/** Verifies and parses a catalog document. Never throws; a refused document answers a
        catalog whose valid is false. When diagnostics is given, one plain sentence per
        refusal or dropped item or file is added to it (the hub itself never asks). */
Catalog parseCatalog (const juce::String& body, const juce::String& publicKeyText,
                      juce::StringArray* diagnostics = nullptr);
}
