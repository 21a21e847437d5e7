// Built with ThreadSanitizer (see CMakeLists.txt): any data race between the writer and the
// hashing thread ends the run with a report and a failing exit code.

#include "updater/BackgroundSha256.h"

#include <gtest/gtest.h>

using velt::updater::BackgroundSha256;

namespace
{
juce::MemoryBlock randomBytes (size_t size)
{
    juce::MemoryBlock block (size);
    juce::Random (11).fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

void feedInPieces (BackgroundSha256& hasher, const juce::MemoryBlock& data, size_t piece)
{
    const auto* bytes = static_cast<const char*> (data.getData());

    for (size_t done = 0; done < data.getSize(); done += piece)
        hasher.update (bytes + done, std::min (piece, data.getSize() - done));
}
}

TEST (BackgroundSha256Threads, blocksPassBetweenTheWriterAndTheHashingThreadWithoutARace)
{
    const auto data = randomBytes (12 * 1024 * 1024 + 99);
    const auto whole = velt::updater::sha256 (data.getData(), data.getSize());

    BackgroundSha256 hasher;

    // Digests in a row, a restart while blocks wait, and pieces that fill the blocks
    // unevenly, so the writer waits for blocks the thread is still hashing.
    for (const size_t piece : { size_t (1000003), size_t (70000), size_t (4 * 1024 * 1024) })
    {
        feedInPieces (hasher, data, piece);
        EXPECT_EQ (hasher.finish(), whole) << "pieces of " << piece;

        feedInPieces (hasher, data, piece);
        hasher.restart();
    }

    feedInPieces (hasher, data, 1 << 20);
    EXPECT_EQ (hasher.finish(), whole);

    // Ends with blocks still waiting for the thread.
    BackgroundSha256 abandoned;
    feedInPieces (abandoned, data, 1 << 20);
}
