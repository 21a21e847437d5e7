#include "HttpsServer.h"
#include "TestSupport.h"
#include "updater/Downloader.h"
#include "updater/Verification.h"

#include <gtest/gtest.h>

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

    void SetUp() override { ASSERT_TRUE (server->isRunning()) << server->getProblem(); }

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
        { "reset mid-body", "files/Plugins.zip?reset=100000", notWhole },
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
    auto file = fetch (reference ("files/Plugins.zip?forever=1"), folder);

    EXPECT_EQ (file, juce::File());
    EXPECT_EQ (error, notWhole);
    EXPECT_FALSE (folder.getChildFile ("Plugins.zip.part").exists());

    // Reading stops once more than size + 1 MiB has arrived (16 KiB a read at the least),
    // not after the server's 256 MiB.
    const auto chunks = (payloadSize + 1024 * 1024) / 16384 + 2;
    EXPECT_LE (fractions.size(), chunks + 1);
    EXPECT_EQ (fractions.back(), 1.0f);

    for (auto f : fractions)
        EXPECT_TRUE (f >= 0.0f && f <= 1.0f) << f;
}

TEST_F (Downloader, progressCallableCancelsAfterTheFirstChunk)
{
    folder.createDirectory();
    folder.getChildFile ("Plugins.zip").replaceWithText ("an older download");

    auto file = fetch (reference ("files/Plugins.zip"), folder, false);

    EXPECT_EQ (file, juce::File());
    EXPECT_EQ (error, "cancelled");
    EXPECT_EQ (fractions.size(), 1u);
    EXPECT_FALSE (folder.getChildFile ("Plugins.zip.part").exists());
    EXPECT_EQ (folder.getChildFile ("Plugins.zip").loadFileAsString(), "an older download");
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

TEST_F (Downloader, aTransferThatStallsIsAbandonedAsNoConnection)
{
    // 200 bytes a second: enough to slip under the framework's own guard, far too little
    // to ever finish. A short window finds it out sooner than the real one would.
    limits.stallWindowMs = 1500;
    auto file = fetch (reference ("files/Plugins.zip?drip=200"), folder);

    EXPECT_EQ (file, juce::File());
    EXPECT_EQ (error, noConnection);
    EXPECT_FALSE (folder.getChildFile ("Plugins.zip.part").exists());
    EXPECT_FALSE (folder.getChildFile ("Plugins.zip").exists());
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
