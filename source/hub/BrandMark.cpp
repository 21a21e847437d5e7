#include "hub/BrandMark.h"

namespace velt::brandmark
{
namespace
{
    // Two short waves either side of the bolt: the left one rises first and the right one
    // dips first, so they mirror each other around it.
    juce::Path waves()
    {
        juce::Path p;
        p.startNewSubPath (196.0f, 512.0f);
        p.quadraticTo (246.0f, 438.0f, 296.0f, 512.0f);
        p.quadraticTo (346.0f, 586.0f, 396.0f, 512.0f);

        p.startNewSubPath (628.0f, 512.0f);
        p.quadraticTo (678.0f, 586.0f, 728.0f, 512.0f);
        p.quadraticTo (778.0f, 438.0f, 828.0f, 512.0f);
        return p;
    }
}

juce::Path bolt()
{
    juce::Path p;
    p.startNewSubPath (588.0f, 228.0f);
    p.lineTo (408.0f, 566.0f);
    p.lineTo (502.0f, 566.0f);
    p.lineTo (446.0f, 796.0f);
    p.lineTo (636.0f, 446.0f);
    p.lineTo (538.0f, 446.0f);
    p.lineTo (606.0f, 228.0f);
    p.closeSubPath();
    return p;
}

void draw (juce::Graphics& g, juce::Point<float> centre, float size, juce::Colour base, juce::Colour light, float glow)
{
    const auto s = size / 568.0f;
    const auto toScreen = juce::AffineTransform::translation (-512.0f, -512.0f)
                              .scaled (s)
                              .translated (centre.x, centre.y);

    auto wavePath = waves();
    auto boltPath = bolt();
    wavePath.applyTransform (toScreen);
    boltPath.applyTransform (toScreen);

    // Minimum widths keep the mark legible when it is drawn tiny.
    const auto waveWidth = juce::jmax (34.0f * s, 1.1f);
    const auto round = [] (float width)
    { return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };

    if (glow > 0.0f)
    {
        // Three overlapping translucent passes, widest first, so the halo is densest
        // close to the shapes.
        g.setColour (base.withAlpha (0.1f * glow));

        for (auto spread : { 0.15f, 0.10f, 0.05f })
        {
            auto e = spread * size;
            g.strokePath (wavePath, round (waveWidth + e));
            g.strokePath (boltPath, round (e));
        }
    }

    g.setGradientFill (juce::ColourGradient (light, centre.x - 0.55f * size, centre.y - 0.5f * size,
                                             base, centre.x + 0.55f * size, centre.y + 0.5f * size, false));
    g.strokePath (wavePath, round (waveWidth));

    juce::ColourGradient body (light.interpolatedWith (juce::Colours::white, 0.35f), centre.x, centre.y - 0.5f * size,
                               base.darker (0.45f), centre.x, centre.y + 0.5f * size, false);
    body.addColour (0.42, base.interpolatedWith (light, 0.25f));
    g.setGradientFill (body);
    g.fillPath (boltPath);

    g.setColour (light.interpolatedWith (juce::Colours::white, 0.5f).withAlpha (0.85f));
    g.strokePath (boltPath, juce::PathStrokeType (juce::jmax (4.0f * s, 0.6f), juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}
}
