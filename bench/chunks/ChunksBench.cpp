// What cutting a file into chunks costs beside hashing it, on random bytes held in memory
// (so the disk is not measured), fed in 1 MiB blocks as a file is read:
//
//   chunks_bench MIB [ROUNDS]
//
// Prints, per round, MiB/s of SHA-256 alone and of the chunker (its cuts and the digest of
// every chunk), the chunk count and the mean chunk size, then the medians.
#include "updater/Chunker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr size_t blockSize = 1 << 20;

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
}

int main (int argc, char* argv[])
{
    const auto mib = argc >= 2 ? std::atol (argv[1]) : 0;
    const auto rounds = argc >= 3 ? std::atoi (argv[2]) : 5;

    if (argc < 2 || argc > 3 || mib <= 0 || rounds <= 0)
    {
        std::fprintf (stderr, "usage: chunks_bench MIB [ROUNDS]\n");
        return 2;
    }

    std::vector<unsigned char> buffer ((size_t) mib << 20);
    std::uint64_t state = 1;

    for (auto& byte : buffer)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        byte = (unsigned char) (state >> 56);
    }

    std::vector<double> hashing, chunking;

    for (int round = 0; round < rounds; ++round)
    {
        auto start = std::chrono::steady_clock::now();
        velt::updater::Sha256 whole;

        for (size_t at = 0; at < buffer.size(); at += blockSize)
            whole.update (buffer.data() + at, std::min (blockSize, buffer.size() - at));

        whole.finish();
        std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        hashing.push_back ((double) mib / seconds.count());

        size_t count = 0;
        velt::updater::chunker::Chunker chunker ([&count] (const velt::updater::chunker::Chunk&)
                                                 { ++count; });
        start = std::chrono::steady_clock::now();

        for (size_t at = 0; at < buffer.size(); at += blockSize)
            chunker.feed (buffer.data() + at, std::min (blockSize, buffer.size() - at));

        chunker.finish();
        seconds = std::chrono::steady_clock::now() - start;
        chunking.push_back ((double) mib / seconds.count());

        std::printf ("round %d: sha256 %.0f MiB/s, chunker %.0f MiB/s, %zu chunks of %.1f KiB on average\n", round + 1,
                     hashing.back(), chunking.back(), count, (double) buffer.size() / (double) count / 1024.0);
    }

    std::printf ("median: sha256 %.0f MiB/s, chunker %.0f MiB/s (%.2f of hashing alone)\n", median (hashing), median (chunking),
                 median (chunking) / median (hashing));
    return 0;
}
