#include "hub/MarkPixels.h"

#include "platform/Heap.h"

namespace velt::hub::markPixels
{
juce::Image toImage (const MarkPixels& mark)
{
    juce::Image image (juce::Image::ARGB, mark.width, mark.height, false, juce::SoftwareImageType());
    image.getProperties()->set ("originalImageHadAlpha", true);

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const auto* source = mark.rgba;

    for (int y = 0; y < mark.height; ++y)
    {
        auto* line = pixels.getLinePointer (y);

        for (int x = 0; x < mark.width; ++x, source += 4)
            reinterpret_cast<juce::PixelARGB*> (line + x * pixels.pixelStride)->setARGB (source[3], source[0], source[1], source[2]);
    }

    // The image is what the hub keeps; the pixels it was copied from need not stay resident.
    platform::returnReadOnlyPages (mark.rgba, (size_t) mark.width * (size_t) mark.height * 4);
    return image;
}
}
