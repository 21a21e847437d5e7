#pragma once

#include "updater/Verification.h"

#include <cstdint>
#include <functional>

/** Content-defined chunking: cuts a stream of bytes into chunks at places chosen by the bytes
    themselves, so an insertion or deletion moves only the cuts around it and every chunk
    further on is cut, and named, as before. Two copies of a file that share long runs of
    bytes share most of their chunks wherever those runs sit.

    The cutting rule is a gear rolling hash with normalised chunking: no cut before the
    minimum size, a stricter mask up to the average size and a looser one after it (which
    draws the sizes towards the average), and a forced cut at the maximum. The gear table
    and the masks are part of the format: a hub and the maker's tool must cut alike, so
    neither may change without changing the index format's version.

    Chunks are reported as the bytes arrive; the chunker holds no data, only the running
    hash and the digest of the chunk in progress, so memory stays flat for any file. Not
    thread-safe; one chunker per stream, on whatever thread reads the stream. */
namespace velt::updater::chunker
{
constexpr std::uint32_t minimumSize = 16 * 1024;
constexpr std::uint32_t averageSize = 64 * 1024;
constexpr std::uint32_t maximumSize = 256 * 1024;

/** One chunk of a stream: where it starts, how long it is and the SHA-256 of its bytes. */
struct Chunk
{
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    Digest sha256 {};

    bool operator== (const Chunk& other) const noexcept
    {
        return offset == other.offset && length == other.length && sha256 == other.sha256;
    }
};

using ChunkSink = std::function<void (const Chunk&)>;

/** Cuts one stream. Feed it the bytes in blocks of any size, then call finish; the chunks
    come out in order, identical whatever the block sizes were. */
class Chunker final
{
public:
    /** The sink is called once per chunk, on the thread that calls feed or finish. */
    explicit Chunker (ChunkSink sink);

    /** Takes the next bytes of the stream, reporting every chunk they complete. */
    void feed (const void* data, size_t size);

    /** Reports the last chunk (shorter than the minimum only when it is the whole
            stream's tail) and starts a new stream at offset 0. An empty stream has no chunks. */
    void finish();

    /** The number of bytes fed since construction or the last finish. */
    std::uint64_t bytesFed() const noexcept { return chunkStart + chunkLength; }

private:
    void emit();

    ChunkSink sink;
    Sha256 digest;
    std::uint64_t chunkStart = 0;
    std::uint32_t chunkLength = 0;
    std::uint64_t hash = 0;

    JUCE_DECLARE_NON_COPYABLE (Chunker)
};

/** The 256 gear values, fixed: derived by splitmix64 from a fixed seed. Exposed so a test
        can pin them. */
const std::uint64_t* gearTable() noexcept;
}
