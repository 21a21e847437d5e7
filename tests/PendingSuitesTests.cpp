/*
 * Compares the suites taken from PendingSuites with a direct call of veltSuites, field by field
 * and pixel by pixel, once with background jobs able to run and once with them stopped.
 */
#include "Images.h"
#include "hub/PendingSuites.h"
#include "updater/BackgroundJob.h"

#include <gtest/gtest.h>

namespace backgroundJobs = velt::updater::backgroundJobs;
using velt::hub::PendingSuites;
using velt::hub::Suite;

using velt::test::samePixels;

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

        // Jobs start again before the first check on the result, because an ASSERT that fails
        // leaves the test at once and would leave them stopped for later tests.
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
