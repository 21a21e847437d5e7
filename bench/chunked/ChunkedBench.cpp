// What a user gets from a chunked download against a full one, on a 1 GiB application zip
// of 2,000 entries served by the loopback HTTPS test server:
//
//   chunked_bench DATA_FOLDER [ROUNDS [CASE [DELAY_MS]]]
//
// bench/chunked/run builds it and passes the data folder. ROUNDS defaults to 3; CASE is
// "changed", "inserted" or "all" (the default); DELAY_MS > 0 has the server pause that long
// before every 64 KiB of the zip, a slower link than loopback (5 ms: at most 12.5 MiB/s).
//
// The zips are generated once into DATA_FOLDER and reused (ChunkedFixtures.h): version 1
// sits in a cache-like folder as the older download; version 2 comes in two cases, "changed"
// (100 small entries, 5 % of them, with new bytes and sizes) and "inserted" (a 160 MiB sound
// file inserted as the second entry). Each new zip is published with its chunk index.
//
// Per case and round, a full download of the new zip (no older file: the zip comes whole
// and its index beside it) and a chunked one (the older file given) run one after the
// other, the order swapped every round, each in a fresh process (this program started
// again with --download), as in the hub: a process that has already
// allocated and freed large blocks hides what a fresh one pays. Each run prints its wall
// time and the processor time the download took in its process (all its threads: less
// swayed by other work on the machine than the wall time), the bytes the report says were fetched and the bytes the server's log says it sent
// (the zip's ranges, and the index apart), the peak memory growth of the process (VmHWM at
// the end over VmRSS just before the download starts), how long reading the file through
// once then takes (as the installer reading it next would), and when the part file first grew,
// was whole and was renamed: the phases "prepare" (index fetched and checked, older file
// cut into chunks), "build" (copying chunks and fetching the missing ranges, hashed as they
// are written) and "finish" (the part forced to disk, checked and renamed). Every result
// is checked by its size and SHA-256 (download() does; this program hashes the file again
// once the child is gone, outside the time), a chunked run counts only when its report
// says chunks were taken, and every run only when it kept the index beside the file.
//
// Then, per case, the medians and the goals: bytes fetched over the full size <= 0.08 for
// the changed case, chunked time <= 0.6 of a full download, peak memory growth <= 64 MiB.
// Last, what the parts of a chunked download cost alone, each in a fresh process: cutting the
// older file into chunks as the hub does, reading it with a SHA-256 of every byte, copying
// it into a new file on the disk as a download writes (the floor under any download of a
// file that size here, printed beside each case's chunked time), and one small range
// request (a chunked download makes one per run of missing chunks).
//
// To see where a child's time goes, set CHUNKED_BENCH_WRAP to a command that the chunked
// children are started under (say "strace -f -tt -o /tmp/trace"), and pass the case's name
// to run only that case.
//
// Threads: everything here runs on each process's main thread, except the download itself,
// which runs on a thread of its own as a background job of the hub runs it.
//
// The machine's load average is printed beside every run: others' work only ever makes a
// run slower. The older file and its index are put out of the system's cache before every
// chunked run and every cost of the older file alone: a user's older download was written
// at the last update, long before, and is read from the disk. The server's files stay in
// its cache, as a busy server's would.

#include "../common/ProcessMemory.h"
#include "ChunkedFixtures.h"
#include "HttpsServer.h"
#include "TestSupport.h"
#include "platform/Heap.h"
#include "platform/UncachedReader.h"
#include "platform/Writeback.h"
#include "updater/ChunkIndex.h"
#include "updater/ChunkedDownload.h"
#include "updater/Downloader.h"
#include "updater/RangeSession.h"
#include "updater/Verification.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
using velt::bench::statusValue;
using velt::updater::FileRef;
using Published = velt::bench::chunkedFixtures::Published;

constexpr juce::int64 insertedSize = 160 * 1024 * 1024;
constexpr int changedCount = 100;
constexpr double mebibyte = 1024.0 * 1024.0;

juce::String loadAverage()
{
    return juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
}

double secondsSince (double startMs)
{
    return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
}

// The processor time this process has used so far, on all its threads, user and system.
double processorSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t)
    { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// The seconds it takes to read the file through once, in 1 MiB blocks, as an installer
// reading it next would.
double readThrough (const juce::File& file)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::FileInputStream in (file);
    juce::HeapBlock<char> buffer (1 << 20);

    while (in.openedOk() && in.read (buffer.get(), 1 << 20) > 0)
    {
    }

    return secondsSince (start);
}

// The file's SHA-256, read in 1 MiB blocks.
juce::String digestOf (const juce::File& file)
{
    juce::FileInputStream in (file);
    velt::updater::Sha256 digest;
    juce::HeapBlock<char> buffer (1 << 20);

    if (! in.openedOk())
        return {};

    for (int got; (got = in.read (buffer.get(), 1 << 20)) > 0;)
        digest.update (buffer.get(), (size_t) got);

    return velt::updater::toHex (digest.finish());
}

// Puts the file's pages out of the system's cache (they are clean: every file here is
// written before it is read), as for an older download made at the last update, days
// before the next.
void outOfCache (const juce::File& file)
{
    const auto handle = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (handle >= 0)
    {
        ::posix_fadvise (handle, 0, 0, POSIX_FADV_DONTNEED);
        ::close (handle);
    }
}

// Runs a command and answers its standard output, whatever its exit code.
juce::String runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return {};

    return process.readAllProcessOutput();
}

// The child's "key=value" lines.
std::map<juce::String, juce::String> valuesOf (const juce::String& output)
{
    std::map<juce::String, juce::String> values;

    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.containsChar ('='))
            values[line.upToFirstOccurrenceOf ("=", false, false)] = line.fromFirstOccurrenceOf ("=", false, false);

    return values;
}

// ----------------------------------------------------------------------------------------
// The child processes.

/** Downloads one file as the hub does (on a background thread; this thread only waits and
    watches the part file grow), then prints what it saw as key=value lines. */
int downloadInThisProcess (const juce::StringArray& args)
{
    FileRef ref { "app", args[0], args[1], args[2].getLargeIntValue() };
    const juce::File folder (args[3]);
    juce::File older;

    // The older file is "none" for a full download: the file then comes whole, and its
    // index beside it, as the hub fetches them.
    if (args.size() >= 8)
    {
        older = args[4] == "none" ? juce::File() : juce::File (args[4]);
        ref.chunks = { args[5], args[6], args[7].getLargeIntValue() };
    }

    // The heap as the hub sets it up before any download.
    velt::platform::setUpHeap();

    const auto part = folder.getChildFile ("TORVALE.zip.part");
    juce::String error;
    juce::File result;
    velt::updater::DownloadReport report;
    juce::WaitableEvent done;

    const auto rssBefore = statusValue ("VmRSS:");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto processorBefore = processorSeconds();

    juce::Thread::launch ([&]
                          {
        result = velt::updater::download (ref, folder, "TORVALE.zip", [] (float) { return true; }, error, {}, older, &report);
        done.signal(); });

    // When the part first held bytes and when it was whole, seen every 5 ms.
    double firstBytes = 0.0, whole = 0.0;

    while (! done.wait (5))
    {
        const auto size = part.getSize();
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (firstBytes == 0.0 && size > 0)
            firstBytes = now;

        if (whole == 0.0 && size >= ref.size)
            whole = now;
    }

    const auto end = juce::Time::getMillisecondCounterHiRes();
    const auto growth = (double) (statusValue ("VmHWM:") - rssBefore) / mebibyte;
    const auto downloaded = result.existsAsFile() && result.getSize() == ref.size;
    auto chunksTaken = false;

    for (const auto& note : report.notes)
        chunksTaken = chunksTaken || (note.startsWith ("fetched ") && ! note.startsWith ("fetched whole"));

    if (firstBytes == 0.0)
        firstBytes = end;

    if (whole == 0.0)
        whole = end;

    std::printf ("result=%s\n", downloaded ? "ok" : error.toRawUTF8());
    std::printf ("chunks=%d\n", chunksTaken ? 1 : 0);
    std::printf ("growth=%.1f\nfetched=%lld\n", growth, (long long) report.fetched);
    std::printf ("processor=%.3f\n", processorSeconds() - processorBefore);
    std::printf ("seconds=%.3f\nprepare=%.3f\nbuild=%.3f\nfinish=%.3f\n", (end - start) / 1000.0,
                 (firstBytes - start) / 1000.0, (whole - firstBytes) / 1000.0, (end - whole) / 1000.0);
    std::printf ("keptIndex=%d\n", downloaded && velt::updater::chunkedDownload::keptIndexOf (result).existsAsFile() ? 1 : 0);
    std::printf ("notes=%s\n", report.notes.joinIntoString (" | ").toRawUTF8());
    return downloaded ? 0 : 1;
}

/** Copies the file into a new one beside it as a download copies an older file's
    stretches (read past the system's cache, written 1 MiB at a time, handed to the disk as
    it grows) and forces it to the disk: what writing the whole file takes here, which no
    download of it can beat, whatever it fetches. The copy is removed. */
bool copyToDisk (const juce::File& file)
{
    const auto copy = file.getSiblingFile (file.getFileName() + ".copy");
    const auto size = file.getSize();
    auto ok = copy.deleteFile();

    {
        velt::platform::UncachedReader reader (file, { { 0, size } });
        juce::FileOutputStream out (copy);
        velt::platform::Writeback writeback (copy);
        ok = ok && out.openedOk();

        for (juce::int64 at = 0; ok && at < size;)
        {
            const auto bytes = reader.read (at, 1 << 20);
            ok = bytes.size > 0 && out.write (bytes.data, bytes.size);
            at += (juce::int64) bytes.size;
            writeback.startUpTo (at);
        }

        out.flush();
        ok = ok && out.getStatus().wasOk();
    }

    const auto handle = ::open (copy.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    ok = ok && handle >= 0 && ::fsync (handle) == 0;

    if (handle >= 0)
        ::close (handle);

    return copy.deleteFile() && ok;
}

/** Cuts the file into chunks as the hub cuts an older download (no whole digest), hashes
    it whole, or copies it to the disk, and prints the seconds and the peak memory growth. */
int costOfOlderFile (const juce::String& what, const juce::File& file)
{
    const auto rssBefore = statusValue ("VmRSS:");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto ok = true;
    size_t chunks = 0;

    if (what == "cut")
    {
        velt::updater::ChunkIndex index;
        velt::updater::IndexingOptions options;
        options.wholeDigest = false;
        juce::String error;
        ok = velt::updater::indexFile (file, index, error, options);
        chunks = index.chunks.size();
    }
    else if (what == "copy")
    {
        ok = copyToDisk (file);
    }
    else
    {
        ok = digestOf (file).isNotEmpty();
    }

    std::printf ("result=%s\nseconds=%.3f\ngrowth=%.1f\nchunks=%zu\n", ok ? "ok" : "failed", secondsSince (start),
                 (double) (statusValue ("VmHWM:") - rssBefore) / mebibyte, chunks);
    return ok ? 0 : 1;
}

/** Asks for `count` ranges of 64 KiB of the file one after the other, each over a
    connection of its own as a download's first request makes it, and prints the median
    seconds per request. Runs on the process's main thread (the request blocks it, as it
    blocks a download's job). */
int costOfRequests (const juce::String& url, int count)
{
    std::vector<double> times;
    auto ok = true;

    for (int i = 0; i < count; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto from = (juce::int64) i * 1048576;
        velt::updater::RangeSession session;
        const auto answer = velt::test::getOver (session, url, "Range: bytes=" + juce::String (from) + "-" + juce::String (from + 65535));

        ok = ok && answer.status == 206 && answer.body.getSize() == 65536;
        times.push_back (secondsSince (start));
    }

    // The same requests from curl, started once per request: what a request costs
    // without our fetch around it.
    std::vector<double> curlTimes;

    for (int i = 0; i < count; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto from = (juce::int64) i * 1048576;
        const auto body = runCommand ({ "curl", "-sS", "--fail", "-r", juce::String (from) + "-" + juce::String (from + 65535), "-o", "/dev/null",
                                        "-w", "%{size_download}", url });
        ok = ok && body.trim() == "65536";
        curlTimes.push_back (secondsSince (start));
    }

    std::printf ("result=%s\nseconds=%.4f\ncurl=%.4f\n", ok ? "ok" : "failed", median (times), median (curlTimes));
    return ok ? 0 : 1;
}

// ----------------------------------------------------------------------------------------
// The parent: fixtures, server, rounds, summary.

/** What one download in its own process showed. */
struct Run
{
    bool ok = false;
    juce::String problem;
    double wall = 0.0;
    double growth = 0.0;
    double processor = 0.0; // the download's processor time in its process, all threads
    double readBack = 0.0; // reading the downloaded file through once, right after
    double prepare = 0.0, build = 0.0, finish = 0.0;
    juce::int64 fetched = 0;
    juce::int64 served = 0; // the zip's bytes the server sent
    juce::int64 indexServed = 0;
    int requests = 0; // to the server, index included
    juce::String load;
};

/** One new version to download, its runs of each kind. */
struct Case
{
    juce::String name;
    Published published;
    juce::String path; // below the server's root
    std::vector<Run> full, chunked;
};

/** Starts the child processes against the server and reads what they print. */
class Bench final
{
public:
    Bench (velt::test::HttpsServer& s, juce::File self, juce::File older, juce::File work, juce::String zipQuery)
        : server (s)
        , executable (std::move (self))
        , olderZip (std::move (older))
        , workFolder (std::move (work))
        , query (std::move (zipQuery))
    {
    }

    /** One download in a fresh process, with or without the older file. Runs on the
        benchmark's own thread. */
    Run download (const Case& c, bool chunked)
    {
        const auto folder = workFolder.getChildFile ("cache/torvale-2.0.0");
        folder.deleteRecursively();
        ::sync();
        outOfCache (olderZip);
        outOfCache (velt::updater::chunkedDownload::keptIndexOf (olderZip));

        juce::StringArray command;

        if (chunked)
            command.addTokens (juce::SystemStats::getEnvironmentVariable ("CHUNKED_BENCH_WRAP", {}), true);

        command.addArray ({ executable.getFullPathName(), "--download", server.url (c.path + query), c.published.sha256,
                            juce::String (c.published.size), folder.getFullPathName() });

        command.addArray ({ chunked ? olderZip.getFullPathName() : juce::String ("none"), server.url (c.path + ".chunks"),
                            c.published.indexSha256, juce::String (c.published.indexSize) });

        Run run;
        run.load = loadAverage();
        const auto mark = server.requests().size();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto output = runCommand (command);
        run.wall = secondsSince (start);

        auto values = valuesOf (output);
        run.growth = values["growth"].getDoubleValue();
        run.processor = values["processor"].getDoubleValue();
        run.fetched = values["fetched"].getLargeIntValue();
        run.prepare = values["prepare"].getDoubleValue();
        run.build = values["build"].getDoubleValue();
        run.finish = values["finish"].getDoubleValue();

        // The server logs a request's bytes once it has closed it, which may come just after
        // the child is gone.
        auto requests = server.requests();

        for (int wait = 0; wait < 200 && std::any_of (requests.begin() + (std::ptrdiff_t) juce::jmin (mark, requests.size()), requests.end(), [] (const auto& r)
                                                      { return r.bodyBytesSent < 0; });
             ++wait)
        {
            juce::Thread::sleep (10);
            requests = server.requests();
        }

        run.requests = (int) (requests.size() - juce::jmin (mark, requests.size()));

        for (auto i = mark; i < requests.size(); ++i)
        {
            const auto sent = juce::jmax ((juce::int64) 0, requests[i].bodyBytesSent);
            const auto path = requests[i].path.upToFirstOccurrenceOf ("?", false, false);
            (path.endsWith (".chunks") ? run.indexServed : run.served) += sent;
        }

        if (values["result"] == "ok")
            run.readBack = readThrough (folder.getChildFile ("TORVALE.zip"));

        if (values["result"] != "ok")
            run.problem = values["result"].isNotEmpty() ? values["result"] : "the child printed nothing";
        else if (digestOf (folder.getChildFile ("TORVALE.zip")) != c.published.sha256)
            run.problem = "the file's SHA-256 did not match when hashed again";
        else if (chunked && values["chunks"] != "1")
            run.problem = "no chunks were taken: " + values["notes"];
        else if (values["keptIndex"] != "1")
            run.problem = "no index was kept beside the file: " + values["notes"];
        else if (run.served != run.fetched)
            run.problem = "the report says " + juce::String (run.fetched) + " bytes fetched, the server sent " + juce::String (run.served);

        run.ok = run.problem.isEmpty();
        folder.deleteRecursively();
        return run;
    }

    /** The median seconds of one 64 KiB range request to the case's zip, from a fresh
        process. Runs on the benchmark's own thread. */
    std::map<juce::String, juce::String> requests (const Case& c, int count)
    {
        return valuesOf (runCommand ({ executable.getFullPathName(), "--requests", server.url (c.path + query), juce::String (count) }));
    }

    /** Cuts, hashes or copies the older file in a fresh process; answers the seconds and growth. */
    std::map<juce::String, juce::String> older (const juce::String& what)
    {
        ::sync();
        outOfCache (olderZip);
        return valuesOf (runCommand ({ executable.getFullPathName(), "--older", what, olderZip.getFullPathName() }));
    }

private:
    velt::test::HttpsServer& server;
    const juce::File executable, olderZip, workFolder;
    const juce::String query; // added to the zip's address: the server's pacing
};

// One line per run, as it ends.
void printRun (const char* mode, int round, const Run& run, juce::int64 size)
{
    std::printf ("  round %d %-7s %6.2f s (processor %.2f s)  fetched %7.1f MiB (%.4f), server sent %7.1f MiB + index %.1f KiB in %d requests, "
                 "growth %5.1f MiB, phases %.2f / %.2f / %.2f s, read back in %.2f s, load %s  %s\n",
                 round, mode, run.wall, run.processor, (double) run.fetched / mebibyte, (double) run.fetched / (double) size,
                 (double) run.served / mebibyte, (double) run.indexServed / 1024.0, run.requests, run.growth, run.prepare, run.build,
                 run.finish, run.readBack, run.load.toRawUTF8(), run.ok ? "ok" : ("FAILED: " + run.problem).toRawUTF8());
    std::fflush (stdout);
}

template <typename Value>
double medianOf (const std::vector<Run>& runs, Value Run::*field)
{
    std::vector<double> values;

    for (const auto& run : runs)
        values.push_back ((double) (run.*field));

    return median (values);
}

/** Links (or copies) a published file below the server's root. */
bool serve (const velt::test::HttpsServer& server, const juce::File& file, const juce::String& path)
{
    const auto target = server.getRoot().getChildFile (path);
    target.getParentDirectory().createDirectory();
    return ::link (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0 || file.copyFileTo (target);
}

int runBench (const juce::File& data, int rounds, const juce::String& only, int delayMs)
{
    namespace fixtures = velt::bench::chunkedFixtures;

    std::printf ("machine: %d cores, load %s\n", juce::SystemStats::getNumCpus(), loadAverage().toRawUTF8());

    // The fixtures, generated on the first run.
    const auto firstEntries = fixtures::firstVersion();
    const std::vector<std::pair<juce::String, std::vector<fixtures::Entry>>> versions {
        { "cache/torvale-1.0.0", firstEntries },
        { "published/changed", fixtures::withChangedEntries (firstEntries, changedCount) },
        { "published/inserted", fixtures::withInsertedFile (firstEntries, insertedSize) },
    };
    std::vector<Published> published;

    for (const auto& [folder, entries] : versions)
    {
        Published p;
        juce::String error;
        const auto start = juce::Time::getMillisecondCounterHiRes();

        if (! fixtures::publish (entries, data.getChildFile (folder + "/TORVALE.zip"), p, error))
        {
            std::fprintf (stderr, "%s\n", error.toRawUTF8());
            return 1;
        }

        std::printf ("%-20s %zu entries, %lld bytes, index %lld bytes (%.1f s)\n", folder.toRawUTF8(), entries.size(),
                     (long long) p.size, (long long) p.indexSize, secondsSince (start));
        published.push_back (p);
    }

    velt::test::HttpsServer server;

    if (! server.isRunning())
    {
        std::fprintf (stderr, "%s\n", server.getProblem().toRawUTF8());
        return 1;
    }

    std::vector<Case> cases { { "changed", published[1], "changed/TORVALE.zip", {}, {} },
                              { "inserted", published[2], "inserted/TORVALE.zip", {}, {} } };

    for (const auto& c : cases)
    {
        if (! serve (server, c.published.zip, c.path) || ! serve (server, c.published.index, c.path + ".chunks"))
        {
            std::fprintf (stderr, "Couldn't place %s below the server's folder.\n", c.path.toRawUTF8());
            return 1;
        }
    }

    const velt::test::TempFolder work (data);
    Bench bench (server, juce::File::getSpecialLocation (juce::File::currentExecutableFile), published[0].zip, work.get(),
                 delayMs > 0 ? "?delay=" + juce::String (delayMs) : juce::String());

    if (delayMs > 0)
        std::printf ("\nthe server pauses %d ms before every 64 KiB of the zip (at most %.1f MiB/s)\n", delayMs, 64.0 / 1024.0 * 1000.0 / delayMs);
    auto allOk = true;

    cases.erase (std::remove_if (cases.begin(), cases.end(), [&only] (const Case& c)
                                 { return only.isNotEmpty() && c.name != only; }),
                 cases.end());

    for (auto& c : cases)
    {
        std::printf ("\n%s: %lld bytes; per run: wall time, fetched (over the full size), server's bytes, "
                     "peak memory growth, phases prepare / build / finish\n",
                     c.name.toRawUTF8(), (long long) c.published.size);

        for (int round = 1; round <= rounds; ++round)
        {
            for (const auto chunked : { round % 2 == 0, round % 2 != 0 })
            {
                const auto run = bench.download (c, chunked);
                (chunked ? c.chunked : c.full).push_back (run);
                printRun (chunked ? "chunked" : "full", round, run, c.published.size);
                allOk = allOk && run.ok;
            }
        }
    }

    auto cut = bench.older ("cut");
    auto hash = bench.older ("hash");
    // Writing the whole file to the disk, the median of three: the floor under every download.
    std::vector<double> copies;

    for (int i = 0; i < 3; ++i)
    {
        auto copy = bench.older ("copy");
        allOk = allOk && copy["result"] == "ok";
        copies.push_back (copy["seconds"].getDoubleValue());
    }

    const auto toDisk = median (copies);
    auto oneRequest = bench.requests (cases.front(), 20);
    allOk = allOk && cut["result"] == "ok" && hash["result"] == "ok" && oneRequest["result"] == "ok";

    std::printf ("\nmedians of %d rounds (load at the end %s)\n", rounds, loadAverage().toRawUTF8());

    for (const auto& c : cases)
    {
        const auto full = medianOf (c.full, &Run::wall);
        const auto chunked = medianOf (c.chunked, &Run::wall);
        const auto fetchedRatio = medianOf (c.chunked, &Run::fetched) / (double) c.published.size;
        auto growth = 0.0;

        for (const auto& run : c.chunked)
            growth = juce::jmax (growth, run.growth);

        for (const auto& run : c.full)
            growth = juce::jmax (growth, run.growth);

        std::printf ("\n%s\n", c.name.toRawUTF8());
        std::printf ("  full:     %6.2f s (phases %.2f / %.2f / %.2f s), processor %.2f s\n", full, medianOf (c.full, &Run::prepare),
                     medianOf (c.full, &Run::build), medianOf (c.full, &Run::finish), medianOf (c.full, &Run::processor));
        std::printf ("  chunked:  %6.2f s (phases %.2f / %.2f / %.2f s), processor %.2f s\n", chunked, medianOf (c.chunked, &Run::prepare),
                     medianOf (c.chunked, &Run::build), medianOf (c.chunked, &Run::finish), medianOf (c.chunked, &Run::processor));
        std::printf ("  fetched / full size:     %.4f (%.1f MiB of %.1f MiB)%s\n", fetchedRatio,
                     medianOf (c.chunked, &Run::fetched) / mebibyte, (double) c.published.size / mebibyte,
                     c.name == "changed" ? (fetchedRatio <= 0.08 ? "  (goal <= 0.08: met)" : "  (goal <= 0.08: missed)") : "");
        std::printf ("  chunked / full time:     %.2f  (goal <= 0.6: %s)\n", chunked / full, chunked <= 0.6 * full ? "met" : "missed");
        std::printf ("  chunked / full processor time: %.2f\n", medianOf (c.chunked, &Run::processor) / medianOf (c.full, &Run::processor));
        std::printf ("  peak memory growth:      %.1f MiB at most  (goal <= 64 MiB: %s)\n", growth, growth <= 64.0 ? "met" : "missed");
        const auto writing = toDisk * (double) c.published.size / (double) published[0].size;
        std::printf ("  writing the file alone:  %.2f s at the disk's rate below; chunked takes %.2f s %s\n", writing, std::abs (chunked - writing),
                     chunked >= writing ? "more" : "less");
    }

    std::printf ("\nthe older file alone, %lld bytes: cut into %s chunks in %s s (growth %s MiB); SHA-256 of it in %s s\n",
                 (long long) published[0].size, cut["chunks"].toRawUTF8(), cut["seconds"].toRawUTF8(),
                 cut["growth"].toRawUTF8(), hash["seconds"].toRawUTF8());
    std::printf ("the older file copied into a new one and forced to the disk, as a download writes: %.2f s (%.0f MB/s), the median of 3\n", toDisk,
                 (double) published[0].size / 1e6 / juce::jmax (toDisk, 0.001));
    std::printf ("one range request of 64 KiB (connection, TLS, answer): %s s, the median of 20 (curl, process start included: %s s)\n",
                 oneRequest["seconds"].toRawUTF8(), oneRequest["curl"].toRawUTF8());
    return allOk ? 0 : 1;
}
}

int main (int argc, char** argv)
{
    if (argc == 6 && juce::String (argv[1]) == "--download")
        return downloadInThisProcess ({ argv[2], argv[3], argv[4], argv[5] });

    if (argc == 10 && juce::String (argv[1]) == "--download")
        return downloadInThisProcess ({ argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], argv[8], argv[9] });

    if (argc == 4 && juce::String (argv[1]) == "--requests")
        return costOfRequests (argv[2], juce::String (argv[3]).getIntValue());

    if (argc == 4 && juce::String (argv[1]) == "--older")
        return costOfOlderFile (argv[2], juce::File (argv[3]));

    if (argc < 2 || ! juce::File::isAbsolutePath (argv[1]))
    {
        std::fprintf (stderr, "usage: chunked_bench DATA_FOLDER [ROUNDS [changed|inserted|all [DELAY_MS]]]   (DATA_FOLDER an absolute path)\n");
        return 2;
    }

    const auto rounds = argc > 2 ? juce::jlimit (1, 9, juce::String (argv[2]).getIntValue()) : 3;
    const auto only = argc > 3 && juce::String (argv[3]) != "all" ? juce::String (argv[3]) : juce::String();
    return runBench (juce::File (argv[1]), rounds, only, argc > 4 ? juce::jmax (0, juce::String (argv[4]).getIntValue()) : 0);
}
