#include "hub/PendingSuites.h"

#include "updater/BackgroundJob.h"

#include <memory>

namespace velt::hub
{
PendingSuites PendingSuites::start()
{
    // The job holds the task, so the result outlives the job; a job that never started
    // drops it, and take() decodes instead.
    auto task = std::make_shared<std::packaged_task<std::vector<Suite>()>> (veltSuites);
    PendingSuites pending;
    pending.decoded = task->get_future();

    if (! updater::backgroundJobs::start ([task]
                                          { (*task)(); }))
        pending.decoded = {};

    return pending;
}

std::vector<Suite> PendingSuites::take()
{
    if (! decoded.valid())
        return veltSuites();

    return decoded.get();
}
}
