#pragma once

#include "updater/Verification.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velt::updater
{
/** SHA-256 over data that arrives in pieces, computed on a thread of its own behind the
    caller: update copies the bytes into one of a few blocks and returns, and the thread
    hashes the full blocks while the caller goes on. Hashing is the slowest step of storing
    a large download, so the two overlap on a machine with a second core. The thread starts
    with the first full block (a small file is hashed by finish alone) and ends with the
    object.

    The full blocks can also be passed to a sink (writing them to a file, say) on a second
    thread of their own, so that the bytes are copied once, into a block, and both hashed
    and written from there. The blocks are aligned to the memory page, and each is passed
    with its place in the data, a multiple of its size.

    Every member is called from one thread, the owner's. */
class BackgroundSha256 final
{
public:
    /** Takes the bytes of one block at their place in the data; false when they could not
        be taken (the sink keeps no bytes past the call). */
    using Sink = std::function<bool (juce::int64 at, const char* data, size_t size)>;

    BackgroundSha256();

    /** Blocks not yet hashed or passed to the sink are dropped. */
    ~BackgroundSha256();

    /** Takes a copy of the bytes; waits only while every block is still being hashed or
        passed on. */
    void update (const void* data, size_t size);

    /** Free room at the end of the block being filled, for the caller to put bytes in
        directly (a read from a file, say) and then pass them with commit, sparing the copy
        update makes; waits only while every block is still being hashed or passed on. */
    struct Room
    {
        char* data;
        size_t size; // never 0
    };

    Room room();

    /** Passes the first size bytes of the room just given, as update would. */
    void commit (size_t size);

    /** The digest of everything passed to update since construction or the last finish,
        once the thread has hashed it all; the object then starts afresh. */
    Digest finish();

    /** Forgets everything passed to update since construction or the last finish. */
    void restart();

    /** Once every block filled so far is passed on, passes every block filled from now on
        to sink (none with nullptr). A block filled in part is passed whole once full, the
        bytes in it from before included. */
    void passBlocksTo (Sink sink);

    /** Waits until every full block is passed to the sink, then passes the bytes of the
        block being filled as they stand (passed again, whole, once it is full). True when
        the sink has taken every block it was given since passBlocksTo. */
    bool passAll();

    /** False once the sink has failed to take a block since passBlocksTo (blocks still
        waiting for it are not known yet). */
    bool sinkTookAll();

private:
    void handOver();
    void drain();
    void startAfresh();
    void hashBlocks();
    void passBlocks();
    void catchUpHere();
    bool startThread (std::thread& thread, void (BackgroundSha256::*run)());
    juce::int64 placeOf (size_t block) const;

    struct FreeBlock
    {
        void operator() (char* block) const noexcept;
    };

    std::vector<std::unique_ptr<char, FreeBlock>> blocks;
    std::vector<size_t> filled; // bytes in each block
    size_t handedOver = 0; // blocks handed over so far, in turn
    size_t hashed = 0; // ... and hashed by the thread
    size_t passed = 0; // ... and passed to the sink (or to no one)
    size_t firstOfData = 0; // the block the data since the last finish or restart began with
    size_t filling = 0; // bytes in the block being filled, blocks[handedOver % count]
    bool ending = false;
    bool threadless = false; // no thread could be started: handOver does their work itself

    Sink sink;
    bool sinkTookEvery = true; // ... block it was given

    Sha256 digest; // used by the thread while blocks wait, by the owner when none do
    std::mutex lock;
    std::condition_variable changed;
    std::thread hashing, passing;

    JUCE_DECLARE_NON_COPYABLE (BackgroundSha256)
};
}
