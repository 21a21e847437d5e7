#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The application zips the chunked-download benchmark serves: a version 1 of 2,000 entries
    totalling 1 GiB, and the version 2 of each case, generated once into a data folder and
    reused from there. Entries hold pseudo-random bytes (they do not compress), are stored,
    and carry one fixed date, so an entry that did not change is the same bytes in every
    version, as a maker's tool writes them. */
namespace velt::bench::chunkedFixtures
{
/** One entry of a zip: its path, its size and the seed its bytes are drawn from (the same
    seed and size always give the same bytes). */
struct Entry
{
    juce::String path;
    juce::int64 size = 0;
    juce::uint64 seed = 0;
};

/** The first version: a few large sound files among many small resources, 1 GiB in all.
    Pure; any thread. */
std::vector<Entry> firstVersion();

/** The version with `count` of the small entries changed (new bytes, a size up to a tenth
    larger or smaller); the large sound files stay. Pure; any thread. */
std::vector<Entry> withChangedEntries (const std::vector<Entry>& entries, int count);

/** The version with one new file of `size` bytes inserted as the second entry, everything
    else unchanged. Pure; any thread. */
std::vector<Entry> withInsertedFile (const std::vector<Entry>& entries, juce::int64 size);

/** A published zip: the file, its index beside it (file name + ".chunks"), and what a
    catalog says of both. */
struct Published
{
    juce::File zip;
    juce::File index;
    juce::String sha256;
    juce::int64 size = 0;
    juce::String indexSha256;
    juce::int64 indexSize = 0;
};

/** The zip of these entries at the given path with its index, written when the index is
    not there yet (the zip is written under a temporary name and renamed, and the index
    after it, so an index only ever stands beside a whole zip), else read back. One entry
    at a time is held in memory, never the zip. False with a sentence in error when a file
    cannot be written or read. Writes the disk: the benchmark's own thread. */
bool publish (const std::vector<Entry>& entries, const juce::File& zip, Published& published, juce::String& error);
}
