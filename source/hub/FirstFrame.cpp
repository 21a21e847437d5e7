#include "hub/FirstFrame.h"

#include "platform/LargePageImage.h"

#include "updater/BackgroundJob.h"

#include <memory>

namespace velt::hub
{
namespace
{
    /** The device pixels of the page at the scale, as the window's context rounds them.
        Any thread. */
    juce::Rectangle<int> pagePixels (const PageView& view, float scale)
    {
        return view.bounds.getSmallestIntegerContainer().toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer();
    }
}

FirstFrame::~FirstFrame()
{
    finish();
}

bool FirstFrame::start (const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float phase, float scale)
{
    if (started)
        return false;

    started = true;

    // The job draws from copies: the suites' marks share their pixels, which nothing writes.
    auto task = std::make_shared<std::packaged_task<juce::Image()>> ([view, suites, theme, phase, scale]
                                                                     { return draw (view, suites, theme, phase, scale); });

    drawn = task->get_future();

    if (! updater::backgroundJobs::start ([task]
                                          { (*task)(); }))
    {
        drawn = {};
        return false;
    }

    drawnView = view;
    themeId = theme.id;
    drawnPhase = phase;
    drawnScale = scale;
    return true;
}

void FirstFrame::finish()
{
    if (drawn.valid())
        drawn.wait();
}

bool FirstFrame::drawInto (juce::Graphics& g, const PageView& view, const Theme& theme, float phase, float scale)
{
    if (! drawn.valid())
        return false;

    const auto image = drawn.get();

    if (! (image.isValid() && view == drawnView && theme.id == themeId && phase == drawnPhase && scale == drawnScale))
        return false;

    blit (g, image, view, scale);
    return true;
}

juce::Image FirstFrame::draw (const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float phase, float scale)
{
    const auto pixels = pagePixels (view, scale);

    if (pixels.isEmpty())
        return {};

    // RGB, like the cached still layer, so blends round as they do there. The window's own
    // image is RGB too, or ARGB where the display offers shared memory; the page is opaque,
    // so the copy into it shows the same pixels either way.
    juce::Image image (juce::Image::RGB, pixels.getWidth(), pixels.getHeight(), true, platform::LargePageImageType());
    const directFills::Target target { image, juce::AffineTransform::scale (scale).translated ((float) -pixels.getX(), (float) -pixels.getY()) };
    juce::Graphics g (image);
    g.addTransform (target.transform);
    paintPage (g, view, suites, theme, phase, FrameParts::all(), &target);
    return image;
}

void FirstFrame::blit (juce::Graphics& g, const juce::Image& image, const PageView& view, float scale)
{
    const auto pixels = pagePixels (view, scale);

    if (scale == 1.0f)
        g.drawImageAt (image, pixels.getX(), pixels.getY());
    else
        g.drawImageTransformed (image, juce::AffineTransform::translation (pixels.getPosition().toFloat()).scaled (1.0f / scale));
}
}
