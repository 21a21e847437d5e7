#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace velt::updater
{
/** Shared between an owner and its background jobs: true while the owner lives. The owner
    clears it in its destructor; a job may read it to stop early, and a completion that
    finds it cleared does nothing. */
using AliveFlag = std::shared_ptr<std::atomic<bool>>;

inline AliveFlag makeAliveFlag() { return std::make_shared<std::atomic<bool>> (true); }

/** Every background thread the process runs, so that the quit can stop them and wait for
    them: a thread still inside the network library when the process tears its statics
    down (the TLS library's among them) crashes it.

    Jobs are plain joinable threads kept here until they end, so that a successful
    stopAndJoin means they have really exited, not just returned from their work. */
namespace backgroundJobs
{
    /** True once stopAndJoin has been called: long work (a fetch's watchdog) polls it and
        ends early, and no job starts any more. Any thread. */
    bool stopping() noexcept;

    /** Runs work on a new thread, counted until it ends. False when the jobs are stopping
        or no thread could be started; then work does not run. Any thread. */
    bool start (std::function<void()> work);

    /** Tells every running job to stop (stopping() turns true) and waits until all have
        ended or timeoutMs has passed; true when none still runs. Jobs that ignore the flag
        (an install script) are waited for up to the bound like the rest. Message thread,
        at the quit. */
    bool stopAndJoin (int timeoutMs);

    /** Lets jobs start again after stopAndJoin, for tests that stop the jobs and go on.
        Message thread. */
    void resumeForTests();
}

/** Runs job() on a short-lived background thread, then posts completion (result) to the
    message thread, where it runs only while alive is still set and the jobs have not been
    told to stop (once the quit has begun nothing may change the owner any more).

    The job must own copies of everything it reads (it may outlive its owner) and never
    touch the owner; the completion is where the owner's state changes. Answers false when
    no thread could be started, or the quit has begun, in which case neither runs. */
template <typename Job, typename Completion>
bool runInBackground (AliveFlag alive, Job job, Completion completion)
{
    return backgroundJobs::start ([alive, job = std::move (job), completion = std::move (completion)]() mutable
                                  {
        auto result = job();

        // After the quit has begun the message loop is ending or gone: posting to it would
        // only race its teardown.
        if (backgroundJobs::stopping())
            return;

        juce::MessageManager::callAsync ([alive, result = std::move (result), completion = std::move (completion)]() mutable
        {
            if (alive->load() && ! backgroundJobs::stopping())
                completion (std::move (result));
        }); });
}

/** runInBackground, or, when no thread can be started, the job and its completion at once
    on the calling thread (the message thread): for work that must happen even then, late
    rather than never. Once the quit has begun, neither runs. */
template <typename Job, typename Completion>
void runInBackgroundOrNow (AliveFlag alive, Job job, Completion completion)
{
    if (! runInBackground (alive, job, completion) && ! backgroundJobs::stopping())
        completion (job());
}
}
