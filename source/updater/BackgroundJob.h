#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <utility>

namespace velt::updater
{
/** Shared between an owner and its background jobs: true while the owner lives. The owner
    clears it in its destructor; a job may read it to stop early, and a completion that
    finds it cleared does nothing. */
using AliveFlag = std::shared_ptr<std::atomic<bool>>;

inline AliveFlag makeAliveFlag() { return std::make_shared<std::atomic<bool>> (true); }

/** Runs job() on a short-lived background thread, then posts completion (result) to the
    message thread, where it runs only while alive is still set.

    The job must own copies of everything it reads (it may outlive its owner) and never
    touch the owner; the completion is where the owner's state changes. Answers false when
    no thread could be started, in which case neither runs. */
template <typename Job, typename Completion>
bool runInBackground (AliveFlag alive, Job job, Completion completion)
{
    return juce::Thread::launch ([alive, job = std::move (job), completion = std::move (completion)]() mutable
                                 {
        auto result = job();

        juce::MessageManager::callAsync ([alive, result = std::move (result), completion = std::move (completion)]() mutable
        {
            if (alive->load())
                completion (std::move (result));
        }); });
}

/** runInBackground, or, when no thread can be started, the job and its completion at once
    on the calling thread (the message thread): for work that must happen even then, late
    rather than never. */
template <typename Job, typename Completion>
void runInBackgroundOrNow (AliveFlag alive, Job job, Completion completion)
{
    if (! runInBackground (alive, job, completion))
        completion (job());
}
}
