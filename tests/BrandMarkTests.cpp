#include "Images.h"
#include "VeltBinaryData.h"
#include "hub/BrandMark.h"
#include "look/Fonts.h"
#include "look/ThemeLibrary.h"

#include <gtest/gtest.h>

namespace brandmark = velt::brandmark;
using velt::test::samePixels;

namespace
{
const juce::Colour opaqueBase (0xffffac3a), opaqueLight (0xffffd8a0);

/** The mark drawn on a clear square image, centred, through a context scaled by
        `zoom` so that sub-pixel widths of small marks can be measured. */
struct Rendered
{
    Rendered (float markSize, float glow, int side, float zoom = 1.0f)
        : size (markSize)
        , scale (zoom)
        , image (juce::Image::ARGB, side, side, true, juce::SoftwareImageType())
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (zoom));
        brandmark::draw (g, centre(), size, opaqueBase, opaqueLight, glow);
    }

    juce::Point<float> centre() const { return { image.getWidth() / (2.0f * scale), image.getHeight() / (2.0f * scale) }; }

    /** The image position of a point given in the mark's design units. */
    juce::Point<float> toImage (float x, float y) const
    {
        auto s = size / 568.0f;
        return (centre() + juce::Point<float> (x - 512.0f, y - 512.0f) * s) * scale;
    }

    int alphaAt (int x, int y) const { return image.getPixelAt (x, y).getAlpha(); }

    /** How many pixels of a column, from row y0 towards y1, are mostly covered. */
    int coveredRun (int x, int y0, int y1) const
    {
        int count = 0;
        for (int y = y0; y != y1; y += (y1 > y0 ? 1 : -1))
            count += alphaAt (x, y) > 128 ? 1 : 0;
        return count;
    }

    juce::Rectangle<int> drawnArea() const
    {
        juce::Rectangle<int> area;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (alphaAt (x, y) > 0)
                    area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : area.getUnion ({ x, y, 1, 1 });
        return area;
    }

    float size, scale;
    juce::Image image;
};

}

//==============================================================================
TEST (BrandMark, boltIsTheClosedSevenPointOutline)
{
    const juce::Point<float> expected[] = { { 588, 228 }, { 408, 566 }, { 502, 566 }, { 446, 796 }, { 636, 446 }, { 538, 446 }, { 606, 228 } };
    std::vector<juce::Point<float>> points;
    bool closed = false;

    const auto bolt = brandmark::bolt();

    for (juce::Path::Iterator it (bolt); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            points.emplace_back (it.x1, it.y1);
        else if (it.elementType == juce::Path::Iterator::closePath)
            closed = true;
        else
            FAIL() << "the bolt has straight edges only";
    }

    ASSERT_EQ (points.size(), std::size (expected));
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ (points[i], expected[i]) << "vertex " << i;
    EXPECT_TRUE (closed);
}

TEST (BrandMark, glowAddsAHaloOnlyWhenPositive)
{
    Rendered plain (200.0f, 0.0f, 400), negative (200.0f, -0.5f, 400), glowing (200.0f, 1.0f, 400);

    EXPECT_TRUE (samePixels (plain.image, negative.image));

    // Just above the middle of the right wave's trough there is nothing without a glow,
    // but the halo reaches there with one.
    auto beside = plain.toImage (728.0f, 440.0f).roundToInt();
    EXPECT_EQ (plain.alphaAt (beside.x, beside.y), 0);
    EXPECT_GT (glowing.alphaAt (beside.x, beside.y), 0);

    // The halo stays within half its widest pass of the shapes.
    auto grown = glowing.drawnArea(), drawn = plain.drawnArea();
    EXPECT_TRUE (grown.contains (drawn));
    EXPECT_LE (grown.getWidth() - drawn.getWidth(), static_cast<int> (0.15f * 200.0f) + 2);
}

TEST (BrandMark, sizeScalesEveryDistanceFromTheCentre)
{
    // Waves span 196..828 design units plus half their 34-unit stroke either side.
    for (auto size : { 142.0f, 284.0f, 568.0f })
    {
        SCOPED_TRACE (size);
        Rendered mark (size, 0.0f, 800);
        auto area = mark.drawnArea();
        auto s = size / 568.0f;

        EXPECT_NEAR (area.getWidth(), (632.0f + 34.0f) * s, 2.0f);
        EXPECT_NEAR (area.getCentreX(), 400, 1);
        // The bolt is 568 units tall: exactly `size`, plus its thin mitred edge.
        EXPECT_GE (area.getHeight(), size);
        EXPECT_LE (area.getHeight(), size + 20.0f * s + 3.0f);
    }
}

TEST (BrandMark, strokesKeepTheirMinimumWidthsWhenTiny)
{
    struct Case
    {
        float size, zoom;
        float waveWidth, edgeWidth; // in pixels of the image
    };

    // 568 px: 34 and 4 px, as designed. 10 px (seen 32 times larger): the waves would be
    // 0.6 px and the edge 0.07 px; they stay at 1.1 and 0.6 px.
    const Case cases[] = { { 568.0f, 1.0f, 34.0f, 4.0f }, { 10.0f, 32.0f, 1.1f * 32.0f, 0.6f * 32.0f } };

    for (auto c : cases)
    {
        SCOPED_TRACE (c.size);
        Rendered mark (c.size, 0.0f, 800, c.zoom);

        // The left wave's crest is level at (246, 475): its thickness there is the stroke.
        auto crest = mark.toImage (246.0f, 475.0f).roundToInt();
        auto above = mark.coveredRun (crest.x, crest.y, crest.y - 60);
        auto below = mark.coveredRun (crest.x, crest.y, crest.y + 60);
        EXPECT_NEAR (above + below, c.waveWidth, 1.5f);

        // Under the bolt's level edge at y = 566 (x = 440) only half the edge stroke shows.
        auto edge = mark.toImage (440.0f, 566.0f).roundToInt();
        EXPECT_NEAR (mark.coveredRun (edge.x, edge.y, edge.y + 40), c.edgeWidth / 2.0f, 1.5f);
    }
}

//==============================================================================
namespace
{
constexpr int sheetWidth = 1200, sheetHeight = 1070;

juce::Image decodeMark (const char* name)
{
    int size = 0;
    auto* data = VeltBinaryData::getNamedResource (name, size);
    return data == nullptr ? juce::Image() : juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
}

void caption (juce::Graphics& g, const velt::Theme& theme, const juce::String& text, juce::Rectangle<int> area)
{
    g.setColour (theme.textDim);
    g.setFont (velt::Fonts::mono (14.0f));
    g.drawText (text, area, juce::Justification::centred, false);
}

/** The hub's mark at the page's two sizes with and without glow, the five product
        marks on cards, and the mark in every built-in theme. */
juce::Image renderSheet()
{
    const auto& theme = velt::ThemeLibrary::getDefault();
    const auto light = theme.accent.interpolatedWith (juce::Colours::white, 0.35f);

    juce::Image sheet (juce::Image::ARGB, sheetWidth, sheetHeight, true, juce::SoftwareImageType());
    juce::Graphics g (sheet);
    g.fillAll (theme.background);

    // Small marks, as in the header.
    const std::pair<float, const char*> small[] = { { 0.0f, "34 px" }, { 0.8f, "34 px, glow 0.8" } };
    for (int i = 0; i < 2; ++i)
    {
        juce::Rectangle<int> panel (40, 40 + i * 220, 200, 200);
        g.setColour (theme.surface);
        g.fillRoundedRectangle (panel.toFloat(), 14.0f);
        brandmark::draw (g, panel.toFloat().getCentre().translated (0.0f, -14.0f), 34.0f, theme.accent, light, small[i].first);
        caption (g, theme, small[i].second, panel.removeFromBottom (36));
    }

    // Large marks, as in the hero panel.
    const std::pair<float, const char*> large[] = { { 0.0f, "300 px" }, { 1.0f, "300 px, glow 1.0" } };
    for (int i = 0; i < 2; ++i)
    {
        juce::Rectangle<int> panel (260 + i * 460, 40, 440, 420);
        g.setColour (theme.surface);
        g.fillRoundedRectangle (panel.toFloat(), 18.0f);
        brandmark::draw (g, panel.toFloat().getCentre().translated (0.0f, -14.0f), 300.0f, theme.accent, light, large[i].first);
        caption (g, theme, large[i].second, panel.removeFromBottom (36));
    }

    // The five product marks on cards.
    const char* const marks[] = { "VeltMasterMark_png", "VeltVoxMark_png", "VeltRiserMark_png", "VeltBreedMark_png", "VeltBassMark_png" };
    const char* const names[] = { "VELT MASTER", "VELT VOX", "VELT RISER", "VELT BREED", "VELT BASS" };
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    for (int i = 0; i < 5; ++i)
    {
        juce::Rectangle<int> card (40 + i * 228, 490, 208, 260);
        g.setColour (theme.raised);
        g.fillRoundedRectangle (card.toFloat(), 16.0f);
        g.setColour (theme.outline);
        g.drawRoundedRectangle (card.toFloat().reduced (0.5f), 16.0f, 1.0f);

        g.drawImage (decodeMark (marks[i]), card.withTrimmedTop (16).withHeight (176).withSizeKeepingCentre (176, 176).toFloat());
        g.setColour (theme.text);
        g.setFont (velt::Fonts::ui (17.0f, true));
        g.drawText (names[i], card.removeFromBottom (56), juce::Justification::centred, false);
    }

    // The mark in every built-in theme's accent, on that theme's background.
    const auto& themes = velt::ThemeLibrary::getBuiltIn();
    for (size_t i = 0; i < themes.size(); ++i)
    {
        const auto& t = themes[i];
        auto col = static_cast<int> (i % 5), row = static_cast<int> (i / 5);
        juce::Rectangle<int> tile (40 + col * 228, 780 + row * 90, 208, 76);
        g.setColour (t.background);
        g.fillRoundedRectangle (tile.toFloat(), 10.0f);
        g.setColour (t.outline);
        g.drawRoundedRectangle (tile.toFloat().reduced (0.5f), 10.0f, 1.0f);
        brandmark::draw (g, { tile.getX() + 38.0f, tile.getCentreY() + 0.0f }, 34.0f, t.accent,
                         t.accent.interpolatedWith (juce::Colours::white, 0.35f), 0.8f);
        g.setColour (t.text);
        g.setFont (velt::Fonts::ui (14.0f, false));
        g.drawText (t.name, tile.withTrimmedLeft (76), juce::Justification::centredLeft, true);
    }

    return sheet;
}

struct Difference
{
    int differing = 0; // pixels with a channel off by more than the tolerance
    int largest = 0;
};

Difference compare (const juce::Image& a, const juce::Image& b, int tolerance)
{
    Difference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            auto off = juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                   std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()));
            d.largest = juce::jmax (d.largest, off);
            d.differing += off > tolerance ? 1 : 0;
        }
    return d;
}

void save (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
}

TEST (BrandMark, sheetMatchesTheReference)
{
    // The hub sets its text in Inter, as every built-in theme asks.
    velt::luxeLettering.store (true);
    const auto sheet = renderSheet();
    velt::luxeLettering.store (false);

    // Written on every run so it can be looked at; after a deliberate change of the
    // drawing, look at it and copy it over the reference.
    const auto written = juce::File (VELT_BUILD_FOLDER).getChildFile ("brand-sheet.png");
    save (sheet, written);

    const auto referenceFile = juce::File (VELT_TEST_FIXTURES).getChildFile ("brand-sheet.png");
    const auto reference = juce::ImageFileFormat::loadFrom (referenceFile);
    ASSERT_TRUE (reference.isValid()) << "missing reference " << referenceFile.getFullPathName();
    ASSERT_EQ (reference.getWidth(), sheetWidth);
    ASSERT_EQ (reference.getHeight(), sheetHeight);

    // Allow for rounding in anti-aliased edges, not for anything a person would see.
    const auto difference = compare (sheet, reference.convertedToFormat (juce::Image::ARGB), 24);
    EXPECT_LE (difference.differing, sheetWidth * sheetHeight / 2000)
        << difference.differing << " pixels differ (largest step " << difference.largest << "); see "
        << written.getFullPathName();
}
