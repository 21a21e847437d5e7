/*
 * Wraps a mark's constant pixel array in a framework image whose pixels are copied only on demand.
 * toImage hands the array to a ProgramPixels, whose reads go through current(): that is the array
 * until own is allocated, and own from then on. Write access and drawing contexts call makeOwnCopy
 * first, so the array itself is not written. The array is borrowed, not owned, and must outlive
 * the image.
 */
#include "hub/MarkPixels.h"

#include <cstring>

namespace velt::hub::markPixels
{
namespace
{
    static_assert (juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexA == 3,
                   "the marks' pixels are laid out as blue, green, red, alpha");

    /** An ARGB image's pixels that live in the program's read-only data: reading them reads
        that data; the first write, or drawing into the image, moves them into memory of the
        image's own. */
    class ProgramPixels final : public juce::ImagePixelData
    {
    public:
        // Any thread, as every member.
        ProgramPixels (const unsigned char* pixelsToRead, int w, int h)
            : juce::ImagePixelData (juce::Image::ARGB, w, h)
            , readable (pixelsToRead)
        {
        }

        std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
        {
            makeOwnCopy();
            sendDataChangeMessage();
            return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
        }

        void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
        {
            // The copy has to come before current() is asked below, or the caller would get a
            // writable pointer into the program's read-only data.
            if (mode != juce::Image::BitmapData::readOnly)
                makeOwnCopy();

            const auto offset = (size_t) x * pixelStride + (size_t) y * lineStride();
            // The framework's bitmap data has no const pointer; a read-only one is only read.
            bitmap.data = const_cast<juce::uint8*> (current()) + offset;
            // The bytes from the first requested pixel to the end of the image: at x 2, y 3 of a
            // 10 by 10 image the offset is 128, so 272 of the 400 bytes remain.
            bitmap.size = (size_t) height * lineStride() - offset;
            bitmap.pixelFormat = pixelFormat;
            bitmap.lineStride = (int) lineStride();
            bitmap.pixelStride = (int) pixelStride;

            if (mode != juce::Image::BitmapData::readOnly)
                sendDataChangeMessage();
        }

        juce::ImagePixelData::Ptr clone() override
        {
            // Created uncleared, since the loop below overwrites each row; it goes row by row
            // because the new image has a line stride of its own.
            auto copy = juce::SoftwareImageType().create (pixelFormat, width, height, false);
            juce::Image image (copy);
            const juce::Image::BitmapData to (image, juce::Image::BitmapData::writeOnly);

            for (int row = 0; row < height; ++row)
                std::memcpy (to.getLinePointer (row), current() + (size_t) row * lineStride(), lineStride());

            return copy;
        }

        std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

    private:
        static constexpr size_t pixelStride = 4;

        size_t lineStride() const noexcept { return pixelStride * (size_t) width; }
        const juce::uint8* current() const noexcept { return own != nullptr ? own.get() : readable; }

        void makeOwnCopy()
        {
            // Copying again would overwrite what has been drawn since the first copy.
            if (own != nullptr)
                return;

            own.malloc (lineStride() * (size_t) height);
            std::memcpy (own.get(), readable, lineStride() * (size_t) height);
        }

        const unsigned char* readable;
        juce::HeapBlock<juce::uint8> own;
    };
}

juce::Image toImage (const MarkPixels& mark)
{
    juce::Image image (new ProgramPixels (mark.pixels, mark.width, mark.height));
    image.getProperties()->set ("originalImageHadAlpha", true);
    return image;
}
}
