#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace velt::bench
{
/** One area of the screen, as 0xRRGGBB row by row. */
struct Frame
{
    juce::Rectangle<int> area;
    std::vector<juce::uint32> pixels;
};

/** One connection to an X server that copies areas of its screen, through shared memory
    when the server offers it: a copy then costs the server one memcpy instead of a trip of
    the whole area through the socket, so watching a window takes less from the program
    that draws it. Xlib is not thread-safe: an object is used on the thread that made it. */
class ScreenReader final
{
public:
    /** Connects to the display. Runs on the caller's thread, which then owns the object. */
    explicit ScreenReader (const juce::String& displayName);

    /** Runs on the owning thread. */
    ~ScreenReader();

    bool isOpen() const noexcept;
    bool usesSharedMemory() const noexcept;

    /** Moves the pointer into the screen's corner, off every window, so that no control of
        a new window is drawn hovered. Runs on the owning thread. */
    void parkPointer() const;

    /** Copies an area of the screen; false when the server refused (an area off the
        screen). Runs on the owning thread. */
    bool read (juce::Rectangle<int> area, Frame& frame);

private:
    struct Connection;
    std::unique_ptr<Connection> connection;

    JUCE_DECLARE_NON_COPYABLE (ScreenReader)
};
}
