// Built with ThreadSanitizer (see CMakeLists.txt): any data race in the glow caches ends the
// run with a report and a failing exit code.

#include "look/Glow.h"

#include <gtest/gtest.h>

#include <thread>

namespace glow = velt::glow;

namespace
{
juce::Path star (float x, float y, float size)
{
    juce::Path path;
    path.addStar ({ x, y }, 5, size * 0.4f, size);
    return path;
}

juce::Path circle (float x, float y, float diameter)
{
    juce::Path path;
    path.addEllipse (x, y, diameter, diameter);
    return path;
}

/** A scene that touches every glow: shapes both threads draw (so they miss on the same key
    and store it twice), shapes of one thread only, rectangle strips of enough heights to
    reach the clear at 65, narrow rectangles that fall back to the path glow, line glows,
    pieced rounded rectangles, enough small shapes to force evictions, and a release of
    the cache halfway through by one of the threads. */
juce::Image paintScene (int thread)
{
    auto image = juce::Image (juce::Image::ARGB, 420, 420, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const juce::Colour colours[] = { juce::Colour (0xffffac3a), juce::Colour (0xff00dcff), juce::Colour (0xffff26e6) };

    for (int i = 0; i < 48; ++i)
    {
        auto colour = colours[i % 3];
        glow::drawGlow (g, star (40.0f + float (i % 6) * 60.0f, 40.0f, 22.0f), colour, float (4 + i % 3), 0.9f);
        glow::drawGlow (g, circle (20.0f + float (thread) * 0.5f + float (i) / 32.0f, 90.0f, 40.0f), colour, 6.0f, 0.7f);

        glow::drawRoundedRectGlow (g, { 20.0f, 160.0f, 360.0f, float (14 + 2 * i + thread) }, 8.0f, colour, 6.0f, 0.8f);
        glow::drawRoundedRectGlow (g, { 20.0f, 280.0f, 40.0f, 24.0f }, 8.0f, colour, 6.0f, 0.8f);

        juce::Path arc;
        arc.addCentredArc (300.0f, 330.0f, 50.0f, 50.0f, 0.0f, -2.0f, 2.0f, true);
        glow::drawLineGlow (g, arc, colour, 4.0f, 1.0f);

        g.setColour (colour.withAlpha (0.3f));
        glow::fillRoundedRect (g, { 80.0f, 300.0f, 120.0f, 60.0f }, 12.0f);
        glow::drawRoundedRect (g, { 80.0f, 300.0f, 120.0f, 60.0f }, 12.0f, 1.5f);

        if (thread == 0 && i == 24)
            glow::releaseCaches();

        EXPECT_LE (glow::statistics().entries, velt::GlowCache::entryLimit);
    }

    // 6,200 tiny shapes between the two threads pass the 6,000-entry limit.
    for (int i = 0; i < 3100; ++i)
    {
        auto k = thread * 3100 + i;
        juce::Path dot;
        dot.addRectangle (10.0f + float (k % 32) / 32.0f, 10.0f + float ((k / 32) % 32) / 32.0f, float (1 + k / 1024), 1.0f);
        glow::drawGlow (g, dot, colours[1], 1.0f, 1.0f);
    }

    EXPECT_LE (glow::statistics().entries, velt::GlowCache::entryLimit);
    return image;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}
}

TEST (GlowThreads, twoThreadsDrawEveryKindOfGlowAtOnce)
{
    glow::releaseCaches();
    juce::Image drawn[2];

    {
        std::thread first ([&drawn]
                           { drawn[0] = paintScene (0); });
        std::thread second ([&drawn]
                            { drawn[1] = paintScene (1); });
        first.join();
        second.join();
    }

    // Whatever the other thread did to the caches meanwhile, each scene is the one it
    // paints alone.
    for (int thread : { 0, 1 })
    {
        glow::releaseCaches();
        EXPECT_TRUE (samePixels (drawn[thread], paintScene (thread))) << "thread " << thread;
    }

    auto statistics = glow::statistics();
    EXPECT_GT (statistics.hits, 0u);
    EXPECT_GT (statistics.stripsMade, 65u);
}
