#pragma once

#include <juce_graphics/juce_graphics.h>

/** The hub's logo, drawn from vectors so it is sharp at any size: a lightning bolt between
    two short sound waves, in two colours with an optional soft halo. It is designed in a
    1024 x 1024 space centred on (512, 512), y growing downwards. */
namespace velt::brandmark
{
/** The bolt's outline in design units (a new path on every call). */
juce::Path bolt();

/** Draws the mark centred on `centre`, with 568 design units (the bolt's height) becoming
    `size` pixels. `base` is the main colour and `light` the lighter one; a `glow` above 0
    adds a halo of that strength. */
void draw (juce::Graphics& g, juce::Point<float> centre, float size, juce::Colour base, juce::Colour light, float glow);
}
