#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace velt
{
/** The colour set everything on screen is drawn with: a plain value, copied freely and
    compared by nothing but its id. */
struct Theme
{
    juce::String id;
    juce::String name;
    bool isLight = false;
    juce::Colour background;
    juce::Colour surface;
    juce::Colour raised;
    juce::Colour outline;
    juce::Colour text;
    juce::Colour textDim;
    juce::Colour accent;
    juce::Colour accent2;
    juce::Colour orange;
    juce::Colour blue;
    juce::Colour teal;
    juce::Colour amber;
    juce::Colour danger;
    juce::Colour red;
    float glow = 0.0f;
    bool luxeLettering = true;
    juce::Colour highlight;
    float level = 0.0f;
    int variant = 0;
    juce::Colour accentDeep;
    juce::Colour accentPale;
    float accentGain = 1.0f;
    std::vector<juce::Colour> spectrum;
    bool spectrumParts = false;
};
}
