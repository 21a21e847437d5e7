#pragma once

#include <juce_core/juce_core.h>

/** Replacing a plug-in bundle so that no kill, power cut or full disk can lose it.

    Work happens in a hidden folder made inside the plug-in folder itself (".velt-" and six
    unique characters, readable by the user alone), so every move is a rename on the plug-in
    folder's own file system, whichever disk that is on, and hosts that scan the folder
    never see a half-unpacked bundle. The bundle in place is swapped with the new one in one
    step where the system can; elsewhere it is first moved into the work folder's
    "previous" folder under its own name, then the new one is moved in. A work folder left
    by a run that was cut off therefore tells from names alone what to put back: anything in
    its "previous" folder whose plug-in is missing from the plug-in folder.

    An install holds a shared lock on the plug-in folder while its work folder exists;
    recovery takes the lock exclusively, so it never touches a work folder that is in use. */
namespace velt::updater::pluginReplacement
{
/** One zip's work folder inside one plug-in folder; removed when the object goes, unless it
    still holds the only copy of a plug-in. Background jobs only: making one may wait for a
    recovery of the same plug-in folder to end. */
class WorkFolder final
{
public:
    /** How a replacement ended. */
    enum class Outcome
    {
        done, // the new bundle is in place
        notMovedAside, // the bundle in place could not be moved; it is untouched
        notMovedIn // the new bundle could not be moved in; the one there before is back
    };

    /** Makes the work folder inside pluginFolder, which must exist; records in the log any
        bundle it has to put back on its way out. */
    WorkFolder (const juce::File& pluginFolder, const juce::File& log);
    ~WorkFolder();

    /** False when the folder could not be made (the plug-in folder is not writable, say). */
    bool isValid() const noexcept { return folder != juce::File(); }

    /** Where a zip is unpacked: a folder of its own inside the work folder, so that nothing
        in a zip can land where recovery looks. */
    juce::File unpacked() const;

    /** Puts this bundle from the unpacked folder at pluginFolder/its name, replacing the
        bundle there. */
    Outcome replace (const juce::File& bundle);

private:
    juce::File pluginFolder, log, folder;
    int lockHandle = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WorkFolder)
};

/** Settles the work folders left in these plug-in folders by runs that were cut off: a
    bundle kept there whose plug-in is missing is put back (and the log says so), then the
    folder is removed. One that still holds the only copy of a plug-in stays, and so does
    every work folder of a plug-in folder while an install is using it. Any thread; the
    manager calls it when it is made (message thread) and the installer before each
    install (background job). */
void recoverInterrupted (const juce::Array<juce::File>& pluginFolders, const juce::File& log);
}
