/*
 * Draws glows and rounded rectangles into in-memory images and checks both the pixels and the
 * counters of the caches behind them. Path glows share one cache, which releaseCaches empties;
 * wide rounded rectangles use strips that are kept apart and survive that call. The caches outlive
 * a single test, so a test that needs an exact number of entries releases them first, and Usage
 * reports how far the counters moved since it was made. Other tests draw the same shape by a
 * plainer route and compare the two images within a small tolerance.
 */
#include "Images.h"
#include "look/Glow.h"

#include <gtest/gtest.h>

using velt::GlowStatistics;
namespace glow = velt::glow;

using velt::test::isBlank;

namespace
{
// Starts fully transparent, which isBlank and the alpha comparisons rely on. The software image
// type keeps the drawing off any native or accelerated renderer of the platform.
juce::Image canvas (int width = 200, int height = 200)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

juce::Path rectangle (float x, float y, float w, float h)
{
    juce::Path path;
    path.addRectangle (x, y, w, h);
    return path;
}

/** Draws one glow into a fresh canvas and answers the canvas. */
juce::Image glowOf (const juce::Path& path, juce::Colour colour, float radius = 6.0f, float alpha = 1.0f)
{
    auto image = canvas();
    juce::Graphics g (image);
    glow::drawGlow (g, path, colour, radius, alpha);
    return image;
}

/** Largest difference of one channel over a region, the second image read shifted. */
int largestDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region, juce::Point<int> shift = {},
                       int channel = 3)
{
    // Channels 0, 1 and 2 are red, green and blue; any other number, such as the default 3, means
    // alpha. The values are unsigned bytes, but the subtraction below is done in int, so a
    // negative difference reaches std::abs intact.
    auto value = [channel] (juce::Colour c)
    { return channel == 0 ? c.getRed() : channel == 1 ? c.getGreen()
          : channel == 2                              ? c.getBlue()
                                                      : c.getAlpha(); };
    int worst = 0;

    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            worst = juce::jmax (worst, std::abs (value (a.getPixelAt (x, y)) - value (b.getPixelAt (x + shift.x, y + shift.y))));

    return worst;
}

/** The change of the statistics over a stretch of a test. */
struct Usage
{
    // Taken when the object is made, so a Usage has to be created after the release and before the
    // drawing it is meant to count.
    GlowStatistics before = glow::statistics();

    uint64_t hits() const { return glow::statistics().hits - before.hits; }
    uint64_t misses() const { return glow::statistics().misses - before.misses; }
    uint64_t stripsMade() const { return glow::statistics().stripsMade - before.stripsMade; }
    // The present total, not a change like the three above, so it is only exact after
    // releaseCaches.
    size_t entries() const { return glow::statistics().entries; }
};

// Opaque, and each fills just one channel, so the red of one image can be compared with the blue
// of another.
const juce::Colour red (0xffff0000), blue (0xff0000ff);
}

//==============================================================================
TEST (GlowCache, aShapeIsRenderedOncePerWholePixelPositionAndDrawnInPlace)
{
    // Empties what earlier tests left; otherwise the first draw could already be a hit and the
    // entry count would be off.
    glow::releaseCaches();
    Usage usage;

    auto atTen = glowOf (rectangle (10.0f, 10.0f, 30.0f, 20.0f), red);
    auto moved = glowOf (rectangle (25.0f, 40.0f, 30.0f, 20.0f), red);

    EXPECT_EQ (usage.misses(), 1u);
    EXPECT_EQ (usage.hits(), 1u);
    EXPECT_EQ (usage.entries(), 1u);

    // The reused image lands at the new position: same pixels, shifted by (15, 30), and the
    // halo really reaches past the shape.
    EXPECT_EQ (largestDifference (atTen, moved, { 0, 0, 60, 50 }, { 15, 30 }), 0);
    // Two pixels left of the shape's edge at x = 10, so this alpha can only come from the halo.
    // The right edge is at x = 40, and x = 60 below lies beyond the halo's reach.
    EXPECT_GT (atTen.getPixelAt (8, 20).getAlpha(), 20);
    EXPECT_EQ (atTen.getPixelAt (60, 20).getAlpha(), 0);

    // Half a pixel off is another shape on the pixel grid.
    glowOf (rectangle (10.5f, 10.0f, 30.0f, 20.0f), red);
    EXPECT_EQ (usage.misses(), 2u);
    EXPECT_EQ (usage.entries(), 2u);
}

TEST (GlowCache, windingRuleAndRadiusArePartOfTheKeyButColourIsNot)
{
    glow::releaseCaches();
    Usage usage;

    juce::Path ring;
    ring.addEllipse (20.0f, 20.0f, 60.0f, 60.0f);
    ring.addEllipse (35.0f, 35.0f, 30.0f, 30.0f);

    // The same points with another winding rule. Both ellipses run the same way round, so the
    // non-zero rule of the original fills the inner one and even-odd leaves it open.
    auto evenOdd = ring;
    evenOdd.setUsingNonZeroWinding (false);

    auto inRed = glowOf (ring, red);
    auto inBlue = glowOf (ring, blue);
    EXPECT_EQ (usage.misses(), 1u);
    EXPECT_EQ (usage.hits(), 1u);
    EXPECT_EQ (largestDifference (inRed, inBlue, { 0, 0, 200, 200 }), 0);
    // Five pixels above the ring, in its halo: the one cached image must take on the colour of
    // each draw at equal strength.
    EXPECT_EQ (inRed.getPixelAt (50, 15).getRed(), inBlue.getPixelAt (50, 15).getBlue());

    // The hole of the even-odd ring is not filled, so its glow differs there.
    auto holed = glowOf (evenOdd, red);
    EXPECT_EQ (usage.misses(), 2u);
    EXPECT_LT (holed.getPixelAt (50, 50).getAlpha(), inRed.getPixelAt (50, 50).getAlpha());

    glowOf (ring, red, 9.0f);
    EXPECT_EQ (usage.misses(), 3u);
    EXPECT_EQ (usage.entries(), 3u);
}

TEST (GlowCache, pixelsCountTheImagesStoredSinceTheLastRelease)
{
    // Leaves something in the cache, so the zeros after the release mean that it was really
    // emptied.
    glowOf (rectangle (5.0f, 5.0f, 50.0f, 50.0f), red);
    glow::releaseCaches();
    EXPECT_EQ (glow::statistics().entries, 0u);
    EXPECT_EQ (glow::statistics().pixels, 0);

    // Radius 6 pads by 8 on every side: (30 + 16) x (20 + 16).
    Usage usage;
    glowOf (rectangle (10.0f, 10.0f, 30.0f, 20.0f), red);
    EXPECT_EQ (usage.misses(), 1u);
    EXPECT_EQ (glow::statistics().pixels, 46 * 36);

    // Storing the same glow again must give 46 x 36 = 1656 pixels, not twice that, so the release
    // has to reset the sum. The count of misses goes on across it and reaches 2.
    glow::releaseCaches();
    glowOf (rectangle (10.0f, 10.0f, 30.0f, 20.0f), red);
    EXPECT_EQ (usage.misses(), 2u);
    EXPECT_EQ (glow::statistics().pixels, 46 * 36);
}

TEST (GlowCache, aGlowTooLargeToCacheIsDrawnDirectly)
{
    glow::releaseCaches();
    // One stored entry, so the unchanged figures below are not merely zeros.
    glowOf (rectangle (10.0f, 10.0f, 30.0f, 20.0f), red);
    auto before = glow::statistics();

    // 2000 x 2000 with radius 10 needs 2024 x 2024 pixels, over the 4,000,000 limit.
    auto image = glowOf (rectangle (0.0f, 0.0f, 2000.0f, 2000.0f), red, 10.0f);
    auto after = glow::statistics();

    EXPECT_EQ (after.entries, before.entries);
    EXPECT_EQ (after.pixels, before.pixels);
    // 2024 x 2024 is 4,096,576 pixels, so nothing is stored, yet the glow must still appear. This
    // point is 100 pixels inside the shape, far from any blurred edge, and so has the full colour.
    EXPECT_EQ (image.getPixelAt (100, 100), red);
}

TEST (GlowCache, storingThe6001stEntryKeepsTheNewestThreeThousand)
{
    glow::releaseCaches();

    // 6,001 distinct small shapes: 1/32-pixel steps of position and whole-pixel widths.
    auto shape = [] (int i)
    {
        // 32 steps in x times 32 in y give 1,024 positions, then the width grows by one. Shape
        // 6000 has x = 10 + 16/32, y = 10 + 27/32 and width 2 + 5 = 7. Steps of 1/32 are exact in
        // a float, so no two shapes fall together by rounding.
        return rectangle (10.0f + float (i % 32) / 32.0f, 10.0f + float ((i / 32) % 32) / 32.0f, float (2 + i / 1024), 2.0f);
    };

    auto image = canvas (40, 40);
    juce::Graphics g (image);
    auto draw = [&g, &shape] (int i)
    { glow::drawGlow (g, shape (i), red, 2.0f, 1.0f); };

    for (int i = 0; i < 6000; ++i)
        draw (i);

    ASSERT_EQ (glow::statistics().entries, 6000u);
    auto fullPixels = glow::statistics().pixels;

    draw (0); // now the most recently used of the old ones
    draw (6000);
    EXPECT_EQ (glow::statistics().entries, 3000u);
    EXPECT_LT (glow::statistics().pixels, fullPixels);
    EXPECT_GT (glow::statistics().pixels, 0);

    struct Case
    {
        int shape;
        bool kept;
    };
    // The 3,000 kept are 6000, 0 and the 2,998 shapes from 5999 down to 3002, which makes 3001 the
    // newest one dropped. Without the second draw of shape 0, that one would be gone and 3001
    // kept.
    const Case cases[] = { { 6000, true }, { 0, true }, { 5999, true }, { 3002, true }, { 3001, false }, { 1, false } };

    for (auto c : cases)
    {
        // A new Usage per case, as each draw is judged alone. Drawing a dropped shape stores it
        // again, but two more entries stay far below the number that starts another clearing.
        Usage usage;
        draw (c.shape);
        EXPECT_EQ (usage.hits(), c.kept ? 1u : 0u) << "shape " << c.shape;
    }
}

TEST (GlowCache, degenerateInputDrawsNothing)
{
    auto square = rectangle (40.0f, 40.0f, 40.0f, 40.0f);
    Usage usage;

    // The limits are tried from both sides: radius 0.99 and alpha 0.01 draw nothing here, while
    // radius 1 with alpha 0.011 does further down.
    EXPECT_TRUE (isBlank (glowOf (square, red, 0.99f)));
    EXPECT_TRUE (isBlank (glowOf (square, red, 6.0f, 0.01f)));
    // NaN compares false with everything, so a plain "radius < 1" would let it through; a change
    // to the radius check must keep refusing it.
    EXPECT_TRUE (isBlank (glowOf (square, red, std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE (isBlank (glowOf (rectangle (40.0f, 40.0f, 0.0f, 40.0f), red)));

    // An open line encloses no area, so drawGlow has nothing to fill; drawLineGlow below makes a
    // glow from the same path.
    juce::Path line;
    line.startNewSubPath (10.0f, 50.0f);
    line.lineTo (150.0f, 50.0f);
    EXPECT_TRUE (isBlank (glowOf (line, red)));
    // Refused input must not touch the cache at all, neither storing an entry nor looking one up.
    EXPECT_EQ (usage.misses() + usage.hits(), 0u);

    EXPECT_FALSE (isBlank (glowOf (square, red, 1.0f, 0.011f)));
    // An alpha above 1 counts as 1.
    EXPECT_EQ (largestDifference (glowOf (square, red, 6.0f, 3.0f), glowOf (square, red, 6.0f, 1.0f), { 0, 0, 200, 200 }), 0);

    auto lines = canvas();
    juce::Graphics g (lines);
    glow::drawLineGlow (g, line, red, 0.5f, 1.0f);
    EXPECT_TRUE (isBlank (lines));
    // Can use the same canvas because the call before left it blank. The line runs along y = 50,
    // so the glow must show there and be gone ten pixels below.
    glow::drawLineGlow (g, line, red, 4.0f, 1.0f);
    EXPECT_GT (lines.getPixelAt (80, 50).getAlpha(), 0);
    EXPECT_EQ (lines.getPixelAt (80, 60).getAlpha(), 0);
}

//==============================================================================
TEST (RectGlow, oneStripServesEveryWidthOfAHeight)
{
    auto image = canvas (700, 120);
    juce::Graphics g (image);
    Usage usage;

    // Narrow enough (40 <= 6 x 6 + 2 x 8 + 6) to go through the path glow.
    glow::drawRoundedRectGlow (g, { 20.0f, 20.0f, 40.0f, 30.0f }, 8.0f, red, 6.0f, 1.0f);
    EXPECT_EQ (usage.misses() + usage.hits(), 1u);
    EXPECT_EQ (usage.stripsMade(), 0u);

    // The first wide one makes the strip for its height; widths 500 and 400 stretch the same
    // strip, and only the height of 31 needs another.
    glow::drawRoundedRectGlow (g, { 20.0f, 20.0f, 300.0f, 30.0f }, 8.0f, red, 6.0f, 1.0f);
    EXPECT_EQ (usage.stripsMade(), 1u);
    glow::drawRoundedRectGlow (g, { 20.0f, 20.0f, 500.0f, 30.0f }, 8.0f, red, 6.0f, 1.0f);
    EXPECT_EQ (usage.stripsMade(), 1u);
    glow::drawRoundedRectGlow (g, { 20.0f, 20.0f, 500.0f, 31.0f }, 8.0f, red, 6.0f, 1.0f);
    EXPECT_EQ (usage.stripsMade(), 2u);
    // Still the one lookup of the narrow shape: the wide ones never went to the path cache.
    EXPECT_EQ (usage.misses() + usage.hits(), 1u);

    // Releasing the path glows leaves the strips alone.
    glow::releaseCaches();
    glow::drawRoundedRectGlow (g, { 20.0f, 20.0f, 400.0f, 30.0f }, 8.0f, red, 6.0f, 1.0f);
    EXPECT_EQ (usage.stripsMade(), 2u);
}

TEST (RectGlow, stretchedStripMatchesTheGlowOfTheWholeShape)
{
    for (auto [width, corner, radius] : { std::tuple { 300, 8, 6 }, std::tuple { 151, 0, 3 }, std::tuple { 420, 14, 12 } })
    {
        SCOPED_TRACE ("width " + juce::String (width) + ", corner " + juce::String (corner) + ", radius " + juce::String (radius));
        juce::Rectangle<float> area { 40.0f, 50.0f, float (width), 36.0f };

        // Each image is drawn in a block of its own, so its graphics context has ended before the
        // pixels are read.
        auto stretched = canvas (520, 160);
        {
            juce::Graphics g (stretched);
            glow::drawRoundedRectGlow (g, area, float (corner), red, float (radius), 1.0f);
        }

        auto whole = canvas (520, 160);
        {
            juce::Path shape;
            shape.addRoundedRectangle (area, float (corner));
            juce::Graphics g (whole);
            glow::drawGlow (g, shape, red, float (radius), 1.0f);
        }

        EXPECT_LE (largestDifference (stretched, whole, { 0, 0, 520, 160 }), 2);
        // Two blank images would also match, so this makes sure there is a glow: above the middle
        // of the top edge, half a radius out. For the first case that is (190, 47).
        EXPECT_GT (stretched.getPixelAt (40 + width / 2, 50 - radius / 2).getAlpha(), 10);
    }
}

TEST (RectGlow, stripsAreAllDroppedWhen65HavePiledUp)
{
    auto image = canvas (400, 200);
    juce::Graphics g (image);
    auto draw = [&g] (int height)
    { glow::drawRoundedRectGlow (g, { 10.0f, 10.0f, 300.0f, float (height) }, 4.0f, red, 2.0f, 1.0f); };

    // Heights of their own, so every one is a new strip whatever other tests left behind.
    int height = 100;

    // Starts from however many strips are there already. Even from none it ends at height 164, and
    // the draw after it at 165 still fits the canvas.
    while (glow::statistics().strips < 65)
        draw (height++);

    Usage usage;
    // With 65 strips present, a new one first clears them all, so only the strip just made is
    // left.
    draw (height++);
    EXPECT_EQ (glow::statistics().strips, 1u);
    EXPECT_EQ (usage.stripsMade(), 1u);

    // The height was raised after the last draw, so this repeats it and must find the strip that
    // survived the clearing.
    draw (height - 1);
    EXPECT_EQ (usage.stripsMade(), 1u);
}

//==============================================================================
TEST (RoundedRect, largeShapesFromPiecesMatchTheFrameworkCurve)
{
    struct Case
    {
        juce::Rectangle<float> area;
        float corner, expectedCorner;
    };
    // 100 x 60 is drawn from pieces while 60 x 60 is not, and a corner of 40 on a height of 60
    // becomes 30. The last case has a fractional position and a corner smaller than a pixel.
    const Case cases[] = { { { 10, 10, 60, 60 }, 8, 8 }, // area 3600: the framework's own
                           { { 10, 10, 100, 60 }, 8, 8 }, // pieces
                           { { 10, 10, 100, 60 }, 40, 30 }, // corner limited to half the height
                           { { 10.5f, 10, 120, 80 }, 0.4f, 0.4f } };

    for (auto c : cases)
    {
        SCOPED_TRACE (c.area.toString() + " corner " + juce::String (c.corner));

        auto pieces = canvas(), reference = canvas();
        {
            juce::Graphics g (pieces);
            g.setColour (red);
            glow::fillRoundedRect (g, c.area, c.corner);
        }
        {
            juce::Graphics g (reference);
            g.setColour (red);
            // Gets the corner already limited, so the expected shape doesn't depend on how the
            // framework treats one that is too large.
            g.fillRoundedRectangle (c.area, c.expectedCorner);
        }
        EXPECT_LE (largestDifference (pieces, reference, { 0, 0, 200, 200 }), 24);

        auto outline = canvas(), referenceOutline = canvas();
        {
            juce::Graphics g (outline);
            g.setColour (red);
            glow::drawRoundedRect (g, c.area, c.corner, 2.0f);
        }
        {
            juce::Graphics g (referenceOutline);
            g.setColour (red);
            g.drawRoundedRectangle (c.area, c.expectedCorner, 2.0f);
        }
        // The largest alpha difference at any one pixel, out of 255; outlines are allowed twice
        // what the fills are.
        EXPECT_LE (largestDifference (outline, referenceOutline, { 0, 0, 200, 200 }), 48);
    }
}

TEST (DevicePixels, noContextOfThisBuildDrawsAtDevicePixels)
{
    auto image = canvas (20, 20), tile = canvas (4, 4);
    // Opaque, so that even a single pixel drawn by the call would show on the blank image. The
    // answer false has to mean that nothing was drawn.
    tile.clear (tile.getBounds(), red);
    juce::Graphics g (image);

    EXPECT_FALSE (juce::veltDrawImageAtDevicePixels (g.getInternalContext(), tile, { 2.0f, 2.0f }));
    EXPECT_TRUE (isBlank (image));
}
