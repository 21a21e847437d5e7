// What the glow cache saves: a cached glow against the same glow rendered into the cache
// and against juce::DropShadow drawn straight into the graphics context, each time.

#include "look/Glow.h"

#include <benchmark/benchmark.h>

namespace
{
// The benchmarks pick a shape by its index in shapes, which is their range argument, and use its
// name as the result's label.
struct Shape
{
    const char* name;
    juce::Rectangle<float> area;
    float corner;
};

// A toggle-sized button and a call-out-sized panel, both with a 10-pixel halo.
const Shape shapes[] = { { "button 120x36", { 40.0f, 40.0f, 120.0f, 36.0f }, 10.0f },
                         { "panel 480x300", { 40.0f, 40.0f, 480.0f, 300.0f }, 16.0f } };
constexpr float radius = 10.0f;
const juce::Colour accent (0xffffac3a);

juce::Path pathOf (const Shape& shape)
{
    juce::Path path;
    path.addRoundedRectangle (shape.area, shape.corner);
    return path;
}

// Holds either shape with its halo: the panel ends at x = 40 + 480 = 520 and y = 340, and the halo
// reaches 530 and 350.
juce::Image canvas()
{
    return juce::Image (juce::Image::ARGB, 600, 400, true, juce::SoftwareImageType());
}

void glowHit (benchmark::State& state)
{
    auto path = pathOf (shapes[state.range (0)]);
    auto image = canvas();
    juce::Graphics g (image);
    // Drawn once before the timed loop, so the loop finds this glow in the cache. Both calls must
    // keep the same arguments.
    velt::glow::drawGlow (g, path, accent, radius, 0.8f);

    for (auto _ : state)
        velt::glow::drawGlow (g, path, accent, radius, 0.8f);

    state.SetLabel (shapes[state.range (0)].name);
}

void glowMiss (benchmark::State& state)
{
    auto path = pathOf (shapes[state.range (0)]);
    auto image = canvas();
    juce::Graphics g (image);

    for (auto _ : state)
    {
        // Emptied inside the timed loop, so the figure covers the release as well as the
        // rendering.
        velt::glow::releaseCaches();
        velt::glow::drawGlow (g, path, accent, radius, 0.8f);
    }

    state.SetLabel (shapes[state.range (0)].name);
}

void dropShadowDirect (benchmark::State& state)
{
    auto path = pathOf (shapes[state.range (0)]);
    auto image = canvas();
    juce::Graphics g (image);

    // The strength of 0.8 goes into the colour's alpha, and the empty offset keeps the shadow
    // centred on the shape.
    for (auto _ : state)
        juce::DropShadow (accent.withMultipliedAlpha (0.8f), int (radius), {}).drawForPath (g, path);

    state.SetLabel (shapes[state.range (0)].name);
}

void rectangleGlowStrip (benchmark::State& state)
{
    auto& shape = shapes[state.range (0)];
    auto image = canvas();
    juce::Graphics g (image);

    for (auto _ : state)
        velt::glow::drawRoundedRectGlow (g, shape.area, shape.corner, accent, radius, 0.8f);

    state.SetLabel (shapes[state.range (0)].name);
}
}

// DenseRange includes both ends, so indices 0 and 1 run; a third shape would need a higher upper
// bound here.
BENCHMARK (glowHit)->DenseRange (0, 1)->Unit (benchmark::kMicrosecond);
BENCHMARK (glowMiss)->DenseRange (0, 1)->Unit (benchmark::kMicrosecond);
BENCHMARK (dropShadowDirect)->DenseRange (0, 1)->Unit (benchmark::kMicrosecond);
BENCHMARK (rectangleGlowStrip)->DenseRange (0, 1)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
