#include "HttpsServer.h"
#include "updater/BackgroundSha256.h"

#include <gtest/gtest.h>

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
