#include "updater/Chunker.h"

#include <algorithm>
#include <array>

namespace velt::updater::chunker
{
namespace
{
    constexpr std::uint64_t splitmix64 (std::uint64_t& state) noexcept
    {
        auto z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    constexpr std::array<std::uint64_t, 256> makeGearTable() noexcept
    {
        std::array<std::uint64_t, 256> table {};
        std::uint64_t state = 0x5645'4c54'4344'4331ull; // "VELTCDC1"

        for (auto& value : table)
            value = splitmix64 (state);

        return table;
    }

    constexpr auto gear = makeGearTable();

    // The hash shifts left once per byte, so its top bits depend on the last 64 bytes and its
    // low bits on only the last few: the masks take the top bits. log2 (average) bits
    // expected between cuts, two more below the average and two fewer above it.
    constexpr int averageBits = 16;
    static_assert ((1u << averageBits) == averageSize);
    constexpr std::uint64_t topBits (int count) noexcept { return ~std::uint64_t {} << (64 - count); }
    constexpr std::uint64_t strictMask = topBits (averageBits + 2);
    constexpr std::uint64_t looseMask = topBits (averageBits - 2);
}

const std::uint64_t* gearTable() noexcept { return gear.data(); }

Chunker::Chunker (ChunkSink sinkToUse)
    : sink (std::move (sinkToUse))
{
}

void Chunker::feed (const void* data, size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    size_t hashedFrom = 0; // bytes before this index are already in the chunk's digest
    size_t i = 0;

    while (i < size)
    {
        // No cut can fall inside the minimum, so those bytes are not hashed at all.
        if (chunkLength < minimumSize)
        {
            const auto skipped = (std::uint32_t) std::min<size_t> (minimumSize - chunkLength, size - i);
            chunkLength += skipped;
            i += skipped;
            continue;
        }

        // Past it, every byte rolls the hash until a cut, the maximum or the block's end:
        // under the strict mask up to the average size, the loose one after, each in a loop
        // of its own so the run keeps the hash in a register and tests one mask a byte.
        auto rolled = hash;
        const auto length = chunkLength;
        const auto end = i + std::min<size_t> (size - i, maximumSize - length);
        const auto strictEnd = length < averageSize ? std::min (end, i + (averageSize - length)) : i;
        const auto start = i;
        auto cut = false;

        for (; i < strictEnd && ! cut; ++i)
        {
            rolled = (rolled << 1) + gear[bytes[i]];
            cut = (rolled & strictMask) == 0;
        }

        for (; i < end && ! cut; ++i)
        {
            rolled = (rolled << 1) + gear[bytes[i]];
            cut = (rolled & looseMask) == 0;
        }

        hash = rolled;
        chunkLength = length + (std::uint32_t) (i - start);

        if (cut || chunkLength >= maximumSize)
        {
            digest.update (bytes + hashedFrom, i - hashedFrom);
            hashedFrom = i;
            emit();
        }
    }

    digest.update (bytes + hashedFrom, size - hashedFrom);
}

void Chunker::finish()
{
    if (chunkLength > 0)
        emit();

    chunkStart = 0;
}

void Chunker::emit()
{
    Chunk chunk;
    chunk.offset = chunkStart;
    chunk.length = chunkLength;
    chunk.sha256 = digest.finish();

    chunkStart += chunkLength;
    chunkLength = 0;
    hash = 0;

    if (sink)
        sink (chunk);
}
}
