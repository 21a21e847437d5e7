#include "platform/LargePageImage.h"

#include <gtest/gtest.h>

namespace
{
/** Draws the same scene of gradients, a translucent ellipse, text and a transformed image
    into an image of the given type. */
juce::Image drawScene (juce::Image::PixelFormat format, const juce::ImageType& type)
{
    juce::Image sprite (juce::Image::ARGB, 37, 29, true);

    {
        juce::Graphics g (sprite);
        g.setColour (juce::Colour (0x80ff4020));
        g.fillEllipse (2.0f, 3.0f, 31.0f, 22.0f);
    }

    // Odd sizes, so that the rows of an RGB image have padding at their ends.
    juce::Image image (format, 301, 203, true, type);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff102030), 0.0f, 0.0f, juce::Colour (0xfff0c060), 301.0f, 203.0f, false));
    g.fillRect (10, 10, 250, 150);
    g.setColour (juce::Colour (0x9040a0ff));
    g.fillEllipse (40.5f, 30.25f, 180.0f, 120.0f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (17.0f));
    g.drawText ("TORVALE", 20, 170, 200, 24, juce::Justification::centredLeft);
    g.drawImageTransformed (sprite, juce::AffineTransform::rotation (0.3f).scaled (2.5f).translated (150.0f, 20.0f), false);
    return image;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getFormat() != b.getFormat() || a.getBounds() != b.getBounds())
        return false;

    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (pa.getLinePointer (y), pb.getLinePointer (y), (size_t) (a.getWidth() * pa.pixelStride)) != 0)
            return false;

    return true;
}
}

TEST (LargePageImage, drawsEveryFormatExactlyAsTheFrameworksSoftwareImages)
{
    for (const auto format : { juce::Image::RGB, juce::Image::ARGB, juce::Image::SingleChannel })
    {
        SCOPED_TRACE ((int) format);
        const auto expected = drawScene (format, juce::SoftwareImageType());
        auto image = drawScene (format, velt::platform::LargePageImageType());

        EXPECT_TRUE (samePixels (image, expected));

        // A copy holds the same pixels and is an image of its own.
        auto copy = image.createCopy();
        EXPECT_TRUE (samePixels (copy, expected));
        copy.setPixelAt (0, 0, juce::Colours::red);
        EXPECT_TRUE (samePixels (image, expected));
    }
}

TEST (LargePageImage, startsClearedWhateverItsSize)
{
    // Below one large page, exactly one, and across several.
    for (const auto& [width, height] : { std::pair { 3, 1 }, std::pair { 512, 1024 }, std::pair { 1181, 1601 } })
    {
        const juce::Image image (juce::Image::ARGB, width, height, true, velt::platform::LargePageImageType());
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        bool clear = true;

        for (int y = 0; y < height && clear; ++y)
            for (int x = 0; x < width * 4 && clear; ++x)
                clear = pixels.getLinePointer (y)[x] == 0;

        EXPECT_TRUE (clear) << width << " x " << height;
    }
}
