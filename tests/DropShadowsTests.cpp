/*
 * Holds velt::dropShadows against JUCE's own DropShadow, with no tolerance: one test draws the
 * shadows of paths through both, the other blurs random single-channel images. Each side renders
 * onto its own software image of the same size. firstDifference then turns the pair into a text
 * that is empty when they match, so a failure prints the spot and both colours. Both tests also
 * check that something was drawn, because two untouched images would match as well.
 */
#include "Images.h"
#include "look/DropShadows.h"

#include <gtest/gtest.h>

namespace dropShadows = velt::dropShadows;

namespace
{
// Cleared on creation, so both sides start from fully transparent pixels.
juce::Image canvas (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

/** The first pixel where the two images differ, or an empty text when they are the same. */
juce::String firstDifference (const juce::Image& a, const juce::Image& b)
{
    // Without this, a smaller first image would be compared over its own area alone and could
    // pass.
    if (a.getBounds() != b.getBounds())
        return "the sizes differ";

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return juce::String::formatted ("(%d, %d): ", x, y) + a.getPixelAt (x, y).toString() + " against "
                    + b.getPixelAt (x, y).toString();

    return {};
}

/** A call-out's outline: a rounded body with an arrow pointing at a spot outside it. */
juce::Path bubble (juce::Rectangle<float> body, juce::Point<float> tip)
{
    juce::Path path;
    path.addBubble (body, body.getUnion (juce::Rectangle<float> (tip, tip)).expanded (1.0f), tip, 16.0f, 20.0f);
    return path;
}
}

TEST (DropShadows, aPathsShadowIsTheFrameworksPixelForPixel)
{
    juce::Path roundBox;
    // The fractions leave partly covered pixels along the edges (the right one lies at 210.5, the
    // bottom one at 161.75), so the antialiasing has to agree too.
    roundBox.addRoundedRectangle (30.5f, 40.25f, 180.0f, 121.5f, 14.0f);
    juce::Path sliver;
    // Covers a quarter of the single pixel (60, 80), so the blur starts from one faint value.
    sliver.addRectangle (60.0f, 80.0f, 0.5f, 0.5f);
    juce::Path star;
    star.addStar ({ 120.0f, 110.0f }, 7, 20.0f, 70.0f, 0.3f);

    const struct
    {
        const char* name;
        juce::Path path;
        int radius;
        juce::Point<int> offset;
        juce::Rectangle<int> clip; // empty: the whole canvas
    } cases[] = {
        { "the call-out's dark shadow", bubble ({ 40.0f, 50.0f, 170.0f, 130.0f }, { 120.0f, 20.0f }), 16, { 0, 4 }, {} },
        { "the call-out's accent shadow", bubble ({ 40.0f, 50.0f, 170.0f, 130.0f }, { 230.0f, 100.0f }), 12, {}, {} },
        { "a rounded box, radius 1", roundBox, 1, {}, {} },
        { "a rounded box, shifted up and left", roundBox, 5, { -7, -3 }, {} },
        { "a rounded box under a clip", roundBox, 9, { 2, 2 }, { 50, 20, 90, 70 } },
        { "a star, with many edges", star, 16, {}, {} },
        { "a sliver of half a pixel", sliver, 3, {}, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::DropShadow shadow (juce::Colour (0xc0204080), c.radius, c.offset);
        auto theirs = canvas (240, 200);
        auto ours = canvas (240, 200);

        // Pointers, so that one body draws on both images and the address tells below which
        // renderer to call.
        for (auto* image : { &theirs, &ours })
        {
            juce::Graphics g (*image);
            g.fillAll (juce::Colour (0x30ff8000)); // translucent, so the blending shows too

            // Set after the fill: the whole canvas has the background, and a shadow spilling past
            // the clip would show up as a difference.
            if (! c.clip.isEmpty())
                g.reduceClipRegion (c.clip);

            if (image == &theirs)
                shadow.drawForPath (g, c.path);
            else
                dropShadows::drawForPath (g, shadow, c.path);
        }

        EXPECT_EQ (firstDifference (ours, theirs), juce::String());
        // A pixel the shadow must have changed: the middle of the shape moved by the offset or,
        // under a clip, the middle of the clip. The clip 50, 20, 90 x 70 gives (95, 55), which
        // lies inside the box that begins at (30.5, 40.25).
        const auto probe = c.clip.isEmpty() ? c.path.getBounds().getCentre().toInt() + c.offset : c.clip.getCentre();
        EXPECT_NE (theirs.getPixelAt (probe.x, probe.y), juce::Colour (0x30ff8000)) << "the case draws a shadow at all";
    }
}

TEST (DropShadows, theBlurOfAnyValuesAndSizesIsTheFrameworks)
{
    // Noise reaches every sum the rounded mean meets; the narrow sizes have only their ends.
    juce::Random random (18);

    // A radius of 16 is larger than a side of 3, while 97 x 61 leaves room for pixels far from the
    // edges.
    for (const auto& size : { juce::Point<int> (3, 3), juce::Point<int> (3, 40), juce::Point<int> (4, 5), juce::Point<int> (97, 61) })
        for (const auto radius : { 1, 6, 16 })
        {
            SCOPED_TRACE (juce::String (size.x) + " x " + juce::String (size.y) + ", radius " + juce::String (radius));
            juce::Image noise (juce::Image::SingleChannel, size.x, size.y, true, juce::SoftwareImageType());

            // A single-channel image keeps just the alpha, so each pixel stores one random value
            // from 0 to 255. The fixed seed makes the noise the same on each run.
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                    noise.setPixelAt (x, y, juce::Colours::white.withAlpha ((juce::uint8) random.nextInt (256)));

            // The framework's blur is reached through its shadow of an image, drawn in white.
            auto theirs = canvas (size.x, size.y);
            {
                juce::Graphics g (theirs);
                juce::DropShadow (juce::Colours::white, radius, {}).drawForImage (g, noise);
            }

            // juce::Image is a shared handle and blur works in place, so a plain assignment would
            // have changed noise as well.
            auto blurred = noise.createCopy();
            dropShadows::blur (blurred, radius);
            auto ours = canvas (size.x, size.y);
            {
                juce::Graphics g (ours);
                // With true as its last argument drawImageAt fills with the current colour through
                // the image's alpha, so opaque white lays down the blurred values as the white
                // shadow does.
                g.setColour (juce::Colours::white);
                g.drawImageAt (blurred, 0, 0, true);
            }

            EXPECT_FALSE (velt::test::isBlank (ours));
            EXPECT_EQ (firstDifference (ours, theirs), juce::String());
        }
}
