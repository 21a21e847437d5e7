/*
 * Holds velt::EmbeddedTypeface against the typeface JUCE makes from the same font bytes, and
 * checks that bytes which are no complete font give a null pointer. For each embedded font the
 * names, metrics, glyph numbers and offsets are compared before the drawn pixels, so a failure
 * shows whether the layout or the drawing went apart. The comparisons are exact, floats included,
 * and they share one sample text.
 */
#include "VeltBinaryData.h"
#include "look/EmbeddedTypeface.h"

#include <gtest/gtest.h>

#include <vector>

using velt::EmbeddedTypeface;

namespace
{
struct FontData
{
    const char* name;
    const char* data;
    int size;
};

const FontData embeddedFonts[] = {
    { "Space Grotesk Medium", VeltBinaryData::SpaceGroteskMedium_ttf, VeltBinaryData::SpaceGroteskMedium_ttfSize },
    { "Space Grotesk Bold", VeltBinaryData::SpaceGroteskBold_ttf, VeltBinaryData::SpaceGroteskBold_ttfSize },
    { "JetBrains Mono Medium", VeltBinaryData::JetBrainsMonoMedium_ttf, VeltBinaryData::JetBrainsMonoMedium_ttfSize },
    { "Inter Medium", VeltBinaryData::InterMedium_otf, VeltBinaryData::InterMedium_otfSize },
    { "Inter Bold", VeltBinaryData::InterBold_otf, VeltBinaryData::InterBold_otfSize },
};

// Kerned pairs (AV, To, Wa, 'y.'), curves, digits, typographic marks, accents, and a
// character none of the faces has, which both typefaces leave to the fallback font.
const juce::String sample = juce::CharPointer_UTF8 ("AVATAR Toys, Wave fifty. 0123456789 \xe2\x80\x99\xe2\x80\xba\xc3\xa9\xc3\x9f @&% \xe4\xb8\xad");

/** The sample in the typeface at a height, drawn into a fresh image. */
juce::Image drawn (const juce::Typeface::Ptr& typeface, float height, float x)
{
    // Cleared to black, the background that drawnPixels counts against.
    juce::Image image (juce::Image::RGB, 900, 80, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    // The extra kerning is a share of the font's height: at 34 it adds about 4.8 after each
    // character.
    g.setFont (juce::Font (typeface).withHeight (height).withExtraKerningFactor (0.14f));
    // Takes a whole x, so 2.6 starts at 3 and 7.25 at 7; the second text below keeps its fraction.
    g.drawSingleLineText (sample, juce::roundToInt (x), 56);
    g.setFont (juce::Font (typeface).withHeight (height * 0.6f));
    // An x of 7.25 starts this text at 7.62, off the pixel grid, so the placing of glyphs between
    // pixels is compared too. Should 880 be too narrow, the text ends in an ellipsis.
    g.drawText (sample, juce::Rectangle<float> (x + 0.37f, 60.0f, 880.0f, 18.0f), juce::Justification::centredLeft, true);
    return image;
}

/** How many pixels differ between two images of one size. */
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return count;
}

// Counts what differs from the black that drawn() starts from; a faint edge pixel counts as much
// as a full one.
int drawnPixels (const juce::Image& image)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y) != juce::Colours::black ? 1 : 0;

    return count;
}
}

//==============================================================================
TEST (EmbeddedTypeface, drawsEveryEmbeddedFaceAsTheFrameworksOwnTypeface)
{
    for (auto& font : embeddedFonts)
    {
        SCOPED_TRACE (font.name);
        auto ours = EmbeddedTypeface::create (font.data, (size_t) font.size);
        auto framework = juce::Typeface::createSystemTypefaceFor (font.data, (size_t) font.size);
        // Both pointers are used below, so a null one has to end the test here, which leaves the
        // remaining fonts unchecked.
        ASSERT_NE (ours, nullptr);
        ASSERT_NE (framework, nullptr);

        EXPECT_EQ (ours->getName(), framework->getName());
        EXPECT_EQ (ours->getStyle(), framework->getStyle());
        EXPECT_EQ (ours->getAscent(), framework->getAscent());
        EXPECT_EQ (ours->getStringWidth (sample), framework->getStringWidth (sample));

        // Glyph numbers and offsets are compared apart from the pixels, so a wrong glyph can be
        // told from a right one in the wrong place.
        juce::Array<int> ourGlyphs, frameworkGlyphs;
        juce::Array<float> ourOffsets, frameworkOffsets;
        ours->getGlyphPositions (sample, ourGlyphs, ourOffsets);
        framework->getGlyphPositions (sample, frameworkGlyphs, frameworkOffsets);
        EXPECT_EQ (ourGlyphs, frameworkGlyphs);
        EXPECT_EQ (ourOffsets, frameworkOffsets);

        // Pairs of height and x. Just the first names its type; the list takes its element type
        // from it and converts the other braces to pairs of floats.
        for (auto [height, x] : { std::pair { 13.0f, 4.0f }, { 16.5f, 7.25f }, { 34.0f, 2.6f } })
        {
            const auto image = drawn (ours, height, x);
            // Two empty images would differ in no pixel, so the next check proves something only
            // if enough was drawn.
            EXPECT_GT (drawnPixels (image), 500) << height;
            EXPECT_EQ (differingPixels (image, drawn (framework, height, x)), 0) << height;
        }
    }
}

TEST (EmbeddedTypeface, dataThatIsNoFontMakesNoTypeface)
{
    const std::vector<char> zeros (4096, 0);
    // Six bytes in all; the length passed with them is the one bound create has for its reading.
    const char truncated[] = { 0, 1, 0, 0, 0, 12 };
    int pngSize = 0;
    const auto* png = VeltBinaryData::getNamedResource ("VeltVoxMark_png", pngSize);

    EXPECT_EQ (EmbeddedTypeface::create (zeros.data(), zeros.size()), nullptr);
    EXPECT_EQ (EmbeddedTypeface::create (truncated, sizeof (truncated)), nullptr);
    EXPECT_EQ (EmbeddedTypeface::create (png, (size_t) pngSize), nullptr);
    // The same data makes a typeface in the test above when given in full, so here the beginning
    // is genuine and just the length is wrong.
    EXPECT_EQ (EmbeddedTypeface::create (VeltBinaryData::InterBold_otf, 100), nullptr) << "a font cut short";
}
