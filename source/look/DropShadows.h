#pragma once

#include <juce_graphics/juce_graphics.h>

/** The framework's drop shadow of a path, pixel for pixel, made faster. The framework blurs
    its mask with 2 x radius passes of a rounded three-pixel mean along every row and then
    every column, one pixel at a time; a large shadow (a call-out's) then costs the message
    thread tens of milliseconds. Each pass is a pure function of the line before it, so here
    it runs over whole rows at once, in a form the compiler turns into vector code, with the
    very same integer arithmetic and therefore the very same pixels. */
namespace velt::dropShadows
{
/** Blurs a single-channel image as juce::DropShadow blurs its mask for this radius (the
    image needs more than two pixels each way, as there). Any thread, on an image of its own. */
void blur (juce::Image& singleChannel, int radius);

/** Draws the shadow of the path into g exactly as shadow.drawForPath (g, path) does. Any
    thread that owns g (the message thread for the page's call-out). */
void drawForPath (juce::Graphics& g, const juce::DropShadow& shadow, const juce::Path& path);
}
