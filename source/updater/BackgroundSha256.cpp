#include "updater/BackgroundSha256.h"

#include <cstring>
#include <system_error>

namespace velt::updater
{
namespace
{
    // Blocks large enough that handing one over costs nothing next to hashing it, and
    // enough of them that the caller rarely waits when its writes come unevenly.
    constexpr size_t blockSize = 1024 * 1024;
    constexpr size_t blockCount = 8;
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

    if (thread.joinable())
        thread.join();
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
        // The block to fill next must have been hashed since it was last handed over.
        std::unique_lock<std::mutex> held (lock);
        changed.wait (held, [this]
                      { return handedOver - hashed < blockCount; });
    }

    if (block.empty())
        block.resize (blockSize);

    return { block.data() + filling, blockSize - filling };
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
        digest.update (blocks[handedOver % blockCount].data(), filling);

    filling = 0;
    return digest.finish();
}

// Runs on the owner's thread.
void BackgroundSha256::restart()
{
    // The blocks still waiting are hashed into the digest that is then thrown away: a
    // restart is rare, and they are a few milliseconds' hashing at most.
    drain();
    filling = 0;
    digest.finish();
}

// Runs on the owner's thread.
void BackgroundSha256::handOver()
{
    filled[handedOver % blockCount] = filling;
    filling = 0;

    {
        const std::lock_guard<std::mutex> held (lock);
        ++handedOver;
    }

    changed.notify_all();

    if (threadless)
        hashHere();
    else if (! thread.joinable())
    {
        try
        {
            thread = std::thread ([this]
                                  { hashBlocks(); });
        }
        catch (const std::system_error&)
        {
            // No thread to be had (the system's limit): the owner hashes as it goes.
            threadless = true;
            hashHere();
        }
    }
}

// Runs on the owner's thread, when there is no hashing thread.
void BackgroundSha256::hashHere()
{
    for (; hashed < handedOver; ++hashed)
    {
        const auto index = hashed % blockCount;
        digest.update (blocks[index].data(), filled[index]);
    }
}

// Runs on the owner's thread: returns once every block handed over is hashed.
void BackgroundSha256::drain()
{
    std::unique_lock<std::mutex> held (lock);
    changed.wait (held, [this]
                  { return hashed == handedOver; });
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
        digest.update (blocks[index].data(), filled[index]);

        held.lock();
        ++hashed;
        changed.notify_all();
    }
}
}
