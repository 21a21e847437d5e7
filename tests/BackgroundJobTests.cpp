#include "TestSupport.h"
#include "updater/BackgroundJob.h"
#include "updater/CatalogCheck.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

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

//==============================================================================
/** The quit: stopAndJoin tells the jobs to stop, waits for them within its bound, and no
    completion runs once it has been called. Every test lets jobs start again afterwards. */
struct StopAndJoin : ::testing::Test
{
    void TearDown() override { velt::updater::backgroundJobs::resumeForTests(); }
};

/** A TCP server on the loopback that accepts connections and never says a word: a TLS
    client stays inside its handshake, waiting for the server's hello. */
class SilentServer final
{
public:
    SilentServer()
    {
        listener.createListener (0, "127.0.0.1");
        acceptor = std::thread ([this]
                                {
            while (auto* accepted = listener.waitForNextConnection())
            {
                const std::lock_guard<std::mutex> guard (lock);
                held.emplace_back (accepted);
            } });
    }

    ~SilentServer()
    {
        listener.close();
        acceptor.join();
    }

    juce::String url() const { return "https://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/catalog.json"; }

    size_t connections()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return held.size();
    }

private:
    juce::StreamingSocket listener;
    std::mutex lock;
    std::vector<std::unique_ptr<juce::StreamingSocket>> held;
    std::thread acceptor;
};

TEST_F (StopAndJoin, endsAFetchHeldInTheHandshakeWithinTheBoundAndDropsItsCompletion)
{
    SilentServer server;
    std::atomic<bool> fetchEnded { false };
    int completions = 0;

    // The check's own limits are far longer than the bound: only the stop can end it.
    velt::updater::catalogCheck::Limits limits;
    limits.connectionTimeoutMs = 60000;
    limits.deadlineMs = 60000;

    ASSERT_TRUE (runInBackground (
        makeAliveFlag(),
        [url = server.url(), limits, &fetchEnded]
        {
            const auto result = velt::updater::catalogCheck::fetch (url, {}, limits);
            fetchEnded = true;
            return result.status != 0;
        },
        [&completions] (bool)
        { ++completions; }));

    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return server.connections() > 0; }));
    velt::test::pumpFor (200); // the client's hello is out; it waits for the answer

    EXPECT_TRUE (velt::updater::backgroundJobs::stopAndJoin (2000));
    EXPECT_TRUE (fetchEnded.load());

    velt::test::pumpFor (200);
    EXPECT_EQ (completions, 0);

    EXPECT_FALSE (runInBackground (
        makeAliveFlag(), []
        { return 0; },
        [&completions] (int)
        { ++completions; }))
        << "nothing starts once the quit has begun";
}

TEST_F (StopAndJoin, aCompletionQueuedBeforeTheStopDoesNotRun)
{
    std::atomic<bool> jobEnded { false };
    int completions = 0;

    ASSERT_TRUE (runInBackground (
        makeAliveFlag(), [&jobEnded]
        {
            jobEnded = true;
            return 1; },
        [&completions] (int)
        { ++completions; }));

    // The job has ended and posted its completion, which the loop has not run yet.
    while (! jobEnded.load())
        juce::Thread::sleep (5);

    EXPECT_TRUE (velt::updater::backgroundJobs::stopAndJoin (2000));
    velt::test::pumpFor (200);
    EXPECT_EQ (completions, 0);
}
