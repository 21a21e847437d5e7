#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velt::platform
{
/** Keeps a resizable window's size limits in its native size hints.

    On X11 the framework rewrites the window's size hints with the position and size alone
    whenever it sets the native bounds: after a move or resize, and each time it recreates
    the window's backing image (on the first paint after the window has been idle for three
    seconds). That drops the minimum and maximum sizes that window managers enforce. This
    object writes them back after each of those moments. Elsewhere the framework keeps the
    limits itself and this does nothing.
*/
class NativeWindowLimits final : private juce::ComponentListener, private juce::AsyncUpdater
{
public:
    explicit NativeWindowLimits (juce::ResizableWindow& window);
    ~NativeWindowLimits() override;

    /** Writes the window's current limits into its native size hints. */
    void apply();

    /** Call from the window's paintOverChildren: re-applies the limits when the paint may
        have followed a recreation of the backing image. */
    void windowPainted();

private:
    void handleAsyncUpdate() override;
    void componentMovedOrResized (juce::Component&, bool, bool) override;
    void componentVisibilityChanged (juce::Component&) override;

    juce::ResizableWindow& window;
    juce::uint32 lastPaintMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeWindowLimits)
};
}
