#pragma once

#include "hub/PagePainting.h"

#include <vector>

namespace velt::hub
{
/** Keeps the still layers of the page as images, so a frame costs a few image copies
    instead of every gradient and shadow again.

    The page's still parts are drawn once into one image; around each halo the parts below
    and above it are kept apart, with the halo itself pre-rendered at full strength. Every
    layer is drawn in the page's own pixel grid (the part below a halo is copied from the
    still image as it is drawn, the part above is drawn into a part of a page-sized image),
    so outside the halos a frame from the layers is the directly drawn frame, pixel for
    pixel. A frame
    then copies the still image and, where a halo is, the part below, the halo at its current
    strength (as opacity) and the part above, composed into one image per halo that is
    composed again only when the strength changes, so the memory stays the same however
    long the pulse runs. Everything is rebuilt when the view, the theme or the pixel scale
    changes. When halos overlap each other the layers cannot stand for
    the drawing, and frames are drawn literally. */
class FrameCache final
{
public:
    FrameCache() = default;

    /** Draws the frame for these inputs into g, building the layers first when they are
        missing or stale. Message thread. */
    void draw (juce::Graphics& g, const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float phase);

    /** Builds the layers for these inputs at this pixel scale unless they are built
        already, so that the next draw only copies them. Message thread. */
    void prepare (const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float scale);

    /** One step of building the layers for these inputs: half of the still image, or one
        halo's layers, so that no step costs more than a part of one frame's drawing. Starts
        over when the inputs differ from those of the build under way. True once the layers
        are built (then a draw with these inputs only copies them). Message thread. */
    bool buildStep (const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float scale);

    /** True when the layers are built for these inputs at this scale, so that a draw builds
        nothing. Message thread. */
    bool isReadyFor (const PageView& view, const Theme& theme, float scale) const;

    /** The strength step (0 to 255) a halo is drawn with at this phase: the opacity a
        drawing context can tell apart. */
    static int level (const Halo& halo, float phase);

    /** How far a halo's level must move from the one on screen before it is worth a
        repaint: one step changes a pixel by at most one unit of a channel, too little to
        see, so the clock waits for two. Every frame drawn is still the exact frame of its
        phase; the screen only lags it by less than that. */
    static constexpr int repaintStep = 2;

    /** True when the last draw came from the cached layers. Message thread. */
    bool usedLayers() const noexcept { return layered; }

    /** True once layers have been built for some view. Message thread. */
    bool isBuilt() const noexcept { return built; }

    /** How many composed halo images are held: at most one per halo. Message thread. */
    int composedImages() const;

private:
    struct HaloLayer
    {
        juce::Rectangle<int> area; // in page coordinates, within the page
        juce::Rectangle<int> pixels; // the device pixels of area
        juce::Image under, glow, over;
        juce::Point<int> overOffset; // where the drawn part of over starts, in image pixels
        juce::Image composed; // the finished area at composedStrength
        int composedStrength = -1;
    };

    bool isCurrent (const PageView& key, const Theme& theme, float scale) const;
    void rebuild (const PageView& view, const std::vector<Suite>& suites, const Theme& theme, float scale);
    void begin (const PageView& key, const std::vector<Suite>& suites, const Theme& theme, float scale);
    /** Draws a part of the still image (step 0: the header and the hero, step 1: the rest)
        and copies the part under each halo out of it once that is drawn. Message thread. */
    void paintStill (size_t step, const std::vector<Suite>& suites, const Theme& theme);
    /** Draws one halo's glow and the parts above it. Message thread. */
    void buildLayer (size_t index, const std::vector<Suite>& suites, const Theme& theme);
    /** Copies an image of these device pixels to their place on the page. Message thread. */
    void blit (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> pixels) const;

    PageView cachedView;
    juce::String themeId;
    float cachedScale = 0.0f;
    bool built = false;
    bool layered = false;
    bool building = false; // a build by steps is under way for cachedView
    static constexpr size_t stillSteps = 2;
    size_t nextStep = 0; // first the still image in stillSteps steps, then one step per halo

    juce::Image still;
    juce::Rectangle<int> stillPixels; // the device pixels of the page
    juce::Image scratch; // while building: the page-sized image the parts above the halos are drawn into
    std::vector<Halo> halos;
    std::vector<HaloLayer> layers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrameCache)
};
}
