#include "hub/FrameCache.h"

#include <algorithm>
#include <cmath>

namespace velt::hub
{
namespace
{
    /** Opaque layers (everything from the backdrop up) are RGB, which copies faster than
        blending; the halo and what lies above it need their transparency. */
    juce::Image blank (juce::Rectangle<int> pixels, juce::Image::PixelFormat format = juce::Image::ARGB)
    {
        return { format, std::max (1, pixels.getWidth()), std::max (1, pixels.getHeight()), true, juce::SoftwareImageType() };
    }

    /** The part of an image that holds anything, in its pixels. */
    juce::Rectangle<int> drawnPart (const juce::Image& image)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        int left = image.getWidth(), top = image.getHeight(), right = 0, bottom = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (pixels.getPixelColour (x, y).getAlpha() != 0)
                {
                    left = std::min (left, x);
                    right = std::max (right, x + 1);
                    top = std::min (top, y);
                    bottom = std::max (bottom, y + 1);
                }

        return right > left ? juce::Rectangle<int> (left, top, right - left, bottom - top) : juce::Rectangle<int>();
    }

    /** The device pixels that a page area covers at the scale. */
    juce::Rectangle<int> pixelsOf (juce::Rectangle<int> area, float scale)
    {
        return area.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer();
    }

    /** Aims a context that draws into the given device pixels of the page's image (the whole
        image, or a part clipped out of it) so that each page coordinate lands on the pixel it
        lands on when the whole page is drawn. On a part of a page-sized image the part's own
        offset and this one cancel out exactly, so the part's pixels are the page's own; drawn
        into an image of the part's size instead, through a shifted origin, the shapes' edges
        and the gradients would round a little differently. Message thread. */
    void aim (juce::Graphics& g, juce::Rectangle<int> pixels, float scale)
    {
        g.addTransform (juce::AffineTransform::scale (scale).translated ((float) -pixels.getX(), (float) -pixels.getY()));
    }
}

int FrameCache::level (const Halo& halo, float phase)
{
    return juce::roundToInt (juce::jlimit (0.0f, 1.0f, halo.intensity (phase)) * 255.0f);
}

void FrameCache::draw (juce::Graphics& g, const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float phase)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // The download bar is drawn on top of the layers, so its progress needs no new ones.
    auto key = view;
    key.progress = 0.0f;

    if (! isCurrent (key, theme, scale))
        rebuild (key, suites, theme, scale);

    if (! layered)
    {
        paintPage (g, view, suites, theme, phase);
        return;
    }

    const auto clip = g.getClipBounds();

    {
        // The layer below a halo is opaque and covers its area, so the still image is
        // copied only around the halos.
        juce::Graphics::ScopedSaveState state (g);

        for (auto& layer : layers)
            if (! layer.area.isEmpty())
                g.excludeClipRegion (layer.area);

        blit (g, still, stillPixels);
    }

    for (size_t i = 0; i < layers.size(); ++i)
    {
        auto& layer = layers[i];

        if (layer.area.isEmpty() || ! layer.area.intersects (clip))
            continue;

        // The clock repaints a halo only when its strength has changed, so the area is
        // composed again (the layer below, the halo at that strength, the layer above) into
        // the one image kept for it, and then copied in one opaque pass. Keeping an image
        // per strength instead would hold a few dozen of them per halo after one pulse.
        const auto strength = level (halos[i], phase);
        auto& composed = layer.composed;

        if (! composed.isValid())
            composed = juce::Image (juce::Image::RGB, layer.under.getWidth(), layer.under.getHeight(), false, juce::SoftwareImageType());

        if (layer.composedStrength != strength)
        {
            layer.composedStrength = strength;
            juce::Graphics c (composed);
            c.drawImageAt (layer.under, 0, 0);
            c.setOpacity ((float) strength / 255.0f);
            c.drawImageAt (layer.glow, 0, 0);
            c.setOpacity (1.0f);

            if (layer.over.isValid())
                c.drawImageAt (layer.over, layer.overOffset.x, layer.overOffset.y);
        }

        blit (g, composed, layer.pixels);
    }

    paintProgressBar (g, view, theme);
}

void FrameCache::prepare (const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float scale)
{
    auto key = view;
    key.progress = 0.0f;

    if (! isCurrent (key, theme, scale))
        rebuild (key, suites, theme, scale);
}

bool FrameCache::buildStep (const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float scale)
{
    auto key = view;
    key.progress = 0.0f;

    if (isCurrent (key, theme, scale))
        return true;

    if (! building || ! (key == cachedView) || theme.id != themeId || scale != cachedScale)
    {
        begin (key, suites, theme, scale);
        return built;
    }

    if (nextStep < stillSteps)
        paintStill (nextStep, suites, theme);
    else
        buildLayer (nextStep - stillSteps, suites, theme);

    if (++nextStep >= stillSteps + halos.size())
    {
        building = false;
        built = true;
    }

    return built;
}

bool FrameCache::isReadyFor (const PageView& view, const Theme& theme, float scale) const
{
    auto key = view;
    key.progress = 0.0f;
    return isCurrent (key, theme, scale);
}

bool FrameCache::isCurrent (const PageView& key, const Theme& theme, float scale) const
{
    return built && scale == cachedScale && theme.id == themeId && key == cachedView;
}

int FrameCache::composedImages() const
{
    return (int) std::count_if (layers.begin(), layers.end(), [] (const HaloLayer& layer)
                                { return layer.composed.isValid(); });
}

void FrameCache::blit (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> pixels) const
{
    if (cachedScale == 1.0f)
        g.drawImageAt (image, pixels.getX(), pixels.getY());
    else
        g.drawImageTransformed (image, juce::AffineTransform::translation (pixels.getPosition().toFloat()).scaled (1.0f / cachedScale));
}

void FrameCache::rebuild (const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float scale)
{
    begin (view, suites, theme, scale);

    while (! built)
        buildStep (view, suites, theme, scale);
}

void FrameCache::begin (const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float scale)
{
    built = false;
    building = true;
    nextStep = 0;
    cachedView = view;
    themeId = theme.id;
    cachedScale = scale;
    layers.clear();
    still = {};
    scratch = {};

    const auto page = view.bounds.getSmallestIntegerContainer();
    stillPixels = pixelsOf (page, scale);
    halos = halosOf (view, suites, theme);

    // A halo's layers hold no other halo, so they stand for the drawing only where no two
    // halos meet.
    layered = ! page.isEmpty();

    for (size_t i = 0; i < halos.size() && layered; ++i)
        for (size_t j = i + 1; j < halos.size(); ++j)
            if (halos[i].area().intersects (halos[j].area()))
                layered = false;

    // The bar goes on top of the finished layers; that is the drawing's own order as long
    // as nothing drawn after it in the frame overlaps it.
    const auto bar = view.layout.mainButton;

    if (view.state == updater::EntryState::downloading)
    {
        for (auto& h : halos)
            layered = layered && ! h.area().intersects (bar);

        for (auto& card : view.layout.cardBounds)
            layered = layered && ! card.toNearestInt().expanded (16).intersects (bar);

        layered = layered && ! view.layout.messageBounds.toNearestInt().intersects (bar)
            && ! view.layout.suiteTitleBounds.toNearestInt().intersects (bar);
    }

    // Frames that cannot use layers are drawn literally: there is nothing to build.
    if (! layered)
    {
        building = false;
        built = true;
        return;
    }

    // Past the page's edge nothing shows, so a layer holds only the part within it.
    for (auto& h : halos)
    {
        HaloLayer layer;
        layer.area = h.area().getIntersection (page);

        if (! layer.area.isEmpty())
            layer.pixels = pixelsOf (layer.area, scale).getIntersection (stillPixels);

        layers.push_back (std::move (layer));
    }
}

void FrameCache::paintStill (size_t step, const std::vector<Suite>& suites, const Theme& theme)
{
    if (step == 0)
        still = blank (stillPixels, juce::Image::RGB);

    juce::Graphics g (still);
    aim (g, stillPixels, cachedScale);

    // Segment by segment: what lies under halo s is the page up to segment s, so it is
    // copied out of the still image as soon as that segment is drawn. The hero and its
    // halo come in the first step, the cards in the second.
    const auto first = step == 0 ? 0 : 2, last = step == 0 ? 1 : FrameParts::haloCount;

    for (int s = first; s <= last; ++s)
    {
        paintPage (g, cachedView, suites, theme, 0.0f, { s, s, false, false });

        if (s < (int) layers.size() && ! layers[(size_t) s].pixels.isEmpty())
        {
            auto& layer = layers[(size_t) s];
            layer.under = still.getClippedImage (layer.pixels.translated (-stillPixels.getX(), -stillPixels.getY())).createCopy();
        }
    }
}

void FrameCache::buildLayer (size_t index, const std::vector<Suite>& suites, const Theme& theme)
{
    auto& layer = layers[index];
    const auto scale = cachedScale;

    if (! layer.pixels.isEmpty())
    {
        layer.glow = blank (layer.pixels);
        {
            juce::Graphics g (layer.glow);
            aim (g, layer.pixels, scale);
            const auto& h = halos[index];
            halo (g, h.centre, h.radius, h.colour, 1.0f);
        }

        // The parts above the halo are drawn into their place in a page-sized image (the
        // halos' areas never overlap, so one image serves them all) and copied out.
        if (! scratch.isValid())
            scratch = blank (stillPixels);

        auto part = scratch.getClippedImage (layer.pixels.translated (-stillPixels.getX(), -stillPixels.getY()));
        {
            juce::Graphics g (part);
            aim (g, layer.pixels, scale);
            paintPage (g, cachedView, suites, theme, 0.0f, FrameParts::over ((int) index));
        }
        layer.over = part.createCopy();

        // Above a halo there is usually only a mark; copying just that part saves a
        // pass over the rest of the area on every frame. (At other pixel scales the
        // layer is kept whole, so it lines up without a fractional offset.)
        if (scale == 1.0f)
        {
            const auto drawn = drawnPart (layer.over);
            layer.over = drawn.isEmpty() ? juce::Image() : layer.over.getClippedImage (drawn);
            layer.overOffset = drawn.getPosition();
        }
    }

    if (index + 1 == layers.size())
        scratch = {};
}
}
