#include "hub/PendingSuites.h"
#include "updater/BackgroundJob.h"

#include <gtest/gtest.h>

namespace backgroundJobs = velt::updater::backgroundJobs;
using velt::hub::PendingSuites;
using velt::hub::Suite;

namespace
{
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}
}

TEST (PendingSuites, giveTheSuitesDecodedHereWhetherAJobDecodedThemOrNone)
{
    const auto expected = velt::hub::veltSuites();
    ASSERT_EQ (expected.size(), 4u);

    for (const auto jobsStopped : { false, true })
    {
        SCOPED_TRACE (jobsStopped ? "no job can start: decoded on the spot" : "decoded by a job");

        if (jobsStopped)
        {
            ASSERT_TRUE (backgroundJobs::stopAndJoin (2000));
        }

        auto pending = PendingSuites::start();
        const auto suites = pending.take();

        if (jobsStopped)
            backgroundJobs::resumeForTests();

        ASSERT_EQ (suites.size(), expected.size());

        for (size_t i = 0; i < suites.size(); ++i)
        {
            EXPECT_EQ (suites[i].name, expected[i].name);
            EXPECT_EQ (suites[i].line, expected[i].line);
            EXPECT_EQ (suites[i].accent, expected[i].accent);
            EXPECT_TRUE (samePixels (suites[i].mark, expected[i].mark)) << suites[i].name;
        }
    }
}
