/*
 * Starts the replacement of the running bundle in a process that outlives this one. A zip is
 * swapped in by a script kept in the cache folder, which waits for pid to end, so the caller must
 * still quit.
 */
#include "updater/SelfReplacement.h"

#include "platform/Platform.h"
#include "updater/Downloader.h"
#include "updater/ReplacementScript.h"
#include "updater/SwapRecovery.h"

#include <cstdlib>

namespace velt::updater::selfReplacement
{
juce::File scriptFor (const juce::File& cache, const juce::String& selfId)
{
    // Characters such as "/" are dropped from the id, so the script stays directly inside cache.
    return cache.getChildFile (juce::File::createLegalFileName (selfId + "-swap.sh"));
}

juce::File logFor (const juce::File& cache, const juce::String& selfId)
{
    return cache.getChildFile (juce::File::createLegalFileName (selfId + "-swap.log"));
}

juce::String detachedCommand (const juce::File& script, const juce::File& log)
{
    // The "&" lets the shell return at once, and nohup keeps the script running through a hangup.
    return "/usr/bin/nohup /bin/sh " + shellQuoted (script.getFullPathName()) + " > " + shellQuoted (log.getFullPathName())
        + " 2>&1 &";
}

bool handOff (const juce::File& downloadFolder, const juce::File& runningBundle, bool replaceableInPlace,
              const juce::File& cache, const juce::String& selfId, int pid, bool relaunch)
{
    const auto zips = downloadedFiles (downloadFolder, "*.zip");

    if (! zips.isEmpty() && replaceableInPlace)
    {
        // A lock left by a killed install script would make the swap give up.
        swapRecovery::clearStaleLock (swapRecovery::lockIn (cache));

        const auto script = scriptFor (cache, selfId);
        const auto text = swapScript (runningBundle, zips.getFirst(), swapRecovery::previousFolderIn (cache),
                                      swapRecovery::lockIn (cache), pid, relaunch);

        if (! writeScript (script, text))
            return false;

        // Zero means only that the script was launched; how the swap itself went shows in the log.
        return std::system (detachedCommand (script, logFor (cache, selfId)).toRawUTF8()) == 0;
    }

    // Reached only without a usable zip: a failed script write or launch above does not fall back
    // to a package.
    const auto packages = downloadedFiles (downloadFolder, "*.pkg");
    return ! packages.isEmpty() && platform::openWithSystem (packages.getFirst());
}
}
