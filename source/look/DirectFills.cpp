#include "look/DirectFills.h"

#include <cstring>
#include <optional>

namespace velt::directFills
{
namespace
{
    namespace gradients = juce::RenderingHelpers::GradientPixelIterators;
    using juce::PixelARGB;
    using juce::PixelRGB;

    /** The transform of a graphics context made on the image after addTransform (t), kept
        the way the software renderer keeps it: a whole-pixel translation as an offset, any
        other transform as a matrix. Any thread. */
    struct DeviceTransform
    {
        explicit DeviceTransform (const juce::AffineTransform& t)
        {
            if (t.isOnlyTranslation())
            {
                const auto tx = (int) (t.getTranslationX() * 256.0f), ty = (int) (t.getTranslationY() * 256.0f);

                if (((tx | ty) & 0xf8) == 0)
                {
                    offset = { tx >> 8, ty >> 8 };
                    return;
                }
            }

            complex = t.translated (offset);
            onlyTranslated = false;
        }

        /** The transform of a path drawn with no transform of its own. */
        juce::AffineTransform forPaths() const
        {
            return onlyTranslated ? juce::AffineTransform().translated (offset) : juce::AffineTransform().followedBy (complex);
        }

        /** Where a filled rectangle lands. */
        juce::Rectangle<float> map (juce::Rectangle<float> r) const
        {
            return onlyTranslated ? r + offset.toFloat() : r.transformedBy (complex);
        }

        bool onlyTranslated = true;
        juce::Point<int> offset;
        juce::AffineTransform complex;
    };

    /** The edge table the renderer fills for the path, or none where it draws nothing.
        Any thread. */
    std::optional<juce::EdgeTable> edgeTableOf (const Target& target, const juce::Path& path)
    {
        const auto clip = target.image.getBounds();
        const auto transform = DeviceTransform (target.transform).forPaths();

        if (path.isEmpty() || ! path.getBoundsTransformed (transform).getSmallestIntegerContainer().intersects (clip))
            return std::nullopt;

        std::optional<juce::EdgeTable> table;
        table.emplace (clip, path, transform);
        return table;
    }

    /** Writes one colour over a run of pixels, doubling the written part with each copy.
        Any thread. */
    void store (PixelRGB* dest, int width, PixelARGB colour)
    {
        if (width <= 0)
            return;

        dest->set (colour);
        auto* bytes = reinterpret_cast<juce::uint8*> (dest);
        const auto total = (size_t) width * sizeof (PixelRGB);

        for (size_t done = sizeof (PixelRGB); done < total; done *= 2)
            std::memcpy (bytes + done, bytes, std::min (done, total - done));
    }

    /** Records, per row, the longest run of pixels the fill covers whole. Any thread. */
    struct WholePixels
    {
        explicit WholePixels (std::vector<std::pair<int, juce::Range<int>>>& r)
            : runs (r)
        {
        }

        void setEdgeTableYPos (int newY)
        {
            finishRow();
            y = newY;
        }

        void handleEdgeTablePixel (int, int) { endRun(); }
        void handleEdgeTablePixelFull (int x) { extend (x, 1); }

        void handleEdgeTableLine (int x, int width, int level)
        {
            if (level >= 0xff)
                extend (x, width);
            else
                endRun();
        }

        void finishRow()
        {
            endRun();

            if (! longest.isEmpty())
                runs.push_back ({ y, longest });

            longest = {};
        }

    private:
        void extend (int x, int width)
        {
            if (current.isEmpty() || current.getEnd() != x)
            {
                endRun();
                current = { x, x };
            }

            current.setEnd (x + width);
        }

        void endRun()
        {
            if (current.getLength() > longest.getLength())
                longest = current;

            current = {};
        }

        std::vector<std::pair<int, juce::Range<int>>>& runs;
        int y = 0;
        juce::Range<int> current, longest;
    };

    /** A solid colour over an edge table, as the renderer blends it, leaving the covered
        pixels out. Any thread. */
    struct SolidFill
    {
        SolidFill (const juce::Image::BitmapData& d, PixelARGB c, const Cover& covered)
            : data (d)
            , colour (c)
            , leaveOut (covered)
        {
        }

        void setEdgeTableYPos (int newY)
        {
            y = newY;
            line = reinterpret_cast<PixelRGB*> (data.getLinePointer (y));
        }

        void handleEdgeTablePixel (int x, int level) const
        {
            leaveOut.forEachUncovered (y, x, 1, [this, level] (int from, int)
                                       { line[from].blend (colour, (juce::uint32) level); });
        }

        void handleEdgeTablePixelFull (int x) const
        {
            leaveOut.forEachUncovered (y, x, 1, [this] (int from, int)
                                       { line[from].blend (colour); });
        }

        void handleEdgeTableLine (int x, int width, int level) const
        {
            auto p = colour;
            p.multiplyAlpha (level);

            leaveOut.forEachUncovered (y, x, width, [this, p] (int from, int count)
                                       {
                if (p.getAlpha() >= 0xff)
                    store (line + from, count, p);
                else
                    for (auto* d = line + from; count > 0; --count, ++d)
                        d->blend (p); });
        }

    private:
        const juce::Image::BitmapData& data;
        const PixelARGB colour;
        const Cover& leaveOut;
        PixelRGB* line = nullptr;
        int y = 0;
    };

    /** A linear gradient over an edge table, as the renderer blends it; a whole run of a
        vertical gradient's opaque row colour is stored. Any thread. */
    struct LinearFill : gradients::Linear
    {
        LinearFill (const juce::Image::BitmapData& d, const juce::ColourGradient& gradient, const juce::AffineTransform& t,
                    const PixelARGB* lookup, int entries)
            : gradients::Linear (gradient, t, lookup, entries - 1)
            , data (d)
        {
        }

        void setEdgeTableYPos (int y)
        {
            line = reinterpret_cast<PixelRGB*> (data.getLinePointer (y));
            setY (y);
        }

        void handleEdgeTablePixel (int x, int level) const { line[x].blend (getPixel (x), (juce::uint32) level); }
        void handleEdgeTablePixelFull (int x) const { line[x].blend (getPixel (x)); }

        void handleEdgeTableLine (int x, int width, int level) const
        {
            auto* dest = line + x;

            if (level < 0xff)
                for (int i = 0; i < width; ++i)
                    dest[i].blend (getPixel (x + i), (juce::uint32) level);
            else if (vertical && linePix.getAlpha() == 0xff)
                store (dest, width, linePix); // what blending an opaque pixel leaves
            else
                for (int i = 0; i < width; ++i)
                    dest[i].blend (getPixel (x + i));
        }

    private:
        const juce::Image::BitmapData& data;
        PixelRGB* line = nullptr;
    };

    /** A gradient as the renderer prepares it for a fill: its points in device pixels when
        the transform only moves them, with the transform left to apply otherwise. */
    struct PreparedGradient
    {
        PreparedGradient (const Target& target, const juce::ColourGradient& source)
            : gradient (source)
        {
            gradient.multiplyOpacity (1.0f); // a gradient fill's opacity
            transform = DeviceTransform (target.transform).forPaths().translated (-0.5f, -0.5f);
            isIdentity = transform.isOnlyTranslation();

            if (isIdentity)
            {
                gradient.point1.applyTransform (transform);
                gradient.point2.applyTransform (transform);
                transform = {};
            }

            entries = gradient.createLookupTable (transform, lookup);
        }

        juce::ColourGradient gradient;
        juce::AffineTransform transform;
        bool isIdentity = false;
        juce::HeapBlock<PixelARGB> lookup;
        int entries = 0;
    };
}

//==============================================================================
bool Target::isUsable() const
{
    return image.isValid() && image.getFormat() == juce::Image::RGB
        && juce::Image::BitmapData (image, juce::Image::BitmapData::readOnly).pixelStride == (int) sizeof (PixelRGB);
}

void Cover::addWhollyFilled (const Target& target, const juce::Path& path)
{
    const auto table = edgeTableOf (target, path);

    if (! table.has_value())
        return;

    std::vector<std::pair<int, juce::Range<int>>> runs;
    WholePixels recorder (runs);
    table->iterate (recorder);
    recorder.finishRow();

    for (const auto& [y, run] : runs)
    {
        if (rows.empty())
            top = y;

        if (y < top)
        {
            rows.insert (rows.begin(), (size_t) (top - y), {});
            top = y;
        }

        if ((size_t) (y - top) >= rows.size())
            rows.resize ((size_t) (y - top) + 1);

        rows[(size_t) (y - top)].push_back (run);
    }
}

const std::vector<juce::Range<int>>& Cover::row (int y) const
{
    static const std::vector<juce::Range<int>> none;
    return y >= top && (size_t) (y - top) < rows.size() ? rows[(size_t) (y - top)] : none;
}

void fillPath (const Target& target, const juce::Path& path, juce::Colour colour, const Cover& leaveOut)
{
    const auto table = edgeTableOf (target, path);

    if (! table.has_value())
        return;

    const juce::Image::BitmapData data (target.image, juce::Image::BitmapData::readWrite);
    SolidFill fill (data, colour.getPixelARGB(), leaveOut);
    table->iterate (fill);
}

void fillPath (const Target& target, const juce::Path& path, const juce::ColourGradient& linear)
{
    jassert (! linear.isRadial);
    const auto table = edgeTableOf (target, path);

    if (! table.has_value())
        return;

    const PreparedGradient prepared (target, linear);
    const juce::Image::BitmapData data (target.image, juce::Image::BitmapData::readWrite);
    LinearFill fill (data, prepared.gradient, prepared.transform, prepared.lookup, prepared.entries);
    table->iterate (fill);
}

bool fillRectThenRadial (const Target& target, juce::Rectangle<float> area, juce::Colour colour,
                         juce::Rectangle<float> lit, const juce::ColourGradient& radial, const Cover& leaveOut)
{
    jassert (radial.isRadial);
    const DeviceTransform device (target.transform);
    const auto clip = target.image.getBounds();

    // The renderer fills a rectangle on whole pixels with no partly covered edges; the
    // light's circle is only computed here when the transform just moves it.
    auto wholePixels = [&] (juce::Rectangle<float> r) -> std::optional<juce::Rectangle<int>>
    {
        const auto mapped = device.map (r);
        const auto whole = mapped.toNearestInt();

        if (whole.toFloat() != mapped)
            return std::nullopt;

        return whole.getIntersection (clip);
    };

    const auto solidArea = wholePixels (area);
    const auto litArea = wholePixels (lit);
    const PreparedGradient prepared (target, radial);

    if (! (colour.isOpaque() && solidArea.has_value() && litArea.has_value() && prepared.isIdentity
           && solidArea->contains (*litArea)))
        return false;

    // Under the light lies the opaque colour, so a pixel is that colour blended with the
    // light's entry for its distance: one blended colour per entry.
    const auto solid = colour.getPixelARGB();
    std::vector<PixelRGB> blended ((size_t) prepared.entries);

    for (size_t i = 0; i < blended.size(); ++i)
    {
        blended[i].set (solid);
        blended[i].blend (prepared.lookup[i]);
    }

    gradients::Radial light (prepared.gradient, {}, prepared.lookup, prepared.entries - 1);
    const auto last = prepared.entries - 1;

    const juce::Image::BitmapData data (target.image, juce::Image::BitmapData::readWrite);

    for (int y = solidArea->getY(); y < solidArea->getBottom(); ++y)
    {
        auto* line = reinterpret_cast<PixelRGB*> (data.getLinePointer (y));
        const auto litRow = y >= litArea->getY() && y < litArea->getBottom();
        light.setY (y);

        leaveOut.forEachUncovered (y, solidArea->getX(), solidArea->getWidth(), [&] (int from, int count)
                                   {
            const auto end = from + count;
            const auto litFrom = litRow ? juce::jlimit (from, end, litArea->getX()) : end;
            const auto litTo = litRow ? juce::jlimit (litFrom, end, litArea->getRight()) : end;

            store (line + from, litFrom - from, solid);

            for (int x = litFrom; x < litTo; ++x)
            {
                // The light's look-up, as its pixel iterator computes it.
                auto d = x - light.gx1;
                d *= d;
                d += light.dy;
                line[x] = blended[(size_t) (d >= light.maxDist ? last : juce::roundToInt (std::sqrt (d) * light.invScale))];
            }

            store (line + litTo, end - litTo, solid); });
    }

    return true;
}
}
