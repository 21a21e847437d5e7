#pragma once

#include <juce_core/juce_core.h>

/** Removing a folder tree in a place other users can write (the shared Applications and
    Library folders), where a path read a moment ago may lead somewhere else now.

    Nothing is removed by path: the tree's folder is opened without following a link, and
    every step below it is taken relative to an open handle of a folder already checked to
    be the user's own. Links are removed as links, never followed; a folder or file that is
    not the user's own, or sits on another file system, is left alone with what holds it.
    Going back up a level is checked against the identity recorded on the way down, so a
    folder moved away mid-walk stops the removal instead of leading it elsewhere. The walk
    holds a handful of descriptors and no stack frame per level, whatever the depth. */
namespace velt::platform
{
/** What became of one removal. */
struct Removal
{
    bool removed = false; // true when nothing is left at the path
    juce::StringArray leftAlone; // what was kept and why, one line each (the first few)
    int leftAloneCount = 0; // how many entries were kept in all
};

/** Removes the tree at parent/name. The parent is opened by its path (its last part may
    not be a link); name is one path component. Nothing at the path counts as removed.
    Reads and writes the disk: a background thread, or the message thread for a tree the
    hub made itself moments ago. */
Removal removeTree (const juce::File& parent, const juce::String& name);

/** removeTree of the file's folder and name. Same threads. */
Removal removeTree (const juce::File& tree);

/** True when the entry at this path (not followed, if it is a link) belongs to the user
    this process runs as. Any thread. */
bool ownedByUser (const juce::File& entry);
}
