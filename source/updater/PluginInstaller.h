#pragma once

#include "updater/FreeSpace.h"
#include "updater/InstallOutcome.h"

namespace velt::updater
{
/** Puts the plug-in bundles of every zip in the download folder into the plug-in folder
    (Components for ".component", VST3 for any other bundle): unpacks each zip into
    "unpacked-" + its name, refuses a zip with no bundle at its top and a bundle whose
    signature does not verify, keeps a
    replaced bundle as "previous-" + its name in the download folder (moved back when the
    new one cannot be moved in), clears the quarantine attribute and, when all went in,
    makes the system reload its Audio Units. A zip is unpacked only when what it holds, plus
    the room's margin, fits on the download folder's disk. Stops at the first failure;
    bundles already in place stay and the failed zip's unpack folder goes. Answers
    justInstalled, or failed with the sentence for the user. A background thread only. */
InstallOutcome installPluginBundles (const juce::File& downloadFolder, const juce::File& pluginRoot,
                                     const freeSpace::Request& room);

/** The manager's job for a downloaded plug-in entry: its bundles into the user's plug-in
    folder, and the version on disk afterwards in the outcome's installed. A background
    thread only. */
InstallOutcome installPluginJob (const Entry& entry, const juce::String& selfVersion, const juce::String& selfId,
                                 const freeSpace::Margin& space);
}
