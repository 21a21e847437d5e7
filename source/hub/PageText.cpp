/*
 * Turns an updater entry into the hub page's wording and button state, keeping no state of its own
 * between calls. versionLine and mainAction each switch on the entry's state, so a new state needs
 * a case in both or the text and the button will disagree. Sizes reach the version line through
 * sizeText and roundedMegabytes, and raw notes are parsed into records before they become display
 * lines.
 */
#include "hub/PageText.h"

#include "updater/Vocabulary.h"

#include <cmath>

namespace velt::hub
{
using updater::EntryState;

juce::String versionLine (const updater::Entry* e, bool catalogValid)
{
    if (e == nullptr)
        return catalogValid ? "Not offered right now" : "Looking for the latest TORVALE...";

    const auto& v = e->item.version;
    const auto& installed = e->installed;
    // Brings its own leading space and is empty when no file is known, so the sentences below join
    // it without a separator.
    const auto z = sizeText (e->item);

    switch (e->state)
    {
        case EntryState::upToDate:
        case EntryState::justInstalled:
            return "Version " + installed + ": up to date";
        case EntryState::notInstalled:
            return "Version " + v + z + ": ready to install";
        case EntryState::updateAvailable:
            return "Version " + v + " is out" + z + ". You have " + installed + ".";
        case EntryState::downloading:
            return "Getting version " + v + z;
        case EntryState::downloaded:
            return "Version " + v + " is ready: it goes in when you close TORVALE";
        case EntryState::installing:
            return "Putting version " + v + " in Applications...";
        case EntryState::failed:
            return "Version " + v + z;
    }

    // A state outside the cases gives an empty line; having no default lets a compiler warn about
    // an unhandled enumerator.
    return {};
}

MainAction mainAction (const updater::Entry* e)
{
    // The initialisers are positional: text, enabled, primary, visible.
    if (e == nullptr)
        return { "Install TORVALE", false, true, true };

    switch (e->state)
    {
        case EntryState::upToDate:
        case EntryState::justInstalled:
            return { "Open TORVALE", true, true, true };
        case EntryState::notInstalled:
            return { "Install TORVALE", true, true, true };
        case EntryState::updateAvailable:
            return { "Update to " + e->item.version, true, true, true };
        case EntryState::downloading:
            return { {}, false, true, false };
        case EntryState::downloaded:
            return { "Waiting for TORVALE to close", false, false, true };
        case EntryState::installing:
            return { "Installing...", false, false, true };
        case EntryState::failed:
            return { "Try again", true, true, true };
    }

    return { "Install TORVALE", false, true, true };
}

bool notesShown (const updater::Entry* e)
{
    // The null test has to stay first, since the later operands dereference the entry.
    return e != nullptr && e->item.notes.isNotEmpty() && e->installed.isNotEmpty() && ! updater::readsAsUpToDate (e->state);
}

juce::StringArray noteLines (const juce::String& notes)
{
    return noteLines (updater::noteItems (notes));
}

juce::StringArray noteLines (const std::vector<updater::NoteItem>& items)
{
    juce::StringArray lines;
    lines.ensureStorageAllocated ((int) items.size());

    // No row of the hero shows more than a few hundred characters (the drawing ends a longer
    // line with an ellipsis); laying out the rest of a very long one would cost every paint.
    constexpr int longestShown = 400;

    // The prefix counts towards the limit: "Fixed: " takes 7 characters, leaving 393 for a fix's
    // title.
    for (auto& item : items)
        lines.add ((item.isFix ? "Fixed: " + item.title : item.title).substring (0, longestShown));

    return lines;
}

juce::String sizeText (const updater::Item& item)
{
    auto file = item.file (updater::fileType::app);

    // The package is consulted only when there is no application file.
    if (! file.has_value())
        file = item.file (updater::fileType::pkg);

    if (! file.has_value())
        return {};

    return " (" + juce::String (roundedMegabytes (file->size)) + " MB)";
}

// For example, 2621440 bytes are 2.5 and give 2, while 3670016 are 3.5 and give 4; 524288 bytes or
// fewer give 0.
juce::int64 roundedMegabytes (juce::int64 bytes)
{
    // nearbyint rounds in the default mode, to nearest with halves to even.
    return (juce::int64) std::nearbyint ((double) bytes / 1048576.0);
}
}
