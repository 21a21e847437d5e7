/*
 * Checks the fonts and images built into the program from two sides. The FontSettings tests set
 * the process-wide text scale and lettering flag, ask Fonts for a font and read back its face,
 * style and height, or measure its real outlines; the fixture then puts the scale back to 1 and
 * the flag to off. The EmbeddedResources tests go to VeltBinaryData directly and look resources up
 * by name, walking two parallel tables whose order matters: five fonts first, then five images.
 */
#include "VeltBinaryData.h"
#include "look/Fonts.h"

#include <gtest/gtest.h>

#include <cstring>

using velt::Fonts;

namespace
{
/** Restores the process-wide font settings a test changes. */
struct FontSettings : ::testing::Test
{
    // Runs even when an ASSERT has ended the test early, so a test may leave either setting
    // changed.
    void TearDown() override
    {
        Fonts::setTextScale (1.0f);
        velt::luxeLettering.store (false);
    }
};

struct Face
{
    juce::String family, style;
};

// Reads the names from the typeface the font resolves to, not from the request. Without a typeface
// both strings stay empty, so a comparison fails with a readable message instead of a null access.
Face faceOf (const juce::Font& font)
{
    auto typeface = font.getTypefacePtr();
    return typeface == nullptr ? Face {} : Face { typeface->getName(), typeface->getStyle() };
}

// An index means the same resource here, in fileNames and in VeltBinaryData's own list. The image
// test starts at index 5 and the font test stops before it, so a font added in front of the images
// moves both bounds.
const char* const resourceNames[] = { "SpaceGroteskMedium_ttf", "SpaceGroteskBold_ttf", "InterMedium_otf",
                                      "InterBold_otf", "JetBrainsMonoMedium_ttf", "VeltMasterMark_png",
                                      "VeltVoxMark_png", "VeltRiserMark_png", "VeltBreedMark_png", "VeltBassMark_png" };

const char* const fileNames[] = { "SpaceGrotesk-Medium.ttf", "SpaceGrotesk-Bold.ttf", "Inter-Medium.otf",
                                  "Inter-Bold.otf", "JetBrainsMono-Medium.ttf", "VeltMasterMark.png",
                                  "VeltVoxMark.png", "VeltRiserMark.png", "VeltBreedMark.png", "VeltBassMark.png" };

// Unsigned because 0x89 doesn't fit a signed char in a braced list. There is no closing zero, so
// sizeof gives exactly the eight bytes to compare.
const unsigned char pngSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
}

//==============================================================================
TEST_F (FontSettings, textScaleIsKeptWithinLimits)
{
    struct Case
    {
        float asked, kept;
    };
    // 2.0 comes back as 1.4 and 0.5 as 0.85; the limits themselves are accepted, and a negative
    // scale ends at the lower limit like any other value that is too small.
    const Case cases[] = { { 2.0f, 1.4f }, { 0.5f, 0.85f }, { 1.1f, 1.1f }, { 0.85f, 0.85f }, { 1.4f, 1.4f }, { -3.0f, 0.85f } };

    for (auto c : cases)
    {
        Fonts::setTextScale (c.asked);
        EXPECT_EQ (Fonts::textScale(), c.kept) << "asked " << c.asked;
    }
}

TEST_F (FontSettings, uiFaceFollowsTheLetteringFlag)
{
    struct Case
    {
        bool luxe, bold;
        const char* family;
        const char* style;
    };
    const Case cases[] = { { false, false, "Space Grotesk", "Medium" }, { false, true, "Space Grotesk", "Bold" }, { true, false, "Inter", "Medium" }, { true, true, "Inter", "Bold" } };

    for (auto c : cases)
    {
        SCOPED_TRACE (juce::String ("luxe ") + (c.luxe ? "on" : "off") + (c.bold ? ", bold" : ", medium"));
        // Set before the font is asked for, since the request picks its face by the flag.
        velt::luxeLettering.store (c.luxe);

        auto font = Fonts::ui (14.0f, c.bold);
        auto face = faceOf (font);
        EXPECT_EQ (face.family, c.family);
        EXPECT_EQ (face.style, c.style);
        EXPECT_FLOAT_EQ (font.getHeight(), 14.0f);
    }
}

TEST_F (FontSettings, monoIsAlwaysJetBrainsMonoMedium)
{
    for (auto luxe : { false, true })
    {
        // The flag that swaps the ui face must leave this one alone, so both states expect the
        // same answer.
        velt::luxeLettering.store (luxe);
        auto face = faceOf (Fonts::mono (12.0f));
        EXPECT_EQ (face.family, "JetBrains Mono");
        EXPECT_EQ (face.style, "Medium");
    }
}

TEST_F (FontSettings, heightsFollowTheTextScale)
{
    // 16 x 1.25 = 20 and 12 x 1.25 = 15, so ui and mono must both apply the scale, and apply it
    // once.
    Fonts::setTextScale (1.25f);
    EXPECT_FLOAT_EQ (Fonts::ui (16.0f, false).getHeight(), 20.0f);
    EXPECT_FLOAT_EQ (Fonts::ui (16.0f, true).getHeight(), 20.0f);
    EXPECT_FLOAT_EQ (Fonts::mono (12.0f).getHeight(), 15.0f);

    // The scale changes the size only, never the face.
    EXPECT_EQ (faceOf (Fonts::ui (16.0f, true)).family, "Space Grotesk");
}

TEST_F (FontSettings, embeddedFacesDrawTextWithTheirOwnShapes)
{
    // Loading a face from memory that the platform silently replaced would still answer a
    // name, so compare real glyph outlines: each face shapes the same word differently.
    auto outlineWidth = [] (const juce::Font& font)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, "Hamburgefonstiv", 0.0f, 0.0f);
        juce::Path path;
        glyphs.createPath (path);
        // A non-fatal check, because the ASSERT macros return without a value and can't be used in
        // a lambda that answers a width.
        EXPECT_FALSE (path.isEmpty());
        return path.getBounds().getWidth();
    };

    // Both Space Grotesk widths are taken before the flag changes; after that the same ui call
    // answers Inter.
    velt::luxeLettering.store (false);
    auto grotesk = outlineWidth (Fonts::ui (40.0f, false));
    auto groteskBold = outlineWidth (Fonts::ui (40.0f, true));
    velt::luxeLettering.store (true);
    auto inter = outlineWidth (Fonts::ui (40.0f, false));
    auto mono = outlineWidth (Fonts::mono (40.0f));

    EXPECT_GT (groteskBold, grotesk);
    EXPECT_NE (inter, grotesk);

    // Fifteen characters of a monospaced face are exactly fifteen advances wide, give or
    // take the side bearings of the first and last letters.
    auto advance = Fonts::mono (40.0f).getStringWidthFloat ("H");
    EXPECT_NEAR (mono, 15.0f * advance, advance);
}

//==============================================================================
TEST (EmbeddedResources, listNamesEveryResourceInOrder)
{
    // Fatal, because with a longer list the loop would read past the ten entries of the tables
    // above.
    ASSERT_EQ (VeltBinaryData::namedResourceListSize, 10);

    for (int i = 0; i < VeltBinaryData::namedResourceListSize; ++i)
    {
        EXPECT_STREQ (VeltBinaryData::namedResourceList[i], resourceNames[i]);
        EXPECT_STREQ (VeltBinaryData::originalFilenames[i], fileNames[i]);
        EXPECT_STREQ (VeltBinaryData::getNamedResourceOriginalFilename (resourceNames[i]), fileNames[i]);

        int size = 0;
        EXPECT_NE (VeltBinaryData::getNamedResource (resourceNames[i], size), nullptr) << resourceNames[i];
        EXPECT_GT (size, 0);
    }
}

TEST (EmbeddedResources, lookUpByNameAnswersBytesOrNothing)
{
    // Not a possible size, so the value checked below must have been written by the lookup.
    int size = -1;
    auto* vox = VeltBinaryData::getNamedResource ("VeltVoxMark_png", size);
    ASSERT_NE (vox, nullptr);
    // The same address: the lookup hands out the embedded bytes themselves, not a copy.
    EXPECT_EQ (vox, VeltBinaryData::VeltVoxMark_png);
    EXPECT_EQ (size, VeltBinaryData::VeltVoxMark_pngSize);
    // Fatal, so that memcmp can't read past the end of a resource that is too short.
    ASSERT_GT (size, static_cast<int> (sizeof (pngSignature)));
    EXPECT_EQ (std::memcmp (vox, pngSignature, sizeof (pngSignature)), 0);

    // In turn: no name, the file name in place of the resource name, the right name in the wrong
    // case, and a name that isn't there.
    for (auto unknown : { "", "VeltVoxMark.png", "veltvoxmark_png", "NoSuchResource" })
    {
        // Set again on each pass, so the zero below proves that the failed lookup cleared it.
        size = 123;
        EXPECT_EQ (VeltBinaryData::getNamedResource (unknown, size), nullptr) << "'" << unknown << "'";
        EXPECT_EQ (size, 0);
        EXPECT_EQ (VeltBinaryData::getNamedResourceOriginalFilename (unknown), nullptr);
    }
}

TEST (EmbeddedResources, marksAreSquareTransparentImages)
{
    for (int i = 5; i < VeltBinaryData::namedResourceListSize; ++i)
    {
        SCOPED_TRACE (resourceNames[i]);
        int size = 0;
        auto* data = VeltBinaryData::getNamedResource (resourceNames[i], size);
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (std::memcmp (data, pngSignature, sizeof (pngSignature)), 0);

        auto image = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), 384);
        EXPECT_EQ (image.getHeight(), 384);
        EXPECT_TRUE (image.hasAlphaChannel());

        // Corners clear, middle drawn.
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (383, 383).getAlpha(), 0);
        EXPECT_GT (image.getPixelAt (192, 192).getAlpha(), 0);
    }
}

TEST (EmbeddedResources, fontDataLoadsAsFaces)
{
    for (int i = 0; i < 5; ++i)
    {
        int size = 0;
        auto* data = VeltBinaryData::getNamedResource (resourceNames[i], size);
        ASSERT_NE (data, nullptr);
        // Loads the raw bytes without going through Fonts, so damaged data shows here and a wrong
        // mapping of the faces shows in the loop below.
        EXPECT_NE (juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size)), nullptr) << resourceNames[i];
    }

    for (auto face : { Fonts::Face::spaceGroteskMedium, Fonts::Face::spaceGroteskBold, Fonts::Face::jetBrainsMonoMedium,
                       Fonts::Face::interMedium, Fonts::Face::interBold })
        EXPECT_NE (Fonts::typeface (face), nullptr);
}
