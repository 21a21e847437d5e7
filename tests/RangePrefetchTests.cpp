#include "HttpsServer.h"
#include "TestSupport.h"
#include "updater/RangePrefetch.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

using velt::test::HttpsServer;
using velt::updater::RangePrefetch;

namespace
{
constexpr juce::int64 spanSize = 64 * 1024;
constexpr int spanCount = 8;

struct RangePrefetchTest : ::testing::Test
{
    static void SetUpTestSuite() { server = std::make_unique<HttpsServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override { ASSERT_TRUE (server->isRunning()) << server->getProblem(); }

    static std::vector<RangePrefetch::Span> spans()
    {
        std::vector<RangePrefetch::Span> all;

        for (juce::int64 i = 0; i < spanCount; ++i)
            all.push_back ({ i * spanSize, (i + 1) * spanSize });

        return all;
    }

    /** The first bytes of the ranges asked for since mark. */
    static std::set<juce::int64> rangesAskedSince (size_t mark)
    {
        std::set<juce::int64> firsts;
        const auto all = server->requests();

        for (auto i = mark; i < all.size(); ++i)
            firsts.insert (all[i].headers["Range"].fromFirstOccurrenceOf ("=", false, false).getLargeIntValue());

        return firsts;
    }

    juce::MemoryBlock slice (juce::int64 first, juce::int64 end) const
    {
        return { static_cast<const char*> (file.getData()) + first, (size_t) (end - first) };
    }

    static std::unique_ptr<HttpsServer> server;
    const juce::MemoryBlock file = velt::test::randomBytes ((size_t) (spanSize * spanCount), 31);
};

std::unique_ptr<HttpsServer> RangePrefetchTest::server;
}

TEST_F (RangePrefetchTest, answersComeInOrderWithinTheBudgetAndSpansPassedOverAreNeverAsked)
{
    server->put ("prefetch/file.bin", file);
    const auto mark = server->requests().size();

    {
        // Two spans' worth of budget: while the first is not taken, no third is asked for.
        RangePrefetch prefetch (server->url ("prefetch/file.bin"), spans(), {}, 2, 2 * spanSize);

        // Bodies given back are arrived into again: what they held must not show through.
        for (int i = 0; i < 2; ++i)
            prefetch.recycle (velt::test::randomBytes ((size_t) spanSize, 97 + i));

        auto first = prefetch.take (0, nullptr);
        ASSERT_TRUE (first.arrived);
        EXPECT_EQ (first.status, 206);
        EXPECT_EQ (first.body, slice (0, spanSize));
        EXPECT_LE (prefetch.bytesWaiting(), 2 * spanSize);

        // Spans 1 to 4 are passed over; 3 and 4 were never within the budget.
        auto sixth = prefetch.take (5, nullptr);
        ASSERT_TRUE (sixth.arrived);
        EXPECT_EQ (sixth.body, slice (5 * spanSize, 6 * spanSize));
        EXPECT_TRUE (sixth.headers["Content-Range"].startsWith ("bytes " + juce::String (5 * spanSize) + "-"));

        for (size_t i = 6; i < (size_t) spanCount; ++i)
        {
            auto answer = prefetch.take (i, nullptr);
            ASSERT_TRUE (answer.arrived) << i;
            EXPECT_EQ (answer.body, slice ((juce::int64) i * spanSize, (juce::int64) (i + 1) * spanSize)) << i;
            prefetch.recycle (std::move (answer.body));
        }

        EXPECT_EQ (prefetch.bytesWaiting(), 0);
    }

    const auto asked = rangesAskedSince (mark);
    EXPECT_EQ (asked.count (3 * spanSize), 0u);
    EXPECT_EQ (asked.count (4 * spanSize), 0u);
    EXPECT_EQ (asked.count (7 * spanSize), 1u);
}

TEST_F (RangePrefetchTest, anythingButTheExactRangeIsHandedOverAsMissing)
{
    server->put ("prefetch/other.bin", file);

    // A server that ignores ranges, one that fails, one that sends a byte short.
    for (const auto* query : { "?norange=1", "?status=503", "?body=short" })
    {
        SCOPED_TRACE (query);
        RangePrefetch prefetch (server->url (juce::String ("prefetch/other.bin") + query), spans(), {}, 2, 4 * spanSize);

        for (size_t i = 0; i < (size_t) spanCount; ++i)
        {
            const auto answer = prefetch.take (i, nullptr);
            EXPECT_FALSE (answer.arrived) << i;
            EXPECT_EQ (answer.body.getSize(), 0u);
        }

        EXPECT_EQ (prefetch.bytesWaiting(), 0);
    }
}

TEST_F (RangePrefetchTest, aWaitTheCallerEndsHandsOverNothingAndTheThreadsEnd)
{
    server->put ("prefetch/slow.bin", file);

    // The server pauses a second before each 64 KiB; the caller gives up at once.
    RangePrefetch prefetch (server->url ("prefetch/slow.bin?delay=1000"), spans(), {}, 2, 2 * spanSize);
    int asked = 0;

    const auto answer = prefetch.take (0, [&asked]
                                       { return ++asked < 3; });

    EXPECT_FALSE (answer.arrived);
    EXPECT_EQ (asked, 3);
    // Leaving the scope stops the threads and waits for them.
}
