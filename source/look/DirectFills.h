#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** Fills that write an RGB image's pixels directly, each giving the very pixels a
    juce::Graphics on that image gives for the same call, for less work: the same edge tables,
    gradient look-ups and blends as the framework's software renderer (its own classes, so
    the same arithmetic), without its clip regions, and with whole runs of an opaque colour
    written as plain stores.

    What makes them cheaper is what they may leave out: pixels that an opaque fill drawn
    later covers whole (Cover) are not drawn at all, where the framework would have to cut
    them out of its clip region, one edge table line at a time. */
namespace velt::directFills
{
/** An RGB image in memory and the transform from drawing coordinates to its pixels: what a
    juce::Graphics made on the image draws into after addTransform (transform), while its
    clip is the whole image. */
struct Target
{
    juce::Image image;
    juce::AffineTransform transform;

    /** True when the fills can write into the image: RGB pixels in memory. Any thread. */
    bool isUsable() const;
};

/** Per pixel row of a target, the runs of pixels that opaque fills drawn later cover whole,
    so that what is drawn before them may leave those pixels as they are. */
class Cover
{
public:
    /** Adds the pixels that the fill of the path covers whole in the target. The thread
        that owns the target. */
    void addWhollyFilled (const Target& target, const juce::Path& path);

    /** The runs of row y that are covered, in no particular order. The thread that owns
        the cover. */
    const std::vector<juce::Range<int>>& row (int y) const;

    /** Calls f (x, width) for each part of the run [x, x + width) of row y outside the
        covered runs. The thread that owns the cover. */
    template <typename Function>
    void forEachUncovered (int y, int x, int width, Function&& f) const
    {
        const auto& covered = row (y);

        if (covered.empty())
        {
            f (x, width);
            return;
        }

        visitUncovered (covered, x, x + width, f);
    }

private:
    template <typename Function>
    static void visitUncovered (const std::vector<juce::Range<int>>& covered, int start, int end, Function& f)
    {
        // Few runs a row (one per panel side by side): the first one that cuts the run
        // splits it, and the rest looks at each part.
        for (const auto& c : covered)
        {
            const auto from = std::max (start, c.getStart()), to = std::min (end, c.getEnd());

            if (from < to)
            {
                if (start < from)
                    visitUncovered (covered, start, from, f);

                if (to < end)
                    visitUncovered (covered, to, end, f);

                return;
            }
        }

        f (start, end - start);
    }

    int top = 0;
    std::vector<std::vector<juce::Range<int>>> rows; // from row top on
};

/** As g.setColour (colour); g.fillPath (path) on a graphics context of the target, except
    that the covered pixels are left as they are. The thread that owns the target. */
void fillPath (const Target& target, const juce::Path& path, juce::Colour colour, const Cover& leaveOut = {});

/** As g.setGradientFill (gradient); g.fillPath (path) with a linear gradient on a graphics
    context of the target. Rows of a vertical gradient are one colour each, so where that
    colour is opaque the path's whole pixels are plain stores. The thread that owns the
    target. */
void fillPath (const Target& target, const juce::Path& path, const juce::ColourGradient& linear);

/** As g.setColour (colour); g.fillRect (area); g.setGradientFill (radial); g.fillRect (lit)
    on a graphics context of the target, with the lit area inside area, except that the
    covered pixels are left as they are: each pixel is written once, from the colour
    blended with the light's look-up entry. Only for an opaque colour and areas that fall on
    whole pixels; answers false, drawing nothing, otherwise. The thread that owns the
    target. */
bool fillRectThenRadial (const Target& target, juce::Rectangle<float> area, juce::Colour colour,
                         juce::Rectangle<float> lit, const juce::ColourGradient& radial, const Cover& leaveOut = {});
}
