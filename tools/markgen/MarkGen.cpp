// Draws the product marks of the VELT suite as 384 x 384 PNGs with transparent
// backgrounds. Every mark shares one frame (a tinted glass disc in a gradient ring with a
// soft halo) and one stroke language (round-capped strokes, light at the top fading to the
// accent), so the five read as a family; only the emblem in the middle and the accent
// differ. Everything is designed in a 1024-unit square, like the hub's own mark.

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>
#include <functional>

namespace
{
constexpr int pixels = 384;
constexpr float design = 1024.0f;
constexpr float mid = design / 2.0f;
constexpr float ringRadius = 372.0f;
constexpr float ringWidth = 24.0f;
constexpr float glyphWidth = 50.0f;

const juce::PathStrokeType roundStroke (float width)
{
    return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

/** The colours of one mark, derived from its accent the same way the hub's mark does. */
struct Palette
{
    explicit Palette (juce::Colour a)
        : accent (a)
        , light (a.interpolatedWith (juce::Colours::white, 0.35f))
        , pale (a.interpolatedWith (juce::Colours::white, 0.6f))
        , deep (a.darker (0.45f))
    {
    }

    juce::Colour accent, light, pale, deep;

    /** Top-to-bottom fill for the emblem: near white at the top, the accent in the middle,
        deeper at the foot, so every emblem is lit from the same side. */
    juce::ColourGradient glyphFill (float top, float bottom) const
    {
        juce::ColourGradient g (pale, mid, top, deep.interpolatedWith (accent, 0.35f), mid, bottom, false);
        g.addColour (0.45, accent.interpolatedWith (light, 0.3f));
        return g;
    }
};

/** What an emblem consists of: strokes (round-capped, glyphWidth unless given) and fills. */
struct Emblem
{
    struct Stroke
    {
        juce::Path path;
        float width = glyphWidth;
        float alpha = 1.0f;
    };

    std::vector<Stroke> strokes;
    std::vector<juce::Path> fills;

    void stroke (juce::Path p, float width = glyphWidth, float alpha = 1.0f) { strokes.push_back ({ std::move (p), width, alpha }); }
    void fill (juce::Path p) { fills.push_back (std::move (p)); }

    juce::Rectangle<float> bounds() const
    {
        juce::Rectangle<float> r;
        for (auto& s : strokes)
            r = r.getUnion (s.path.getBounds().expanded (s.width / 2.0f));
        for (auto& f : fills)
            r = r.getUnion (f.getBounds());
        return r;
    }
};

juce::Path dot (float x, float y, float r)
{
    juce::Path p;
    p.addEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
    return p;
}

juce::Path line (float x1, float y1, float x2, float y2)
{
    juce::Path p;
    p.startNewSubPath (x1, y1);
    p.lineTo (x2, y2);
    return p;
}

/** A point at a clock angle (0 at twelve o'clock, clockwise, in radians). */
juce::Point<float> polar (float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

//==============================================================================
// VELT MASTER: a level meter's dial, its needle high on the scale.
Emblem masterEmblem()
{
    Emblem e;
    const float cx = mid, cy = 574.0f, radius = 236.0f;
    const auto start = juce::degreesToRadians (-120.0f), end = juce::degreesToRadians (120.0f);

    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, start, end, true);
    e.stroke (arc);

    // Ticks inside the scale, the outer two and the middle one longer; the hot end brighter.
    for (int i = 0; i <= 6; ++i)
    {
        auto a = start + (end - start) * static_cast<float> (i) / 6.0f;
        auto major = i % 3 == 0;
        auto p1 = polar (cx, cy, radius - 62.0f, a);
        auto p2 = polar (cx, cy, radius - (major ? 120.0f : 98.0f), a);
        e.stroke (line (p1.x, p1.y, p2.x, p2.y), major ? 28.0f : 22.0f, i >= 5 ? 1.0f : 0.6f);
    }

    auto tip = polar (cx, cy, radius - 40.0f, juce::degreesToRadians (60.0f));
    e.stroke (line (cx, cy, tip.x, tip.y), 32.0f);
    e.fill (dot (cx, cy, 50.0f));
    return e;
}

// VELT VOX: a studio microphone in its cradle.
Emblem voxEmblem()
{
    Emblem e;
    const float top = 236.0f, bottom = 556.0f, half = 86.0f;

    juce::Path capsule;
    capsule.addRoundedRectangle (mid - half, top, 2.0f * half, bottom - top, half);
    e.stroke (capsule);

    for (auto y : { 336.0f, 396.0f, 456.0f })
        e.stroke (line (mid - 34.0f, y, mid + 34.0f, y), 24.0f, 0.75f);

    juce::Path cradle;
    cradle.addCentredArc (mid, 470.0f, 150.0f, 150.0f, 0.0f, juce::degreesToRadians (-90.0f), juce::degreesToRadians (-270.0f), true);
    e.stroke (cradle);

    e.stroke (line (mid, 620.0f, mid, 724.0f));
    e.stroke (line (mid - 96.0f, 748.0f, mid + 96.0f, 748.0f));
    return e;
}

// VELT RISER: three chevrons climbing, brighter as they rise.
Emblem riserEmblem()
{
    Emblem e;
    const float spread = 168.0f, drop = 150.0f;
    const float apexes[] = { 556.0f, 416.0f, 276.0f };
    const float alphas[] = { 0.4f, 0.7f, 1.0f };

    for (int i = 0; i < 3; ++i)
    {
        juce::Path chevron;
        chevron.startNewSubPath (mid - spread, apexes[i] + drop);
        chevron.lineTo (mid, apexes[i]);
        chevron.lineTo (mid + spread, apexes[i] + drop);
        e.stroke (chevron, glyphWidth + 6.0f, alphas[i]);
    }

    return e;
}

// VELT BREED: a double helix, two strands joined by rungs.
Emblem breedEmblem()
{
    Emblem e;
    const float top = 246.0f, bottom = 778.0f, amplitude = 132.0f;
    const float turns = 1.5f;
    const int steps = 180;

    auto x = [&] (float t, float phase)
    { return mid + amplitude * std::sin (juce::MathConstants<float>::twoPi * turns * t + phase); };

    // Rungs first, so the strands pass over their ends; they stop short of the strands'
    // edges and are left out where the strands cross.
    for (int i = 1; i < 12; ++i)
    {
        auto t = static_cast<float> (i) / 12.0f;
        auto y = top + (bottom - top) * t;
        auto a = x (t, 0.0f), b = x (t, juce::MathConstants<float>::pi);
        auto left = juce::jmin (a, b) + 40.0f, right = juce::jmax (a, b) - 40.0f;

        if (right - left > 40.0f)
            e.stroke (line (left, y, right, y), 22.0f, 0.55f);
    }

    for (auto phase : { juce::MathConstants<float>::pi, 0.0f })
    {
        juce::Path strand;
        for (int i = 0; i <= steps; ++i)
        {
            auto t = static_cast<float> (i) / steps;
            juce::Point<float> p (x (t, phase), top + (bottom - top) * t);
            if (i == 0)
                strand.startNewSubPath (p);
            else
                strand.lineTo (p);
        }
        e.stroke (strand, glyphWidth, phase == 0.0f ? 1.0f : 0.6f);
    }

    return e;
}

// VELT BASS: a bass clef.
Emblem bassEmblem()
{
    Emblem e;
    juce::Path clef;
    clef.startNewSubPath (398.0f, 436.0f);
    clef.cubicTo (392.0f, 326.0f, 506.0f, 270.0f, 590.0f, 300.0f);
    clef.cubicTo (690.0f, 336.0f, 700.0f, 470.0f, 636.0f, 560.0f);
    clef.cubicTo (578.0f, 642.0f, 480.0f, 712.0f, 364.0f, 756.0f);
    e.stroke (clef, glyphWidth + 4.0f);
    e.fill (dot (414.0f, 446.0f, 62.0f));
    e.fill (dot (774.0f, 380.0f, 34.0f));
    e.fill (dot (774.0f, 508.0f, 34.0f));
    return e;
}

//==============================================================================
/** Draws one mark into a transparent 384 x 384 image. */
juce::Image drawMark (juce::Colour accent, const Emblem& emblem)
{
    juce::Image image (juce::Image::ARGB, pixels, pixels, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (static_cast<float> (pixels) / design));

    const Palette colours (accent);
    const auto disc = dot (mid, mid, ringRadius);
    juce::Path ring;
    ring.addEllipse (mid - ringRadius, mid - ringRadius, 2.0f * ringRadius, 2.0f * ringRadius);

    // Halo: overlapping translucent passes, densest next to the ring, as on the hub's mark.
    for (auto spread : { 96.0f, 64.0f, 32.0f })
    {
        g.setColour (accent.withAlpha (0.07f));
        g.strokePath (ring, roundStroke (ringWidth + spread));
    }

    // Tinted glass: brighter near the top-left, where the light comes from.
    juce::ColourGradient glass (accent.withAlpha (0.22f), mid - 160.0f, mid - 220.0f,
                                accent.withAlpha (0.05f), mid + ringRadius, mid + ringRadius, true);
    g.setGradientFill (glass);
    g.fillPath (disc);

    g.setColour (colours.pale.withAlpha (0.18f));
    g.strokePath (dot (mid, mid, ringRadius - 46.0f), juce::PathStrokeType (6.0f));

    g.setGradientFill (juce::ColourGradient (colours.pale, mid - ringRadius, mid - ringRadius,
                                             colours.deep, mid + ringRadius, mid + ringRadius, false));
    g.strokePath (ring, juce::PathStrokeType (ringWidth));

    // The emblem's own glow, then its body.
    for (auto& s : emblem.strokes)
        for (auto spread : { 40.0f, 20.0f })
        {
            g.setColour (accent.withAlpha (0.08f * s.alpha));
            g.strokePath (s.path, roundStroke (s.width + spread));
        }

    const auto area = emblem.bounds();
    const auto fill = colours.glyphFill (area.getY(), area.getBottom());

    for (auto& s : emblem.strokes)
    {
        g.setGradientFill (fill);
        g.setOpacity (s.alpha);
        g.strokePath (s.path, roundStroke (s.width));
    }

    g.setOpacity (1.0f);
    g.setGradientFill (fill);
    for (auto& f : emblem.fills)
        g.fillPath (f);

    return image;
}

struct Mark
{
    const char* file;
    juce::uint32 accent;
    std::function<Emblem()> emblem;
};
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: velt_markgen <output folder>\n");
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "Couldn't create %s.\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    const Mark marks[] = {
        { "VeltMasterMark.png", 0xffc9d3e2, masterEmblem },
        { "VeltVoxMark.png", 0xffff8fb1, voxEmblem },
        { "VeltRiserMark.png", 0xff6fe3ff, riserEmblem },
        { "VeltBreedMark.png", 0xff8ef07a, breedEmblem },
        { "VeltBassMark.png", 0xffb69cff, bassEmblem },
    };

    for (auto& mark : marks)
    {
        auto file = folder.getChildFile (mark.file);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (out.failedToOpen() || ! png.writeImageToStream (drawMark (juce::Colour (mark.accent), mark.emblem()), out))
        {
            std::fprintf (stderr, "Couldn't write %s.\n", file.getFullPathName().toRawUTF8());
            return 1;
        }

        std::printf ("%s\n", file.getFullPathName().toRawUTF8());
    }

    return 0;
}
