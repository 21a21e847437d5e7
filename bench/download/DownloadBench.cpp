// Downloads one large file from the loopback HTTPS test server through the hub's downloader,
// then the same file with curl followed by openssl dgst -sha256, and prints the wall times
// and the downloader's peak memory growth.
//
// The downloader runs in a fresh process of its own (this program, started again with
// --download), as it runs in the hub: a process that has already allocated and freed large
// blocks has moved the allocator's thresholds and hides what a fresh one pays. Our
// downloader forces the file to the disk before its rename, so curl is timed both as it is
// and followed by an fsync of its file (`sync FILE`).
//
// Goals: our time at most 1.0 of curl, fsync and openssl; peak memory growth at most 64 MiB.
//
// Then the same file cut by the server at ten random offsets, each cut continued by the
// downloader's own retries (with the product's waits before each): the bytes the server sent
// over the file's size (goal <= 1.05), and the time against one uncut transfer. Last, the
// downloading process killed at about half and started again: the bytes fetched twice (goal
// at most 1 % of the file + 16 MiB).
// The file is generated in /tmp for the run and deleted afterwards.

#include "../common/ProcessMemory.h"
#include "HttpsServer.h"
#include "TestSupport.h"
#include "updater/Downloader.h"
#include "updater/Verification.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace
{
using velt::bench::statusValue;
constexpr size_t blockSize = 4 * 1024 * 1024;

double seconds (double startMs)
{
    return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
}

// Writes sizeMiB of pseudo-random data and answers its SHA-256.
juce::String generate (const juce::File& file, int sizeMiB)
{
    auto block = velt::test::randomBytes (blockSize, 42);
    velt::updater::Sha256 digest;
    juce::FileOutputStream out (file, 1 << 20);
    const auto blocks = (juce::int64) sizeMiB * 1024 * 1024 / (juce::int64) blockSize;

    for (juce::int64 i = 0; i < blocks; ++i)
    {
        // A different first word per block, so no two blocks are alike.
        std::memcpy (block.getData(), &i, sizeof (i));
        out.write (block.getData(), blockSize);
        digest.update (block.getData(), blockSize);
    }

    out.flush();
    return velt::updater::toHex (digest.finish());
}

// Runs a command, answers its standard output (empty when it failed).
juce::String runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return {};

    auto output = process.readAllProcessOutput();
    return process.getExitCode() == 0 ? output : juce::String();
}
}

// The child: downloads, then prints "ok" or the error, and the peak memory growth in MiB.
int downloadInThisProcess (const juce::StringArray& args)
{
    const velt::updater::FileRef ref { "pkg", args[0], args[1], args[2].getLargeIntValue() };
    const juce::File folder (args[3]);

    juce::String error;
    juce::File result;
    juce::WaitableEvent finished;
    const auto rssBefore = statusValue ("VmRSS:");

    // On a background thread, as the manager runs it.
    juce::Thread::launch ([&]
                          {
        result = velt::updater::download (ref, folder, [] (float) { return true; }, error);
        finished.signal(); });

    finished.wait();
    const auto growth = (double) (statusValue ("VmHWM:") - rssBefore) / (1024.0 * 1024.0);
    const auto ok = result.existsAsFile() && result.getSize() == ref.size;
    std::printf ("%s\n%.1f\n", ok ? "ok" : error.toRawUTF8(), growth);
    return ok ? 0 : 1;
}

int main (int argc, char** argv)
{
    if (argc == 6 && juce::String (argv[1]) == "--download")
        return downloadInThisProcess ({ argv[2], argv[3], argv[4], argv[5] });

    const auto sizeMiB = argc > 1 ? juce::jmax (16, juce::String (argv[1]).getIntValue()) : 1024;
    const auto rounds = argc > 2 ? juce::jlimit (1, 10, juce::String (argv[2]).getIntValue()) : 2;

    velt::test::HttpsServer server;

    if (! server.isRunning())
    {
        std::fprintf (stderr, "%s\n", server.getProblem().toRawUTF8());
        return 1;
    }

    velt::test::TempFolder work;
    const auto source = server.getRoot().getChildFile ("big.bin");

    std::printf ("Generating %d MiB in %s ...\n", sizeMiB, source.getFullPathName().toRawUTF8());
    const auto sha = generate (source, sizeMiB);
    const auto size = source.getSize();
    const velt::updater::FileRef ref { "pkg", server.url ("big.bin"), sha, size };

    // Each side runs `rounds` times, alternating, and its best time counts: other load on
    // the machine only ever makes a run slower.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    double oursBest = 1.0e9, curlBest = 1.0e9, fsyncBest = 1.0e9, opensslBest = 1.0e9;
    double theirsBest = 1.0e9, theirsSyncedBest = 1.0e9;
    double growthMiB = 0.0;
    auto allOk = true;

    for (int round = 0; round < rounds; ++round)
    {
        // Start each run with no dirty pages left by the previous one. (The downloaded
        // files are deleted only at the end of a round: freeing a large file makes the file
        // system discard its blocks, which would slow down whichever transfer came next.)
        ::sync();

        // Ours: a fresh process, timed whole, as curl is.
        auto start = juce::Time::getMillisecondCounterHiRes();
        const auto child = runCommand ({ self, "--download", ref.url, ref.sha256, juce::String (ref.size), (work / "ours").getFullPathName() });
        const auto ours = seconds (start);
        const auto oursOk = child.startsWith ("ok");
        const auto growth = child.fromFirstOccurrenceOf ("\n", false, false).getDoubleValue();
        ::sync();

        // Theirs: curl to a file, its fsync, then openssl over it.
        const auto curlFile = work / "curl.bin";
        start = juce::Time::getMillisecondCounterHiRes();
        const auto curlOk = runCommand ({ "curl", "-sS", "--fail", "-o", curlFile.getFullPathName(), ref.url }).isEmpty()
            && curlFile.getSize() == size;
        const auto curlTime = seconds (start);

        start = juce::Time::getMillisecondCounterHiRes();
        runCommand ({ "sync", curlFile.getFullPathName() });
        const auto fsyncTime = seconds (start);

        start = juce::Time::getMillisecondCounterHiRes();
        const auto dgst = runCommand ({ "openssl", "dgst", "-sha256", "-r", curlFile.getFullPathName() });
        const auto opensslTime = seconds (start);
        const auto opensslOk = dgst.upToFirstOccurrenceOf (" ", false, false) == sha;
        (work / "ours").deleteRecursively();
        curlFile.deleteFile();
        ::sync();

        std::printf ("round %d: ours %.2f s (%s, peak growth %.1f MiB), curl %.2f s (%s) + fsync %.2f s + openssl %.2f s (%s)\n",
                     round + 1, ours, oursOk ? "verified" : child.trim().toRawUTF8(), growth,
                     curlTime, curlOk ? "ok" : "FAILED", fsyncTime, opensslTime, opensslOk ? "digest matches" : "DIGEST MISMATCH");

        allOk = allOk && oursOk && curlOk && opensslOk;
        oursBest = juce::jmin (oursBest, ours);
        curlBest = juce::jmin (curlBest, curlTime);
        fsyncBest = juce::jmin (fsyncBest, fsyncTime);
        opensslBest = juce::jmin (opensslBest, opensslTime);
        theirsBest = juce::jmin (theirsBest, curlTime + opensslTime);
        theirsSyncedBest = juce::jmin (theirsSyncedBest, curlTime + fsyncTime + opensslTime);
        growthMiB = juce::jmax (growthMiB, growth);
    }

    // Cut and resume: ten cuts at random offsets, the server's bytes counted per request.
    std::set<juce::int64> offsets;
    juce::Random random;

    while (offsets.size() < 10)
        offsets.insert (1 + (juce::int64) ((juce::uint64) random.nextInt64() % (juce::uint64) (size - 1)));

    juce::StringArray cuts;

    for (auto offset : offsets)
        cuts.add (juce::String (offset));

    ::sync();
    const auto mark = server.requests().size();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto cutChild = runCommand ({ self, "--download", ref.url + "?cut=" + cuts.joinIntoString (","), ref.sha256,
                                        juce::String (ref.size), (work / "cut").getFullPathName() });
    const auto cutTime = seconds (start);
    const auto cutOk = cutChild.startsWith ("ok");
    (work / "cut").deleteRecursively();

    juce::int64 sent = 0;
    const auto requests = server.requests();

    for (auto i = mark; i < requests.size(); ++i)
        sent += juce::jmax ((juce::int64) 0, requests[i].bodyBytesSent);

    allOk = allOk && cutOk;
    const auto sentRatio = (double) sent / (double) size;

    // Kill and restart: the process killed once its part passes half the file.
    const auto killFolder = work / "kill";
    const auto killMark = server.requests().size();
    {
        juce::ChildProcess first;
        first.start (juce::StringArray { self, "--download", ref.url, ref.sha256, juce::String (ref.size), killFolder.getFullPathName() });
        const auto killPart = killFolder.getChildFile ("big.bin.part");

        while (first.isRunning() && killPart.getSize() < size / 2)
            juce::Thread::sleep (5);

        first.kill();
        first.waitForProcessToFinish (5000);
    }
    const auto restartChild = runCommand ({ self, "--download", ref.url, ref.sha256, juce::String (ref.size), killFolder.getFullPathName() });
    const auto restartOk = restartChild.startsWith ("ok");
    killFolder.deleteRecursively();

    juce::int64 killSent = 0;
    const auto afterKill = server.requests();

    for (auto i = killMark; i < afterKill.size(); ++i)
        killSent += juce::jmax ((juce::int64) 0, afterKill[i].bodyBytesSent);

    allOk = allOk && restartOk;
    const auto fetchedAgain = killSent - size;
    const auto allowedAgain = size / 100 + 16 * 1024 * 1024;

    source.deleteFile();
    const auto ratio = oursBest / theirsBest;
    const auto ratioSynced = oursBest / theirsSyncedBest;

    std::printf ("\nfile:                    %lld bytes, best of %d rounds\n", (long long) size, rounds);
    std::printf ("ours (fresh process):    %.2f s\n", oursBest);
    std::printf ("curl + openssl:          %.2f s (curl %.2f s, openssl dgst %.2f s at best)\n", theirsBest, curlBest, opensslBest);
    std::printf ("curl + fsync + openssl:  %.2f s (fsync %.2f s at best)\n", theirsSyncedBest, fsyncBest);
    std::printf ("ratio, without fsync:    %.2f\n", ratio);
    std::printf ("ratio, with fsync:       %.2f  (goal <= 1.00: %s)\n", ratioSynced, ratioSynced <= 1.0 ? "met" : "missed");
    std::printf ("peak memory growth:      %.1f MiB  (goal <= 64 MiB: %s)\n", growthMiB, growthMiB <= 64.0 ? "met" : "missed");
    std::printf ("\ncut at ten offsets:      %s in %.2f s over %d requests, %.2f of one uncut transfer\n",
                 cutOk ? "verified" : cutChild.trim().toRawUTF8(), cutTime, (int) (requests.size() - mark), cutTime / oursBest);
    std::printf ("bytes sent / file size:  %.4f  (goal <= 1.05: %s)\n", sentRatio, sentRatio <= 1.05 ? "met" : "missed");
    std::printf ("\nkilled at half, restart: %s, %.1f MiB fetched twice  (goal <= %.1f MiB: %s)\n",
                 restartOk ? "verified" : restartChild.trim().toRawUTF8(), (double) fetchedAgain / 1048576.0,
                 (double) allowedAgain / 1048576.0, fetchedAgain <= allowedAgain ? "met" : "missed");

    return allOk ? 0 : 1;
}
