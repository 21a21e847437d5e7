#include "platform/UncachedReader.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace velt::platform
{
namespace
{
    // Reads past the cache go in whole, aligned sectors; 4 KiB covers every disk's.
    constexpr juce::int64 alignment = 4096;

    // Large enough that the disk streams, few enough that the memory stays small.
    constexpr juce::int64 blockSize = 2 * 1024 * 1024;
    constexpr size_t blockCount = 4;

    juce::int64 alignedDown (juce::int64 value)
    {
        return value / alignment * alignment;
    }

    juce::int64 alignedUp (juce::int64 value)
    {
        return alignedDown (value + alignment - 1);
    }

    // Opens the file for reading past the system's cache where it can; direct says
    // whether the handle then asks for aligned reads.
    int openUncached (const juce::File& file, bool& direct)
    {
        const auto path = file.getFullPathName().toRawUTF8();
        direct = false;

#if JUCE_LINUX
        if (const auto handle = ::open (path, O_RDONLY | O_CLOEXEC | O_DIRECT); handle >= 0)
        {
            // Some file systems open such a handle and then refuse its reads.
            std::unique_ptr<void, decltype (&std::free)> sector (std::aligned_alloc ((size_t) alignment, (size_t) alignment), &std::free);

            if (sector != nullptr && (::pread (handle, sector.get(), (size_t) alignment, 0) >= 0 || errno != EINVAL))
            {
                direct = true;
                return handle;
            }

            ::close (handle);
        }
#endif

        const auto handle = ::open (path, O_RDONLY | O_CLOEXEC);

#if JUCE_MAC
        if (handle >= 0)
            ::fcntl (handle, F_NOCACHE, 1);
#endif

        return handle;
    }
}

UncachedReader::UncachedReader (const juce::File& file, std::vector<Stretch> toRead)
    : handle (openUncached (file, direct))
    , stretches (std::move (toRead))
{
    for (size_t i = 0; i < blockCount; ++i)
    {
        // The block holds a piece with the sectors it starts and ends inside.
        blocks.emplace_back (static_cast<char*> (std::aligned_alloc ((size_t) alignment, (size_t) (blockSize + 2 * alignment))));

        if (blocks.back() == nullptr)
        {
            blocks.pop_back();
            break;
        }

        freeBlocks.push_back (i);
    }

    if (handle < 0 || blocks.empty())
    {
        finished = true;
        return;
    }

    try
    {
        thread = std::thread ([this]
                              { readAhead(); });
    }
    catch (const std::system_error&)
    {
        // No thread to be had (the system's limit): every read is made on the spot.
        finished = true;
    }
}

UncachedReader::~UncachedReader()
{
    {
        const std::lock_guard<std::mutex> held (lock);
        stopping = true;
    }

    changed.notify_all();

    if (thread.joinable())
        thread.join();

    if (handle >= 0)
        ::close (handle);
}

// Runs on the reader's own thread until every stretch is read or the reader ends.
void UncachedReader::readAhead()
{
    for (const auto& stretch : stretches)
    {
        for (auto offset = stretch.offset; offset < stretch.offset + stretch.length;)
        {
            Piece piece;
            piece.offset = offset;
            piece.length = juce::jmin (blockSize, stretch.offset + stretch.length - offset);

            {
                std::unique_lock<std::mutex> held (lock);
                changed.wait (held, [this]
                              { return stopping || ! freeBlocks.empty(); });

                if (stopping)
                    return;

                piece.block = freeBlocks.back();
                freeBlocks.pop_back();
            }

            piece.got = readInto (blocks[piece.block].get(), piece.offset, piece.length, piece.data);

            // What could not be read is not read further: the file ends there, or the
            // disk fails, and the caller is told so when it comes to those bytes.
            const auto readWhole = piece.got == piece.length;

            {
                const std::lock_guard<std::mutex> held (lock);
                ready.push_back (piece);
                finished = ! readWhole;
            }

            changed.notify_all();

            if (! readWhole)
                return;

            offset += piece.length;
        }
    }

    {
        const std::lock_guard<std::mutex> held (lock);
        finished = true;
    }

    changed.notify_all();
}

// Reads length bytes from offset into the block, aligned as the handle needs; data is
// where they start in it. Answers how many were read. The reader's thread, or the
// owner's for a read on the spot.
juce::int64 UncachedReader::readInto (char* block, juce::int64 offset, juce::int64 length, const char*& data)
{
    const auto from = direct ? alignedDown (offset) : offset;
    const auto to = direct ? alignedUp (offset + length) : offset + length;
    auto done = (juce::int64) 0;

    while (from + done < to)
    {
        const auto got = ::pread (handle, block + done, (size_t) (to - from - done), (off_t) (from + done));

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        done += got;
    }

    data = block + (offset - from);
    return juce::jlimit ((juce::int64) 0, length, done - (offset - from));
}

// The owner's thread.
UncachedReader::Bytes UncachedReader::read (juce::int64 offset, size_t most)
{
    std::unique_lock<std::mutex> held (lock);

    for (;;)
    {
        // Pieces wholly before the offset are done with: their blocks go back to the reading.
        while (! ready.empty() && ready.front().offset + ready.front().length <= offset)
        {
            freeBlocks.push_back (ready.front().block);
            ready.pop_front();
            changed.notify_all();
        }

        if (! ready.empty())
        {
            const auto& piece = ready.front();

            if (offset < piece.offset)
                break;

            const auto into = offset - piece.offset;

            if (into >= piece.got)
                return {};

            return { piece.data + into, (size_t) juce::jmin ((juce::int64) most, piece.got - into) };
        }

        if (finished)
            break;

        changed.wait (held);
    }

    held.unlock();
    return readOnTheSpot (offset, most);
}

// Bytes the reading ahead does not bring, read now. The owner's thread.
UncachedReader::Bytes UncachedReader::readOnTheSpot (juce::int64 offset, size_t most)
{
    if (handle < 0)
        return {};

    const auto length = juce::jmin ((juce::int64) most, blockSize);
    spot.resize ((size_t) (length + 3 * alignment));

    // The spot's own bytes, aligned within it as a block is.
    auto* aligned = reinterpret_cast<char*> (alignedUp ((juce::int64) reinterpret_cast<std::uintptr_t> (spot.data())));
    const char* data = nullptr;
    const auto got = readInto (aligned, offset, length, data);
    return { data, (size_t) juce::jmax ((juce::int64) 0, got) };
}
}
