#pragma once

#include "updater/FreeSpace.h"
#include "updater/InstallOutcome.h"

namespace velt::updater
{
/** The plug-in folders below a plug-in root: Components for ".component" bundles, VST3
    for any other. */
juce::Array<juce::File> pluginFoldersIn (const juce::File& pluginRoot);

/** Puts the plug-in bundles of every zip in the download folder into the plug-in folder
    (Components for ".component", VST3 for any other bundle): unpacks each zip in a hidden
    work folder inside the plug-in folder its bundles go to, refuses a zip with no bundle at
    its top and a bundle whose signature does not verify, replaces the bundle in place so
    that no cut-off run can lose it (see pluginReplacement), clears the quarantine
    attribute and, when all went in, makes the system reload its Audio Units. First puts
    right what an earlier run that was cut off left in the plug-in folders. Stops at the
    first failure; bundles already in place stay. A zip is unpacked on a disk only when what
    it holds, plus the room's margin, fits there. Leaves nothing of its own in the plug-in
    folders nor in the download folder. Answers justInstalled, or failed with the sentence
    for the user. A background job only. */
InstallOutcome installPluginBundles (const juce::File& downloadFolder, const juce::File& pluginRoot, const juce::File& log,
                                     const freeSpace::Request& room);

/** The manager's job for a downloaded plug-in entry: its bundles into the user's plug-in
    folder, and the version on disk afterwards in the outcome's installed. A background
    thread only. */
InstallOutcome installPluginJob (const Entry& entry, const juce::String& selfVersion, const juce::String& selfId,
                                 const freeSpace::Margin& space);
}
