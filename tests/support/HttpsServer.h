#pragma once

#include "TestSupport.h"
#include "updater/RangeSession.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace velt::test
{
/** A loopback HTTPS server (tests/support/https_server.py) serving the files of its own
    temporary folder, with fault modes chosen per request by query parameters (status=N,
    redirect=N, scheme=http, body=short|long, forever=1, stall=MS, stallAt=N, delay=MS,
    drip=N, reset=N, cut=A,B,..., norange=1, flip=N, badRange=start|total; see the script). Files
    carry an ETag and a Last-Modified date and are served in ranges (206, If-Range, 416), so
    a download can be continued. A plain HTTP twin serves the same files, where redirects
    with scheme=http lead. It listens on 127.0.0.1 only and stops with the object, or by
    itself when the test process dies or it has been idle for two minutes.

    Its certificate is issued by the throwaway CA of scripts/with-test-ca, which only the
    test run trusts; the "stranger" identity presents a certificate nobody trusts. */
class HttpsServer final
{
public:
    enum class Identity
    {
        trusted,
        stranger
    };

    explicit HttpsServer (Identity identity = Identity::trusted);
    ~HttpsServer();

    bool isRunning() const noexcept { return port > 0; }

    /** Why the server is not running (empty when it is). */
    const juce::String& getProblem() const noexcept { return problem; }

    int getPort() const noexcept { return port; }

    /** "https://127.0.0.1:PORT/" + pathAndQuery */
    juce::String url (const juce::String& pathAndQuery) const;

    /** The folder whose files are served. */
    const juce::File& getRoot() const noexcept { return root.get(); }

    /** Writes a file below the served folder and answers it. */
    juce::File put (const juce::String& relativePath, const juce::MemoryBlock& data) const;

    /** The same for text, written as UTF-8. */
    juce::File put (const juce::String& relativePath, const juce::String& text) const;

    struct Request
    {
        juce::String path; // with its query
        juce::StringPairArray headers;
        juce::String scheme; // "https", or "http" for the plain twin
        juce::int64 bodyBytesSent = -1; // once answered: the body bytes sent
    };

    /** Every request received so far, in order. */
    std::vector<Request> requests() const;

private:
    TempFolder root;
    juce::File log;
    juce::ChildProcess process;
    int port = 0;
    int plainPort = 0;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE (HttpsServer)
};

/** Reproducible pseudo-random bytes. */
juce::MemoryBlock randomBytes (size_t size, juce::int64 seed = 1);

/** What one GET over a session brought: how it ended, and the final answer's status,
    headers and body (all of it). */
struct Answer
{
    updater::RangeSession::Ended ended = updater::RangeSession::Ended::noAnswer;
    int status = 0;
    juce::StringPairArray headers;
    juce::MemoryBlock body;
};

/** GETs the address over the session with the extra header lines, on the test's thread. */
Answer getOver (updater::RangeSession& session, const juce::String& address, const juce::String& headerLines,
                const updater::RangeSession::Limits& limits = {});
}
