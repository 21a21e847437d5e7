#include "HttpsServer.h"
#include "TestSupport.h"
#include "updater/Downloader.h"
#include "updater/PartialDownload.h"
#include "updater/Verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using velt::test::HttpsServer;
using velt::updater::download;
using velt::updater::FileRef;

namespace
{
const juce::String noConnection = "Couldn't download it. Check your internet and try again.";
const juce::String cannotOpen = "Couldn't save the download (is the disk full?).";
const juce::String notWhole = "The download didn't arrive whole. Try again in a minute.";
const juce::String cannotMove = "Couldn't save the download.";

// A multiple of the 64 KiB read chunk, so a stall at half the body is a chunk boundary.
constexpr size_t payloadSize = 256 * 1024;

struct Downloader : ::testing::Test
{
    static void SetUpTestSuite()
    {
        server = std::make_unique<HttpsServer>();
        payload = velt::test::randomBytes (payloadSize, 7);
        server->put ("files/Plugins.zip", payload);
    }

    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (server->isRunning()) << server->getProblem();
        limits.retryDelayMs = 10;
    }

    static FileRef reference (const juce::String& pathAndQuery)
    {
        return { "vst3", server->url (pathAndQuery),
                 velt::updater::fingerprint (payload.getData(), payload.getSize()),
                 (juce::int64) payload.getSize() };
    }

    // Runs a download and keeps what the progress callable saw.
    juce::File fetch (const FileRef& ref, const juce::File& into, bool keepGoing = true)
    {
        error = "untouched";
        fractions.clear();
        return download (
            ref, into, velt::updater::downloadFileName (ref.url), [this, keepGoing] (float f)
            {
                fractions.push_back (f);
                return keepGoing; },
            error, limits);
    }

    // The requests the server received since the mark, and the body bytes it sent for them.
    static std::vector<HttpsServer::Request> requestsSince (size_t mark)
    {
        auto all = server->requests();
        return { all.begin() + (std::ptrdiff_t) juce::jmin (mark, all.size()), all.end() };
    }

    /** The body bytes the server sent since the mark. The server logs a request's bytes
        once it has closed it, which may come just after the download has given the answer
        up, so this waits (a few seconds at most) until every request is logged. */
    static juce::int64 bytesSentSince (size_t mark)
    {
        auto requests = requestsSince (mark);

        for (int wait = 0; wait < 500 && std::any_of (requests.begin(), requests.end(), [] (const auto& r)
                                                      { return r.bodyBytesSent < 0; });
             ++wait)
        {
            juce::Thread::sleep (10);
            requests = requestsSince (mark);
        }

        juce::int64 sent = 0;

        for (auto& r : requests)
            sent += juce::jmax ((juce::int64) 0, r.bodyBytesSent);

        return sent;
    }

    juce::File part() const { return folder.getChildFile ("Plugins.zip.part"); }

    /** A part of the first `cutAt` bytes as a real transfer leaves it (cut by the server, no
        retry), with its record; the record then names the address given, as if that address
        had been asked. */
    velt::updater::partialDownload::Record keepPartOf (juce::int64 cutAt, const juce::String& pathAndQuery)
    {
        const auto retries = limits.retries;
        limits.retries = 0;

        // On a loaded machine an attempt can fail before any byte comes (the connection
        // itself lost): the fixture is a part of cutAt bytes, so it is made again.
        for (int attempt = 0; attempt < 3 && part().getSize() != cutAt; ++attempt)
        {
            folder.deleteRecursively();
            fetch (reference ("files/Plugins.zip?cut=" + juce::String (cutAt)), folder);
        }

        limits.retries = retries;

        auto record = velt::updater::partialDownload::read (part());
        record.url = server->url (pathAndQuery);
        velt::updater::partialDownload::write (part(), record);
        return record;
    }

    velt::updater::DownloadLimits limits;

    static std::unique_ptr<HttpsServer> server;
    static juce::MemoryBlock payload;

    velt::test::TempFolder temp;
    juce::File folder { temp / "downloads/vst3" };
    juce::String error;
    std::vector<float> fractions;
};

std::unique_ptr<HttpsServer> Downloader::server;
juce::MemoryBlock Downloader::payload;

juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
}

TEST_F (Downloader, verifiedFileReplacesTheOldOneAndLeavesNoPartFile)
{
    folder.createDirectory();
    folder.getChildFile ("Plugins.zip").replaceWithText ("an older download");

    auto file = fetch (reference ("files/Plugins.zip?stall=300"), folder);

    EXPECT_EQ (file, folder.getChildFile ("Plugins.zip"));
    EXPECT_EQ (contentsOf (file), payload);
    EXPECT_FALSE (folder.getChildFile ("Plugins.zip.part").exists());
    EXPECT_EQ (error, "untouched");

    ASSERT_FALSE (fractions.empty());
    EXPECT_EQ (fractions.back(), 1.0f);
    EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));
}

TEST_F (Downloader, runsToTheEndWithoutAProgressCallable)
{
    juce::String message;
    auto file = download (reference ("files/Plugins.zip?redirect=8"), folder, nullptr, message);

    EXPECT_EQ (contentsOf (file), payload);
    EXPECT_TRUE (message.isEmpty());
}

TEST_F (Downloader, downloadsStartingTogetherEachMakeTheirFolder)
{
    // Like the manager's automatic downloads on a first run: sibling folders below a cache
    // folder that does not exist yet.
    constexpr int count = 6;
    std::atomic<int> done { 0 };
    juce::File results[count];
    juce::String errors[count];

    for (int i = 0; i < count; ++i)
    {
        juce::Thread::launch ([&, i]
                              {
            results[i] = download (reference ("files/Plugins.zip"), temp / ("Library/Caches/TORVALE/Updates/item-" + juce::String (i)), nullptr, errors[i]);
            ++done; });
    }

    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return done == count; },
                                        20000));

    for (int i = 0; i < count; ++i)
        EXPECT_TRUE (results[i].existsAsFile()) << errors[i];
}

TEST_F (Downloader, refusalsKeepTheOldFileAndLeaveNoPartFile)
{
    struct Case
    {
        const char* what;
        juce::String pathAndQuery;
        juce::String expected;
        bool wrongDigest = false;
    };

    const Case cases[] = {
        { "not found", "files/Plugins.zip?status=404", noConnection },
        { "server error", "files/Plugins.zip?status=500", noConnection },
        { "one redirect too many", "files/Plugins.zip?redirect=9", noConnection },
        { "no such file", "files/Missing.zip", noConnection },
        { "one byte short", "files/Plugins.zip?body=short", notWhole },
        { "one byte long", "files/Plugins.zip?body=long", notWhole },
        { "wrong digest", "files/Plugins.zip", notWhole, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        folder.createDirectory();
        const auto old = folder.getChildFile ("Plugins.zip");
        old.replaceWithText ("an older download");

        auto ref = reference (c.pathAndQuery);

        if (c.wrongDigest)
            ref.sha256 = velt::updater::fingerprint ("x", 1);

        EXPECT_EQ (fetch (ref, folder), juce::File());
        EXPECT_EQ (error, c.expected);
        EXPECT_EQ (old.loadFileAsString(), "an older download");
        EXPECT_FALSE (folder.getChildFile ("Plugins.zip.part").exists());
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

TEST_F (Downloader, untrustedOrAbsentServerGetsNoConnection)
{
    HttpsServer stranger (HttpsServer::Identity::stranger);
    ASSERT_TRUE (stranger.isRunning()) << stranger.getProblem();
    stranger.put ("files/Plugins.zip", payload);

    // Nothing listens on a port once its server has stopped.
    int closedPort = 0;
    {
        HttpsServer gone;
        closedPort = gone.getPort();
    }

    auto trusted = reference ("files/Plugins.zip");

    for (auto url : { stranger.url ("files/Plugins.zip"),
                      "https://127.0.0.1:" + juce::String (closedPort) + "/files/Plugins.zip" })
    {
        SCOPED_TRACE (url);
        auto ref = trusted;
        ref.url = url;

        EXPECT_EQ (fetch (ref, folder), juce::File());
        EXPECT_EQ (error, noConnection);
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    EXPECT_TRUE (stranger.requests().empty()) << "a request went out over an untrusted connection";
}

TEST_F (Downloader, serverThatKeepsSendingIsCutOff)
{
    const auto mark = server->requests().size();
    auto file = fetch (reference ("files/Plugins.zip?forever=1"), folder);

    EXPECT_EQ (file, juce::File());
    EXPECT_EQ (error, notWhole);
    EXPECT_FALSE (folder.getChildFile ("Plugins.zip.part").exists());

    // Reading stops once more than size + 1 MiB has arrived, not after the server's
    // 256 MiB: the server got rid of little more than that (and what the connection's
    // buffers took) before the connection closed.
    EXPECT_LE (bytesSentSince (mark), (juce::int64) payloadSize + 32 * 1024 * 1024);
    EXPECT_EQ (fractions.back(), 1.0f);

    for (auto f : fractions)
        EXPECT_TRUE (f >= 0.0f && f <= 1.0f) << f;
}

TEST_F (Downloader, progressCallableCancelsAfterTheFirstChunkAndTheNextAttemptContinues)
{
    folder.createDirectory();
    folder.getChildFile ("Plugins.zip").replaceWithText ("an older download");

    auto file = fetch (reference ("files/Plugins.zip"), folder, false);

    EXPECT_EQ (file, juce::File());
    EXPECT_EQ (error, "cancelled");
    EXPECT_EQ (fractions.size(), 1u);
    EXPECT_EQ (folder.getChildFile ("Plugins.zip").loadFileAsString(), "an older download");

    // What arrived before the cancel (the quit) is kept and continued, not fetched again.
    const auto kept = part().getSize();
    ASSERT_GT (kept, 0);
    EXPECT_LT (kept, (juce::int64) payloadSize);

    const auto mark = server->requests().size();
    EXPECT_EQ (contentsOf (fetch (reference ("files/Plugins.zip"), folder)), payload);
    EXPECT_EQ (bytesSentSince (mark), (juce::int64) payloadSize - kept);
}

TEST_F (Downloader, savedNameStaysInsideTheFolder)
{
    const std::pair<const char*, const char*> names[] = {
        { "https://h.example/a/Plugins.zip?x=1/y", "Plugins.zip" },
        { "https://h.example/a:b.zip", "ab.zip" },
        { "https://h.example/dir/", "download" },
        { "https://h.example", "download" },
        { "https://h.example/.", "download" },
        { "https://h.example/..", "download" },
        { "https://h.example/a/..?x", "download" },
        { "https://h.example/:*?", "download" },
        { "https://h.example/..%2F..%2Fetc", "..%2F..%2Fetc" },
    };

    for (auto& [url, expected] : names)
        EXPECT_EQ (velt::updater::downloadFileName (url), expected) << url;

    // The same rule through a real transfer: a path ending in a slash and a name that is
    // nothing but illegal characters both save as "download".
    for (auto path : { "files/?file=files/Plugins.zip", "files/::?file=files/Plugins.zip" })
    {
        SCOPED_TRACE (path);
        folder.deleteRecursively();
        auto file = fetch (reference (path), folder);
        EXPECT_EQ (file, folder.getChildFile ("download"));
        EXPECT_EQ (contentsOf (file), payload);
    }
}

TEST_F (Downloader, unwritableFolderOrFinalNameIsReported)
{
    // The folder's place is taken by a file: the temporary file cannot be opened.
    auto blocked = temp / "not-a-folder";
    blocked.replaceWithText ("x");
    EXPECT_EQ (fetch (reference ("files/Plugins.zip"), blocked), juce::File());
    EXPECT_EQ (error, cannotOpen);

    // The final name is taken by a folder that cannot be deleted: the checked temporary
    // file stays where it is.
    folder.getChildFile ("Plugins.zip/keep").create();
    EXPECT_EQ (fetch (reference ("files/Plugins.zip"), folder), juce::File());
    EXPECT_EQ (error, cannotMove);
    EXPECT_EQ (contentsOf (folder.getChildFile ("Plugins.zip.part")), payload);
}

TEST_F (Downloader, aDiskThatStopsTakingThePartEndsTheDownloadAndKeepsTheOldFile)
{
    // Several of the 1 MiB slices the part is written in as it arrives.
    const auto large = velt::test::randomBytes (3 * 1024 * 1024 + 99, 8);
    server->put ("files/Large.zip", large);
    const FileRef ref { "vst3", server->url ("files/Large.zip"), velt::updater::fingerprint (large.getData(), large.getSize()),
                        (juce::int64) large.getSize() };
    folder.createDirectory();
    const auto target = folder.getChildFile ("Large.zip");
    target.replaceWithText ("an older download");

    // A disk that takes files only up to a size: inside the second slice, and a few bytes
    // before the file's end.
    for (const juce::int64 room : { 1024 * 1024 + 5, 3 * 1024 * 1024 + 5 })
    {
        SCOPED_TRACE (room);
        const auto file = [&]
        {
            const velt::test::FileSizeLimit full (room);
            return fetch (ref, folder);
        }();

        EXPECT_EQ (file, juce::File());
        EXPECT_EQ (error, cannotOpen);
        EXPECT_EQ (target.loadFileAsString(), "an older download");
    }

    // With room again, it arrives whole.
    EXPECT_EQ (contentsOf (fetch (ref, folder)), large);
}

TEST_F (Downloader, aTransferThatStallsIsAbandonedAsNoConnection)
{
    // 200 bytes a second: enough to slip under the framework's own guard, far too little
    // to ever finish. A short window finds it out sooner than the real one would.
    limits.stallWindowMs = 1500;
    limits.retries = 1;
    auto file = fetch (reference ("files/Plugins.zip?drip=200"), folder);

    EXPECT_EQ (file, juce::File());
    EXPECT_EQ (error, noConnection);
    EXPECT_FALSE (folder.getChildFile ("Plugins.zip").exists());

    // What dripped in is kept, with its record, for the next attempt to continue.
    EXPECT_LT (part().getSize(), (juce::int64) payloadSize);
    EXPECT_TRUE (velt::updater::partialDownload::read (part()).describes (reference ("files/Plugins.zip?drip=200")));
}

TEST_F (Downloader, redirectsAreFollowedOnlyToHttps)
{
    const auto mark = server->requests().size();
    auto file = fetch (reference ("files/Plugins.zip?redirect=1&scheme=http"), folder);

    EXPECT_EQ (file, juce::File());
    EXPECT_EQ (error, noConnection);

    const auto requests = server->requests();

    for (auto i = mark; i < requests.size(); ++i)
        EXPECT_EQ (requests[i].scheme, "https") << requests[i].path;
}

TEST_F (Downloader, transfersCutAnywhereCompleteWithEachByteSentOnce)
{
    struct Case
    {
        const char* what;
        juce::String query;
        std::vector<juce::int64> resumedAt;
    };

    const Case cases[] = {
        { "cut at three offsets", "cut=1,100000,262143", { 1, 100000, 262143 } },
        { "reset twice", "reset=100000", { 100000, 200000 } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        const auto mark = server->requests().size();
        const auto ref = reference ("files/Plugins.zip?" + c.query);

        EXPECT_EQ (contentsOf (fetch (ref, folder)), payload);
        EXPECT_FALSE (part().exists());
        EXPECT_FALSE (velt::updater::partialDownload::recordFile (part()).exists());
        EXPECT_EQ (bytesSentSince (mark), (juce::int64) payloadSize);

        // Each retry asks for the rest of the same file, from where the part ends.
        const auto requests = requestsSince (mark);
        ASSERT_EQ (requests.size(), c.resumedAt.size() + 1);
        EXPECT_FALSE (requests.front().headers.containsKey ("Range"));

        for (size_t i = 0; i < c.resumedAt.size(); ++i)
        {
            EXPECT_EQ (requests[i + 1].headers["Range"], "bytes=" + juce::String (c.resumedAt[i]) + "-");
            EXPECT_TRUE (requests[i + 1].headers["If-Range"].isNotEmpty());
        }

        EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));
        EXPECT_EQ (fractions.back(), 1.0f);
    }
}

TEST_F (Downloader, aKeptPartIsContinuedOnlyWhenItIsOfThisVeryFile)
{
    constexpr juce::int64 cutAt = 100000;
    const auto size = (juce::int64) payloadSize;
    const auto path = juce::String ("files/Plugins.zip");

    struct Case
    {
        const char* what;
        juce::String query; // of the address the second attempt asks
        std::function<void (FileRef&)> before; // what changed since the part was kept
        bool arrives;
        juce::int64 sentAgain; // by the server to the second attempt
        bool rangeAsked;
    };

    const Case cases[] = {
        { "the rest is sent", "", {}, true, size - cutAt, true },
        { "a server that ignores ranges starts again", "norange=1", {}, true, size, true },
        { "a changed file (a new validator) starts again", "", [] (FileRef&)
          { server->getRoot().getChildFile ("files/Plugins.zip").setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1)); },
          true, size, true },
        { "a range that starts elsewhere discards the part", "badRange=start", {}, true, -1, true },
        { "a range of another total discards the part", "badRange=total", {}, true, -1, true },
        { "a part of another version is discarded unasked", "", [] (FileRef& ref)
          { ref.sha256 = velt::updater::fingerprint ("another version", 15); },
          false, size, false },
        { "a tampered part fails the digest and goes", "", [this] (FileRef&)
          {
              juce::FileOutputStream out (part());
              out.setPosition (10);
              out.writeByte ((char) (static_cast<const juce::uint8*> (payload.getData())[10] ^ 0xff));
          },
          false, size - cutAt, true },
        { "a server whose file became shorter sends it whole, and it is refused", "file=files/Short.zip", {}, false, 1000, true },
    };

    server->put ("files/Short.zip", velt::test::randomBytes (1000, 3));

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        const auto pathAndQuery = c.query.isEmpty() ? path : path + "?" + c.query;
        const auto record = keepPartOf (cutAt, pathAndQuery);
        ASSERT_EQ (part().getSize(), cutAt);
        ASSERT_TRUE (record.validator.isNotEmpty());

        auto ref = reference (pathAndQuery);

        if (c.before)
            c.before (ref);

        const auto mark = server->requests().size();
        const auto file = fetch (ref, folder);

        EXPECT_EQ (file != juce::File(), c.arrives) << error;

        if (c.arrives)
        {
            EXPECT_EQ (contentsOf (file), payload);
        }
        else
        {
            EXPECT_EQ (error, notWhole);
        }

        // Nothing is retried here: a refused part restarts within the same attempt.
        const auto requests = requestsSince (mark);
        ASSERT_FALSE (requests.empty());
        EXPECT_EQ (requests.front().headers.containsKey ("Range"), c.rangeAsked);

        if (c.rangeAsked)
        {
            EXPECT_EQ (requests.front().headers["If-Range"], record.validator);
        }

        if (c.sentAgain >= 0)
        {
            EXPECT_EQ (bytesSentSince (mark), c.sentAgain);
        }
        else
        {
            EXPECT_FALSE (requests.back().headers.containsKey ("Range")) << "the retry starts from zero";
        }

        // The bar starts where the part stood when it is continued, and from zero otherwise.
        if (c.sentAgain == size - cutAt && c.arrives)
        {
            EXPECT_GE (fractions.front(), (float) cutAt / (float) size);
        }

        // Nothing of a failed file stays to be continued, and no part outgrows its file.
        if (! c.arrives)
        {
            EXPECT_FALSE (part().exists());
        }

        EXPECT_LE (part().getSize(), size);
        server->getRoot().getChildFile ("files/Plugins.zip").setLastModificationTime (juce::Time::getCurrentTime());
    }
}

TEST_F (Downloader, onlyTransientFailuresAreRetried)
{
    limits.retries = 3;

    // A short stall window finds the stalling server out sooner; the other cases keep the
    // default, so that a slow handshake on a busy machine is not taken for a stall.
    const auto defaultWindowMs = limits.stallWindowMs;
    constexpr int shortWindowMs = 300;

    struct Case
    {
        const char* what;
        juce::String pathAndQuery;
        bool wrongDigest;
        size_t requests;
        juce::String expected;
        int stallWindowMs;
    };

    const Case cases[] = {
        { "a 5xx", "files/Plugins.zip?status=503", false, 4, noConnection, defaultWindowMs },
        { "a stall every time", "files/Plugins.zip?stall=3000&stallAt=0", false, 4, noConnection, shortWindowMs },
        { "a 4xx", "files/Plugins.zip?status=404", false, 1, noConnection, defaultWindowMs },
        { "a file of another length", "files/Plugins.zip?body=short", false, 1, notWhole, defaultWindowMs },
        { "a wrong digest", "files/Plugins.zip", true, 1, notWhole, defaultWindowMs },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        limits.stallWindowMs = c.stallWindowMs;
        folder.deleteRecursively();
        auto ref = reference (c.pathAndQuery);

        if (c.wrongDigest)
            ref.sha256 = velt::updater::fingerprint ("x", 1);

        const auto mark = server->requests().size();
        EXPECT_EQ (fetch (ref, folder), juce::File());
        EXPECT_EQ (error, c.expected);
        EXPECT_EQ (requestsSince (mark).size(), c.requests);
    }

    // A cancel while waiting for the next try answers then, not after the wait.
    limits.retryDelayMs = 60000;
    const auto mark = server->requests().size();
    EXPECT_EQ (fetch (reference ("files/Plugins.zip?status=503"), folder, false), juce::File());
    EXPECT_EQ (error, "cancelled");
    EXPECT_EQ (requestsSince (mark).size(), 1u);
}
