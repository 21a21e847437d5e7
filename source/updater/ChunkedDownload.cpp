#include "updater/ChunkedDownload.h"

#include "platform/UncachedReader.h"
#include "updater/BackgroundJob.h"
#include "updater/RangePrefetch.h"
#include "updater/RangeSession.h"

#include <algorithm>

namespace velt::updater::chunkedDownload
{
namespace
{
    constexpr int redirectsFollowed = 8;

    // An index is a small text: it has a minute to arrive, and no stall allowance.
    constexpr int indexDeadlineMs = 60000;

    // The missing runs are fetched ahead over this many connections of their own, in
    // requests of at most the span's size, holding at most the budget's bytes that wait
    // for their turn.
    constexpr int connectionsAhead = 2;
    constexpr juce::int64 budgetAhead = 16 * 1024 * 1024;
    constexpr juce::int64 largestSpanAhead = 4 * 1024 * 1024;

    /** The bytes fetched ahead count in the transfer's progress while the fetching lasts. */
    struct ArrivingCounted
    {
        ArrivingCounted (Transfer& counting, const RangePrefetch& prefetch)
            : transfer (counting)
        {
            transfer.countArriving ([&prefetch]
                                    { return prefetch.bytesWaiting(); });
        }

        ~ArrivingCounted() { transfer.countArriving (nullptr); }

        Transfer& transfer;
    };

    /** The older file's stretches that the part still takes from byte have on, in the
        part's order, those that meet in the older file as one. */
    std::vector<platform::UncachedReader::Stretch> copiedStretches (const Plan& plan, juce::int64 have)
    {
        std::vector<platform::UncachedReader::Stretch> copied;

        for (const auto& piece : plan.pieces)
        {
            if (piece.from < 0 || piece.end() <= have)
                continue;

            const auto start = juce::jmax (have, piece.offset);
            const platform::UncachedReader::Stretch stretch { piece.from + start - piece.offset, piece.end() - start };

            if (! copied.empty() && copied.back().offset + copied.back().length == stretch.offset)
                copied.back().length += stretch.length;
            else
                copied.push_back (stretch);
        }

        return copied;
    }

    // The most a catalog lets an index be.
    constexpr juce::int64 largestKeptIndex = 64 * 1024 * 1024;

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

juce::MemoryBlock fetchIndex (const FileRef& file, const DownloadLimits& limits, RangeSession& session,
                              const std::function<bool()>& keepGoing, ChunkIndex& index, juce::String& why)
{
    const auto& chunks = file.chunks;
    juce::MemoryOutputStream body;
    int status = 0;
    auto givenUp = false;

    const auto ended = session.get (
        chunks.url, {}, { limits.connectionTimeoutMs, redirectsFollowed, indexDeadlineMs, 0, 0 },
        [&status] (int answered, const juce::StringPairArray&)
        {
            status = answered;
            return answered == 200;
        },
        [&] (const char* data, size_t size)
        {
            // One byte past the promised size is enough to tell it is not the index.
            body.write (data, juce::jmin (size, (size_t) (chunks.size + 1 - (juce::int64) body.getDataSize())));
            return (juce::int64) body.getDataSize() <= chunks.size;
        },
        [&keepGoing, &givenUp]
        {
            givenUp = backgroundJobs::stopping() || (keepGoing != nullptr && ! keepGoing());
            return ! givenUp;
        });

    if (givenUp)
    {
        why = "its chunk index was given up on before it came";
        return {};
    }

    if (status != 200 || (ended != RangeSession::Ended::whole && ended != RangeSession::Ended::stoppedHere))
    {
        why = "its chunk index could not be fetched (status " + juce::String (status) + ")";
        return {};
    }

    if ((juce::int64) body.getDataSize() != chunks.size || fingerprint (body.getData(), body.getDataSize()) != chunks.sha256)
    {
        why = "its chunk index is not the one the catalog names (" + juce::String (body.getDataSize()) + " bytes, another digest)";
        return {};
    }

    if (! readChunkIndex (body.getMemoryBlock(), index, why))
        return {};

    if ((juce::int64) index.fileSize != file.size || toHex (index.fileSha256) != file.sha256)
    {
        index = {};
        why = "its chunk index describes another file";
        return {};
    }

    return body.getMemoryBlock();
}

Plan prepare (const FileRef& file, const juce::File& older, const DownloadLimits& limits, RangeSession& session,
              const std::function<bool()>& keepGoing, juce::String& why)
{
    ChunkIndex wanted;
    const auto bytes = fetchIndex (file, limits, session, nullptr, wanted, why);

    if (bytes.isEmpty())
        return {};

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

        // The file's own index is good all the same, for the download to keep.
        if (! indexFile (older, olderIndex, why, options))
        {
            Plan none;
            none.index = bytes;
            return none;
        }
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

Ended build (Transfer& transfer, const Plan& plan, RangeSession& session)
{
    const auto have = transfer.bytesHeld();
    juce::int64 toFetch = 0;
    std::vector<RangePrefetch::Span> ahead;
    juce::int64 copiedFirst = 0; // the bytes to copy from where the part stands up to the piece at hand

    for (const auto& piece : plan.pieces)
    {
        if (piece.end() <= have)
            continue;

        if (piece.from >= 0)
        {
            copiedFirst += piece.end() - juce::jmax (piece.offset, have);
            continue;
        }

        toFetch += piece.end() - juce::jmax (piece.offset, have);

        // Every run the part does not reach yet is fetched ahead while the copies before it
        // are made, in requests of at most a span, so that the connections share it. Of a
        // run longer than the budget only its head is: the budget could not hold more of it
        // before its turn, and its rest comes faster in one request over the session, in
        // turn. A run the part ends inside, or that less than a span of copying leads to,
        // goes on in its turn too: the session's connection is open already, while one of
        // the prefetch's would still be opening when the run's turn came.
        if (piece.offset >= have && copiedFirst >= largestSpanAhead)
            for (auto first = piece.offset; first < juce::jmin (piece.end(), piece.offset + budgetAhead); first += largestSpanAhead)
                ahead.push_back ({ first, juce::jmin (piece.end(), first + largestSpanAhead) });
    }

    transfer.countProgressOver (toFetch);
    RangePrefetch prefetch (transfer.url(), std::move (ahead), transfer.rangeLimits(), connectionsAhead, budgetAhead);
    const ArrivingCounted counted (transfer, prefetch);

    // The older file's copied stretches are read past the system's cache, ahead of their
    // turn: a user's older download is rarely in memory, and read once it need not be.
    platform::UncachedReader older (plan.older, copiedStretches (plan, have));
    size_t next = 0;

    for (const auto& piece : plan.pieces)
    {
        for (auto at = transfer.bytesHeld(); at < piece.end(); at = transfer.bytesHeld())
        {
            auto ended = Ended::complete;

            // Spans the part has passed already are not waited for (taking a later one gives them up).
            while (next < prefetch.size() && prefetch[next].first < at)
                ++next;

            if (piece.from >= 0)
            {
                // A part kept from an earlier attempt may end inside a piece; it goes on from there.
                ended = transfer.copyUpTo (piece.end(), older, piece.from + juce::jmax ((juce::int64) 0, at - piece.offset));
            }
            else if (next < prefetch.size() && prefetch[next].first == at)
            {
                // A span that did not come as asked is asked for again, in its turn.
                const auto end = prefetch[next].end;
                auto answer = prefetch.take (next++, [&transfer]
                                             { return transfer.stillWanted(); });

                ended = answer.arrived ? transfer.takeFetched (end, answer.status, answer.headers, answer.body)
                                       : transfer.fetchRangeUpTo (end, session);
                prefetch.recycle (std::move (answer.body));
            }
            else
            {
                ended = transfer.fetchRangeUpTo (piece.end(), session);
            }

            if (ended != Ended::complete)
                return ended;
        }
    }

    return Ended::complete;
}
}
