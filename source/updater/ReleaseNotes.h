#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace velt::updater
{
/** One line of release notes, split so the page can typeset it: a headline, the text after
    a short label, and whether the line reports a fix. */
struct NoteItem
{
    juce::String title; // the label, the whole line, or for a fix the text after the colon
    juce::String detail; // the text after a label other than a fix word; otherwise empty
    bool isFix = false; // the label was "fixed", "fix" or "fixes", in any letter case
};

/** Notes parsed once and shared by every copy of an entry; null when there were none to parse. */
using ParsedNotes = std::shared_ptr<const std::vector<NoteItem>>;

/** Turns free release-notes text, one note per line, into records: bullets ("-", "*", "•")
    dropped, a short label before a colon split off as the headline, fix lines recognised,
    first letters capitalised. Empty lines give no record. Pure; any thread. */
std::vector<NoteItem> noteItems (const juce::String& text);
}
