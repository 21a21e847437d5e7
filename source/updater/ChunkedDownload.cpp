#include "updater/ChunkedDownload.h"

#include "updater/BackgroundJob.h"
#include "updater/HttpsFetch.h"
#include "updater/RangeSession.h"

#include <algorithm>

namespace velt::updater::chunkedDownload
{
namespace
{
    constexpr int redirectsFollowed = 8;

    // An index is a small text: it has a minute to arrive, and no stall allowance.
    constexpr int indexDeadlineMs = 60000;

    // The most a catalog lets an index be.
    constexpr juce::int64 largestKeptIndex = 64 * 1024 * 1024;

    /** The index's bytes, exactly the size the catalog gives, or an empty block with why. */
    juce::MemoryBlock fetchIndex (const ChunksRef& chunks, const DownloadLimits& limits, juce::String& why)
    {
        HttpsFetch fetch (chunks.url, {}, { limits.connectionTimeoutMs, redirectsFollowed, indexDeadlineMs, 0, 0, false });

        if (! fetch.open() || fetch.getStatusCode() != 200)
        {
            why = "its chunk index could not be fetched (status " + juce::String (fetch.getStatusCode()) + ")";
            return {};
        }

        auto body = fetch.readUpTo ((size_t) chunks.size);

        if ((juce::int64) body.getSize() != chunks.size || fingerprint (body.getData(), body.getSize()) != chunks.sha256)
        {
            why = "its chunk index is not the one the catalog names (" + juce::String (body.getSize()) + " bytes, another digest)";
            return {};
        }

        return body;
    }

    /** The index kept beside the older file, when it reads as an index of a file of the
        older file's size. */
    bool readKeptIndex (const juce::File& older, ChunkIndex& index)
    {
        const auto kept = keptIndexOf (older);
        juce::MemoryBlock bytes;
        juce::String why;

        return kept.existsAsFile() && ! kept.isSymbolicLink() && kept.getSize() <= largestKeptIndex
            && kept.loadFileAsData (bytes) && readChunkIndex (bytes, index, why) && (juce::int64) index.fileSize == older.getSize();
    }

    /** The older file's chunks ordered by digest, to look wanted ones up in. */
    struct ByDigest
    {
        bool operator() (const chunker::Chunk& a, const chunker::Chunk& b) const noexcept { return a.sha256 < b.sha256; }
    };
}

Plan planFrom (const ChunkIndex& wanted, std::vector<chunker::Chunk> older)
{
    std::sort (older.begin(), older.end(), ByDigest {});

    Plan plan;

    for (const auto& chunk : wanted.chunks)
    {
        auto from = (juce::int64) -1;

        for (auto match = std::lower_bound (older.begin(), older.end(), chunk, ByDigest {});
             match != older.end() && match->sha256 == chunk.sha256; ++match)
        {
            if (match->length == chunk.length)
            {
                from = (juce::int64) match->offset;
                break;
            }
        }

        const Piece piece { (juce::int64) chunk.offset, (juce::int64) chunk.length, from };

        if (from < 0)
            plan.toFetch += piece.length;

        // Fetched pieces that meet become one request; copied ones that run on in the
        // older file too become one read.
        if (! plan.pieces.empty())
        {
            auto& last = plan.pieces.back();
            const auto bothFetched = last.from < 0 && from < 0;
            const auto runOn = last.from >= 0 && from >= 0 && last.from + last.length == from;

            if (bothFetched || runOn)
            {
                last.length += piece.length;
                continue;
            }
        }

        plan.pieces.push_back (piece);
    }

    return plan;
}

Plan prepare (const FileRef& file, const juce::File& older, const DownloadLimits& limits,
              const std::function<bool()>& keepGoing, juce::String& why)
{
    const auto bytes = fetchIndex (file.chunks, limits, why);

    if (bytes.isEmpty())
        return {};

    ChunkIndex wanted;

    if (! readChunkIndex (bytes, wanted, why))
        return {};

    if ((juce::int64) wanted.fileSize != file.size || toHex (wanted.fileSha256) != file.sha256)
    {
        why = "its chunk index describes another file";
        return {};
    }

    ChunkIndex olderIndex;

    // The index kept when the older file was verified spares reading it through; if the
    // file changed since, what is copied from it fails the new file's digest and the whole
    // file follows.
    if (! readKeptIndex (older, olderIndex))
    {
        IndexingOptions options;
        options.wholeDigest = false;
        options.keepGoing = [&keepGoing]
        { return ! backgroundJobs::stopping() && (keepGoing == nullptr || keepGoing()); };

        if (! indexFile (older, olderIndex, why, options))
            return {};
    }

    auto plan = planFrom (wanted, std::move (olderIndex.chunks));
    plan.older = older;
    plan.index = bytes;
    return plan;
}

juce::File keptIndexOf (const juce::File& download)
{
    return download.getSiblingFile (download.getFileName() + ".chunks");
}

void keepIndex (const juce::File& download, const juce::MemoryBlock& index)
{
    if (! index.isEmpty())
        keptIndexOf (download).replaceWithData (index.getData(), index.getSize());
}

Ended build (Transfer& transfer, const Plan& plan)
{
    juce::FileInputStream older (plan.older);

    if (! older.openedOk())
        return Ended::sourceUnreadable;

    const auto have = transfer.bytesHeld();
    juce::int64 toFetch = 0;

    for (const auto& piece : plan.pieces)
        if (piece.from < 0 && piece.end() > have)
            toFetch += piece.end() - juce::jmax (piece.offset, have);

    transfer.countProgressOver (toFetch);
    RangeSession session;

    for (const auto& piece : plan.pieces)
    {
        const auto at = transfer.bytesHeld();

        if (piece.end() <= at)
            continue;

        // A part kept from an earlier attempt may end inside a piece; it goes on from there.
        const auto ended = piece.from >= 0 ? transfer.copyUpTo (piece.end(), older, piece.from + juce::jmax ((juce::int64) 0, at - piece.offset))
                                           : transfer.fetchRangeUpTo (piece.end(), session);

        if (ended != Ended::complete)
            return ended;
    }

    return Ended::complete;
}
}
