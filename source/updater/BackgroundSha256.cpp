#include "updater/BackgroundSha256.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace velt::updater
{
namespace
{
    // Blocks large enough that handing one over costs nothing next to hashing it, and
    // enough of them that the caller rarely waits when its writes come unevenly. Aligned
    // to the memory page, so that a sink can write them to a disk directly.
    constexpr size_t blockSize = 1024 * 1024;
    constexpr size_t blockCount = 8;
    constexpr size_t blockAlignment = 4096;
}

void BackgroundSha256::FreeBlock::operator() (char* block) const noexcept
{
    std::free (block);
}

BackgroundSha256::BackgroundSha256()
    : blocks (blockCount)
    , filled (blockCount, 0)
{
}

BackgroundSha256::~BackgroundSha256()
{
    {
        const std::lock_guard<std::mutex> held (lock);
        ending = true;
    }

    changed.notify_all();

    for (auto* thread : { &hashing, &passing })
        if (thread->joinable())
            thread->join();
}

// Runs on the owner's thread.
void BackgroundSha256::update (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto space = room();
        const auto taken = std::min (size, space.size);
        std::memcpy (space.data, bytes, taken);
        commit (taken);
        bytes += taken;
        size -= taken;
    }
}

// Runs on the owner's thread.
BackgroundSha256::Room BackgroundSha256::room()
{
    auto& block = blocks[handedOver % blockCount];

    if (filling == 0)
    {
        // The block to fill next must have been hashed and passed on since it was last
        // handed over.
        std::unique_lock<std::mutex> held (lock);
        changed.wait (held, [this]
                      { return handedOver - hashed < blockCount && handedOver - passed < blockCount; });
    }

    if (block == nullptr)
    {
        block.reset (static_cast<char*> (std::aligned_alloc (blockAlignment, blockSize)));

        if (block == nullptr)
            throw std::bad_alloc();
    }

    return { block.get() + filling, blockSize - filling };
}

// Runs on the owner's thread.
void BackgroundSha256::commit (size_t size)
{
    filling += std::min (size, blockSize - filling);

    if (filling == blockSize)
        handOver();
}

// Runs on the owner's thread.
Digest BackgroundSha256::finish()
{
    drain();

    // With every block hashed, the thread touches the digest again only when another is
    // handed over: the owner adds the block being filled itself.
    if (filling > 0)
        digest.update (blocks[handedOver % blockCount].get(), filling);

    startAfresh();
    return digest.finish();
}

// Runs on the owner's thread.
void BackgroundSha256::restart()
{
    // The blocks still waiting are hashed into the digest that is then thrown away: a
    // restart is rare, and they are a few milliseconds' hashing at most.
    drain();
    startAfresh();
    digest.finish();
}

// Runs on the owner's thread, with every block handed over hashed and passed on: the next
// byte is the first of new data, at the start of the block to fill next.
void BackgroundSha256::startAfresh()
{
    filling = 0;

    const std::lock_guard<std::mutex> held (lock);
    firstOfData = handedOver;
}

// Runs on the owner's thread.
void BackgroundSha256::passBlocksTo (Sink newSink)
{
    drain();

    const std::lock_guard<std::mutex> held (lock);
    sink = std::move (newSink);
    sinkTookEvery = true;
}

// Runs on the owner's thread.
bool BackgroundSha256::passAll()
{
    drain();

    // The passing thread waits for another block: the owner passes this one itself.
    const auto took = sink == nullptr || filling == 0 || sink (placeOf (handedOver), blocks[handedOver % blockCount].get(), filling);

    const std::lock_guard<std::mutex> held (lock);
    sinkTookEvery = sinkTookEvery && took;
    return sinkTookEvery;
}

// Runs on the owner's thread.
bool BackgroundSha256::sinkTookAll()
{
    const std::lock_guard<std::mutex> held (lock);
    return sinkTookEvery;
}

// Runs on the owner's thread, or on the passing thread holding the lock.
juce::int64 BackgroundSha256::placeOf (size_t block) const
{
    return (juce::int64) (block - firstOfData) * (juce::int64) blockSize;
}

// Runs on the owner's thread.
void BackgroundSha256::handOver()
{
    filled[handedOver % blockCount] = filling;
    filling = 0;

    {
        const std::lock_guard<std::mutex> held (lock);
        ++handedOver;

        // With no sink, a block is passed on as it is handed over.
        if (sink == nullptr)
            passed = handedOver;
    }

    changed.notify_all();

    if (! threadless && ! hashing.joinable())
        threadless = ! startThread (hashing, &BackgroundSha256::hashBlocks);

    if (! threadless && sink != nullptr && ! passing.joinable())
        threadless = ! startThread (passing, &BackgroundSha256::passBlocks);

    if (threadless)
        catchUpHere();
}

// Runs on the owner's thread: false when the system has no thread to give (its limit).
bool BackgroundSha256::startThread (std::thread& thread, void (BackgroundSha256::*run)())
{
    try
    {
        thread = std::thread (run, this);
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

// Runs on the owner's thread, when a thread could not be started: it does the work of the
// missing one (or both) for every block handed over.
void BackgroundSha256::catchUpHere()
{
    if (! hashing.joinable())
    {
        for (; hashed < handedOver; ++hashed)
        {
            const auto index = hashed % blockCount;
            digest.update (blocks[index].get(), filled[index]);
        }
    }

    if (sink != nullptr && ! passing.joinable())
    {
        for (; passed < handedOver; ++passed)
        {
            const auto index = passed % blockCount;
            const auto took = sink (placeOf (passed), blocks[index].get(), filled[index]);
            const std::lock_guard<std::mutex> held (lock);
            sinkTookEvery = sinkTookEvery && took;
        }
    }
}

// Runs on the owner's thread: returns once every block handed over is hashed and passed on.
void BackgroundSha256::drain()
{
    std::unique_lock<std::mutex> held (lock);
    changed.wait (held, [this]
                  { return hashed == handedOver && passed == handedOver; });
}

// Runs on the hashing thread until the object ends.
void BackgroundSha256::hashBlocks()
{
    std::unique_lock<std::mutex> held (lock);

    for (;;)
    {
        changed.wait (held, [this]
                      { return hashed < handedOver || ending; });

        // Blocks still waiting when the object ends are no one's digest any more.
        if (ending)
            return;

        const auto index = hashed % blockCount;
        held.unlock();
        digest.update (blocks[index].get(), filled[index]);

        held.lock();
        ++hashed;
        changed.notify_all();
    }
}

// Runs on the passing thread until the object ends.
void BackgroundSha256::passBlocks()
{
    std::unique_lock<std::mutex> held (lock);

    for (;;)
    {
        changed.wait (held, [this]
                      { return passed < handedOver || ending; });

        if (ending)
            return;

        const auto index = passed % blockCount;
        const auto at = placeOf (passed);
        held.unlock();
        const auto took = sink (at, blocks[index].get(), filled[index]);

        held.lock();
        sinkTookEvery = sinkTookEvery && took;
        ++passed;
        changed.notify_all();
    }
}
}
