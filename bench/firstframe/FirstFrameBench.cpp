// first_frame_bench: what drawing the hub's first frame ahead costs.
//
//   first_frame_bench [RUNS] [SNAPSHOT_FOLDER]      (default: 20 runs)
//
// The page is the one a fresh hub opens with (no catalog yet, nothing installed), 1180 x 800
// at a pixel scale of 1, drawn RUNS times as the first-frame job draws it; the bench prints
// the median, fastest and slowest time. Under callgrind, one run shows where the drawing's
// instructions go: `valgrind --tool=callgrind first_frame_bench 1`.
//
// With a SNAPSHOT_FOLDER it also writes frames of the page in several states (a download,
// a failure with its message, notes offered, a hovered card), in every built-in theme and at
// the pixel scales 1, 1.5 and 2, as PNGs named after the three, so that two builds' drawings
// can be compared pixel for pixel (e.g. with ImageMagick's `compare -metric AE`).
//
// The bench has one thread, its main thread: every function here runs on it.

#include "hub/FirstFrame.h"
#include "hub/HubPage.h"
#include "look/ThemeLibrary.h"
#include "updater/Manager.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
using velt::hub::PageView;
using velt::updater::Entry;
using velt::updater::EntryState;

struct State
{
    const char* name;
    std::optional<Entry> standIn; // none: the page as the manager has it
    int hoveredCard = -1;
};

/** The page states the snapshots show, the opening one first. Runs on the main thread. */
std::vector<State> states()
{
    auto entry = [] (EntryState state, const char* installed, float progress, const char* message, const char* notes)
    {
        Entry e;
        e.item.version = "2.1.0";
        e.item.notes = notes;
        e.installed = installed;
        e.state = state;
        e.progress = progress;
        e.message = message;
        return e;
    };

    const auto notes = "- Faster start\n- Clips stretch in real time\n- A new reverb\n- Fixes\n- More fixes";

    return {
        { "opening", std::nullopt },
        { "downloading", entry (EntryState::downloading, "2.0.0", 0.42f, "", notes) },
        { "failed", entry (EntryState::failed, "", 0.0f, "The download broke off. Try again.", "") },
        { "offered", entry (EntryState::updateAvailable, "2.0.0", 0.0f, "", notes), 2 },
    };
}

/** The page's view in this state at this size. Runs on the main thread. */
PageView viewOf (velt::hub::HubPage& page, const State& state, int width, int height)
{
    page.setSize (width, height);
    page.showStandIn (state.standIn);
    auto view = page.view();
    view.hoveredCard = state.hoveredCard;
    return view;
}
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto home = juce::File::createTempFile ("home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const auto runs = std::max (1, argc > 1 ? std::atoi (argv[1]) : 20);
    const auto snapshots = argc > 2 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]) : juce::File();

    {
        velt::Settings settings;
        velt::updater::Manager manager (settings, "1.0.10", "torvale-hub");
        const auto& gold = velt::ThemeLibrary::findById ("veltGold");
        velt::hub::HubPage page (manager, gold, "1.0.10");
        const auto all = states();
        const auto opening = viewOf (page, all.front(), 1180, 800);

        std::vector<double> ms;

        for (int i = 0; i < runs; ++i)
        {
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            const auto frame = velt::hub::FirstFrame::draw (opening, page.getSuites(), gold, 0.0f, 1.0f);
            ms.push_back (juce::Time::getMillisecondCounterHiRes() - t0);

            if (! frame.isValid())
            {
                std::fprintf (stderr, "no frame was drawn\n");
                return 1;
            }
        }

        std::sort (ms.begin(), ms.end());
        std::printf ("first frame 1180x800 at 1x, %d runs: median %.2f ms, fastest %.2f ms, slowest %.2f ms\n",
                     runs, ms[ms.size() / 2], ms.front(), ms.back());

        if (snapshots != juce::File())
        {
            snapshots.createDirectory();
            juce::PNGImageFormat png;
            int written = 0;

            for (const auto& theme : velt::ThemeLibrary::getBuiltIn())
            {
                velt::hub::HubPage themed (manager, theme, "1.0.10");

                for (const auto& state : all)
                {
                    const auto view = viewOf (themed, state, 1180, 800);

                    for (auto scale : { 1.0f, 1.5f, 2.0f })
                    {
                        const auto frame = velt::hub::FirstFrame::draw (view, themed.getSuites(), theme, 1.1f, scale);
                        const auto file = snapshots.getChildFile (theme.id + "-" + state.name + "-" + juce::String (scale) + "x.png");
                        file.deleteFile();
                        juce::FileOutputStream out (file);

                        if (! (out.openedOk() && png.writeImageToStream (frame, out)))
                        {
                            std::fprintf (stderr, "could not write %s\n", file.getFullPathName().toRawUTF8());
                            return 1;
                        }

                        ++written;
                    }
                }
            }

            std::printf ("%d snapshots in %s\n", written, snapshots.getFullPathName().toRawUTF8());
        }
    }

    home.deleteRecursively();
    return 0;
}
