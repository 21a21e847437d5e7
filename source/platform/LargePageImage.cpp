#include "platform/LargePageImage.h"

#include <cstdint>
#include <cstring>

#if JUCE_LINUX
#include <sys/mman.h>
#endif

namespace velt::platform
{
namespace
{
    constexpr size_t largePage = 2 * 1024 * 1024;

    /** A block of memory on large-page boundaries, advised to be backed by large pages (fresh
        mappings read as zeros); empty when none can be had. */
    class LargePageBlock final
    {
    public:
        // Any thread, as every member.
        explicit LargePageBlock (size_t size)
        {
#if JUCE_LINUX && defined(MADV_HUGEPAGE)
            const auto rounded = (size + largePage - 1) / largePage * largePage;
            const auto mappedSize = rounded + largePage;
            auto* mapped = static_cast<char*> (::mmap (nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));

            if (mapped == MAP_FAILED)
                return;

            // Only the aligned stretch is kept; the ends around it go back at once.
            const auto skip = (largePage - (reinterpret_cast<std::uintptr_t> (mapped) % largePage)) % largePage;
            auto* aligned = mapped + skip;

            if (skip > 0)
                ::munmap (mapped, skip);

            if (mappedSize - skip > rounded)
                ::munmap (aligned + rounded, mappedSize - skip - rounded);

            ::madvise (aligned, rounded, MADV_HUGEPAGE);
            start = aligned;
            length = rounded;
#else
            juce::ignoreUnused (size);
#endif
        }

        ~LargePageBlock()
        {
#if JUCE_LINUX
            if (start != nullptr)
                ::munmap (start, length);
#endif
        }

        juce::uint8* data() const noexcept { return reinterpret_cast<juce::uint8*> (start); }

    private:
        char* start = nullptr;
        size_t length = 0;

        JUCE_DECLARE_NON_COPYABLE (LargePageBlock)
    };

    /** Pixels laid out as the framework's software images lay them out, in a large-page
        block or else on the heap. */
    class LargePagePixels final : public juce::ImagePixelData
    {
    public:
        // Any thread, as every member.
        LargePagePixels (juce::Image::PixelFormat format, int w, int h, bool shouldClear)
            : juce::ImagePixelData (format, w, h)
            , pixelStride (format == juce::Image::RGB ? 3 : (format == juce::Image::ARGB ? 4 : 1))
            , lineStride ((pixelStride * juce::jmax (1, w) + 3) & ~3)
            , block ((size_t) lineStride * (size_t) juce::jmax (1, h))
        {
            // A fresh mapping is zeros already; heap memory is cleared when asked.
            if (block.data() == nullptr)
                heap.allocate ((size_t) lineStride * (size_t) juce::jmax (1, h), shouldClear);
        }

        std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
        {
            sendDataChangeMessage();
            return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
        }

        void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
        {
            const auto offset = (size_t) x * (size_t) pixelStride + (size_t) y * (size_t) lineStride;
            bitmap.data = pixels() + offset;
            bitmap.size = (size_t) (height * lineStride) - offset;
            bitmap.pixelFormat = pixelFormat;
            bitmap.lineStride = lineStride;
            bitmap.pixelStride = pixelStride;

            if (mode != juce::Image::BitmapData::readOnly)
                sendDataChangeMessage();
        }

        juce::ImagePixelData::Ptr clone() override
        {
            auto* copy = new LargePagePixels (pixelFormat, width, height, false);
            std::memcpy (copy->pixels(), pixels(), (size_t) lineStride * (size_t) height);
            return *copy;
        }

        std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<LargePageImageType>(); }

    private:
        juce::uint8* pixels() const noexcept { return block.data() != nullptr ? block.data() : heap.get(); }

        const int pixelStride, lineStride;
        LargePageBlock block;
        juce::HeapBlock<juce::uint8> heap;
    };
}

juce::ImagePixelData::Ptr LargePageImageType::create (juce::Image::PixelFormat format, int width, int height, bool shouldClear) const
{
    return *new LargePagePixels (format, width, height, shouldClear);
}

int LargePageImageType::getTypeID() const
{
    // The framework's own types use 1 (native) and 2 (software).
    return 0x4c50;
}
}
