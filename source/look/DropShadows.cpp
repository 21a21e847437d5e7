#include "look/DropShadows.h"

#include <cstdint>
#include <vector>

namespace velt::dropShadows
{
namespace
{
    /** The rounded mean of three values, as the framework's blur rounds it. The sum fits
        16 bits, which lets the compiler work on many pixels at once. */
    inline uint8_t mean (uint8_t a, uint8_t b, uint8_t c)
    {
        const auto sum = (uint16_t) (a + b + c + 1);
        return (uint8_t) (sum / 3);
    }

    /** One pass along a line of n > 2 values: each becomes the rounded mean of itself and
        its neighbours, the two ends of themselves and their one neighbour. */
    void passAlong (const uint8_t* in, uint8_t* out, int n)
    {
        out[0] = mean (in[0], in[1], 0);

        for (int i = 1; i < n - 1; ++i)
            out[i] = mean (in[i - 1], in[i], in[i + 1]);

        out[n - 1] = mean (in[n - 2], in[n - 1], 0);
    }

    /** One pass down every column at once: row by row, each value becomes the rounded mean
        of itself and the values above and below it (the first and last rows of themselves
        and their one neighbour). in and out hold height rows of width values. */
    void passDown (const uint8_t* in, uint8_t* out, int width, int height)
    {
        const auto row = [width] (auto* data, int y)
        { return data + (size_t) y * (size_t) width; };

        for (int x = 0; x < width; ++x)
            out[x] = mean (in[x], row (in, 1)[x], 0);

        for (int y = 1; y < height - 1; ++y)
        {
            const auto* above = row (in, y - 1);
            const auto* here = row (in, y);
            const auto* below = row (in, y + 1);
            auto* result = row (out, y);

            for (int x = 0; x < width; ++x)
                result[x] = mean (above[x], here[x], below[x]);
        }

        const auto* above = row (in, height - 2);
        const auto* here = row (in, height - 1);
        auto* result = row (out, height - 1);

        for (int x = 0; x < width; ++x)
            result[x] = mean (above[x], here[x], 0);
    }
}

void blur (juce::Image& image, int radius)
{
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readWrite);
    const auto width = bitmap.width, height = bitmap.height;
    const auto passes = 2 * radius;

    if (width <= 2 || height <= 2 || passes <= 0)
        return;

    std::vector<uint8_t> a ((size_t) width * (size_t) height), b (a.size());

    // Along the rows first, as the framework does, each row on its own.
    for (int y = 0; y < height; ++y)
    {
        auto* line = a.data() + (size_t) y * (size_t) width;
        const auto* pixels = bitmap.getLinePointer (y);

        for (int x = 0; x < width; ++x)
            line[x] = pixels[(size_t) x * (size_t) bitmap.pixelStride];

        auto* other = b.data() + (size_t) y * (size_t) width;

        for (int p = 0; p < passes; ++p)
        {
            passAlong (line, other, width);
            std::swap (line, other);
        }

        // An odd number of swaps leaves the row in b: bring it back to a.
        if (line != a.data() + (size_t) y * (size_t) width)
            std::copy (line, line + width, other);
    }

    // Then down the columns, all of them in each pass.
    for (int p = 0; p < passes; ++p)
    {
        passDown (a.data(), b.data(), width, height);
        a.swap (b);
    }

    for (int y = 0; y < height; ++y)
    {
        const auto* line = a.data() + (size_t) y * (size_t) width;
        auto* pixels = bitmap.getLinePointer (y);

        for (int x = 0; x < width; ++x)
            pixels[(size_t) x * (size_t) bitmap.pixelStride] = line[x];
    }
}

void drawForPath (juce::Graphics& g, const juce::DropShadow& shadow, const juce::Path& path)
{
    // The same mask, of the same area, as the framework's drawForPath makes.
    const auto area = (path.getBounds().getSmallestIntegerContainer() + shadow.offset)
                          .expanded (shadow.radius + 1)
                          .getIntersection (g.getClipBounds().expanded (shadow.radius + 1));

    if (area.getWidth() <= 2 || area.getHeight() <= 2)
        return;

    juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);

    {
        juce::Graphics maskGraphics (mask);
        maskGraphics.setColour (juce::Colours::white);
        maskGraphics.fillPath (path, juce::AffineTransform::translation ((float) (shadow.offset.x - area.getX()), (float) (shadow.offset.y - area.getY())));
    }

    blur (mask, shadow.radius);

    g.setColour (shadow.colour);
    g.drawImageAt (mask, area.getX(), area.getY(), true);
}
}
