#include "look/NeonLookAndFeel.h"

#include "look/Fonts.h"

namespace velt
{
void NeonLookAndFeel::applyTheme (const Theme& newTheme, float newGlowScale)
{
    theme = newTheme;
    glowScale = newGlowScale;
    luxeLettering.store (theme.luxeLettering);

    setColour (juce::ResizableWindow::backgroundColourId, theme.background);
    setColour (juce::DocumentWindow::textColourId, theme.text);
    setColour (juce::TextButton::buttonColourId, theme.raised);
    setColour (juce::TextButton::textColourOffId, theme.text);
    setColour (juce::TextButton::textColourOnId, theme.background);
    setColour (juce::Label::textColourId, theme.text);
    setColour (juce::ToggleButton::textColourId, theme.text);
    setColour (juce::ToggleButton::tickColourId, theme.accent);
}
}
