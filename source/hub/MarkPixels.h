#pragma once

#include <juce_graphics/juce_graphics.h>

/** The suites' marks as pixels made from their PNG files when the hub is built
    (resources/mark_pixels.py), so that starting the hub copies them instead of decoding
    four images: the pixels are those the framework's PNG decoder gives, premultiplied as it
    premultiplies them. */
namespace velt::hub::markPixels
{
/** One mark: rows of premultiplied RGBA bytes, top row first, with no gaps between rows. */
struct MarkPixels
{
    const unsigned char* rgba;
    int width, height;
};

extern const MarkPixels veltMasterMark, veltVoxMark, veltRiserMark, veltBreedMark;

/** A new ARGB image of the mark's pixels, as the PNG decoder makes it. The pages of the
    pixels it was copied from are let go of (a later copy reads them from the program's file
    again). Any thread. */
juce::Image toImage (const MarkPixels& mark);
}
