/*
 * Draws the same shapes twice, once through a juce::Graphics and once through the direct fills,
 * and expects equal pixels. Both sides start from a fresh patterned canvas and get the same
 * transform, so the framework's own output is the reference and no expected images are stored. The
 * first two tests share one helper that crosses the shapes with the transforms; the cover test
 * adds a per-pixel check of which pixels may be left out. The last test also pins down when a fill
 * declines to draw.
 */
#include "look/DirectFills.h"

#include "Images.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace directFills = velt::directFills;

namespace
{
constexpr int width = 160, height = 120;

/** An RGB canvas whose pixels all differ from their neighbours, so that a blend computed
    from the wrong pixel, or a pixel drawn twice, shows. */
juce::Image patterned()
{
    // The software image type keeps the pixels in ordinary memory on every platform. The image is
    // not cleared, which is fine because the loop below sets every pixel.
    juce::Image image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());

    // The casts wrap at 256. One step right adds 7 to red and 3 to green, one step down adds 1 and
    // 5, so even a one-pixel shift changes the colour.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 7 + y), (juce::uint8) (y * 5 + x * 3), (juce::uint8) (x * y), (juce::uint8) 255));

    return image;
}

/** The transforms a graphics context draws with: whole-pixel moves, which it keeps as an
    offset, and scales, which it keeps as a matrix. */
const struct
{
    const char* name;
    juce::AffineTransform transform;
} transforms[] = {
    { "none", {} },
    { "moved by whole pixels", juce::AffineTransform::translation (-7.0f, 5.0f) },
    { "scaled 1.5 and moved", juce::AffineTransform::scale (1.5f).translated (-3.0f, -2.0f) },
    { "scaled 2", juce::AffineTransform::scale (2.0f) },
};

juce::Path roundedRectangle (juce::Rectangle<float> area, float radius)
{
    juce::Path path;
    path.addRoundedRectangle (area, radius);
    return path;
}

/** What the framework draws: a graphics context on a copy of the canvas. */
template <typename Drawing>
juce::Image throughGraphics (const juce::AffineTransform& transform, Drawing&& draw)
{
    auto image = patterned();
    juce::Graphics g (image);
    g.addTransform (transform);
    draw (g);
    return image;
}

/** What the direct fills draw into a copy of the canvas. */
template <typename Drawing>
juce::Image direct (const juce::AffineTransform& transform, Drawing&& draw)
{
    // A juce::Image is a handle to shared pixels, so the const target can still be drawn into, and
    // the image returned below holds the result. The check is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    const directFills::Target target { patterned(), transform };
    EXPECT_TRUE (target.isUsable());
    draw (target);
    return target.image;
}

// Fractional edges give partly covered pixels, while the second shape's straight sides lie on
// whole pixels. Scaling by 2 also tests clipping: the first shape then ends at x = (12.3 + 70.2) *
// 2 = 165, past the width of 160, and the second at y = 140, past the height of 120.
const juce::Path shapes[] = {
    roundedRectangle ({ 12.3f, 9.6f, 70.2f, 44.7f }, 11.0f),
    roundedRectangle ({ 20.0f, 30.0f, 50.0f, 40.0f }, 8.0f),
    roundedRectangle ({ 40.5f, 8.25f, 31.0f, 31.0f }, 15.5f), // a circle
};

/** Fills every shape under every transform both ways, with a colour or a gradient, and
    expects the same pixels. */
template <typename Fill>
void expectEveryShapeFilledAsTheFrameworkFillsIt (const Fill& fill, const juce::String& what)
{
    for (const auto& t : transforms)
        for (const auto& shape : shapes)
        {
            SCOPED_TRACE (juce::String (t.name) + ", " + shape.getBounds().toString() + ", " + what);

            const auto expected = throughGraphics (t.transform, [&] (juce::Graphics& g)
                                                   {
                // FillType can be built from a colour or from a gradient, which lets one template
                // serve both tests.
                g.setFillType (juce::FillType (fill));
                g.fillPath (shape); });
            const auto drawn = direct (t.transform, [&] (const directFills::Target& target)
                                       { directFills::fillPath (target, shape, fill); });

            EXPECT_TRUE (velt::test::samePixels (drawn, expected));
        }
}
}

TEST (DirectFills, solidFillsArePixelForPixelTheFrameworksWithoutCover)
{
    const juce::Colour colours[] = { juce::Colours::black.withAlpha (0.05f), juce::Colour (0xff3a6ea5), juce::Colour (0x80ffac3a) };

    for (const auto colour : colours)
        expectEveryShapeFilledAsTheFrameworkFillsIt (colour, colour.toDisplayString (true));
}

TEST (DirectFills, linearGradientFillsArePixelForPixelTheFrameworks)
{
    const juce::Colour top (0xff30343c), bottom (0xff15171b);
    // The vertical gradients span exactly the first shape, from 9.6 to 9.6 + 44.7 = 54.3. The
    // other two shapes reach beyond that span, so the colours held past either end are compared
    // too.
    const juce::ColourGradient gradients[] = {
        { top, 0.0f, 9.6f, bottom, 0.0f, 54.3f, false }, // vertical and opaque: rows are stored
        { top.withAlpha (0.6f), 0.0f, 9.6f, bottom.withAlpha (0.2f), 0.0f, 54.3f, false }, // vertical, translucent
        { top, 10.0f, 10.0f, juce::Colour (0xffffac3a), 90.0f, 60.0f, false }, // diagonal
    };

    for (const auto& gradient : gradients)
        expectEveryShapeFilledAsTheFrameworkFillsIt (gradient, "from " + gradient.point1.toString() + " to " + gradient.point2.toString());
}

TEST (DirectFills, coverIsExactlyThePixelsAnOpaqueFillCoversWholeAndFillsLeaveThemOut)
{
    for (const auto& t : transforms)
        for (const auto& shape : shapes)
        {
            SCOPED_TRACE (juce::String (t.name) + ", " + shape.getBounds().toString());
            // The cover is read below by canvas row and column, after the transform, so it has to
            // be built anew for each transform as well as each shape.
            const directFills::Target probe { patterned(), t.transform };
            directFills::Cover cover;
            cover.addWhollyFilled (probe, shape);

            // A pixel is covered whole when an opaque fill leaves the same colour over two
            // different canvases.
            auto filledOver = [&] (juce::Colour under)
            {
                juce::Image image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
                image.clear (image.getBounds(), under);
                juce::Graphics g (image);
                g.addTransform (t.transform);
                g.setColour (juce::Colours::white);
                g.fillPath (shape);
                return image;
            };

            // Only red tells the two canvases apart. A half-covered pixel has red near 128 over
            // black but 255 over red, so the results agree only where nothing of the canvas shows
            // through.
            const auto overBlack = filledOver (juce::Colours::black), overRed = filledOver (juce::Colours::red);

            // Drawn leaving the cover out, a shadow-like fill over the canvas keeps the
            // canvas there and is the framework's fill everywhere else.
            const auto colour = juce::Colours::black.withAlpha (0.3f);
            const auto expected = throughGraphics (t.transform, [&] (juce::Graphics& g)
                                                   {
                g.setColour (colour);
                g.fillPath (shape); });
            const auto drawn = direct (t.transform, [&] (const directFills::Target& target)
                                       { directFills::fillPath (target, shape, colour, cover); });
            const auto canvas = patterned();
            // Mismatches are counted rather than expected one by one, since a fault could
            // otherwise report up to 160 * 120 = 19200 failures per combination.
            int coveredPixels = 0, mismatches = 0;

            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const auto whole = overBlack.getPixelAt (x, y) == overRed.getPixelAt (x, y);
                    // A juce::Range includes its start and excludes its end, so a range of 5 to 8
                    // covers pixels 5, 6 and 7.
                    const auto inCover = std::any_of (cover.row (y).begin(), cover.row (y).end(), [x] (juce::Range<int> r)
                                                      { return r.contains (x); });

                    coveredPixels += inCover ? 1 : 0;
                    // This counts both a whole pixel the cover misses and a partly covered one it
                    // wrongly claims.
                    mismatches += whole != inCover ? 1 : 0;
                    mismatches += drawn.getPixelAt (x, y) != (inCover ? canvas : expected).getPixelAt (x, y) ? 1 : 0;
                }

            // With an empty cover, the drawing above would be an ordinary fill and would prove
            // nothing about leaving pixels out.
            EXPECT_GT (coveredPixels, 0);
            EXPECT_EQ (mismatches, 0);
        }
}

TEST (DirectFills, litRectangleIsTheFrameworksColourAndRadialLightWhereItCanBeWritten)
{
    const juce::Colour colour (0xff0d0d10);
    // The radius is 66 + 18 = 84 around a centre above the canvas, so the light fades to nothing
    // at y = 66, the bottom edge of the lit rectangles.
    const juce::ColourGradient light (juce::Colour (0xffffac3a).withAlpha (0.1f), { 80.0f, -18.0f },
                                      juce::Colour (0xffffac3a).withAlpha (0.0f), { 80.0f, 66.0f }, true);
    const juce::Rectangle<float> area (0.0f, 0.0f, 160.0f, 120.0f);

    // The last case lands on whole pixels even when doubled (0 to 300 across), so it is the scale
    // itself that must be declined.
    const struct
    {
        const char* name;
        juce::AffineTransform transform;
        juce::Rectangle<float> lit;
        bool written;
    } cases[] = {
        { "at 1x", {}, { -4.0f, 0.0f, 168.0f, 66.0f }, true },
        { "moved by whole pixels", juce::AffineTransform::translation (3.0f, -4.0f), { 0.0f, 0.0f, 150.0f, 66.0f }, true },
        { "lit part off whole pixels", {}, { 0.5f, 0.0f, 150.0f, 66.0f }, false },
        { "scaled 2", juce::AffineTransform::scale (2.0f), { 0.0f, 0.0f, 150.0f, 66.0f }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The first lit rectangle sticks out by 4 on both sides; the intersection trims it from
        // -4..164 to 0..160.
        const auto lit = area.getIntersection (c.lit);
        const auto expected = throughGraphics (c.transform, [&] (juce::Graphics& g)
                                               {
            g.setColour (colour);
            g.fillRect (area);
            g.setGradientFill (light);
            g.fillRect (lit); });

        bool written = false;
        const auto drawn = direct (c.transform, [&] (const directFills::Target& target)
                                   { written = directFills::fillRectThenRadial (target, area, colour, lit, light); });

        EXPECT_EQ (written, c.written);
        // A declined call must leave the canvas as it was, and a new pattern serves as that
        // reference because it is the same each time.
        EXPECT_TRUE (velt::test::samePixels (drawn, c.written ? expected : patterned())) << "drawn whole, or not at all";
    }
}
