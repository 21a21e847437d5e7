#pragma once

#include "updater/ChunkIndex.h"
#include "updater/RangeSession.h"
#include "updater/Transfer.h"

#include <functional>
#include <vector>

/** A download that takes what it can from an older download of the same item: the maker
    publishes an index of the new file's chunks beside it; the chunks the older file also
    has are copied from it, and only the byte ranges between them are fetched. The file
    is still written front to back into its ".part" and checked whole by its size and
    digest, as any download is. */
namespace velt::updater::chunkedDownload
{
/** A stretch of the new file: copied from the older file at from, or fetched (from -1). */
struct Piece
{
    juce::int64 offset = 0;
    juce::int64 length = 0;
    juce::int64 from = -1;

    juce::int64 end() const noexcept { return offset + length; }
};

/** How to build the new file: pieces in order, covering it exactly, the fetched ones
    merged where they meet and the copied ones where both files run on together. */
struct Plan
{
    std::vector<Piece> pieces;
    juce::int64 toFetch = 0; // the bytes of the fetched pieces
    juce::File older;
    juce::MemoryBlock index; // the new file's index as published, checked against the catalog
};

/** Where the index of a verified download is kept beside it: its name + ".chunks". */
juce::File keptIndexOf (const juce::File& download);

/** Keeps the checked index beside the download it describes, once the download is
    verified, so a later update takes that file's chunks from it instead of cutting the
    file again. Best effort: an index that cannot be written is simply not kept. Writes the
    disk: the download's background job. */
void keepIndex (const juce::File& download, const juce::MemoryBlock& index);

/** The plan for the wanted index from the chunks of the older file: each wanted chunk
    whose digest and length the older file has is copied from it. Pure; any thread. */
Plan planFrom (const ChunkIndex& wanted, std::vector<chunker::Chunk> olderChunks);

/** Fetches the file's index (file.chunks) over the session and checks it against the signed
    catalog (its size and digest), then that it describes exactly this file; answers its
    bytes as published, read into index, or an empty block with the reason in why (a short
    phrase for the log). keepGoing (may be empty) is asked about once a second; false, or
    the quit, gives the index up. Reads the network: the download's background job, or the
    thread an IndexAlongside fetches on. */
juce::MemoryBlock fetchIndex (const FileRef& file, const DownloadLimits& limits, RangeSession& session,
                              const std::function<bool()>& keepGoing, ChunkIndex& index, juce::String& why);

/** Fetches the file's index with fetchIndex, takes the older file's
    chunks from the index kept beside it (when it reads and has the file's size) or else
    cuts the file into chunks, and answers the plan; a plan without pieces with the reason in why (a short phrase for
    the log) when any of it fails, which holds the file's index when only the older file
    failed. Reads the network and the disk: the download's
    background job. keepGoing is asked as the older file is read; false ends it early. */
Plan prepare (const FileRef& file, const juce::File& older, const DownloadLimits& limits, RangeSession& session,
              const std::function<bool()>& keepGoing, juce::String& why);

/** Fills the transfer's part along the plan from wherever it stands, copying and fetching
    (with the transfer's resume and retry rules), progress counted over the bytes still to
    fetch. The missing runs are fetched ahead on connections of their own while the copies
    are made, and taken in their turn; one that did not come exactly as asked is fetched
    again over the session in its turn. A run that little copying leads to, and the rest of
    a run longer than what may wait fetched ahead, come over the session in their turn.
    Answers how the first step that failed ended, or complete. Background job (the fetches
    ahead run on threads it waits for). */
Ended build (Transfer& transfer, const Plan& plan, RangeSession& session);
}
