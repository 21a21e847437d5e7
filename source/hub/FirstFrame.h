#pragma once

#include "hub/PagePainting.h"

#include <future>
#include <vector>

namespace velt::hub
{
/** The page's first frame, drawn by a background job while the window goes onto the screen,
    so that the first paint only copies it instead of drawing every gradient and shadow on
    the message thread.

    The frame is the literal drawing of the page (paintPage) into an image of the page's
    device pixels, each page coordinate landing on the pixel it lands on in the window, so
    the copy is the directly drawn frame, pixel for pixel. As the image is its own, the
    backdrop, the panels and their shadows are written into it directly (directFills), with
    the very pixels the graphics context would draw. It is used only when the view,
    the theme, the phase and the pixel scale are still those it was drawn for; otherwise the
    page draws as it did without it.

    While the job draws, the page's fonts are in use on its thread, and a typeface reads its
    glyphs without a lock: the message thread waits for the job (finish()) before it lays
    out or draws text itself. */
class FirstFrame final
{
public:
    FirstFrame() = default;

    /** Waits for a job under way. Message thread. */
    ~FirstFrame();

    /** Starts drawing the frame of these inputs in a background job, once in the life of
        this object; false when it was started before or no job could start. Message thread. */
    bool start (const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float phase, float scale);

    /** True from start() until the frame has been offered to drawInto(). Message thread. */
    bool isPending() const noexcept { return drawn.valid(); }

    /** Waits until the job, if one runs, has finished. Message thread. */
    void finish();

    /** Copies the frame drawn in advance into g and answers true when it was drawn for these
        inputs; otherwise draws nothing and answers false. Either way the frame is let go.
        Message thread. */
    bool drawInto (juce::Graphics& g, const PageView& view, const Theme& theme, float phase, float scale);

    /** The literal drawing of the page into an image of the page's device pixels at this
        scale (the window's pixel grid, with the page at its origin). Any thread, as long as
        no other thread uses the page's fonts meanwhile. */
    static juce::Image draw (const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float phase, float scale);

    /** Copies an image made by draw() at this scale to its place in g, the page's context.
        The thread that draws into g. */
    static void blit (juce::Graphics& g, const juce::Image& image, const PageView& view, float scale);

private:
    std::future<juce::Image> drawn; // valid while the frame is pending
    PageView drawnView;
    juce::String themeId;
    float drawnPhase = 0.0f, drawnScale = 0.0f;
    bool started = false;

    JUCE_DECLARE_NON_COPYABLE (FirstFrame)
};
}
