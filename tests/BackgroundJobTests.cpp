#include "TestSupport.h"
#include "updater/BackgroundJob.h"

#include <gtest/gtest.h>

using velt::updater::makeAliveFlag;
using velt::updater::runInBackground;

TEST (BackgroundJob, completionRunsOnTheMessageThreadWithTheJobsResult)
{
    auto alive = makeAliveFlag();
    std::atomic<bool> jobOnMessageThread { true };
    int received = 0;
    bool completionOnMessageThread = false;

    ASSERT_TRUE (runInBackground (
        alive,
        [&jobOnMessageThread]
        {
            jobOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            return 42;
        },
        [&] (int result)
        {
            received = result;
            completionOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        }));

    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return received != 0; }));
    EXPECT_EQ (received, 42);
    EXPECT_FALSE (jobOnMessageThread.load());
    EXPECT_TRUE (completionOnMessageThread);
}

TEST (BackgroundJob, completionArrivingAfterItsOwnerIsGoneDoesNothing)
{
    // An owner clears its flag as it goes.
    struct Owner
    {
        velt::updater::AliveFlag alive = makeAliveFlag();
        ~Owner() { alive->store (false); }
    };

    int completions = 0;
    std::atomic<bool> jobFinished { false };
    auto owner = std::make_unique<Owner>();

    juce::WaitableEvent release;
    ASSERT_TRUE (runInBackground (
        owner->alive,
        [&release, &jobFinished]
        {
            release.wait (5000);
            jobFinished = true;
            return 1;
        },
        [&completions] (int)
        { ++completions; }));

    // The owner goes while the job still runs; its completion then arrives and must not
    // touch the destroyed owner.
    owner.reset();
    release.signal();

    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return jobFinished.load(); }));
    velt::test::pumpFor (100);
    EXPECT_EQ (completions, 0);
}
