/*
 * Draws soft glows by rendering a white shadow mask once, caching it and tinting it at each draw.
 * drawGlow keeps whole masks in GlowCache, keyed by the path's shape relative to a whole-pixel
 * origin; drawRoundedRectGlow stretches a strip from StripCache for wide rectangles and passes
 * narrow ones to drawGlow. Each cache has its own spin lock, released while a mask is rendered, so
 * two threads may render the same one. The line glow and the plain rounded rectangles draw
 * directly, without a cache.
 */
#include "look/Glow.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velt
{
namespace
{
    using Lock = juce::SpinLock::ScopedLockType;

    juce::Image clearedImage (int width, int height)
    {
        return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    }

    int64_t pixelsOf (const juce::Image& image)
    {
        // Widening before the multiplication avoids int overflow. An invalid image counts as 0,
        // which store relies on for a new entry.
        return image.isValid() ? int64_t (image.getWidth()) * image.getHeight() : 0;
    }

    /** The rectangle glow strips, keyed by height, corner size and radius. A handful of
        heights covers a whole interface, so when 65 have piled up they are all dropped
        rather than tracked one by one. Painting on another thread may draw rectangle glows
        too, so it keeps a lock of its own, held like the glow cache's: never while a strip
        is rendered. */
    class StripCache final
    {
    public:
        static constexpr size_t clearAt = 65;

        static StripCache& get()
        {
            static StripCache cache;
            return cache;
        }

        juce::Image strip (int height, int cornerSize, int radius)
        {
            // Height sits above bit 32, the corner in bits 16 to 31 and the radius in the low 16,
            // so corner and radius must stay below 65536 for the fields not to overlap.
            auto key = (uint64_t (height) << 32) | (uint64_t (cornerSize) << 16) | uint64_t (radius);

            {
                const Lock hold (lock);

                // The clearing comes before the look-up, so the call that finds 65 entries also
                // renders its own strip anew.
                if (kept.size() >= clearAt)
                    kept.clear();

                // A miss leaves an empty image under the key. Another thread asking before the
                // strip is stored sees it as invalid and renders its own.
                if (auto& found = kept[key]; found.isValid())
                    return found;

                ++made;
            }

            auto image = RectGlow::make (height, cornerSize, radius);

            // Looked up again by key, because the map may have been cleared while the lock was
            // free.
            const Lock hold (lock);
            kept[key] = image;
            return image;
        }

        void addTo (GlowStatistics& statistics) const
        {
            const Lock hold (lock);
            // This count includes the empty entries of strips still being rendered.
            statistics.strips = kept.size();
            statistics.stripsMade = made;
        }

    private:
        StripCache() = default;

        mutable juce::SpinLock lock;
        std::unordered_map<uint64_t, juce::Image> kept;
        uint64_t made = 0;
    };

    /** The strip's column at x repeated to the given width. */
    juce::Image stretchedColumn (const juce::Image& strip, int x, int width)
    {
        // Left uncleared, since the loop below writes every pixel.
        auto stretched = juce::Image (juce::Image::ARGB, width, strip.getHeight(), false, juce::SoftwareImageType());
        auto source = strip; // a second handle on the same pixels, only read
        const juce::Image::BitmapData from (source, x, 0, 1, strip.getHeight(), juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to (stretched, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < strip.getHeight(); ++y)
        {
            auto pixel = *reinterpret_cast<const juce::PixelARGB*> (from.getPixelPointer (0, y));
            auto* row = reinterpret_cast<juce::PixelARGB*> (to.getLinePointer (y));
            std::fill (row, row + width, pixel);
        }

        return stretched;
    }

    // Folds one value into the running hash. The XOR comes before the multiplication, so the
    // result depends on the order of the values as well as on the values themselves; unsigned
    // arithmetic simply wraps.
    void mix (uint64_t& h, int64_t v)
    {
        h = (h ^ uint64_t (v)) * 0x100000001b3ull;
    }
}

//==============================================================================
GlowCache::GlowCache()
{
    entries.max_load_factor (1.0f);
}

GlowCache& GlowCache::get()
{
    static GlowCache cache;
    return cache;
}

juce::Image GlowCache::find (uint64_t key)
{
    const Lock hold (lock);
    auto found = entries.find (key);

    if (found == entries.end())
    {
        ++misses;
        return {};
    }

    ++hits;
    // The clock moves on under the lock at every hit and store, so no two entries share a stamp;
    // the eviction's median split depends on that.
    found->second.lastUse = ++useClock;
    // The returned handle shares the pixels by reference count, so the image outlives an eviction
    // that happens while the caller is drawing it.
    return found->second.image;
}

void GlowCache::store (uint64_t key, const juce::Image& image)
{
    const Lock hold (lock);
    // A new key starts with an empty image worth 0 pixels, so the same subtraction and addition
    // serve both a first store and a replacement.
    auto& entry = entries[key];

    // Two threads that missed on the same shape both render it; the later one wins.
    totalPixels -= pixelsOf (entry.image);
    entry.image = image;
    entry.lastUse = ++useClock;
    totalPixels += pixelsOf (image);

    // Checked after the insert, so the new image counts towards both limits; its key goes along so
    // that it survives the eviction.
    if (totalPixels > pixelLimit || entries.size() > entryLimit)
        evictLeastRecentlyUsedHalf (key);
}

// Expects the caller to hold the lock and the map to have at least one entry, as store ensures by
// inserting first.
void GlowCache::evictLeastRecentlyUsedHalf (uint64_t keep)
{
    // Stamps are distinct, so everything at or below the median stamp is the older half
    // (n/2 + 1 entries); a partial selection finds it without sorting them all.
    std::vector<uint64_t> stamps;
    stamps.reserve (entries.size());

    for (auto& [key, entry] : entries)
        stamps.push_back (entry.lastUse);

    // With stamps 1 to 6 the middle index is 3 and its stamp 4, so the entries stamped 1 to 4 go.
    auto middle = stamps.begin() + static_cast<std::ptrdiff_t> (stamps.size() / 2);
    std::nth_element (stamps.begin(), middle, stamps.end());
    auto oldest = *middle;

    for (auto it = entries.begin(); it != entries.end();)
    {
        // The kept key matters when there are only one or two entries: the median is then the
        // newest stamp itself.
        if (it->second.lastUse <= oldest && it->first != keep)
        {
            totalPixels -= pixelsOf (it->second.image);
            it = entries.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

// Drops the images but leaves the hit and miss counts and the use clock running on.
void GlowCache::release()
{
    const Lock hold (lock);
    entries.clear();
    totalPixels = 0;
}

GlowStatistics GlowCache::statistics() const
{
    GlowStatistics result;
    const Lock hold (lock);
    result.entries = entries.size();
    result.pixels = totalPixels;
    result.hits = hits;
    result.misses = misses;
    return result;
}

//==============================================================================
juce::Image RectGlow::make (int height, int cornerSize, int radius)
{
    // For radius 10, corner 8 and height 40 the image is 124 x 84, holding an 80 x 40 rectangle 22
    // pixels in from each side. Its straight top edge is 6 x radius + 4 = 64 wide, so the middle
    // column is 32 pixels from either corner, beyond the blur's reach of 2 x radius = 20, and can
    // be repeated to any width.
    auto image = clearedImage (10 * radius + 2 * cornerSize + 8, height + 4 * radius + 4);
    auto inset = float (2 * radius + 2);

    juce::Path shape;
    shape.addRoundedRectangle (inset, inset, float (6 * radius + 2 * cornerSize + 4), float (height), float (cornerSize));

    juce::Graphics g (image);
    // Drawn in white because only the alpha is used later: draw fills it with whatever colour is
    // current.
    juce::DropShadow (juce::Colours::white, radius, {}).drawForPath (g, shape);
    return image;
}

// Draws the two halves of the strip at the ends of the area and fills the gap with its middle
// column. The position and width of the area are rounded to whole pixels; the height comes from
// the strip, so the strip must have been made for this area's height and the same radius.
void RectGlow::draw (juce::Graphics& g, const juce::Image& strip, juce::Rectangle<float> area, int radius)
{
    // Must equal the inset used in make, or the glow shifts against its rectangle.
    auto margin = 2 * radius + 2;
    auto x0 = juce::roundToInt (area.getX()) - margin;
    auto y0 = juce::roundToInt (area.getY()) - margin;
    auto width = juce::roundToInt (area.getWidth()) + 2 * margin;
    auto height = strip.getHeight();
    auto half = strip.getWidth() / 2;

    g.drawImage (strip, x0, y0, half, height, 0, 0, half, height, true);
    g.drawImage (strip, x0 + width - half, y0, half, height, strip.getWidth() - half, 0, half, height, true);

    // With radius 10, corner 8 and an area 200 wide, the full width is 244 and each half 62,
    // leaving 120 columns to fill.
    if (width - 2 * half > 0)
    {
        // Tinting an image drawn through a scaling transform costs the software renderer
        // milliseconds (it masks the whole clip), so the stretch is made first, each row a
        // run of the column's pixel, and then drawn 1:1.
        g.drawImageAt (stretchedColumn (strip, half, width - 2 * half), x0 + half, y0, true);
    }
}

//==============================================================================
namespace glow
{
    // Hashes the radius, the path's elements and its winding rule, with points taken relative to
    // origin in steps of 1/32 pixel. A shape moved by whole pixels keeps its key: x = 10.5 from
    // origin 10 and x = 12.5 from origin 12 both give 16. A move by half a pixel changes it, as
    // the antialiased mask differs too.
    uint64_t keyFor (const juce::Path& path, int radius, juce::Point<float> origin)
    {
        uint64_t h = 0x14650fb0739d0383ull;
        mix (h, radius);

        auto point = [&h, origin] (float x, float y)
        {
            mix (h, std::llround ((double (x) - origin.x) * 32.0));
            mix (h, std::llround ((double (y) - origin.y) * 32.0));
        };

        using Element = juce::Path::Iterator::PathElementType;

        for (juce::Path::Iterator it (path); it.next();)
        {
            // Hashing the element type keeps a line apart from a new sub-path that starts at the
            // same point.
            mix (h, int64_t (it.elementType) + 7);

            switch (it.elementType)
            {
                case Element::startNewSubPath:
                case Element::lineTo:
                    point (it.x1, it.y1);
                    break;
                case Element::quadraticTo:
                    point (it.x2, it.y2);
                    point (it.x1, it.y1);
                    break;
                case Element::cubicTo:
                    point (it.x3, it.y3);
                    point (it.x1, it.y1);
                    point (it.x2, it.y2);
                    break;
                case Element::closePath:
                    break;
            }
        }

        // The winding rule decides which overlapping parts are filled, so it belongs to the shape.
        mix (h, path.isUsingNonZeroWinding() ? 1 : 2);
        return h;
    }

    void drawGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float radius, float alpha)
    {
        // Written so that a NaN radius or alpha draws nothing as well.
        if (! (radius >= 1.0f) || ! (alpha > 0.01f))
            return;

        auto tint = colour.withMultipliedAlpha (juce::jmin (alpha, 1.0f));
        auto bounds = path.getBounds();

        // The negated comparisons also turn away NaN sizes.
        if (! (bounds.getWidth() > 0.0f) || ! (bounds.getHeight() > 0.0f) || ! std::isfinite (bounds.getX())
            || ! std::isfinite (bounds.getY()))
            return;

        // The fraction is cut off, so radius 7.9 draws and caches as 7.
        auto r = static_cast<int> (radius);
        // The shadow's mask extends radius + 1 beyond the shape, so this margin leaves one pixel
        // to spare.
        auto pad = r + 2;
        // A whole-pixel origin lets the mask be drawn 1:1; the fraction left over is part of both
        // the mask and the key.
        juce::Point<float> origin { std::floor (bounds.getX()), std::floor (bounds.getY()) };
        auto key = keyFor (path, r, origin);
        auto& cache = GlowCache::get();
        auto image = cache.find (key);

        if (! image.isValid())
        {
            // In doubles: a huge path must land in the uncached branch, not overflow.
            auto width = std::ceil (double (bounds.getRight()) - origin.x) + 2.0 * pad;
            auto height = std::ceil (double (bounds.getBottom()) - origin.y) + 2.0 * pad;

            // Too large to cache: the shadow is drawn straight into g in its final colour. For
            // scale, bounds from x = 10.5 to 110.5 with radius 8 need 101 + 20 = 121 columns.
            if (width < 1.0 || height < 1.0 || width * height > double (GlowCache::largestCachedImage))
            {
                juce::DropShadow (tint, r, {}).drawForPath (g, path);
                return;
            }

            image = clearedImage (int (width), int (height));
            // Moved on a copy, since the caller's path is const; the origin lands at (pad, pad),
            // which the final draw subtracts again.
            auto shifted = path;
            shifted.applyTransform (juce::AffineTransform::translation (float (pad) - origin.x, float (pad) - origin.y));

            {
                juce::Graphics mask (image);
                juce::DropShadow (juce::Colours::white, r, {}).drawForPath (mask, shifted);
            }

            cache.store (key, image);
        }

        g.setColour (tint);
        g.drawImageAt (image, int (origin.x) - pad, int (origin.y) - pad, true);
    }

    void drawRoundedRectGlow (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, juce::Colour colour,
                              float radius, float alpha)
    {
        if (! (radius >= 1.0f) || ! (alpha > 0.01f) || ! (area.getWidth() > 0.0f) || ! (area.getHeight() > 0.0f))
            return;

        auto rad = juce::roundToInt (radius);
        auto height = juce::jmax (1, juce::roundToInt (area.getHeight()));
        auto corner = juce::jmax (0, juce::roundToInt (cornerSize));

        // Up to this width the strip's two halves could overlap. With radius 10 and corner 8 the
        // limit is 82; anything wider leaves at least two columns between the halves.
        if (area.getWidth() <= float (6 * rad + 2 * corner + 6))
        {
            juce::Path shape;
            shape.addRoundedRectangle (area, cornerSize);
            drawGlow (g, shape, colour, radius, alpha);
            return;
        }

        auto strip = StripCache::get().strip (height, corner, rad);
        g.setColour (colour.withMultipliedAlpha (juce::jmin (alpha, 1.0f)));
        RectGlow::draw (g, strip, area, rad);
    }

    // Imitates a blur with three strokes laid over each other, the widest and faintest first. A
    // width of 4 gives strokes of 8, 5.2 and 2.8; at full alpha their opacities add up along the
    // middle to 1 - 0.90 x 0.84 x 0.74, about 0.44.
    void drawLineGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width, float alpha)
    {
        if (! (width >= 1.0f) || ! (alpha > 0.01f))
            return;

        auto a = juce::jmin (alpha, 1.0f);
        const std::pair<float, float> layers[] = { { 0.10f, 2.0f }, { 0.16f, 1.3f }, { 0.26f, 0.7f } };

        for (auto [opacity, scale] : layers)
        {
            g.setColour (colour.withMultipliedAlpha (opacity * a));
            g.strokePath (path, juce::PathStrokeType (width * scale, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }

    namespace
    {
        constexpr auto pi = juce::MathConstants<float>::pi;

        float cornerFor (juce::Rectangle<float> area, float cornerSize)
        {
            // No corner can exceed half the shorter side: a 100 x 20 area with corner 16 gets 10.
            return juce::jmin (cornerSize, area.getWidth() / 2.0f, area.getHeight() / 2.0f);
        }

        // Below this area, or with hardly any corner, the framework's own curve is as cheap.
        bool useFrameworkShape (juce::Rectangle<float> area, float cs)
        {
            return area.getWidth() * area.getHeight() < 4000.0f || cs <= 0.5f;
        }
    }

    // Builds the shape from a full-height middle, two side bars and four quarter discs. The pieces
    // share edges but do not overlap, so a translucent fill is not blended twice inside the shape.
    void fillRoundedRect (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
    {
        auto cs = cornerFor (area, cornerSize);

        if (useFrameworkShape (area, cs))
        {
            g.fillRoundedRectangle (area, cs);
            return;
        }

        auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
        auto right = area.getRight(), bottom = area.getBottom();
        // Rounding can push the difference slightly below zero when the corners take up the whole
        // height.
        auto side = juce::jmax (0.0f, h - 2.0f * cs);

        g.fillRect (juce::Rectangle<float> (x + cs, y, juce::jmax (0.0f, w - 2.0f * cs), h));
        g.fillRect (juce::Rectangle<float> (x, y + cs, cs, side));
        g.fillRect (juce::Rectangle<float> (right - cs, y + cs, cs, side));

        // Each entry is the top left of the corner's full circle and its starting angle, measured
        // clockwise from twelve o'clock: 1.5 pi sweeps from nine to twelve, the top left quarter.
        const std::tuple<float, float, float> corners[] = { { x, y, 1.5f * pi },
                                                            { right - 2.0f * cs, y, 0.0f },
                                                            { right - 2.0f * cs, bottom - 2.0f * cs, 0.5f * pi },
                                                            { x, bottom - 2.0f * cs, pi } };
        juce::Path discs;

        for (auto [cx, cy, from] : corners)
            discs.addPieSegment (cx, cy, 2.0f * cs, 2.0f * cs, from, from + 0.5f * pi, 0.0f);

        g.fillPath (discs);
    }

    // Draws the outline as four bars and four arcs, centred on the area's edge, so half the
    // thickness falls outside: a thickness of 2 at y = 10 covers 9 to 11.
    void drawRoundedRect (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float thickness)
    {
        auto cs = cornerFor (area, cornerSize);

        if (useFrameworkShape (area, cs))
        {
            g.drawRoundedRectangle (area, cs, thickness);
            return;
        }

        auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
        auto right = area.getRight(), bottom = area.getBottom();
        auto t = thickness;
        auto across = juce::jmax (0.0f, w - 2.0f * cs), down = juce::jmax (0.0f, h - 2.0f * cs);

        g.fillRect (juce::Rectangle<float> (x + cs, y - t / 2.0f, across, t));
        g.fillRect (juce::Rectangle<float> (x + cs, bottom - t / 2.0f, across, t));
        g.fillRect (juce::Rectangle<float> (x - t / 2.0f, y + cs, t, down));
        g.fillRect (juce::Rectangle<float> (right - t / 2.0f, y + cs, t, down));

        // Here the entries are circle centres, unlike the boxes in fillRoundedRect, because
        // addCentredArc takes a centre and radii.
        const std::tuple<float, float, float> corners[] = { { x + cs, y + cs, 1.5f * pi },
                                                            { right - cs, y + cs, 0.0f },
                                                            { right - cs, bottom - cs, 0.5f * pi },
                                                            { x + cs, bottom - cs, pi } };
        juce::Path arcs;

        // The last argument starts a new sub-path for each arc; without it, lines would join the
        // corners.
        for (auto [cx, cy, from] : corners)
            arcs.addCentredArc (cx, cy, cs, cs, 0.0f, from, from + 0.5f * pi, true);

        g.strokePath (arcs, juce::PathStrokeType (t));
    }

    // Empties the path glows only; the rectangle strips stay until StripCache reaches its own
    // limit.
    void releaseCaches()
    {
        GlowCache::get().release();
    }

    GlowStatistics statistics()
    {
        // The two caches are locked one after the other, so the figures are not one snapshot when
        // other threads are drawing.
        auto result = GlowCache::get().statistics();
        StripCache::get().addTo (result);
        return result;
    }
}
}

//==============================================================================
namespace juce
{
bool veltDrawImageAtDevicePixels (LowLevelGraphicsContext&, const Image&, Point<float>)
{
    // Only the CoreGraphics context of macOS maps an image 1:1 onto device pixels; the
    // software and X11 contexts of this build cannot, so the caller draws by ordinary means.
    return false;
}
}
