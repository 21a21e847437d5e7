#include "VeltBinaryData.h"
#include "hub/MarkPixels.h"
#include "hub/PagePainting.h"

#include <gtest/gtest.h>

namespace markPixels = velt::hub::markPixels;

namespace
{
/** How many pixels differ between two images, or -1 when their formats or sizes differ. */
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getFormat() != b.getFormat() || a.getBounds() != b.getBounds())
        return -1;

    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (std::memcmp (pa.getPixelPointer (x, y), pb.getPixelPointer (x, y), (size_t) pa.pixelStride) != 0)
                ++count;

    return count;
}
}

TEST (MarkPixels, areTheBytesThePngDecoderGivesForEveryShownMark)
{
    // The pixels are made at build time by a decoder of their own; any step it does
    // differently (a row filter, the premultiplying's rounding, the channel order) shows
    // here as pixels that differ from the framework's decoding of the same file.
    const struct
    {
        const markPixels::MarkPixels& pixels;
        const char* png;
        int pngSize;
    } marks[] = {
        { markPixels::veltMasterMark, VeltBinaryData::VeltMasterMark_png, VeltBinaryData::VeltMasterMark_pngSize },
        { markPixels::veltVoxMark, VeltBinaryData::VeltVoxMark_png, VeltBinaryData::VeltVoxMark_pngSize },
        { markPixels::veltRiserMark, VeltBinaryData::VeltRiserMark_png, VeltBinaryData::VeltRiserMark_pngSize },
        { markPixels::veltBreedMark, VeltBinaryData::VeltBreedMark_png, VeltBinaryData::VeltBreedMark_pngSize },
    };

    for (const auto& mark : marks)
    {
        const auto decoded = juce::ImageFileFormat::loadFrom (mark.png, (size_t) mark.pngSize);
        ASSERT_TRUE (decoded.isValid());
        SCOPED_TRACE (juce::String (decoded.getWidth()) + " x " + juce::String (decoded.getHeight()));

        EXPECT_EQ (differingPixels (markPixels::toImage (mark.pixels), decoded), 0);

        // The marks have soft edges: the premultiplying's rounding was tried.
        const juce::Image::BitmapData pixels (decoded, juce::Image::BitmapData::readOnly);
        int translucent = 0;

        for (int y = 0; y < decoded.getHeight(); ++y)
            for (int x = 0; x < decoded.getWidth(); ++x)
                if (const auto alpha = pixels.getPixelColour (x, y).getAlpha(); alpha > 0 && alpha < 255)
                    ++translucent;

        EXPECT_GT (translucent, 1000);
    }
}

TEST (MarkPixels, theSuitesCarryThemInTheirOrder)
{
    const auto suites = velt::hub::veltSuites();
    const markPixels::MarkPixels* expected[] = { &markPixels::veltMasterMark, &markPixels::veltVoxMark, &markPixels::veltRiserMark, &markPixels::veltBreedMark };
    ASSERT_EQ (suites.size(), std::size (expected));

    for (size_t i = 0; i < suites.size(); ++i)
        EXPECT_EQ (differingPixels (suites[i].mark, markPixels::toImage (*expected[i])), 0) << suites[i].name;
}

TEST (MarkPixels, drawingIntoAMarkChangesThatImageOnly)
{
    // The images read the program's own copy of the pixels: what is drawn into one goes into
    // pixels of its own, and neither the program's copy nor another image of the mark sees it.
    auto drawnOn = markPixels::toImage (markPixels::veltVoxMark);
    const auto untouched = markPixels::toImage (markPixels::veltVoxMark);
    const auto before = drawnOn.createCopy();

    {
        juce::Graphics g (drawnOn);
        g.setColour (juce::Colours::red);
        g.fillRect (0, 0, 10, 10);
    }

    {
        const juce::Image::BitmapData pixels (drawnOn, juce::Image::BitmapData::readWrite);
        pixels.setPixelColour (383, 383, juce::Colours::blue);
    }

    EXPECT_EQ (drawnOn.getPixelAt (5, 5), juce::Colours::red);
    EXPECT_EQ (drawnOn.getPixelAt (383, 383), juce::Colours::blue);
    EXPECT_EQ (differingPixels (drawnOn, before), 101);
    EXPECT_EQ (differingPixels (untouched, before), 0);
    EXPECT_EQ (differingPixels (markPixels::toImage (markPixels::veltVoxMark), before), 0);
}
