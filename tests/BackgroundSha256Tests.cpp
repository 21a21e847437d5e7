#include "HttpsServer.h"
#include "updater/BackgroundSha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using velt::updater::BackgroundSha256;
using velt::updater::fingerprint;

namespace
{
/** Random bytes, more of them than the hashing thread's blocks hold at once, so the
    writer waits for it and the blocks are used again. */
const juce::MemoryBlock& randomBytes()
{
    static const auto bytes = velt::test::randomBytes (20 * 1024 * 1024 + 12345, 7);

    return bytes;
}

void feedInPieces (BackgroundSha256& hasher, const juce::MemoryBlock& data, size_t piece)
{
    const auto* bytes = static_cast<const char*> (data.getData());

    for (size_t done = 0; done < data.getSize(); done += piece)
        hasher.update (bytes + done, std::min (piece, data.getSize() - done));
}
}

TEST (BackgroundSha256, anyPiecesGiveTheOneCallDigestAndFinishStartsAfresh)
{
    const auto& data = randomBytes();
    const auto whole = velt::updater::sha256 (data.getData(), data.getSize());
    constexpr size_t mebibyte = 1024 * 1024;

    // Pieces smaller than a block, ending exactly on one, just past one, spanning several,
    // and the whole input in one call.
    for (const auto piece : { size_t (1000), size_t (4095), mebibyte, mebibyte + 1, 3 * mebibyte - 7, data.getSize() })
    {
        BackgroundSha256 hasher;
        feedInPieces (hasher, data, piece);
        EXPECT_EQ (hasher.finish(), whole) << "pieces of " << piece;

        hasher.update ("abc", 3);
        EXPECT_EQ (velt::updater::toHex (hasher.finish()), fingerprint ("abc", 3)) << "after pieces of " << piece;
    }

    // Nothing at all, and a small input that never fills a block.
    BackgroundSha256 hasher;
    EXPECT_EQ (velt::updater::toHex (hasher.finish()), fingerprint ("", 0));
    hasher.update ("abc", 3);
    EXPECT_EQ (velt::updater::toHex (hasher.finish()), fingerprint ("abc", 3));
}

TEST (BackgroundSha256, restartForgetsWhatCameBeforeEvenBlocksStillBeingHashed)
{
    const auto& data = randomBytes();
    const auto whole = velt::updater::sha256 (data.getData(), data.getSize());

    BackgroundSha256 hasher;
    hasher.restart(); // nothing to forget yet
    feedInPieces (hasher, data, 5 * 1024 * 1024 + 3);
    hasher.restart();
    feedInPieces (hasher, data, 65536);
    EXPECT_EQ (hasher.finish(), whole);
}

TEST (BackgroundSha256, bytesPutInItsRoomCountAsUpdatesDo)
{
    const auto& data = randomBytes();
    const auto whole = velt::updater::sha256 (data.getData(), data.getSize());
    const auto* bytes = static_cast<const char*> (data.getData());

    // Room filled only in part each time (as a short read does), and mixed with updates.
    BackgroundSha256 hasher;
    size_t done = 0;

    for (int turn = 0; done < data.getSize(); ++turn)
    {
        if (turn % 3 == 2)
        {
            const auto piece = std::min ((size_t) 70001, data.getSize() - done);
            hasher.update (bytes + done, piece);
            done += piece;
            continue;
        }

        const auto room = hasher.room();
        ASSERT_GT (room.size, 0u);
        const auto piece = std::min ({ room.size, (size_t) 300007, data.getSize() - done });
        std::memcpy (room.data, bytes + done, piece);
        hasher.commit (piece);
        done += piece;
    }

    EXPECT_EQ (hasher.finish(), whole);
}

TEST (BackgroundSha256, theSinkGetsEachBlockFilledAfterItIsSetAtItsPlaceAndPassAllTheRest)
{
    const auto& data = randomBytes();
    const auto whole = velt::updater::sha256 (data.getData(), data.getSize());
    constexpr size_t mebibyte = 1024 * 1024;

    // What the sink was given, laid out at the places it was given.
    juce::MemoryBlock image (data.getSize() + mebibyte, true);
    std::vector<juce::int64> places;
    auto toImage = [&] (juce::int64 at, const char* bytes, size_t size)
    {
        EXPECT_EQ (reinterpret_cast<uintptr_t> (bytes) % 4096, 0u) << "a block off the page grid";
        places.push_back (at);
        image.copyFrom (bytes, (int) at, size);
        return true;
    };

    const auto* bytes = static_cast<const char*> (data.getData());
    const auto setAt = 2 * mebibyte + mebibyte / 2;

    // Set halfway into the third block: that block goes whole, the first two not at all.
    BackgroundSha256 hasher;
    hasher.update (bytes, setAt);
    hasher.passBlocksTo (toImage);
    hasher.update (bytes + setAt, data.getSize() - setAt);
    EXPECT_TRUE (hasher.passAll());

    EXPECT_EQ (places.front(), 2 * (juce::int64) mebibyte);
    EXPECT_TRUE (std::is_sorted (places.begin(), places.end()));
    EXPECT_EQ (memcmp (image.begin() + 2 * mebibyte, bytes + 2 * mebibyte, data.getSize() - 2 * mebibyte), 0);
    EXPECT_EQ (image[0], 0);

    // Passing it all does not end the data: the digest still covers every byte.
    EXPECT_EQ (hasher.finish(), whole);

    // After the finish, places count from the start of the new data again; a sink that
    // fails once is reported until another is set.
    places.clear();
    auto failing = [&, calls = 0] (juce::int64 at, const char* from, size_t size) mutable
    {
        toImage (at, from, size);
        return ++calls != 2;
    };

    hasher.passBlocksTo (failing);
    feedInPieces (hasher, data, 300007);
    EXPECT_FALSE (hasher.passAll());
    EXPECT_FALSE (hasher.sinkTookAll());
    EXPECT_EQ (places.front(), 0);
    EXPECT_EQ (hasher.finish(), whole);

    hasher.passBlocksTo (toImage);
    EXPECT_TRUE (hasher.sinkTookAll());
}
