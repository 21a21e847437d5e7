#pragma once

#include <juce_core/juce_core.h>

/** Replacing the hub's own bundle once the hub has quit. */
namespace velt::updater::selfReplacement
{
/** cache / (selfId + "-swap.sh") and cache / (selfId + "-swap.log"), each one legal file name. */
juce::File scriptFor (const juce::File& cache, const juce::String& selfId);
juce::File logFor (const juce::File& cache, const juce::String& selfId);

/** The command that starts the swap script detached, its output going to the swap log. */
juce::String detachedCommand (const juce::File& script, const juce::File& log);

/** Hands the swap of the running bundle off. In place (a zip in the download folder and
    the running bundle replaceable): writes the swap script, which waits for process pid
    to end, and has the system shell start it in the background; true when the shell
    accepted it. Otherwise opens the first package in the download folder; true when the
    system accepted that. False when there is nothing to use. */
bool handOff (const juce::File& downloadFolder, const juce::File& runningBundle, bool replaceableInPlace,
              const juce::File& cache, const juce::String& selfId, int pid, bool relaunch);
}
