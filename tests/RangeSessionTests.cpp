#include "HttpsServer.h"
#include "TestSupport.h"
#include "updater/RangeSession.h"

#include <gtest/gtest.h>

using velt::test::HttpsServer;
using velt::updater::RangeSession;

namespace
{
/** One range request over the session, on the test's thread. */
velt::test::Answer fetchRange (RangeSession& session, const juce::String& url, const juce::String& range)
{
    return velt::test::getOver (session, url, "Range: bytes=" + range, { 5000, 0, 10000, 0, 0 });
}
}

TEST (RangeSession, everyConnectionIsVerifiedAgainstTheTrustedCertificatesAndNoOthers)
{
    const auto file = velt::test::randomBytes (100000, 5);
    HttpsServer trusted;
    HttpsServer stranger (HttpsServer::Identity::stranger);
    ASSERT_TRUE (trusted.isRunning()) << trusted.getProblem();
    ASSERT_TRUE (stranger.isRunning()) << stranger.getProblem();
    trusted.put ("f.bin", file);
    stranger.put ("f.bin", file);

    // Sessions one after another and side by side, each with a connection of its own:
    // the trusted certificates are read once, and each connection is still checked.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        RangeSession first, second;

        const auto fromTrusted = fetchRange (first, trusted.url ("f.bin"), "10-19");
        EXPECT_EQ (fromTrusted.ended, RangeSession::Ended::whole);
        EXPECT_EQ (fromTrusted.status, 206);
        EXPECT_TRUE (fromTrusted.body == juce::MemoryBlock (static_cast<const char*> (file.getData()) + 10, 10));

        const auto fromStranger = fetchRange (second, stranger.url ("f.bin"), "10-19");
        EXPECT_EQ (fromStranger.ended, RangeSession::Ended::noAnswer);
        EXPECT_EQ (fromStranger.status, 0);
        EXPECT_EQ (fromStranger.body.getSize(), 0u);

        // The session that met the stranger still trusts the trusted server, and the
        // first one refuses the stranger on a new connection.
        EXPECT_EQ (fetchRange (second, trusted.url ("f.bin"), "0-9").status, 206);
        EXPECT_EQ (fetchRange (first, stranger.url ("f.bin"), "0-9").ended, RangeSession::Ended::noAnswer);
    }
}
