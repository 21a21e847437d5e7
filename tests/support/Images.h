#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velt::test
{
/** True when no pixel of the image has any opacity: nothing was drawn into it. */
bool isBlank (const juce::Image& image);
}
