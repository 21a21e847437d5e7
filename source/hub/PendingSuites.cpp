#include "hub/PendingSuites.h"

#include "updater/BackgroundJob.h"

#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velt::hub
{
namespace
{
    /** Hands back what the decoding freed. The job's thread has a heap of its own in the C
        library, where the decoders' scratch buffers (a few hundred kilobytes) would otherwise
        stay resident for the rest of the run, as nothing on the message thread reuses them.
        Runs on the decoding job's thread. */
    void returnFreedMemory()
    {
#if defined(__GLIBC__)
        malloc_trim (0);
#endif
    }
}

PendingSuites PendingSuites::start()
{
    // The job holds the task, so the result outlives the job; a job that never started
    // drops it, and take() decodes instead.
    auto task = std::make_shared<std::packaged_task<std::vector<Suite>()>> ([]
                                                                            {
        auto suites = veltSuites();
        returnFreedMemory();
        return suites; });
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
