// Launches the real hub on a private X server several times and prints, per run, the time
// from the launch to the first painted window (the page's background at the window's centre)
// and the hub's resident memory after it has idled for a few seconds.

#include "TestSupport.h"
#include "XServer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
long residentKiB (int pid, const char* field)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());

    for (auto& line : lines)
        if (line.startsWith (field))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return -1;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}
}

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? juce::jmax (1, atoi (argv[1])) : 5;
    const int idleMs = argc > 2 ? juce::jmax (0, atoi (argv[2])) : 5000;

    juce::ScopedJuceInitialiser_GUI juce;
    auto home = velt::test::makeFreshHome();
    velt::test::XServer server;

    if (! server.isRunning())
    {
        std::fprintf (stderr, "Xvfb did not start.\n");
        return 1;
    }

    const int cx = server.getWidth() / 2, cy = server.getHeight() / 2;
    std::vector<double> firstPaint, rss;

    for (int run = 0; run < runs; ++run)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        auto pid = velt::test::launchProcess ({ VELT_HUB_EXECUTABLE });

        while (server.pixelAt (cx, cy) != 0x0a0a0c && velt::test::isAlive (pid)
               && juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) < 20.0)
            juce::Thread::sleep (1);

        const auto ms = 1000.0 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
        juce::Thread::sleep (idleMs);
        const auto kib = residentKiB (pid, "VmRSS");
        std::printf ("run %d: first painted window %.1f ms, idle resident memory %.1f MiB (peak %.1f MiB)\n",
                     run + 1, ms, kib / 1024.0, residentKiB (pid, "VmHWM") / 1024.0);
        firstPaint.push_back (ms);
        rss.push_back (kib / 1024.0);

        auto windows = server.windowsNamed ("TORVALE Hub");

        if (windows.empty())
            velt::test::waitForExit (pid, 0);
        else
            server.closeAndWait (windows.front().id, pid, 10000);

        // The server repaints the uncovered root in black before the next run looks at it.
        velt::test::pumpFor (200);
    }

    std::printf ("median of %d runs: first painted window %.1f ms, idle resident memory %.1f MiB\n",
                 runs, median (firstPaint), median (rss));
    home.deleteRecursively();
    return 0;
}
