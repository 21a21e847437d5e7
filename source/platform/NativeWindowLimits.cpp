// The framework's X11 declarations give us its own display connection, so our size hints
// are queued behind its own writes instead of racing them on a second connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/NativeWindowLimits.h"

namespace velt::platform
{
NativeWindowLimits::NativeWindowLimits (juce::ResizableWindow& w)
    : window (w)
{
    window.addComponentListener (this);
}

NativeWindowLimits::~NativeWindowLimits()
{
    window.removeComponentListener (this);
}

void NativeWindowLimits::apply()
{
#if JUCE_LINUX
    auto* peer = window.getPeer();
    auto* constrainer = window.getConstrainer();

    if (peer == nullptr || constrainer == nullptr || ! window.isResizable())
        return;

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return;

    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto bounds = peer->getBounds();
    const auto scale = peer->getPlatformScaleFactor();

    XSizeHints hints {};
    hints.flags = PMinSize | PMaxSize | USSize | USPosition;
    hints.x = bounds.getX();
    hints.y = bounds.getY();
    hints.width = bounds.getWidth();
    hints.height = bounds.getHeight();
    hints.min_width = juce::jmax (1, juce::roundToInt (scale * constrainer->getMinimumWidth()));
    hints.min_height = juce::jmax (1, juce::roundToInt (scale * constrainer->getMinimumHeight()));
    hints.max_width = juce::jmax (1, juce::roundToInt (scale * constrainer->getMaximumWidth()));
    hints.max_height = juce::jmax (1, juce::roundToInt (scale * constrainer->getMaximumHeight()));

    juce::XWindowSystemUtilities::ScopedXLock lock;
    XSetWMNormalHints (display, handle, &hints);
    XFlush (display);
#endif
}

void NativeWindowLimits::windowPainted()
{
#if JUCE_LINUX
    // The framework frees the backing image after 3 s without paints and recreates it,
    // rewriting the hints, on the next one; a shorter gap than that needs nothing.
    const auto now = juce::Time::getMillisecondCounter();

    if (lastPaintMs == 0 || now - lastPaintMs > 2500)
        triggerAsyncUpdate();

    lastPaintMs = now;
#endif
}

void NativeWindowLimits::handleAsyncUpdate() { apply(); }

void NativeWindowLimits::componentMovedOrResized (juce::Component&, bool, bool) { apply(); }
void NativeWindowLimits::componentVisibilityChanged (juce::Component&) { apply(); }
}
