#pragma once

#include "look/Theme.h"
#include "updater/ReleaseNotes.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velt::hub
{
/** All release notes of a version, headlines and details, in a call-out bubble. Its text
    is fixed when it is made; it does not scroll, so very long notes are cut at the bottom. */
class NotesView final : public juce::Component
{
public:
    NotesView (const Theme& theme, juce::String title, const std::vector<updater::NoteItem>& items);

    void paint (juce::Graphics&) override;

    const juce::String& getTitle() const noexcept { return title; }
    const juce::TextLayout& getLayout() const noexcept { return layout; }

private:
    const Theme& theme;
    juce::String title;
    juce::TextLayout layout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotesView)
};
}
