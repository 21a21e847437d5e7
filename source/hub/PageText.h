#pragma once

#include "updater/Entry.h"
#include "updater/ReleaseNotes.h"

#include <vector>

/** What the page says about TORVALE's entry, as pure functions of the entry: the version
    line, the main action and the note lines. Any thread. */
namespace velt::hub
{
/** The one-line state text of the TORVALE entry; without an entry, whether a catalog has
    been seen decides between "not offered" and "looking". */
juce::String versionLine (const updater::Entry* entry, bool catalogValid);

/** The main button: its text, whether it can be pressed, whether it wears the accent and
    whether it shows at all (the download bar takes its place). */
struct MainAction
{
    juce::String text;
    bool enabled = false;
    bool primary = true;
    bool visible = true;

    bool operator== (const MainAction& other) const
    {
        return text == other.text && enabled == other.enabled && primary == other.primary && visible == other.visible;
    }
};

/** The main button for the entry: "Open TORVALE" when it reads as up to date, "Install",
    "Update to", "Try again" where a download can start, a waiting text otherwise. */
MainAction mainAction (const updater::Entry* entry);

/** True when the hero shows the entry's release notes: TORVALE is installed, the notes are
    not empty and an update is offered or under way. */
bool notesShown (const updater::Entry* entry);

/** One display line per note: "Fixed: " and the title for a fix, else the title. */
juce::StringArray noteLines (const juce::String& notes);

/** The display lines of notes already parsed into records, each cut to the 400 characters a
    row of the hero can show at most. */
juce::StringArray noteLines (const std::vector<updater::NoteItem>& items);

/** " (N MB)" for the application's zip, else its package; empty when it has neither. */
juce::String sizeText (const updater::Item& item);

/** Whole binary megabytes, a half going to the even neighbour. */
juce::int64 roundedMegabytes (juce::int64 bytes);
}
