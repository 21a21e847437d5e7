#pragma once

#include <juce_graphics/juce_graphics.h>

/** The suites' marks as pixels made from their PNG files when the hub is built
    (resources/mark_pixels.py), so that starting the hub neither decodes four images nor
    copies them: the pixels are those the framework's PNG decoder gives, premultiplied as it
    premultiplies them and laid out as it holds an ARGB image, and the marks' images read
    them where the program keeps them. */
namespace velt::hub::markPixels
{
/** One mark: rows of premultiplied pixels in the framework's ARGB memory order (blue, green,
    red, alpha on a little-endian processor), top row first, with no gaps between rows. */
struct MarkPixels
{
    const unsigned char* pixels;
    int width, height;
};

extern const MarkPixels veltMasterMark, veltVoxMark, veltRiserMark, veltBreedMark;

/** An ARGB image of the mark, as the PNG decoder makes it. It reads the mark's pixels where
    the program keeps them, so making it writes no memory and the pages it draws from come
    from the program's file; it takes a copy of its own only if something draws into it or
    writes its pixels. Any thread. */
juce::Image toImage (const MarkPixels& mark);
}
