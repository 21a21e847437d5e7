#pragma once

#include "updater/Verification.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velt::updater
{
/** SHA-256 over data that arrives in pieces, computed on a thread of its own behind the
    caller: update copies the bytes into one of a few blocks and returns, and the thread
    hashes the full blocks while the caller goes on writing. Hashing is the slowest step of
    storing a large download, so the two overlap on a machine with a second core. The
    thread starts with the first full block (a small file is hashed by finish alone) and
    ends with the object. Every member is called from one thread, the owner's. */
class BackgroundSha256 final
{
public:
    BackgroundSha256();
    ~BackgroundSha256();

    /** Takes a copy of the bytes; waits only while every block is still being hashed. */
    void update (const void* data, size_t size);

    /** Free room at the end of the block being filled, for the caller to put bytes in
        directly (a read from a file, say) and then pass them with commit, sparing the copy
        update makes; waits only while every block is still being hashed. */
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

private:
    void handOver();
    void drain();
    void hashBlocks();
    void hashHere();

    std::vector<std::vector<char>> blocks;
    std::vector<size_t> filled; // bytes in each block
    size_t handedOver = 0; // blocks handed to the thread so far, in turn
    size_t hashed = 0; // ... and hashed by it
    size_t filling = 0; // bytes in the block being filled, blocks[handedOver % count]
    bool ending = false;
    bool threadless = false; // no thread could be started: handOver hashes each block itself

    Sha256 digest; // used by the thread while blocks wait, by the owner when none do
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (BackgroundSha256)
};
}
