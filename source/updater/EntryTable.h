#pragma once

#include "updater/Entry.h"

#include <vector>

/** The rules that turn a catalog into the manager's entries and an entry into the files
    to fetch: pure functions of their inputs, callable on any thread. */
namespace velt::updater::entryTable
{
/** The entries for a catalog, in its order: one per item that runs here (inside the
    sibling application, only that application's), each with its installed version, taken
    from installedVersions (one per catalog item, in its order; empty: not installed), and
    its state worked out afresh: not installed, an update when the catalog is not paused and
    offers a newer version, else up to date. Each entry takes its parsed notes from notes
    (one per catalog item, in its order) when given. Costs time in proportion to the
    catalog: the refresh's background job. */
std::vector<Entry> fresh (const Catalog& catalog, const juce::String& selfId, const std::vector<juce::String>& installedVersions,
                          const std::vector<ParsedNotes>& notes = {});

/** Carries operations in flight over from the old entries into fresh ones: where the first
    old entry of an id is downloading, downloaded or installing on the same version as a
    fresh entry of that id, the fresh entry takes its state, progress, folder, message and
    package choice. Costs one pass over the old entries when none is in flight, so the
    message thread can apply a large table. Message thread (any thread on copies). */
void carryOver (std::vector<Entry>& freshEntries, const std::vector<Entry>& old);

/** fresh, then carryOver from the old entries. Any thread, on copies. */
std::vector<Entry> build (const Catalog& catalog, const std::vector<Entry>& old, const juce::String& selfId,
                          const std::vector<juce::String>& installedVersions, const std::vector<ParsedNotes>& notes = {});

/** The installed version of every item of the catalog, in its order (empty: not installed,
    or not for this machine). Reads the disk: a background thread. */
std::vector<juce::String> installedVersions (const Catalog& catalog, const juce::String& selfVersion,
                                             const juce::String& selfId);

/** The release notes of every item of the catalog parsed, in its order (null where an item
    has none). Costs time in proportion to the notes: a background thread. */
std::vector<ParsedNotes> parsedNotes (const Catalog& catalog);

/** The files a download of the entry fetches. An application takes its zip when it can be
    replaced in place and no package was asked for, else its package (the zip when it has
    no package); a plug-in takes its VST3 zip and then its Audio Unit zip. Empty when the
    catalog offers none of them. */
std::vector<FileRef> filesToFetch (const Entry& entry, bool replaceableInPlace);

/** The first entry with this id, or nullptr. */
const Entry* find (const std::vector<Entry>& entries, const juce::String& id);
}
