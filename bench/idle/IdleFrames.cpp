// Renders the idle page at many phases with the cached layers and with the literal drawing,
// and reports how far the frames differ and what each costs.
#include "hub/FrameCache.h"
#include "hub/HubPage.h"
#include "look/NeonLookAndFeel.h"
#include "look/ThemeLibrary.h"
#include "updater/Manager.h"

#include <cstdio>

namespace
{
// Starts each drawing from the same cleared frame, so a difference between two frames comes from
// the drawing alone. RGB has no alpha, which leaves three channels to compare.
juce::Image blankFrame (const velt::hub::PageView& view)
{
    return { juce::Image::RGB, (int) view.bounds.getWidth(), (int) view.bounds.getHeight(), true, juce::SoftwareImageType() };
}
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto home = juce::File::createTempFile ("home");
    home.createDirectory();
    // Set before Settings is made, so that a store under the home folder is opened in this
    // temporary one.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const auto width = argc > 1 ? std::atoi (argv[1]) : 1180;
    const auto height = argc > 2 ? std::atoi (argv[2]) : 800;

    auto theme = velt::ThemeLibrary::findById ("veltGold");
    velt::NeonLookAndFeel lookAndFeel;
    lookAndFeel.applyTheme (theme, 0.8f);
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    {
        // The page uses the manager and the manager the settings, so they are made in this order
        // and destroyed in reverse. The enclosing block ends before the look-and-feel is detached
        // and the home folder deleted.
        velt::Settings settings;
        velt::updater::Manager manager (settings, "1.0.10", "torvale-hub");
        velt::hub::HubPage page (manager, theme, "1.0.10");
        page.setSize (width, height);
        // Taken after setSize, because the frames get their size from its bounds. Both drawings
        // share this one view.
        const auto view = page.view();

        velt::hub::FrameCache cache;
        double literalMs = 0.0, cachedMs = 0.0;
        long long differing = 0, total = 0;
        int largest = 0;
        double sum = 0.0;
        // 126 steps of 0.05 run from 0 to 6.25, just short of a full turn of about 6.283. At 30
        // ticks a second that is 4.2 s.
        constexpr int phases = 126; // one period in the clock's steps

        for (int i = 0; i < phases; ++i)
        {
            const auto phase = 0.05f * (float) i;
            auto literal = blankFrame (view), cached = blankFrame (view);

            auto t0 = juce::Time::getMillisecondCounterHiRes();
            {
                // The inner block destroys the Graphics before the clock is read again, so its
                // clean-up counts towards the drawing.
                juce::Graphics g (literal);
                velt::hub::paintPage (g, view, page.getSuites(), theme, phase);
            }
            auto t1 = juce::Time::getMillisecondCounterHiRes();
            {
                juce::Graphics g (cached);
                cache.draw (g, view, page.getSuites(), theme, phase);
            }
            auto t2 = juce::Time::getMillisecondCounterHiRes();

            literalMs += t1 - t0;
            cachedMs += i == 0 ? 0.0 : t2 - t1; // the first draw builds the layers

            for (int y = 0; y < literal.getHeight(); ++y)
                for (int x = 0; x < literal.getWidth(); ++x)
                {
                    auto p = literal.getPixelAt (x, y), q = cached.getPixelAt (x, y);
                    // A pixel's difference is that of its worst channel: channels that differ by
                    // 2, 0 and 5 count as 5. The subtraction is done in int, so it may go below
                    // zero before std::abs.
                    const auto d = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                               std::abs (p.getBlue() - q.getBlue()) });
                    largest = std::max (largest, d);
                    sum += d;
                    differing += d > 0 ? 1 : 0;
                    ++total;
                }
        }

        // One clock tick's painting: the literal clock repaints the hero and the cards (grown
        // by 4 px); ours repaints the halos whose level moved.
        juce::RectangleList<int> literalTick, cachedTick;
        literalTick.add (view.layout.heroBounds.expanded (4.0f).toNearestInt());

        for (auto& card : view.layout.cardBounds)
            literalTick.add (card.expanded (4.0f).toNearestInt());

        // Every halo is listed, whether or not its level moved, so the cached figure stands for a
        // tick on which all of them change.
        for (auto& h : velt::hub::halosOf (view, page.getSuites(), theme))
            cachedTick.add (h.area());

        double literalTickMs = 0.0, cachedTickMs = 0.0;

        for (int i = 0; i < phases; ++i)
        {
            const auto phase = 0.05f * (float) i;
            auto image = blankFrame (view);

            auto t0 = juce::Time::getMillisecondCounterHiRes();
            {
                juce::Graphics g (image);
                g.reduceClipRegion (literalTick);
                velt::hub::paintPage (g, view, page.getSuites(), theme, phase);
            }
            auto t1 = juce::Time::getMillisecondCounterHiRes();
            {
                juce::Graphics g (image);
                g.reduceClipRegion (cachedTick);
                // The comparison loop has already drawn this view through the same cache, so no
                // first build is timed here and the sum is divided by all the phases.
                cache.draw (g, view, page.getSuites(), theme, phase);
            }
            auto t2 = juce::Time::getMillisecondCounterHiRes();
            literalTickMs += t1 - t0;
            cachedTickMs += t2 - t1;
        }

        std::printf ("frames %dx%d, %d phases over one period\n", width, height, phases);
        // Milliseconds a tick, times 30 ticks, over 1000 ms and times 100 for a percentage, comes
        // to a factor of 3: a tick of 4 ms takes 12 % of a core.
        std::printf ("  one tick, literal (hero and cards):   %.2f ms, x 30 a second = %.0f %% of a core\n",
                     literalTickMs / phases, 3.0 * literalTickMs / phases);
        std::printf ("  one tick, cached (the halo areas):    %.2f ms (and only when a level moved)\n", cachedTickMs / phases);
        std::printf ("  whole frame, literal drawing: %.2f ms\n", literalMs / phases);
        // One phase fewer than the literal mean, since the first cached draw was added as zero.
        std::printf ("  whole frame, cached layers:   %.2f ms\n", cachedMs / (phases - 1));
        std::printf ("  difference: largest %d of 255 per channel, mean %.4f, pixels differing %.3f %%\n",
                     largest, sum / (double) total, 100.0 * (double) differing / (double) total);
    }

    // The default refers to a local object that ends with main, so it is detached first.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    home.deleteRecursively();
    return 0;
}
