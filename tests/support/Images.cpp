/*
 * Checks images one pixel at a time through getPixelAt, stopping at the first pixel that settles
 * the answer.
 */
#include "Images.h"

namespace velt::test
{
bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;

    return true;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // Two invalid images count as the same; an invalid and a valid one never do.
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return a.isValid() == b.isValid() && a.getBounds() == b.getBounds();

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}
}
