#pragma once

#include <juce_core/juce_core.h>

/** The shell script that replaces an application bundle, written as the install script of
    the sibling application and as the swap script of the hub itself, and run by /bin/sh.

    It waits (when asked) for a process to end, takes the update cache's lock, unpacks the
    zip next to the application, checks the new bundle's signature and assessment, parks
    the old bundle beside it, moves the new one in (putting the old one back if that
    fails), keeps the replaced bundle in the previous folder, and optionally opens the new
    application. Exit codes: 0 done, 3 lock held, 10 no temporary folder or unzip failed,
    11 no application in the zip, 12 signature refused, 13 assessment refused, 14 the old
    bundle could not be moved aside, 15 the new one could not be moved in.

    Every move that touches the application's place is a rename inside the application's
    own folder, so a script killed at any moment leaves either a whole application in
    place or a whole one parked beside it (asideOf), which the manager puts back. */
namespace velt::updater
{
/** The text as one single-quoted shell word; a single quote inside is written '\''. */
juce::String shellQuoted (const juce::String& text);

/** The script text, lines ended by line feeds. pid 0 waits for nothing. */
juce::String swapScript (const juce::File& app, const juce::File& zip, const juce::File& previous,
                         const juce::File& lock, int pid, bool relaunch);

/** Where a running script parks the old bundle while the new one moves in: a hidden
    folder beside the application. */
juce::File asideOf (const juce::File& app);

/** The start of the names of the hidden folders a script unpacks into, beside the app.
    Short and the same for every application, so the longest name an application may have
    does not depend on it, and mktemp's six random letters complete it. */
inline const juce::String unpackPrefix { ".velt-unpack-" };

/** The file in the lock folder that names the process holding the lock. */
juce::File lockHolderOf (const juce::File& lock);

/** Replaces the file as a whole with the text (UTF-8, no byte-order mark) and makes it
    executable; false when it could not be written. */
bool writeScript (const juce::File& file, const juce::String& text);
}
