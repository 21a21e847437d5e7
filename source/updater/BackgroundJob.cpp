#include "updater/BackgroundJob.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace velt::updater::backgroundJobs
{
namespace
{
    struct Running
    {
        std::thread thread;
        bool ended = false;
    };

    // Deliberately never destroyed: jobs may still be ending while the process exits.
    struct Tracker
    {
        std::mutex lock;
        std::condition_variable changed;
        std::list<Running> threads; // guarded by lock
        int live = 0; // threads whose work has not ended yet; guarded by lock
        std::atomic<bool> stopping { false };
    };

    Tracker& tracker()
    {
        static auto* t = new Tracker();
        return *t;
    }

    /** Joins the threads whose work has ended: they are past the last thing they do and
        exit at once. Called with the lock held; any thread but those being joined. */
    void reapEnded (Tracker& t)
    {
        for (auto i = t.threads.begin(); i != t.threads.end();)
        {
            if (i->ended && i->thread.get_id() != std::this_thread::get_id())
            {
                i->thread.join();
                i = t.threads.erase (i);
            }
            else
            {
                ++i;
            }
        }
    }
}

bool stopping() noexcept
{
    return tracker().stopping.load();
}

bool start (std::function<void()> work)
{
    auto& t = tracker();
    const std::lock_guard<std::mutex> guard (t.lock);

    if (t.stopping)
        return false;

    reapEnded (t);

    auto& slot = t.threads.emplace_back();

    try
    {
        // The thread marks its slot ended under the lock as the very last thing it does, so
        // whoever joins it waits only for the thread's own exit.
        slot.thread = std::thread ([&t, &slot, work = std::move (work)]() mutable
                                   {
            work();
            work = nullptr; // what the job captured goes now, before the job counts as ended

            const std::lock_guard<std::mutex> ending (t.lock);
            slot.ended = true;
            --t.live;
            t.changed.notify_all(); });
    }
    catch (const std::system_error&)
    {
        t.threads.pop_back();
        return false;
    }

    ++t.live;
    return true;
}

bool stopAndJoin (int timeoutMs)
{
    auto& t = tracker();
    std::unique_lock<std::mutex> guard (t.lock);
    t.stopping = true;

    const auto allEnded = t.changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&t]
                                              { return t.live == 0; });

    // Joined whether or not the rest ended: a thread left running is abandoned, and the
    // caller must not tear down what it uses.
    reapEnded (t);
    return allEnded;
}

void resumeForTests()
{
    auto& t = tracker();
    const std::lock_guard<std::mutex> guard (t.lock);
    t.stopping = false;
}
}
