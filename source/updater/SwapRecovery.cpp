#include "updater/SwapRecovery.h"

#include "platform/Process.h"
#include "platform/SafeRemove.h"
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

    // Scripts of earlier versions named their unpack folder after the application.
    const juce::String earlierUnpackPattern = ".*.app.unpack-*";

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

    /** The application this parked bundle was moved aside from. */
    juce::File appOf (const juce::File& aside)
    {
        return aside.getSiblingFile (aside.getFileName().substring (1).dropLastCharacters (asideSuffix.length()));
    }

    /** Bundles parked beside their place: every one whose application is missing (putting
        it back is a rename, which follows nothing), and beside a whole application only
        the user's own, as only those are moved on and removed. */
    juce::Array<juce::File> parked (const juce::File& folder)
    {
        auto found = folder.findChildFiles (juce::File::findDirectories, false, ".*.app" + asideSuffix, juce::File::FollowSymlinks::no);
        found.removeIf ([] (const juce::File& aside)
                        { return aside.isSymbolicLink() || (appOf (aside).exists() && ! platform::ownedByUser (aside)); });
        return found;
    }

    /** The user's own unpack folders. One of another user's belongs to a script of theirs,
        which may be running right now; it is theirs to clean. */
    juce::Array<juce::File> unpackedLeftovers (const juce::File& folder)
    {
        auto found = folder.findChildFiles (juce::File::findDirectories, false, unpackPrefix + "*;" + earlierUnpackPattern,
                                            juce::File::FollowSymlinks::no);
        found.removeIf ([] (const juce::File& unpacked)
                        { return unpacked.isSymbolicLink() || ! platform::ownedByUser (unpacked); });
        return found;
    }

    /** Removes the tree without following any link, and writes what it had to leave to
        the log. On the thread of restoreInterruptedSwaps's caller, as are the finders above. */
    void remove (const juce::File& tree, const juce::File& log)
    {
        const auto removal = platform::removeTree (tree);

        if (removal.leftAloneCount == 0)
            return;

        auto lines = removal.leftAlone;

        if (removal.leftAloneCount > lines.size())
            lines.add ("and " + juce::String (removal.leftAloneCount - lines.size()) + " more");

        installLog::append (log, installLog::header ("couldn't remove all of " + tree.getFullPathName()), lines.joinIntoString ("\n"));
    }

    void restoreIn (const juce::File& folder, const juce::File& cache, const juce::File& log)
    {
        for (auto& aside : parked (folder))
        {
            const auto app = appOf (aside);
            const auto appName = app.getFileName();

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
            remove (previous, log);
            previous.createDirectory();

            if (::rename (aside.getFullPathName().toRawUTF8(), previous.getChildFile (appName).getFullPathName().toRawUTF8()) != 0)
                remove (aside, log);
        }

        for (auto& unpacked : unpackedLeftovers (folder))
            remove (unpacked, log);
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

    platform::removeTree (moved);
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
