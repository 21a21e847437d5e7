#include "updater/SwapRecovery.h"

#include "platform/Process.h"
#include "updater/InstallLog.h"
#include "updater/ReplacementScript.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace velt::updater::swapRecovery
{
namespace
{
    // Between taking the lock and naming itself, a script runs one shell line.
    constexpr juce::int64 unnamedGraceMs = 10000;

    // Start times are read to the second at best (the boot time is kept in whole seconds).
    constexpr juce::int64 startTimeSlackMs = 2000;

    const juce::String asideSuffix = ".previous";

    int holderOf (const juce::File& lock)
    {
        const auto text = lockHolderOf (lock).loadFileAsString().trim();
        return text.containsOnly ("0123456789") && text.isNotEmpty() ? text.getIntValue() : 0;
    }

    /** True when the process named in the lock still runs and is the one that named itself
        there: a process with a reused id (after a reboot, say) started after the name was
        written. */
    bool holderRuns (const juce::File& lock, int pid)
    {
        if (! platform::processExists (pid))
            return false;

        const auto started = platform::processStartTime (pid);
        const auto named = lockHolderOf (lock).getLastModificationTime();

        return started == juce::Time() || started.toMilliseconds() <= named.toMilliseconds() + startTimeSlackMs;
    }

    /** Takes the lock for this process; false when it is held. */
    bool take (const juce::File& lock)
    {
        lock.getParentDirectory().createDirectory();

        if (::mkdir (lock.getFullPathName().toRawUTF8(), 0755) != 0)
            return false;

        lockHolderOf (lock).replaceWithText (juce::String ((int) ::getpid()));
        return true;
    }

    void release (const juce::File& lock)
    {
        lockHolderOf (lock).deleteFile();
        lock.deleteFile();
    }

    juce::Array<juce::File> parked (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findDirectories, false, ".*.app" + asideSuffix, juce::File::FollowSymlinks::no);
    }

    juce::Array<juce::File> unpackedLeftovers (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findDirectories, false, ".*.app.unpack-*", juce::File::FollowSymlinks::no);
    }

    void restoreIn (const juce::File& folder, const juce::File& cache, const juce::File& log)
    {
        for (auto& aside : parked (folder))
        {
            const auto appName = aside.getFileName().substring (1).dropLastCharacters (asideSuffix.length());
            const auto app = folder.getChildFile (appName);

            if (asideOf (app) != aside || aside.isSymbolicLink())
                continue;

            if (! app.exists())
            {
                const auto back = aside.moveFileTo (app);
                installLog::append (log, installLog::header (back ? "put back " : "couldn't put back ") + app.getFullPathName(),
                                    "a swap was cut off after the old application was moved aside");
                continue;
            }

            // The new one went in whole; only the old one's trip to the previous folder
            // was cut off.
            const auto previous = previousFolderIn (cache);
            previous.deleteRecursively();
            previous.createDirectory();

            if (! aside.moveFileTo (previous.getChildFile (appName)))
                aside.deleteRecursively();
        }

        for (auto& unpacked : unpackedLeftovers (folder))
            unpacked.deleteRecursively();
    }
}

//==============================================================================
juce::File previousFolderIn (const juce::File& cache) { return cache.getChildFile ("Previous"); }
juce::File lockIn (const juce::File& cache) { return cache.getChildFile ("swap.lock"); }

bool isHeld (const juce::File& lock)
{
    if (! lock.isDirectory())
        return false;

    if (const auto pid = holderOf (lock); pid > 0)
        return holderRuns (lock, pid);

    const auto age = juce::Time::getCurrentTime() - lock.getLastModificationTime();
    return age.inMilliseconds() < unnamedGraceMs;
}

void clearStaleLock (const juce::File& lock)
{
    if (! lock.isDirectory() || isHeld (lock))
        return;

    // Moved out of the way first, and checked again there: should a live script have
    // taken the lock in between, its lock goes back untouched.
    const auto seen = holderOf (lock);
    const auto moved = lock.getSiblingFile (lock.getFileName() + ".stale-" + juce::String ((int) ::getpid())
                                            + "-" + juce::String (juce::Random::getSystemRandom().nextInt()));

    if (::rename (lock.getFullPathName().toRawUTF8(), moved.getFullPathName().toRawUTF8()) != 0)
        return;

    if (holderOf (moved) != seen || (seen > 0 && holderRuns (moved, seen)))
    {
        ::rename (moved.getFullPathName().toRawUTF8(), lock.getFullPathName().toRawUTF8());
        return;
    }

    moved.deleteRecursively();
}

void restoreInterruptedSwaps (const juce::Array<juce::File>& applicationFolders, const juce::File& cache,
                              const juce::File& log)
{
    const auto lock = lockIn (cache);
    clearStaleLock (lock);

    const auto leftovers = std::any_of (applicationFolders.begin(), applicationFolders.end(), [] (const juce::File& folder)
                                        { return ! parked (folder).isEmpty() || ! unpackedLeftovers (folder).isEmpty(); });

    if (! leftovers || ! take (lock))
        return;

    for (auto& folder : applicationFolders)
        if (folder.isDirectory())
            restoreIn (folder, cache, log);

    release (lock);
}
}
