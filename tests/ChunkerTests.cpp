/*
 * Checks content-defined cutting: bytes go into a Chunker through feed, finish closes the last
 * chunk, and a callback collects the results. The tests hold the cuts independent of block sizes,
 * within the size bounds, without gaps, and stable around a local edit. The last test pins the
 * rule itself to fixed lengths. Input comes from a seeded generator defined here, so those lengths
 * can be written down as constants.
 */
#include "updater/Chunker.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using velt::updater::chunker::Chunk;
using velt::updater::chunker::Chunker;
using velt::updater::chunker::maximumSize;
using velt::updater::chunker::minimumSize;

namespace
{
/** Bytes that look random, from a generator of the test's own, so the data never depends
    on a library's random source. */
std::vector<std::uint8_t> noise (size_t size, std::uint64_t seed)
{
    std::vector<std::uint8_t> bytes (size);

    for (auto& byte : bytes)
    {
        // A linear congruential step that relies on unsigned arithmetic wrapping at 64 bits.
        // Changing either constant changes the data, and with it the pinned lengths in the last
        // test.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the top eight bits, since the low bits of such a generator repeat after short
        // periods.
        byte = (std::uint8_t) (seed >> 56);
    }

    return bytes;
}

/** The chunks of the bytes, fed in blocks of the given size (0: all at once). */
std::vector<Chunk> chunksOf (const std::vector<std::uint8_t>& bytes, size_t blockSize = 0)
{
    std::vector<Chunk> chunks;
    Chunker chunker ([&chunks] (const Chunk& chunk)
                     { chunks.push_back (chunk); });

    // A step of 0 would never advance the loop below, so 0 is replaced by the input's size, or by
    // 1 when the input is empty.
    if (blockSize == 0)
        blockSize = std::max<size_t> (bytes.size(), 1);

    // The last block is cut to what remains: 1000 bytes in blocks of 333 are fed as 333, 333, 333
    // and 1.
    for (size_t at = 0; at < bytes.size(); at += blockSize)
        chunker.feed (bytes.data() + at, std::min (blockSize, bytes.size() - at));

    // The end of the input is known only here, so the bytes after the last cut become a chunk at
    // this call.
    chunker.finish();
    return chunks;
}

std::vector<std::uint32_t> lengthsOf (const std::vector<Chunk>& chunks)
{
    std::vector<std::uint32_t> lengths;

    for (const auto& chunk : chunks)
        lengths.push_back (chunk.length);

    return lengths;
}
}

//==============================================================================
TEST (Chunker, theSameBytesCutTheSameWayWhateverTheBlocksTheyArriveIn)
{
    const auto bytes = noise (3 * 1024 * 1024 + 123, 1);
    const auto whole = chunksOf (bytes);
    ASSERT_GT (whole.size(), 10u);

    // The sizes range from single bytes, where a cut decision spans many calls, to blocks longer
    // than the maximum, where one call has to produce a cut within itself.
    for (const size_t blockSize : { size_t (1), size_t (7), size_t (4096), size_t (minimumSize), size_t (maximumSize + 1), size_t (1000003) })
        EXPECT_EQ (chunksOf (bytes, blockSize), whole) << "blocks of " << blockSize;

    // The same chunker starts afresh after finish.
    std::vector<Chunk> twice;
    Chunker chunker ([&twice] (const Chunk& chunk)
                     { twice.push_back (chunk); });

    for (int round = 0; round < 2; ++round)
    {
        chunker.feed (bytes.data(), bytes.size());
        chunker.finish();
    }

    // Checked before the iterator arithmetic below, which needs at least whole.size() elements.
    ASSERT_EQ (twice.size(), 2 * whole.size());
    EXPECT_EQ (std::vector<Chunk> (twice.begin() + (long) whole.size(), twice.end()), whole);
}

TEST (Chunker, cutsStayInBoundsCoverTheInputAndNameEachChunkByItsDigest)
{
    // Zeros and a repeated pattern offer little variety, so a rule based on content may find a cut
    // at once or not at all. The bounds must hold there too.
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } inputs[] = {
        { "noise", noise (8 * 1024 * 1024, 2) },
        { "zeros", std::vector<std::uint8_t> (3 * 1024 * 1024, 0) },
        { "a short pattern repeated", []
          {
              // The index i % 7 stays on the seven letters and never reaches the literal's
              // terminating NUL.
              std::vector<std::uint8_t> bytes (2 * 1024 * 1024);
              for (size_t i = 0; i < bytes.size(); ++i)
                  bytes[i] = (std::uint8_t) "TORVALE"[i % 7];
              return bytes;
          }() },
    };

    for (const auto& input : inputs)
    {
        const auto chunks = chunksOf (input.bytes);
        ASSERT_FALSE (chunks.empty()) << input.name;
        // Serves as both the running total and the offset expected next, so a gap or an overlap
        // shows at the chunk where it starts.
        std::uint64_t covered = 0;

        for (size_t i = 0; i < chunks.size(); ++i)
        {
            const auto& chunk = chunks[i];
            EXPECT_EQ (chunk.offset, covered) << input.name << ", chunk " << i;
            EXPECT_LE (chunk.length, maximumSize) << input.name << ", chunk " << i;

            // The last chunk is exempt from the minimum because it takes whatever is left.
            if (i + 1 < chunks.size())
            {
                EXPECT_GE (chunk.length, minimumSize) << input.name << ", chunk " << i;
            }

            EXPECT_EQ (chunk.sha256, velt::updater::sha256 (input.bytes.data() + chunk.offset, chunk.length))
                << input.name << ", chunk " << i;
            covered += chunk.length;
        }

        EXPECT_EQ (covered, input.bytes.size()) << input.name;
    }

    // Random bytes cut near the average, not at the bounds.
    const auto chunks = chunksOf (inputs[0].bytes);
    // For 8388608 bytes the two limits allow from 82 to 204 chunks.
    const auto average = inputs[0].bytes.size() / chunks.size();
    EXPECT_GT (average, 40u * 1024) << chunks.size() << " chunks";
    EXPECT_LT (average, 100u * 1024) << chunks.size() << " chunks";
}

TEST (Chunker, anInsertionOrDeletionChangesOnlyTheChunksAroundIt)
{
    const auto original = noise (16 * 1024 * 1024, 3);
    const auto before = chunksOf (original);

    auto inserted = original;
    const auto extra = noise (5000, 4);
    // Everything after byte 20000 moves by 5000 bytes. Cuts at fixed positions would change nearly
    // all later chunks; cuts that follow the content fall back into step.
    inserted.insert (inserted.begin() + 20000, extra.begin(), extra.end());

    auto deleted = original;
    deleted.erase (deleted.begin() + 300000, deleted.begin() + 300100);

    for (const auto* changed : { &inserted, &deleted })
    {
        const auto after = chunksOf (*changed);
        // Only digests are compared, since an unchanged chunk after the edit lies at another
        // offset.
        std::set<velt::updater::Digest> kept;

        for (const auto& chunk : after)
            kept.insert (chunk.sha256);

        size_t lost = 0;

        for (const auto& chunk : before)
            if (kept.count (chunk.sha256) == 0)
                ++lost;

        // Leaves room for the chunk that holds the edit and for neighbours whose cuts move before
        // the two sequences agree again.
        EXPECT_LE (lost, 3u) << "of " << before.size() << " chunks";
    }
}

TEST (Chunker, anInputNoLongerThanTheMinimumIsOneChunkAndNothingIsNoChunk)
{
    // The minimum itself is included: an input of exactly that length must not be split or
    // followed by an empty chunk.
    for (const size_t size : { size_t (1), size_t (1000), size_t (minimumSize - 1), size_t (minimumSize) })
    {
        const auto bytes = noise (size, 5);
        const auto chunks = chunksOf (bytes, 333);
        ASSERT_EQ (chunks.size(), 1u) << size;
        EXPECT_EQ (chunks[0].offset, 0u);
        EXPECT_EQ (chunks[0].length, size);
        EXPECT_EQ (chunks[0].sha256, velt::updater::sha256 (bytes.data(), size));
    }

    // Nothing is fed here and only finish is called, which must not report a chunk of length 0.
    EXPECT_TRUE (chunksOf ({}).empty());
}

TEST (Chunker, theCuttingRuleNeverChangesSilently)
{
    // Indexes already published were cut with this rule: a hub that cut differently would
    // match none of their chunks.
    EXPECT_EQ (velt::updater::chunker::gearTable()[0], 0x54fcf1c44e605b3bull);
    // The first and last entries catch a table that is generated differently or shifted.
    EXPECT_EQ (velt::updater::chunker::gearTable()[255], 0xeb9566af1149096eull);

    // The lengths add up to 1048576, the whole input. The last, 12987, is what remained after the
    // final cut, so it may be shorter than the minimum.
    const std::vector<std::uint32_t> pinned { 72817, 80364, 66720, 55128, 37906, 101484, 65645, 102141,
                                              121887, 65866, 101528, 16802, 66108, 81193, 12987 };
    EXPECT_EQ (lengthsOf (chunksOf (noise (1024 * 1024, 6))), pinned);
}
