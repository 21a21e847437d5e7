#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace velt::hub
{
/** Where everything on the page goes, in page coordinates: the areas the painting fills and
    the bounds of the child controls. Computed once per size or content change by
    layoutPage; the page places its children from it and the painting reads it. */
struct PageLayout
{
    juce::Rectangle<float> heroBounds, titleRow, taglineRow, versionRow, notesBounds, notesLinkBounds,
        messageBounds, suiteTitleBounds;
    std::vector<juce::Rectangle<float>> cardBounds;
    juce::Rectangle<int> checkButton, mainButton, autoToggle;

    juce::Rectangle<float> header; // the band with the product's name, the check button and the toggle
    juce::Rectangle<float> heroLogo; // the square at the hero's left that holds the logo
    juce::Rectangle<float> footer; // the status line at the left, the support address at the right
    juce::Rectangle<float> supportLink; // the part of the footer that opens the support address

    bool operator== (const PageLayout& other) const;
    bool operator!= (const PageLayout& other) const { return ! operator== (other); }
};

/** What of the hero's content changes its layout. */
struct HeroContent
{
    bool hasMessage = false; // a message box sits under the main button
    bool showNotes = false; // release-note lines are shown
    int noteLineCount = 0;
    juce::String versionLine; // measured when the link must go behind it
};

/** The note-line pitch of the hero. */
inline constexpr float notePitch = 21.0f;

/** The page's layout in these bounds with this hero content. A hero without size (a window
    narrower than its margins) keeps the rows, button, notes and message of previous, so
    nothing jumps when the window grows again. Pure; the message thread (it measures text). */
PageLayout layoutPage (juce::Rectangle<float> bounds, const HeroContent& hero, const PageLayout& previous = {});
}
