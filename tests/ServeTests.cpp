/*
 * Tests the velt-serve script from outside, as a separate process that serves a folder over HTTPS
 * on the local machine. Service starts it, reads the port from its first output line and keeps its
 * log in a file. Requests go through fetch for ordinary downloads, through RawClient for
 * unfinished or malformed ones, and through RangeSession for ranges. The tests then compare the
 * answers with the fixture's files and the log with the requests made. As a log line may come
 * after the client has its answer, checks of the log often poll for it first.
 */
#include "HttpsServer.h"
#include "TestSupport.h"
#include "XServer.h"
#include "updater/RangeSession.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using velt::test::launchProcess;
using velt::test::waitForExit;

namespace
{
// The folder comes from the environment; the fixture's SetUp checks that server.pem exists there
// before a service is started with it.
juce::File certificate (const juce::String& name)
{
    auto* dir = std::getenv ("VELT_TEST_CA_DIR");
    return juce::File (dir != nullptr ? juce::String (dir) : juce::String()).getChildFile (name);
}

/** tools/serve/velt-serve on a folder, run as its own process, with its output in a file. */
struct Service
{
    // With the default port 0 the system picks a free one, so the real number has to be read back
    // from the output. The constructor returns once the service listens or has ended; port stays 0
    // if it never listened, which the tests check before they send requests.
    explicit Service (const juce::File& folder, int askedPort = 0, const juce::StringArray& options = {})
    {
        juce::StringArray arguments { "python3", VELT_SERVE_SCRIPT, folder.getFullPathName(),
                                      "--cert", certificate ("server.pem").getFullPathName(),
                                      "--key", certificate ("server.key").getFullPathName(),
                                      "--port", juce::String (askedPort) };
        arguments.addArray (options);
        // The wait below also ends when the process is gone, so a start that is meant to fail does
        // not use up the 20 seconds.
        pid = launchProcess (arguments, output);

        // The first line says where it listens: "Serving DIR at https://127.0.0.1:PORT/...".
        velt::test::pumpUntil ([this]
                               { return listening() || ! velt::test::isAlive (pid); },
                               20000);

        if (listening())
            port = firstLine().fromFirstOccurrenceOf ("127.0.0.1:", false, false).getIntValue();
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
        // The process has been waited for, and the system may give its pid to another one. With -1
        // the destructor leaves it alone.
        pid = -1;
        return status;
    }

    bool listening() const { return firstLine().startsWith ("Serving "); }
    juce::String firstLine() const { return log().upToFirstOccurrenceOf ("\n", false, false); }
    // Reads the file anew at each call, so a polling loop sees lines as they are added.
    juce::String log() const { return output.loadFileAsString(); }

    juce::String url (const juce::String& pathAndQuery) const
    {
        return "https://127.0.0.1:" + juce::String (port) + pathAndQuery;
    }

    /** The line logged for a request of this path, or empty. */
    juce::String lineFor (const juce::String& methodAndPath) const
    {
        juce::StringArray lines;
        lines.addLines (log());

        // The spaces on both sides make it match the whole path: "GET /a.zip" does not find a line
        // for "/a.zip.old" or "/a.zip?t=1". The first matching line wins.
        for (auto& line : lines)
            if (line.contains (" " + methodAndPath + " "))
                return line;

        return {};
    }

    /** The number of threads the service runs now. */
    int threads() const
    {
        // Linux lists the count in a line such as "Threads:", a tab and "12". Eight characters are
        // the label, and stoi skips the tab. Where the file can't be read the result is -1.
        std::ifstream status ("/proc/" + std::to_string (pid) + "/status");

        for (std::string line; std::getline (status, line);)
            if (line.rfind ("Threads:", 0) == 0)
                return std::stoi (line.substr (8));

        return -1;
    }

    // Declared before output, whose path is built from it; both exist before the constructor's
    // body launches the process.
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

// A status of 0 means that no HTTP answer came. The address is sent with its query as given,
// because inAddress keeps parameters out of a request body.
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

/** A TLS connection to the service that sends exactly the bytes it is given, and only when
    told: a client that stops half-way, or whose request no library would write. */
struct RawClient
{
    explicit RawClient (int port)
    {
        curl_easy_setopt (handle, CURLOPT_URL, ("https://127.0.0.1:" + std::to_string (port) + "/").c_str());
        // libcurl connects and completes the TLS handshake, then stops without sending a request
        // of its own, which leaves every byte of the request to send().
        curl_easy_setopt (handle, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt (handle, CURLOPT_SSL_VERIFYPEER, 0L); // whom it talks to is not in question
        connected = curl_easy_perform (handle) == CURLE_OK;
    }

    ~RawClient() { curl_easy_cleanup (handle); }

    bool send (const std::string& bytes)
    {
        // One call may take part of the bytes: if 300 of 500 went out, the next call starts at
        // byte 300. CURLE_AGAIN means that the socket can't take more yet; nothing was sent, so
        // the same bytes are tried again after a millisecond. Without a connection the loop is
        // skipped and the result is false.
        for (size_t done = 0; connected && done < bytes.size();)
        {
            size_t sent = 0;
            const auto result = curl_easy_send (handle, bytes.data() + done, bytes.size() - done, &sent);

            if (result == CURLE_AGAIN)
                juce::Thread::sleep (1);
            else if (result != CURLE_OK)
                return false;

            done += sent;
        }

        return connected;
    }

    // Created before the constructor's body runs, which sets its options on it.
    CURL* handle = curl_easy_init();
    bool connected = false;

    // A copy would own the same handle and clean it up a second time.
    JUCE_DECLARE_NON_COPYABLE (RawClient)
};

struct ServeTest : ::testing::Test
{
    // Only "site" is served. secret.txt lies beside it, and link-out inside it points there, so
    // both a path and a link could lead out of the folder.
    void SetUp() override
    {
        ASSERT_TRUE (certificate ("server.pem").existsAsFile()) << "run through scripts/with-test-ca";

        catalog = velt::test::randomBytes (3000, 1);
        download = velt::test::randomBytes (700 * 1024, 2);
        put ("site/torvale/catalog.json", catalog);
        put ("site/downloads/Plugin-2.0.zip", download);
        put ("site/.signing.key", velt::test::randomBytes (10, 3));
        put ("secret.txt", velt::test::randomBytes (10, 4));
        // The call is made on the target and the argument is the link, so this creates
        // downloads/link-out pointing to secret.txt.
        ASSERT_TRUE ((folder / "secret.txt").createSymbolicLink (folder / "site/downloads/link-out", false));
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

    // A refused path gets the same 404 as a missing one, so the answer does not tell whether the
    // file exists. The encoded forms, %2e for a dot and %2f for a slash, reach the service as they
    // are, where a client might resolve plain dots itself.
    for (auto* path : refused)
    {
        EXPECT_EQ (fetch (service.url (path)).status, 404) << path;
    }

    // Waits for the line of the last request before the lines are counted.
    velt::test::pumpUntil ([&]
                           { return service.log().contains ("..%2f..%2fsecret.txt 404"); });

    juce::StringArray lines;
    lines.addLines (service.log().trim());
    // Drops the "Serving" line, which belongs to no request.
    lines.remove (0);

    // Two good requests and seven refused ones make nine lines; one more or one fewer fails.
    ASSERT_EQ (lines.size(), 2 + (int) std::size (refused)) << service.log();
    EXPECT_TRUE (lines[0].matchesWildcard ("????"
                                           "-??"
                                           "-??T??:??:??Z 127.0.0.1 GET /torvale/catalog.json?t=1765886281000 200 3000",
                                           false))
        << lines[0];
    EXPECT_TRUE (lines[1].endsWith ("GET /downloads/Plugin-2.0.zip 200 " + juce::String (700 * 1024))) << lines[1];
    EXPECT_TRUE (lines[2].endsWith ("GET /.signing.key 404 0")) << lines[2];
}

TEST_F (ServeTest, stopsCleanlyOnInterruptAndTerminate)
{
    for (auto signal : { SIGINT, SIGTERM })
    {
        Service service (folder / "site");
        ASSERT_GT (service.port, 0) << service.log();
        // Gives the port a connection that was really used, so the restart below does not merely
        // reopen an untouched port.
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
    // The constructor has already seen the start fail; this collects the exit status, 1 for a port
    // that can't be taken and 2 for a missing folder.
    EXPECT_EQ (second.exitStatus (10000), 1);
    EXPECT_TRUE (second.log().contains ("velt-serve: can't listen on 127.0.0.1:" + juce::String (first.port))) << second.log();

    Service nowhere (folder / "no-such-folder");
    EXPECT_EQ (nowhere.exitStatus (10000), 2);
    EXPECT_TRUE (nowhere.log().contains ("is not a folder.")) << nowhere.log();
}

TEST_F (ServeTest, stalledClientsHoldNoThreadAndKeepNoOneWaiting)
{
    Service service (folder / "site");
    ASSERT_GT (service.port, 0) << service.log();

    // More clients than the service keeps open: half say nothing at all, half stop in the
    // middle of their request head.
    std::vector<std::unique_ptr<juce::StreamingSocket>> silent;
    // Both lists keep their connections open until the test ends, so the fetch below competes with
    // all 300.
    std::vector<std::unique_ptr<RawClient>> stalled;

    for (int i = 0; i < 150; ++i)
    {
        silent.push_back (std::make_unique<juce::StreamingSocket>());
        // Connects over TCP and sends nothing, so the service is left waiting for a TLS handshake.
        ASSERT_TRUE (silent.back()->connect ("127.0.0.1", service.port));

        stalled.push_back (std::make_unique<RawClient> (service.port));
        // The TLS handshake is done here, but the head lacks the empty line that would end it, so
        // the service can't answer yet.
        ASSERT_TRUE (stalled.back()->send ("GET /torvale/catalog.json HTTP/1.1\r\nHost: 127.0.0.1\r\n")) << i;
    }

    const auto answer = fetch (service.url ("/torvale/catalog.json"));
    EXPECT_EQ (answer.status, 200);
    EXPECT_EQ (answer.body, catalog);
    // A thread per connection would give more than 300; the limit of 50 leaves room for a fixed
    // number of workers.
    EXPECT_LT (service.threads(), 50) << "a thread for each of 300 connections";
}

TEST_F (ServeTest, logsEveryByteOfARequestThatIsNotVisibleAsItsCode)
{
    Service service (folder / "site");
    ASSERT_GT (service.port, 0) << service.log();

    const std::pair<const char*, const char*> requests[] = {
        { "GET /\x1b[2J\x1b]0;owned\x07\x7f\x9b.zip HTTP/1.1\r\n\r\n", "GET /%1B[2J%1B]0;owned%07%7F%9B.zip 404 0" },
        { "G\x01T /x HTTP/1.1\r\n\r\n", "G%01T /x 501 0" },
    };

    // The first request is well formed but names no file, hence 404; the second has an unknown
    // method, hence 501. In both, a byte such as 0x1B has to appear in the log as the three
    // characters %1B.
    for (auto& [request, logged] : requests)
    {
        RawClient client (service.port);
        ASSERT_TRUE (client.send (request));
        EXPECT_TRUE (velt::test::pumpUntil ([&]
                                            { return service.log().contains (logged); }))
            << logged << "\n"
            << service.log();
    }

    const auto log = service.log().toStdString();
    // Beyond the line breaks, only space to ~ may occur. The two comparisons catch a byte such as
    // 0x9B whether char is signed, where it is below the space, or unsigned, where it is above ~.
    const auto unseen = std::find_if (log.begin(), log.end(), [] (char c)
                                      { return c != '\n' && (c < ' ' || c > '~'); });
    // The message is built only when the check fails, so the end iterator is not read.
    EXPECT_TRUE (unseen == log.end()) << "byte " << (int) (unsigned char) *unseen << " at " << (unseen - log.begin());
}

TEST_F (ServeTest, hiddenFilesStayHiddenWhereverLinksLead)
{
    put ("site/.git/config", velt::test::randomBytes (10, 5));
    // The names of these links are not hidden, only their targets are, so a check of the requested
    // path alone would serve them. The second is a link to a folder, with the file one step
    // further down.
    ASSERT_TRUE ((folder / "site/.signing.key").createSymbolicLink (folder / "site/downloads/key", false));
    ASSERT_TRUE ((folder / "site/.git").createSymbolicLink (folder / "site/downloads/repository", false));
    // A link to a visible file inside the folder still works: links as such are not refused.
    ASSERT_TRUE ((folder / "site/downloads/Plugin-2.0.zip").createSymbolicLink (folder / "site/latest.zip", false));

    Service service (folder / "site");
    ASSERT_GT (service.port, 0) << service.log();

    for (auto* path : { "/downloads/key", "/downloads/repository/config" })
    {
        EXPECT_EQ (fetch (service.url (path)).status, 404) << path;
    }

    EXPECT_EQ (fetch (service.url ("/latest.zip")).body, download);
}

TEST_F (ServeTest, aFileThatShrinksWhileSentIsLoggedAsAnError)
{
    const auto size = 4 * 1024 * 1024;
    put ("site/downloads/Big.zip", velt::test::randomBytes (size, 6));

    // At a megabyte a second, the answer takes four seconds; the file shrinks right after
    // its headers.
    Service service (folder / "site", 0, { "--rate", "1000000" });
    ASSERT_GT (service.port, 0) << service.log();

    int status = 0;
    // The stream is returned once the headers are in, while most of the body is still to come.
    auto stream = juce::URL (service.url ("/downloads/Big.zip"))
                      .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                              .withConnectionTimeoutMs (10000)
                                              .withStatusCode (&status));
    ASSERT_NE (stream, nullptr);
    ASSERT_EQ (status, 200);
    // Truncating shortens the very file the service has open. Deleting or replacing it would leave
    // the open one at its full length.
    ASSERT_EQ (::truncate ((folder / "site/downloads/Big.zip").getFullPathName().toRawUTF8(), 0), 0);

    juce::MemoryBlock body;
    stream->readIntoMemoryBlock (body);
    EXPECT_LT ((int) body.getSize(), size);

    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return service.lineFor ("GET /downloads/Big.zip").isNotEmpty(); }))
        << service.log();
    const auto line = service.lineFor ("GET /downloads/Big.zip");
    // The client was already told 200 with the headers, so the 500 exists in the log alone. The
    // second * stands for the bytes that were sent, which depend on timing.
    EXPECT_TRUE (line.matchesWildcard ("* GET /downloads/Big.zip 500 * cut short of 4194304 bytes: the file shrank", false)) << line;
}

TEST_F (ServeTest, answersRangesSoADownloadCanBeContinued)
{
    Service service (folder / "site");
    ASSERT_GT (service.port, 0) << service.log();

    // A new session for each request, so nothing carries over from the one before. Several header
    // lines are passed as one text, separated by \r\n.
    auto get = [&] (const juce::String& headers)
    {
        velt::updater::RangeSession session;
        return velt::test::getOver (session, service.url ("/downloads/Plugin-2.0.zip"), headers);
    };

    const auto whole = get ({});
    ASSERT_EQ (whole.status, 200);
    EXPECT_EQ (whole.body, download);
    const auto etag = whole.headers["ETag"];
    const auto modified = whole.headers["Last-Modified"];
    // A tag that starts with a quote is a strong one; a weak tag starts with W/ and may not be
    // used in If-Range.
    ASSERT_TRUE (etag.startsWith ("\"")) << etag;
    ASSERT_TRUE (modified.endsWith ("GMT")) << modified;

    const auto size = (int) download.getSize();
    // Here the end is excluded, while a Range header includes it: bytes=1000-1999 is tail (1000,
    // 2000), which is 1000 bytes.
    const auto tail = [&] (int from, int to)
    {
        return juce::MemoryBlock (static_cast<const char*> (download.getData()) + from, (size_t) (to - from));
    };

    struct Case
    {
        const char* what;
        juce::String headers;
        int status;
        juce::String contentRange;
        juce::MemoryBlock body;
    };

    // With 716800 bytes, bytes=1000- gives "bytes 1000-716799/716800". If-Range that names another
    // version, and several ranges at once, fall back to the whole file with 200. The first offset
    // past the end is the size itself; it gets 416 and the size, which a client needs to start
    // again.
    const Case cases[] = {
        { "the rest", "Range: bytes=1000-", 206, "bytes 1000-" + juce::String (size - 1) + "/" + juce::String (size), tail (1000, size) },
        { "the rest of the same version", "Range: bytes=1000-\r\nIf-Range: " + etag, 206, "bytes 1000-" + juce::String (size - 1) + "/" + juce::String (size), tail (1000, size) },
        { "the same version by date", "Range: bytes=5-\r\nIf-Range: " + modified, 206, "bytes 5-" + juce::String (size - 1) + "/" + juce::String (size), tail (5, size) },
        { "a slice", "Range: bytes=1000-1999", 206, "bytes 1000-1999/" + juce::String (size), tail (1000, 2000) },
        { "another version: all of it", "Range: bytes=1000-\r\nIf-Range: \"another\"", 200, "", download },
        { "several ranges: all of it", "Range: bytes=0-1,5-9", 200, "", download },
        { "past the end", "Range: bytes=" + juce::String (size) + "-", 416, "bytes */" + juce::String (size), {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reply = get (c.headers);
        EXPECT_EQ (reply.status, c.status);
        EXPECT_EQ (reply.headers["Content-Range"], c.contentRange);
        EXPECT_EQ (reply.body, c.body);
    }

    // The log line follows the answer.
    EXPECT_TRUE (velt::test::pumpUntil ([&]
                                        { return service.log().contains ("GET /downloads/Plugin-2.0.zip 416 0"); }))
        << service.log();
    // The log counts the bytes that were sent, 715800 for the range from 1000, not the size of the
    // file.
    EXPECT_TRUE (service.log().contains ("GET /downloads/Plugin-2.0.zip 206 " + juce::String (size - 1000))) << service.log();
}
