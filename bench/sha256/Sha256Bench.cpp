// Hashes a file the way the hub hashes a download, and prints the digest in the form of
// "openssl dgst -sha256 -r" so the two can be run side by side on the same file:
//
//   sha256_bench --whole FILE    loads the file whole, then one sha256 call (the hub's check)
//   sha256_bench --stream FILE   1 MiB reads fed to Sha256::update (hashing while it streams)
//   sha256_bench --memory MIB    hashes a buffer of that many MiB in memory; prints MiB/s of
//                                the hashing alone
#include "updater/Verification.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
int usage()
{
    std::fprintf (stderr, "usage: sha256_bench (--whole FILE | --stream FILE | --memory MIB)\n");
    return 2;
}

void printDigest (const velt::updater::Digest& digest, const char* name)
{
    std::printf ("%s *%s\n", velt::updater::toHex (digest).toRawUTF8(), name);
}
}

int main (int argc, char* argv[])
{
    if (argc != 3)
        return usage();

    const char* mode = argv[1];
    const char* operand = argv[2];

    if (std::strcmp (mode, "--memory") == 0)
    {
        const auto size = (size_t) std::atol (operand) << 20;

        if (size == 0)
            return usage();

        std::vector<unsigned char> buffer (size);

        // Any content hashes at the same speed; a pattern keeps the pages really written.
        for (size_t i = 0; i < size; ++i)
            buffer[i] = (unsigned char) (i * 2654435761u >> 13);

        const auto start = std::chrono::steady_clock::now();
        const auto digest = velt::updater::sha256 (buffer.data(), buffer.size());
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

        std::printf ("%s  %.3f s  %.0f MiB/s\n", velt::updater::toHex (digest).toRawUTF8(),
                     seconds.count(), (double) (size >> 20) / seconds.count());
        return 0;
    }

    std::FILE* file = std::fopen (operand, "rb");

    if (file == nullptr)
    {
        std::fprintf (stderr, "sha256_bench: can't read %s\n", operand);
        return 1;
    }

    if (std::strcmp (mode, "--whole") == 0)
    {
        std::fseek (file, 0, SEEK_END);
        const auto size = (size_t) std::ftell (file);
        std::fseek (file, 0, SEEK_SET);

        std::vector<unsigned char> data (size);
        const bool read = std::fread (data.data(), 1, size, file) == size;
        std::fclose (file);

        if (! read)
            return 1;

        printDigest (velt::updater::sha256 (data.data(), data.size()), operand);
        return 0;
    }

    if (std::strcmp (mode, "--stream") == 0)
    {
        std::vector<unsigned char> buffer (1 << 20);
        velt::updater::Sha256 hasher;

        for (size_t n; (n = std::fread (buffer.data(), 1, buffer.size(), file)) > 0;)
            hasher.update (buffer.data(), n);

        std::fclose (file);
        printDigest (hasher.finish(), operand);
        return 0;
    }

    std::fclose (file);
    return usage();
}
