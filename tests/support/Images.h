#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velt::test
{
/** True when no pixel of the image has any opacity: nothing was drawn into it. */
bool isBlank (const juce::Image& image);

/** True when both images have the same bounds and every pixel the same colour and opacity. */
bool samePixels (const juce::Image& a, const juce::Image& b);
}
