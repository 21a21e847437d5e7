#include "hub/FrameCache.h"

#include <cmath>

namespace velt::hub
{
namespace
{
    juce::Image blank (juce::Rectangle<int> area, float scale)
    {
        return { juce::Image::ARGB, std::max (1, (int) std::ceil ((float) area.getWidth() * scale)),
                 std::max (1, (int) std::ceil ((float) area.getHeight() * scale)), true, juce::SoftwareImageType() };
    }

    /** A context drawing page coordinates of the area into the image at the scale. */
    void aim (juce::Graphics& g, juce::Rectangle<int> area, float scale)
    {
        g.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (scale));
    }
}

int FrameCache::level (const Halo& halo, float phase)
{
    return juce::roundToInt (juce::jlimit (0.0f, 1.0f, halo.intensity (phase)) * 255.0f);
}

void FrameCache::draw (juce::Graphics& g, const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float phase)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! built || scale != cachedScale || theme.id != themeId || view != cachedView)
        rebuild (view, suites, theme, scale);

    if (! layered)
    {
        paintPage (g, view, suites, theme, phase);
        return;
    }

    blit (g, still, view.bounds.getPosition().toInt());
    const auto clip = g.getClipBounds();

    for (size_t i = 0; i < layers.size(); ++i)
    {
        const auto& layer = layers[i];

        if (layer.area.isEmpty() || ! layer.area.intersects (clip))
            continue;

        blit (g, layer.under, layer.area.getPosition());
        {
            juce::Graphics::ScopedSaveState state (g);
            g.setOpacity ((float) level (halos[i], phase) / 255.0f);
            blit (g, layer.glow, layer.area.getPosition());
        }
        blit (g, layer.over, layer.area.getPosition());
    }
}

void FrameCache::blit (juce::Graphics& g, const juce::Image& image, juce::Point<int> at) const
{
    if (cachedScale == 1.0f)
        g.drawImageAt (image, at.x, at.y);
    else
        g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / cachedScale).translated (at.toFloat()));
}

void FrameCache::rebuild (const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float scale)
{
    built = true;
    cachedView = view;
    themeId = theme.id;
    cachedScale = scale;
    layers.clear();
    still = {};

    const auto page = view.bounds.getSmallestIntegerContainer();
    halos = halosOf (view, suites, theme);

    // A halo's layers hold no other halo, so they stand for the drawing only where no two
    // halos meet.
    layered = ! page.isEmpty();

    for (size_t i = 0; i < halos.size() && layered; ++i)
        for (size_t j = i + 1; j < halos.size(); ++j)
            if (halos[i].area().intersects (halos[j].area()))
                layered = false;

    if (! layered)
        return;

    still = blank (page, scale);
    {
        juce::Graphics g (still);
        aim (g, page, scale);
        paintPage (g, view, suites, theme, 0.0f, FrameParts::stillOnly());
    }

    for (int i = 0; i < (int) halos.size(); ++i)
    {
        HaloLayer layer;
        layer.area = halos[(size_t) i].area();

        if (! layer.area.isEmpty())
        {
            layer.under = blank (layer.area, scale);
            layer.glow = blank (layer.area, scale);
            layer.over = blank (layer.area, scale);

            {
                juce::Graphics g (layer.under);
                aim (g, layer.area, scale);
                paintPage (g, view, suites, theme, 0.0f, FrameParts::under (i));
            }
            {
                juce::Graphics g (layer.glow);
                aim (g, layer.area, scale);
                const auto& h = halos[(size_t) i];
                halo (g, h.centre, h.radius, h.colour, 1.0f);
            }
            {
                juce::Graphics g (layer.over);
                aim (g, layer.area, scale);
                paintPage (g, view, suites, theme, 0.0f, FrameParts::over (i));
            }
        }

        layers.push_back (std::move (layer));
    }
}
}
