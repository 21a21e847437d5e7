#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velt::platform
{
/** Images whose pixels lie in memory the system may back with large pages: for a large
    image that is drawn through once as soon as it is made (the page's first frame), the
    first writes then fault in a few large pages instead of one small page per 4 KiB (each
    such fault costs about 10 microseconds on a virtual machine, and a window-sized image
    has several hundred). The pixels are laid out as the framework's software images lay
    them out, and drawn by the same renderer, so the images draw and read exactly as those
    do. Where the system offers no such memory, or a block cannot be had, the pixels come
    from the heap. */
class LargePageImageType final : public juce::ImageType
{
public:
    // Any thread, as every member.
    juce::ImagePixelData::Ptr create (juce::Image::PixelFormat format, int width, int height, bool shouldClear) const override;
    int getTypeID() const override;
};
}
