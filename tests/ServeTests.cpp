#include "HttpsServer.h"
#include "TestSupport.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

using velt::test::launchProcess;
using velt::test::waitForExit;

namespace
{
juce::File certificate (const juce::String& name)
{
    auto* dir = std::getenv ("VELT_TEST_CA_DIR");
    return juce::File (dir != nullptr ? juce::String (dir) : juce::String()).getChildFile (name);
}

/** tools/serve/velt-serve on a folder, run as its own process, with its output in a file. */
struct Service
{
    explicit Service (const juce::File& folder, int port = 0)
    {
        pid = launchProcess ({ "python3", VELT_SERVE_SCRIPT, folder.getFullPathName(),
                               "--cert", certificate ("server.pem").getFullPathName(),
                               "--key", certificate ("server.key").getFullPathName(),
                               "--port", juce::String (port) },
                             output);

        // The first line says where it listens: "Serving DIR at https://127.0.0.1:PORT/...".
        velt::test::pumpUntil ([this]
                               { return listening() || ! velt::test::isAlive (pid); },
                               20000);

        if (listening())
            this->port = firstLine().fromFirstOccurrenceOf ("127.0.0.1:", false, false).getIntValue();
    }

    ~Service()
    {
        if (pid > 0)
            waitForExit (pid, 0); // kills it and reaps it
    }

    /** Waits for the service to end by itself; its exit status, or -1 when it did not. */
    int exitStatus (int timeoutMs)
    {
        const auto status = waitForExit (pid, timeoutMs);
        pid = -1;
        return status;
    }

    bool listening() const { return firstLine().startsWith ("Serving "); }
    juce::String firstLine() const { return log().upToFirstOccurrenceOf ("\n", false, false); }
    juce::String log() const { return output.loadFileAsString(); }

    juce::String url (const juce::String& pathAndQuery) const
    {
        return "https://127.0.0.1:" + juce::String (port) + pathAndQuery;
    }

    velt::test::TempFolder outputFolder;
    juce::File output { outputFolder / "service.log" };
    int pid = -1;
    int port = 0;
};

struct Answer
{
    int status = 0;
    juce::MemoryBlock body;
};

Answer fetch (const juce::String& address)
{
    Answer answer;
    auto stream = juce::URL (address).createInputStream (
        juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
            .withConnectionTimeoutMs (10000)
            .withStatusCode (&answer.status));

    if (stream != nullptr)
        stream->readIntoMemoryBlock (answer.body);

    return answer;
}

struct ServeTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (certificate ("server.pem").existsAsFile()) << "run through scripts/with-test-ca";

        catalog = velt::test::randomBytes (3000, 1);
        download = velt::test::randomBytes (700 * 1024, 2);
        put ("site/torvale/catalog.json", catalog);
        put ("site/downloads/Plugin-2.0.zip", download);
        put ("site/.signing.key", velt::test::randomBytes (10, 3));
        put ("secret.txt", velt::test::randomBytes (10, 4));
        (folder / "site/downloads/link-out").createSymbolicLink (folder / "secret.txt", true);
    }

    void put (const juce::String& path, const juce::MemoryBlock& data)
    {
        auto file = folder / path;
        file.getParentDirectory().createDirectory();
        file.replaceWithData (data.getData(), data.getSize());
    }

    velt::test::TempFolder folder;
    juce::MemoryBlock catalog, download;
};
}

TEST_F (ServeTest, servesTheFolderOneLogLineEachAndNothingElse)
{
    Service service (folder / "site");
    ASSERT_GT (service.port, 0) << service.log();

    const auto withQuery = fetch (service.url ("/torvale/catalog.json?t=1765886281000"));
    EXPECT_EQ (withQuery.status, 200);
    EXPECT_EQ (withQuery.body, catalog);

    const auto file = fetch (service.url ("/downloads/Plugin-2.0.zip"));
    EXPECT_EQ (file.status, 200);
    EXPECT_EQ (file.body, download);

    // Hidden files, folders, missing files and every way out of the folder.
    const char* const refused[] = { "/.signing.key", "/downloads/", "/downloads", "/missing.zip",
                                    "/downloads/link-out", "/%2e%2e/secret.txt", "/downloads/..%2f..%2fsecret.txt" };

    for (auto* path : refused)
    {
        EXPECT_EQ (fetch (service.url (path)).status, 404) << path;
    }

    velt::test::pumpUntil ([&]
                           { return service.log().contains ("..%2f..%2fsecret.txt 404"); });

    juce::StringArray lines;
    lines.addLines (service.log().trim());
    lines.remove (0);

    ASSERT_EQ (lines.size(), 2 + (int) std::size (refused)) << service.log();
    EXPECT_TRUE (lines[0].matchesWildcard ("????-??-??T??:??:??Z 127.0.0.1 GET /torvale/catalog.json?t=1765886281000 200 3000", false)) << lines[0];
    EXPECT_TRUE (lines[1].endsWith ("GET /downloads/Plugin-2.0.zip 200 " + juce::String (700 * 1024))) << lines[1];
    EXPECT_TRUE (lines[2].endsWith ("GET /.signing.key 404 0")) << lines[2];
}

TEST_F (ServeTest, stopsCleanlyOnInterruptAndTerminate)
{
    for (auto signal : { SIGINT, SIGTERM })
    {
        Service service (folder / "site");
        ASSERT_GT (service.port, 0) << service.log();
        EXPECT_EQ (fetch (service.url ("/torvale/catalog.json")).status, 200);

        ::kill (service.pid, signal);
        EXPECT_EQ (service.exitStatus (5000), 0) << "signal " << signal;
        EXPECT_TRUE (service.log().trim().endsWith ("Stopped.")) << service.log();

        // The port is free again at once: a new service can take it.
        Service next (folder / "site", service.port);
        EXPECT_EQ (next.port, service.port) << next.log();
        EXPECT_EQ (fetch (next.url ("/torvale/catalog.json")).body, catalog);
    }
}

TEST_F (ServeTest, aTakenPortOrAMissingFolderIsASentenceAndAFailure)
{
    Service first (folder / "site");
    ASSERT_GT (first.port, 0);

    Service second (folder / "site", first.port);
    EXPECT_EQ (second.exitStatus (10000), 1);
    EXPECT_TRUE (second.log().contains ("velt-serve: can't listen on 127.0.0.1:" + juce::String (first.port))) << second.log();

    Service nowhere (folder / "no-such-folder");
    EXPECT_EQ (nowhere.exitStatus (10000), 2);
    EXPECT_TRUE (nowhere.log().contains ("is not a folder.")) << nowhere.log();
}
