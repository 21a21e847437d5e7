#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace velt
{
/** The colour set everything on screen is drawn with: a plain value, copied freely and
    compared by nothing but its id. Besides the colours it carries the family's colour
    rules: WCAG luminance and contrast, the readable text colour on a fill, a fixed colour
    wheel and the colour of numbered parts. The built-in themes come from ThemeLibrary. */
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

    /** WCAG 2 relative luminance, 0 for black to 1 for white; alpha is ignored. */
    static double relativeLuminance (juce::Colour colour);

    /** WCAG 2 contrast ratio, 1 to 21, the same whichever way round the colours come. */
    static double contrastRatio (juce::Colour a, juce::Colour b);

    /** The colour to write text in on the given fill: background or text, whichever
        contrasts more. A tie goes to background in a dark theme, text in a light one. */
    juce::Colour textOn (juce::Colour fill) const;

    /** The colour at a position on the fixed seven-stop wheel; wraps at whole numbers. */
    juce::Colour spectrumAt (float position) const;

    /** The colour of part `index` of `count` numbered parts: spread over the wheel in a
        spectrum theme, otherwise a cycle of three shades of the accent. */
    juce::Colour partColour (int index, int count) const;
};
}
