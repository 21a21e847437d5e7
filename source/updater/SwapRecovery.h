#pragma once

#include <juce_core/juce_core.h>

/** The update cache's lock and what a killed replacement script leaves behind.

    A script holds the lock folder "swap.lock" with its process id written in it. A script
    that is killed (power cut, forced quit) never releases it, and may leave the old
    application parked beside its place, not in it. The manager clears such a lock and
    puts such a bundle back, but only while no live process holds the lock, and it holds
    the lock itself while it does so, so two live scripts never both hold it. */
namespace velt::updater::swapRecovery
{
/** cache/"Previous": the replaced application bundle stays here until the next swap. */
juce::File previousFolderIn (const juce::File& cache);

/** cache/"swap.lock": a folder that exists while a script holds the lock. */
juce::File lockIn (const juce::File& cache);

/** True while the lock is held by a live process (or was taken a moment ago and its
    holder has not written its id yet). A process that merely reuses the holder's id, having
    started after the id was written, holds nothing. */
bool isHeld (const juce::File& lock);

/** Removes the lock when its holder no longer runs. */
void clearStaleLock (const juce::File& lock);

/** For every application in these folders whose swap was cut off: puts a parked bundle
    back when the application is missing from its place (and says so in the log), moves
    one left parked beside a whole application to the previous folder, and removes
    unpack folders left behind. Does nothing while a live process holds the lock.
    Nothing is removed by path: every removal goes through platform::removeTree, and what
    belongs to another user is left alone (written to the log when it sat inside a folder
    of the user's). Called as the manager is made and by the install's first step (a
    background job). */
void restoreInterruptedSwaps (const juce::Array<juce::File>& applicationFolders, const juce::File& cache,
                              const juce::File& log);
}
