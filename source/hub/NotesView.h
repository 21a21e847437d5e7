#pragma once

#include "look/Theme.h"
#include "updater/ReleaseNotes.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velt::hub
{
/** The release notes of a version, headlines and details, in a call-out bubble. Its text
    is fixed when it is made; it does not scroll: notes taller than its tallest height show
    the lines that fit and a closing line of "…", and only those are ever laid out, so a
    view costs no more for long notes than for a page of them. */
class NotesView final : public juce::Component
{
public:
    /** Lays out the text. Message thread. */
    NotesView (const Theme& theme, juce::String title, const std::vector<updater::NoteItem>& items);

    /** Message thread. */
    void paint (juce::Graphics&) override;

    const juce::String& getTitle() const noexcept { return title; }
    const juce::TextLayout& getLayout() const noexcept { return layout; }

    /** The text laid out: the notes as far as they show, and the closing "…" when some were left out. */
    const juce::String& getText() const noexcept { return text; }

private:
    const Theme& theme;
    juce::String title;
    juce::String text;
    juce::TextLayout layout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotesView)
};
}
