#pragma once

#include "updater/Chunker.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** The index of a published file's chunks, which the maker publishes beside the file so a
    hub holding an older copy can tell which byte ranges it already has.

    The index is UTF-8 text, one record per line, each line ending in "\n":

        velt-chunks 1
        gear 16384 65536 262144
        file SIZE SHA256
        OFFSET LENGTH SHA256
        ...

    The first line names the format and its version; the second the cutting rule and its
    minimum, average and maximum chunk sizes; the third the whole file's size and digest;
    then one line per chunk, in order. Numbers are decimal without leading zeros, digests 64
    lower-case hexadecimal digits, fields separated by one space. The chunks cover the file
    exactly, each starting where the one before ends. */
namespace velt::updater
{
struct ChunkIndex
{
    std::uint64_t fileSize = 0;
    Digest fileSha256 {};
    std::vector<chunker::Chunk> chunks;
};

/** The index as text in the format above. Pure; any thread. */
juce::String writeChunkIndex (const ChunkIndex& index);

/** Reads an index from its bytes. It must be exactly the format above with this build's
        cutting parameters (an index cut with others would match nothing), its chunks in
        bounds and covering the file. False with a finished sentence in error otherwise; the
        index is then left empty. The caller bounds what it fetches; the reader also refuses
        more than 64 MiB. Pure; any thread. */
bool readChunkIndex (const juce::MemoryBlock& bytes, ChunkIndex& index, juce::String& error);

/** What indexFile does beside cutting: the whole file's digest (a hub matching an older
    file against an index needs only the chunks'), and whom it asks between blocks whether
    to go on. */
struct IndexingOptions
{
    bool wholeDigest = true;
    std::function<bool()> keepGoing;
};

/** Chunks a regular file as it is read in blocks (never whole in memory), with the file's
        own size and digest (left zero when the options say so). False with a finished
        sentence in error when the file cannot be read, is not a regular file, changes size
        while it is read, or keepGoing answered false. Reads the disk: a background job or a
        command-line tool, never the message thread. */
bool indexFile (const juce::File& file, ChunkIndex& index, juce::String& error, const IndexingOptions& options = {});
}
