#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <unordered_map>

namespace velt
{
/** What the glow caches hold and how they have been used, read in one go. The counters only
    ever grow; releasing the caches empties them but keeps the counts. */
struct GlowStatistics
{
    size_t entries = 0; // path glows held by the glow cache
    int64_t pixels = 0; // width x height summed over those images
    uint64_t hits = 0; // path-glow look-ups that found their image
    uint64_t misses = 0; // path-glow look-ups that had to render
    size_t strips = 0; // rectangle glow strips held
    uint64_t stripsMade = 0; // rectangle glow strips rendered
};

/** The process-wide cache of path glows: white masks keyed by shape and radius, tinted when
    drawn. It is the one piece of drawing state that painting on several threads shares, so
    every access goes through its spin lock, held only to look up, insert and evict, never
    while an image is rendered. It keeps at most 16,000,000 pixels and 6,000 images and sheds
    the least recently used half at once when either limit is passed. */
class GlowCache final
{
public:
    static constexpr int64_t largestCachedImage = 4'000'000;
    static constexpr int64_t pixelLimit = 16'000'000;
    static constexpr size_t entryLimit = 6'000;

    static GlowCache& get();

    /** The image stored under the key, stamped as just used; an invalid image on a miss. */
    juce::Image find (uint64_t key);

    /** Stores an image under the key (replacing one that another thread stored meanwhile)
        and evicts when a limit is passed; the image just stored always stays. */
    void store (uint64_t key, const juce::Image& image);

    /** Drops every image. The use clock and the counters carry on. */
    void release();

    GlowStatistics statistics() const;

private:
    struct Entry
    {
        juce::Image image;
        uint64_t lastUse = 0;
    };

    GlowCache();
    void evictLeastRecentlyUsedHalf (uint64_t keep);

    mutable juce::SpinLock lock;
    std::unordered_map<uint64_t, Entry> entries;
    int64_t totalPixels = 0;
    uint64_t useClock = 0;
    uint64_t hits = 0, misses = 0;

    JUCE_DECLARE_NON_COPYABLE (GlowCache)
};

/** The halo of a wide rounded rectangle, drawn from a narrow strip image whose middle column
    is stretched, so one strip serves every width of the same height, corner and radius. */
struct RectGlow final
{
    /** A white strip mask for a rounded rectangle of the given height and corner size. */
    static juce::Image make (int height, int cornerSize, int radius);

    /** Draws the strip around the area, in the graphics context's current colour. */
    static void draw (juce::Graphics& g, const juce::Image& strip, juce::Rectangle<float> area, int radius);
};

/** The shared glow and rounded-shape drawing. Every function may be called from any thread
    that paints into its own graphics context. */
namespace glow
{
    /** A blurred halo of the path in the colour, at opacity alpha (0..1; more counts as 1).
        Rendered once per shape and radius, reused for any colour, opacity and whole-pixel
        position. Nothing is drawn for a radius below 1, an alpha of 0.01 or less, or a path
        with empty or non-finite bounds. */
    void drawGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float radius, float alpha);

    /** The halo of a rounded rectangle, cheap at any width. */
    void drawRoundedRectGlow (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, juce::Colour colour,
                              float radius, float alpha);

    /** A soft glow along an open path (a track or an arc): three plain strokes, not cached. */
    void drawLineGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width, float alpha);

    /** Fill or outline a rounded rectangle in the current colour; large ones are put together
        from straight bars and four quarter circles. */
    void fillRoundedRect (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize);
    void drawRoundedRect (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float thickness);

    /** Empties the path-glow cache; the rectangle strips stay. */
    void releaseCaches();

    GlowStatistics statistics();

    /** The cache key of a path's glow: its radius, its element kinds, its points relative to
        the origin quantised to 1/32 pixel, and its winding rule. */
    uint64_t keyFor (const juce::Path& path, int radius, juce::Point<float> origin);
}
}

namespace juce
{
/** Draws an image with its pixels mapped 1:1 onto device pixels, where the graphics context
    can. Only the macOS CoreGraphics context can; every context of this build answers false
    and draws nothing, and the caller then draws by ordinary means. */
bool veltDrawImageAtDevicePixels (LowLevelGraphicsContext& context, const Image& image, Point<float> topLeft);
}
