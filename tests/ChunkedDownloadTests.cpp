#include "HttpsServer.h"
#include "TestSupport.h"
#include "updater/BackgroundJob.h"
#include "updater/ChunkIndex.h"
#include "updater/ChunkedDownload.h"
#include "updater/Downloader.h"
#include "updater/PartialDownload.h"
#include "updater/Verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>

using velt::test::HttpsServer;
using velt::updater::FileRef;

namespace
{
constexpr int entryCount = 12;
constexpr int changedEntry = 5;

/** The first entry is large, as an application's binary is: the runs to fetch come after
    more copying than one request fetched ahead holds, so they are fetched ahead. */
juce::MemoryBlock entryBytes (int index, juce::int64 seed)
{
    return velt::test::randomBytes ((size_t) (index == 0 ? 5 * 1024 * 1024 : 150 * 1024 + index * 7 * 1024), seed);
}

/** A zip as a maker's tool writes one: the same entries with the same dates give the same
    bytes. Entries are stored; random bytes would not shrink anyway. */
juce::MemoryBlock zipOf (const std::vector<juce::MemoryBlock>& entries)
{
    juce::ZipFile::Builder builder;
    const juce::Time date (2026, 11, 1, 12, 0);

    for (size_t i = 0; i < entries.size(); ++i)
        builder.addEntry (new juce::MemoryInputStream (entries[i], true), 0,
                          "TORVALE.app/Contents/Resources/sound-" + juce::String ((int) i) + ".bin", date);

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

std::vector<juce::MemoryBlock> entriesWithSeeds (juce::int64 firstSeed, int changed = -1)
{
    std::vector<juce::MemoryBlock> entries;

    for (int i = 0; i < entryCount; ++i)
        entries.push_back (entryBytes (i, i == changed ? 999 : firstSeed + i));

    return entries;
}

juce::int64 offsetOf (const juce::MemoryBlock& haystack, const juce::MemoryBlock& needle)
{
    const auto* begin = static_cast<const char*> (haystack.getData());
    const auto* end = begin + haystack.getSize();
    const auto* from = static_cast<const char*> (needle.getData());
    return std::search (begin, end, from, from + needle.getSize()) - begin;
}

struct ChunkedDownload : ::testing::Test
{
    static void SetUpTestSuite() { server = std::make_unique<HttpsServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (server->isRunning()) << server->getProblem();
        limits.retryDelayMs = 10;
        older.getParentDirectory().createDirectory();
        ASSERT_TRUE (older.replaceWithData (oldZip.getData(), oldZip.getSize()));
    }

    /** Publishes the zip and its index under a path of their own and answers its catalog
        file; the index's digest is the one given when it is not empty, and the index's
        address carries indexQuery. */
    FileRef publish (const juce::MemoryBlock& zip, const juce::String& query = {}, const juce::String& indexDigest = {},
                     const juce::String& indexQuery = {})
    {
        const auto path = "files/" + juce::String (++published) + "/TORVALE.zip";
        const auto file = server->put (path, zip);

        velt::updater::ChunkIndex index;
        juce::String why;
        EXPECT_TRUE (velt::updater::indexFile (file, index, why)) << why;
        const auto text = velt::updater::writeChunkIndex (index).toStdString();
        server->put (path + ".chunks", juce::String (text));

        return { "app", server->url (path + query), velt::updater::fingerprint (zip.getData(), zip.getSize()), (juce::int64) zip.getSize(), { server->url (path + ".chunks" + indexQuery), indexDigest.isNotEmpty() ? indexDigest : velt::updater::fingerprint (text.data(), text.size()), (juce::int64) text.size() } };
    }

    /** Runs a download beside the older file, keeping what progress and the report said. */
    juce::File fetch (const FileRef& ref, std::function<bool (float)> keepGoing = nullptr)
    {
        error = "untouched";
        fractions.clear();
        report = {};
        return velt::updater::download (
            ref, folder, "TORVALE.zip", [this, keepGoing] (float f)
            {
                fractions.push_back (f);
                return keepGoing == nullptr || keepGoing (f); },
            error, limits, older, &report);
    }

    static juce::MemoryBlock contentsOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    static std::vector<HttpsServer::Request> requestsSince (size_t mark)
    {
        auto all = server->requests();
        return { all.begin() + (std::ptrdiff_t) juce::jmin (mark, all.size()), all.end() };
    }

    static std::unique_ptr<HttpsServer> server;
    inline static int published = 0;

    const juce::MemoryBlock oldZip = zipOf (entriesWithSeeds (100));
    const juce::MemoryBlock changedEntryBytes = entryBytes (changedEntry, 999);
    const juce::MemoryBlock oneChanged = zipOf (entriesWithSeeds (100, changedEntry));

    velt::updater::DownloadLimits limits;
    velt::test::TempFolder temp;
    juce::File older { temp / "cache/torvale-2.0.0/TORVALE.zip" };
    juce::File folder { temp / "cache/torvale-2.1.0" };
    juce::String error;
    std::vector<float> fractions;
    velt::updater::DownloadReport report;
};

std::unique_ptr<HttpsServer> ChunkedDownload::server;
}

TEST_F (ChunkedDownload, eachWayEndsInTheVerifiedFileFetchingOnlyWhatTheOlderFileLacks)
{
    const auto changedSize = (juce::int64) changedEntryBytes.getSize();
    const auto changedAt = offsetOf (oneChanged, changedEntryBytes);
    ASSERT_GT (changedAt, 0);

    const auto otherZip = zipOf (entriesWithSeeds (500));
    auto withOneMore = entriesWithSeeds (100);
    withOneMore.push_back (entryBytes (entryCount, 777));
    const auto addedSize = (juce::int64) withOneMore.back().getSize();
    const auto appended = zipOf (withOneMore);
    auto damagedOlder = oldZip;
    damagedOlder[(size_t) offsetOf (oldZip, entryBytes (2, 102)) + 1000] ^= 0x01;

    // Around the changed entry: the chunks that hold its edges, and the directory's last one.
    constexpr juce::int64 around = 3 * velt::updater::chunker::maximumSize;

    struct Case
    {
        const char* what;
        juce::MemoryBlock zip;
        juce::String query;
        juce::String indexDigest;
        juce::MemoryBlock olderBytes;
        juce::int64 fetchedAtLeast, fetchedAtMost;
        bool asksForRanges;
        juce::String note;
        bool startsOver = false; // the bar goes back to the start for the whole file
    };

    const auto size = (juce::int64) oneChanged.getSize();
    const juce::String wrongDigest ("0000000000000000000000000000000000000000000000000000000000000000");

    const Case cases[] = {
        { "one entry changed", oneChanged, {}, {}, oldZip, changedSize, changedSize + around, true, "fetched " },
        { "a range cut midway and continued", oneChanged, "?cut=" + juce::String (changedAt + 5000), {}, oldZip, changedSize, changedSize + around, true, "fetched " },
        { "nothing in common", otherZip, {}, {}, oldZip, (juce::int64) otherZip.getSize(), (juce::int64) otherZip.getSize(), true, "fetched " },
        { "an entry added at the end", appended, {}, {}, oldZip, addedSize, addedSize + around, true, "fetched " },
        { "a damaged older file", oneChanged, {}, {}, damagedOlder, changedSize, changedSize + around + velt::updater::chunker::maximumSize, true, "fetched " },
        { "an index the catalog does not name", oneChanged, {}, wrongDigest, oldZip, size, size, false, "is not the one the catalog names" },
        { "a server without ranges", oneChanged, "?norange=1", {}, oldZip, size, size, true, "fetched " },
        { "a server that answers another range", oneChanged, "?badRange=start", {}, oldZip, size, size + changedSize + around, true, "fetched whole", true },
        { "a wrong range", oneChanged, "?flip=" + juce::String (changedAt + 100), {}, oldZip, size + changedSize, size + changedSize + around, true, "did not match its digest", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        ASSERT_TRUE (older.replaceWithData (c.olderBytes.getData(), c.olderBytes.getSize()));
        const auto ref = publish (c.zip, c.query, c.indexDigest);
        const auto mark = server->requests().size();

        const auto file = fetch (ref);

        ASSERT_EQ (contentsOf (file), c.zip) << error;
        EXPECT_FALSE (folder.getChildFile ("TORVALE.zip.part").exists());
        EXPECT_GE (report.fetched, c.fetchedAtLeast);
        EXPECT_LE (report.fetched, c.fetchedAtMost);
        EXPECT_TRUE (report.notes.joinIntoString ("\n").contains (c.note)) << report.notes.joinIntoString ("\n");
        EXPECT_EQ (contentsOf (older), c.olderBytes) << "the older download is only read";

        auto ranges = 0;

        for (const auto& request : requestsSince (mark))
            if (request.path.contains ("TORVALE.zip") && ! request.path.contains (".chunks"))
                ranges += request.headers["Range"].isNotEmpty() ? 1 : 0;

        EXPECT_EQ (ranges > 0, c.asksForRanges);
        EXPECT_EQ (std::is_sorted (fractions.begin(), fractions.end()), ! c.startsOver);
        EXPECT_EQ (fractions.back(), 1.0f);
    }
}

TEST_F (ChunkedDownload, aDiskThatStopsTakingThePartEndsItWithoutFetchingTheWholeFile)
{
    const auto ref = publish (oneChanged);

    // The disk fills up inside the stretch copied from the older file after the changed entry.
    folder.deleteRecursively();
    const auto mark = server->requests().size();

    // A disk that takes files only up to half the new one's size.
    const auto file = [&]
    {
        const velt::test::FileSizeLimit full ((juce::int64) oneChanged.getSize() / 2);
        return fetch (ref);
    }();

    EXPECT_EQ (file, juce::File());
    EXPECT_EQ (error, "Couldn't save the download (is the disk full?).");
    EXPECT_EQ (contentsOf (older), oldZip) << "the older download is only read";

    // The disk's failure is not taken for the chunks': neither the whole file nor the rest
    // of it is asked for, only the ranges the older file lacks.
    for (const auto& request : requestsSince (mark))
        EXPECT_TRUE (request.path.contains (".chunks") || request.headers["Range"].fromFirstOccurrenceOf ("-", false, false).isNotEmpty())
            << request.path << " " << request.headers["Range"];

    // What the part kept is good: with room again, the download ends in the new file.
    ASSERT_EQ (contentsOf (fetch (ref)), oneChanged) << error;
}

TEST_F (ChunkedDownload, progressCountsTheBytesFetchedNotThoseCopied)
{
    // The changed entry lies well past a third of the file: counted by the bytes in the part,
    // the bar would jump there before a byte was fetched.
    ASSERT_GT (offsetOf (oneChanged, changedEntryBytes), (juce::int64) oneChanged.getSize() / 3);

    // The server waits 100 ms before each 64 KiB it sends: the copies are long done before
    // the first fetched byte comes, and the fetched ones come in several steps.
    ASSERT_NE (fetch (publish (oneChanged, "?delay=100")), juce::File()) << error;

    ASSERT_FALSE (fractions.empty());
    EXPECT_EQ (fractions.front(), 0.0f);
    EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));
    EXPECT_EQ (fractions.back(), 1.0f);

    std::set<float> between;

    for (auto f : fractions)
        if (f > 0.0f && f < 1.0f)
            between.insert (f);

    EXPECT_GE (between.size(), 2u) << "the bar moves as the bytes arrive";
}

TEST_F (ChunkedDownload, aStoppedDownloadGoesOnFromItsPartAndFetchesEachByteOnce)
{
    const auto ref = publish (oneChanged);

    // Stopped while the older file is read: nothing of the file itself is asked for.
    const auto before = server->requests().size();
    EXPECT_EQ (fetch (ref, [] (float)
                      { return false; }),
               juce::File());
    EXPECT_EQ (error, "cancelled");
    EXPECT_TRUE (report.notes.isEmpty()) << report.notes.joinIntoString ("\n");

    for (const auto& request : requestsSince (before))
        EXPECT_TRUE (request.path.endsWith (".chunks")) << request.path;

    ASSERT_NE (fetch (ref), juce::File()) << error;
    const auto uninterrupted = report.fetched;
    folder.deleteRecursively();

    // Stopped as soon as the first bytes came: the part keeps them, and its record.
    EXPECT_EQ (fetch (ref, [] (float f)
                      { return f <= 0.0f; }),
               juce::File());
    EXPECT_EQ (error, "cancelled");
    const auto firstFetched = report.fetched;
    const auto part = folder.getChildFile ("TORVALE.zip.part");
    ASSERT_TRUE (part.existsAsFile());
    const auto kept = velt::updater::partialDownload::keptBytes (part, ref);
    EXPECT_GT (kept, 0);

    const auto mark = server->requests().size();
    ASSERT_EQ (contentsOf (fetch (ref)), oneChanged) << error;
    EXPECT_EQ (firstFetched + report.fetched, uninterrupted);

    // Nothing the part holds is asked for again.
    auto ranges = 0;

    for (const auto& request : requestsSince (mark))
    {
        const auto range = request.headers["Range"];

        if (range.isEmpty())
            continue;

        ++ranges;
        EXPECT_GE (range.fromFirstOccurrenceOf ("=", false, false).getLargeIntValue(), kept) << range;
    }

    EXPECT_GT (ranges, 0);
}

TEST_F (ChunkedDownload, aVerifiedDownloadKeepsItsIndexAndTheNextUpdateReadsItInsteadOfTheFile)
{
    auto entries = entriesWithSeeds (100, changedEntry);
    entries[8] = entryBytes (8, 888);
    const auto next = zipOf (entries);
    auto damaged = oneChanged;
    damaged[(size_t) offsetOf (oneChanged, entryBytes (2, 102)) + 1000] ^= 0x01;
    const auto olderOfAll = older;

    // Whichever way the download came: through the chunks of an older file, or whole with
    // no older file at hand (its index fetched beside it).
    for (const auto throughChunks : { true, false })
    {
        SCOPED_TRACE (throughChunks ? "through chunks" : "whole");
        older = throughChunks ? olderOfAll : juce::File();
        folder = temp / (throughChunks ? "cache/torvale-2.1.0" : "cache/torvale-2.1.1");
        const auto ref = publish (oneChanged);
        const auto arrived = fetch (ref);
        ASSERT_EQ (contentsOf (arrived), oneChanged) << error;
        EXPECT_EQ (report.notes.joinIntoString ("\n").contains ("fetched whole"), false) << report.notes.joinIntoString ("\n");

        const auto kept = velt::updater::chunkedDownload::keptIndexOf (arrived);
        ASSERT_TRUE (kept.existsAsFile());
        EXPECT_EQ (velt::updater::fingerprint (contentsOf (kept).getData(), contentsOf (kept).getSize()), ref.chunks.sha256);

        // The next update takes its chunks from what it downloaded, trusting the kept index
        // for where they lie: a byte of it damaged since is copied, fails the new file's
        // digest, and the whole file follows.
        ASSERT_TRUE (arrived.replaceWithData (damaged.getData(), damaged.getSize()));
        older = arrived;
        folder = folder.getSiblingFile (folder.getFileName() + ".1");

        ASSERT_EQ (contentsOf (fetch (publish (next))), next) << error;
        EXPECT_TRUE (report.notes.joinIntoString ("\n").contains ("did not match its digest")) << report.notes.joinIntoString ("\n");
        EXPECT_GE (report.fetched, (juce::int64) next.getSize());
    }
}

TEST_F (ChunkedDownload, anIndexThatCannotBeKeptNeitherFailsNorHoldsUpAWholeDownload)
{
    const juce::String wrongDigest ("0000000000000000000000000000000000000000000000000000000000000000");

    struct Case
    {
        const char* what;
        juce::String indexDigest, indexQuery, note;
    };

    // The stalled index sends nothing for half a minute; the download does not wait it out.
    const Case cases[] = {
        { "an index the catalog does not name", wrongDigest, {}, "kept no chunk index: its chunk index is not the one the catalog names" },
        { "an index that is not there", {}, "?status=404", "kept no chunk index: its chunk index could not be fetched (status 404)" },
        { "a stalled index", {}, "?stall=30000", "kept no chunk index: its chunk index was given up on before it came" },
    };

    older = juce::File();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        const auto started = juce::Time::getMillisecondCounterHiRes();

        const auto arrived = fetch (publish (oneChanged, {}, c.indexDigest, c.indexQuery));

        ASSERT_EQ (contentsOf (arrived), oneChanged) << error;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 15000.0);
        EXPECT_FALSE (velt::updater::chunkedDownload::keptIndexOf (arrived).exists());
        EXPECT_TRUE (report.notes.joinIntoString ("\n").contains (c.note)) << report.notes.joinIntoString ("\n");
        EXPECT_EQ (report.fetched, (juce::int64) oneChanged.getSize());
    }
}

TEST_F (ChunkedDownload, theQuitEndsRangesFetchedAheadWithinItsBoundAndKeepsThePart)
{
    // The server pauses a second before each 64 KiB: the quit comes while ranges are on the
    // way, and the download would need seconds more without it.
    const auto ref = publish (oneChanged, "?delay=1000");
    std::atomic<bool> ended { false };
    std::atomic<bool> fetching { false };
    juce::File arrived;

    ASSERT_TRUE (velt::updater::backgroundJobs::start ([&]
                                                       {
        arrived = fetch (ref, [&fetching] (float)
                         {
            fetching = true;
            return true; });
        ended = true; }));

    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return fetching.load() && folder.getChildFile ("TORVALE.zip.part").existsAsFile(); }));
    velt::test::pumpFor (100);

    EXPECT_TRUE (velt::updater::backgroundJobs::stopAndJoin (2000));
    EXPECT_TRUE (ended.load());
    velt::updater::backgroundJobs::resumeForTests();

    EXPECT_EQ (arrived, juce::File());
    const auto part = folder.getChildFile ("TORVALE.zip.part");
    EXPECT_GT (velt::updater::partialDownload::keptBytes (part, ref), 0) << "the copies made are kept";

    ASSERT_EQ (contentsOf (fetch (publish (oneChanged))), oneChanged) << error;
}
