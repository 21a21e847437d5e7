// launch_bench: how long the hub takes from its launch to the first full frame of its page,
// against a minimal JUCE window made and linked the same way, and how much memory the idle
// hub holds.
//
//   launch_bench [RUNS] [IDLE_MS] [SNAPSHOT_FOLDER]      (defaults: 5 runs, 5000 ms)
//
// Everything runs on a private Xvfb without a window manager, with the pointer parked in a
// corner and one fresh home folder.
//
// What a full frame is. Each program is launched once first, left alone for 3 s, and its
// window's area of the screen is copied. The area goes on being copied every 40 ms for 6 s,
// longer than one period of the page's pulse (4.2 s), and each pixel's lowest and highest
// value per channel is kept. A later frame is full when every pixel lies within its range:
// pixels that never moved must be exactly the settled ones; pixels that moved (on the hub:
// the halos of the hero logo and of the four suite cards, with the marks over them), and
// those within 3 pixels of them, may lie anywhere in the range they were seen in, widened by
// 3 units a channel for a strength the watch did not happen to catch. The footer's last 40
// rows are left out: its status line says "Checking for updates..." and later the time of
// the check, which a frame copied at another time never matches.
//
// Why a learnt range per pixel rather than a mask or one tolerance for all pixels: a mask
// over the halos would leave the logo and the card marks unchecked (a fifth of the window),
// and a tolerance loose enough for the halos, which move pixels by a few dozen units, would
// let through a frame without, say, a card's name or a button's label. With the ranges a
// blank area, the uncovered root or a half-drawn page fails on the pixels it lacks, halos
// included, and the pulse cannot hold the clock back. The bench refuses ranges that leave
// more than a quarter of the window loosely checked (wider than 64 units, or left out), and
// a SNAPSHOT_FOLDER gets each settled frame as a PNG: ranged pixels tinted, left-out ones
// magenta.
//
// The runs. The hub and the minimal window are launched in turn, RUNS times each. Before
// each launch the window's area must not pass for a full frame (the previous window has
// gone); from the launch on it is copied every 2 ms plus the copy's own time (through shared
// memory where the server offers it), and the clock stops when a copy comes back that is a
// full frame. Per run the bench prints that time, the time when any pixel of the area first
// changed (the window showed anything), and, IDLE_MS later, the resident memory and its
// peak; then the medians, minima and maxima, the mean time between copies (the clock's
// resolution) and the load average at the start and the end.

#include "ScreenReader.h"
#include "TestSupport.h"
#include "XServer.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace
{
using velt::bench::Frame;
using velt::bench::ScreenReader;

// The bench has one thread, its main thread: every function here runs on it.

constexpr int launchTimeoutMs = 20000;
constexpr int settleMs = 3000; // the hub's first check comes 400 ms after its start
constexpr int watchMs = 6000; // longer than one period of the halos' pulse
constexpr int watchGapMs = 40;
constexpr int rangeReach = 3; // pixels around a moving one that get its kind of check
constexpr int rangeSlack = 3; // units a channel beyond the range seen
constexpr int looseWidth = 64; // a pixel whose range is wider than this proves little
constexpr double largestLooseShare = 0.25;
constexpr int pollGapMs = 2;

/** What one program is launched as and how its window is found. */
struct Target
{
    juce::String label;
    juce::String executable;
    juce::String title;
    int footerRows = 0; // rows at the window's foot whose text changes after the first frame
};

/** A window's settled frame and, per pixel, the range of 0xRRGGBB values a full frame may
    show there: one value where nothing moves, everything where nothing is checked. */
struct Settled
{
    Frame frame;
    std::vector<juce::uint32> low, high;

    /** Every pixel of the frame lies within its range. Runs on the main thread. */
    bool isFull (const Frame& other) const
    {
        if (other.area != frame.area)
            return false;

        for (size_t i = 0; i < other.pixels.size(); ++i)
        {
            const auto p = other.pixels[i];

            if (p == low[i])
                continue;

            if (low[i] == high[i])
                return false;

            for (int shift = 0; shift < 24; shift += 8)
            {
                const auto v = (p >> shift) & 0xffu;

                if (v < ((low[i] >> shift) & 0xffu) || v > ((high[i] >> shift) & 0xffu))
                    return false;
            }
        }

        return true;
    }

    /** The widest channel range of a pixel. Runs on the main thread. */
    int width (size_t i) const
    {
        int widest = 0;

        for (int shift = 0; shift < 24; shift += 8)
            widest = std::max (widest, (int) ((high[i] >> shift) & 0xffu) - (int) ((low[i] >> shift) & 0xffu));

        return widest;
    }

    /** The share of pixels whose range is wider than the units. Runs on the main thread. */
    double shareWiderThan (int units) const
    {
        size_t count = 0;

        for (size_t i = 0; i < low.size(); ++i)
            if (width (i) > units)
                ++count;

        return (double) count / (double) low.size();
    }
};

/** The outcome of one launch; a time below zero was not reached. */
struct Run
{
    double firstPixelsMs = -1.0, fullFrameMs = -1.0;
    double idleMiB = -1.0, peakMiB = -1.0;
    int reads = 0; // copies of the screen taken until the full frame
    Frame fullFrame; // the copy that stopped the clock
    juce::String failure;
};

//==============================================================================
/** Milliseconds since the high-resolution ticks. Runs on the main thread. */
double msSince (juce::int64 startTicks)
{
    return 1000.0 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
}

/** A memory figure of /proc/PID/status, in KiB. Runs on the main thread. */
long statusKiB (int pid, const char* field)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());

    for (auto& line : lines)
        if (line.startsWith (field))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return -1;
}

/** The three load averages of /proc/loadavg. Runs on the main thread. */
juce::String loadAverage()
{
    auto fields = juce::StringArray::fromTokens (juce::File ("/proc/loadavg").loadFileAsString(), true);
    fields.removeRange (3, fields.size());
    return fields.joinIntoString (" ");
}

/** Grows the marked pixels by a square of the given reach, one direction at a time. Runs
    on the main thread. */
std::vector<bool> grown (const std::vector<bool>& marked, int width, int height, int reach)
{
    auto pass = [width, height, reach] (const std::vector<bool>& in, bool alongRows)
    {
        std::vector<bool> out (in.size());

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (in[(size_t) (y * width + x)])
                    for (int d = -reach; d <= reach; ++d)
                    {
                        const auto nx = alongRows ? x + d : x, ny = alongRows ? y : y + d;

                        if (nx >= 0 && nx < width && ny >= 0 && ny < height)
                            out[(size_t) (ny * width + nx)] = true;
                    }

        return out;
    };

    return pass (pass (marked, true), false);
}

/** Waits for the program's window to be on the screen; answers it, or nothing. Runs on
    the main thread. */
std::optional<velt::test::XServer::WindowInfo> waitForWindow (const velt::test::XServer& server, const Target& target, int pid)
{
    const auto start = juce::Time::getHighResolutionTicks();

    while (velt::test::isAlive (pid) && msSince (start) < launchTimeoutMs)
    {
        for (auto& window : server.windowsNamed (target.title))
            if (window.mapped)
                return window;

        juce::Thread::sleep (20);
    }

    return {};
}

/** Closes the program's window and waits for it to end. Runs on the main thread. */
void closeWindow (const velt::test::XServer& server, const Target& target, int pid)
{
    auto windows = server.windowsNamed (target.title);

    if (windows.empty())
        velt::test::waitForExit (pid, 0);
    else
        server.closeAndWait (windows.front().id, pid, 10000);
}

/** Writes a frame as a PNG; with the settled ranges, ranged pixels are tinted and left-out
    ones magenta. Runs on the main thread. */
void saveSnapshot (const Frame& frame, const Settled* settled, const juce::File& png)
{
    const auto& area = frame.area;
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false, juce::SoftwareImageType());

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto i = (size_t) (y * area.getWidth() + x);
            const auto pixel = juce::Colour (0xff000000u | frame.pixels[i]);
            const auto width = settled != nullptr ? settled->width (i) : 0;
            image.setPixelAt (x, y, width == 255 ? juce::Colours::magenta : width > 0 ? pixel.interpolatedWith (juce::Colours::cyan, 0.4f)
                                                                                      : pixel);
        }

    png.deleteFile();
    juce::FileOutputStream out (png);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Whether the ranges tell a full frame from the frames that must not stop the clock: the
    settled frame itself passes; the screen with no window, and the window with only its
    upper or only its lower half drawn over it, do not. Runs on the main thread. */
bool tellsFullFromPartial (const Settled& settled, const Frame& noWindow)
{
    auto half = [&] (bool upper)
    {
        auto frame = settled.frame;
        const auto split = frame.pixels.size() / 2;

        for (size_t i = upper ? split : 0; i < (upper ? frame.pixels.size() : split); ++i)
            frame.pixels[i] = noWindow.pixels[i];

        return frame;
    };

    return settled.isFull (settled.frame) && ! settled.isFull (noWindow) && ! settled.isFull (half (true))
        && ! settled.isFull (half (false));
}

/** Launches the program once, lets it idle, and learns its settled frame and the range of
    each pixel while it idles. Runs on the main thread. */
std::optional<Settled> settle (const velt::test::XServer& server, ScreenReader& screen, const Target& target)
{
    const auto pid = velt::test::launchProcess ({ target.executable });
    const auto window = waitForWindow (server, target, pid);

    if (! window.has_value())
    {
        std::fprintf (stderr, "%s: no window appeared.\n", target.label.toRawUTF8());
        velt::test::waitForExit (pid, 0);
        return {};
    }

    juce::Thread::sleep (settleMs);

    Settled settled;
    const juce::Rectangle<int> area (window->x, window->y, window->width, window->height);

    if (! screen.read (area, settled.frame))
    {
        closeWindow (server, target, pid);
        return {};
    }

    auto& pixels = settled.frame.pixels;
    std::vector<juce::uint8> lowest (pixels.size() * 3), highest (pixels.size() * 3);

    for (size_t i = 0; i < pixels.size(); ++i)
        for (size_t c = 0; c < 3; ++c)
            lowest[3 * i + c] = highest[3 * i + c] = (juce::uint8) (pixels[i] >> (8 * c));

    std::vector<bool> moving (pixels.size());
    const auto start = juce::Time::getHighResolutionTicks();
    Frame later;

    while (msSince (start) < watchMs)
    {
        juce::Thread::sleep (watchGapMs);

        if (! screen.read (area, later))
            continue;

        for (size_t i = 0; i < pixels.size(); ++i)
            if (later.pixels[i] != pixels[i])
            {
                moving[i] = true;

                for (size_t c = 0; c < 3; ++c)
                {
                    const auto v = (juce::uint8) (later.pixels[i] >> (8 * c));
                    lowest[3 * i + c] = std::min (lowest[3 * i + c], v);
                    highest[3 * i + c] = std::max (highest[3 * i + c], v);
                }
            }
    }

    closeWindow (server, target, pid);

    const auto ranged = grown (moving, area.getWidth(), area.getHeight(), rangeReach);
    const auto footerStart = (size_t) juce::jmax (0, area.getHeight() - target.footerRows) * (size_t) area.getWidth();
    settled.low.resize (pixels.size());
    settled.high.resize (pixels.size());

    for (size_t i = 0; i < pixels.size(); ++i)
    {
        if (i >= footerStart)
        {
            settled.low[i] = 0;
            settled.high[i] = 0xffffffu;
            continue;
        }

        const auto slack = ranged[i] ? rangeSlack : 0;
        juce::uint32 low = 0, high = 0;

        for (size_t c = 0; c < 3; ++c)
        {
            low |= (juce::uint32) juce::jmax (0, lowest[3 * i + c] - slack) << (8 * c);
            high |= (juce::uint32) juce::jmin (255, highest[3 * i + c] + slack) << (8 * c);
        }

        settled.low[i] = low;
        settled.high[i] = high;
    }

    // The window has gone: what the area shows now is what a launch starts from.
    juce::Thread::sleep (200);
    Frame noWindow;

    if (! screen.read (area, noWindow) || ! tellsFullFromPartial (settled, noWindow))
    {
        std::fprintf (stderr, "%s: the settled frame does not tell a full frame from a partial one.\n", target.label.toRawUTF8());
        return {};
    }

    return settled;
}

/** Launches the program, times its first full frame, lets it idle and reads its memory.
    Runs on the main thread. */
Run measure (const velt::test::XServer& server, ScreenReader& screen, const Target& target, const Settled& settled, int idleMs)
{
    Run run;
    Frame before, now;
    const auto area = settled.frame.area;

    if (! screen.read (area, before) || settled.isFull (before))
    {
        run.failure = "the screen showed a full frame before the launch";
        return run;
    }

    const auto start = juce::Time::getHighResolutionTicks();
    const auto pid = velt::test::launchProcess ({ target.executable });

    for (;;)
    {
        if (! screen.read (area, now))
        {
            run.failure = "the screen could not be read";
            break;
        }

        // The copy shows the screen as it was when the server took it, before it came back.
        const auto elapsed = msSince (start);
        ++run.reads;

        if (run.firstPixelsMs < 0.0 && now.pixels != before.pixels)
            run.firstPixelsMs = elapsed;

        if (settled.isFull (now))
        {
            run.fullFrameMs = elapsed;
            run.fullFrame = std::move (now);
            break;
        }

        if (! velt::test::isAlive (pid))
        {
            run.failure = "the program ended before its full frame";
            break;
        }

        if (elapsed > launchTimeoutMs)
        {
            run.failure = "no full frame within " + juce::String (launchTimeoutMs / 1000) + " s";
            break;
        }

        juce::Thread::sleep (pollGapMs);
    }

    if (run.failure.isEmpty())
    {
        juce::Thread::sleep (idleMs);
        run.idleMiB = (double) statusKiB (pid, "VmRSS") / 1024.0;
        run.peakMiB = (double) statusKiB (pid, "VmHWM") / 1024.0;
    }

    closeWindow (server, target, pid);
    return run;
}

struct Spread
{
    double median = 0.0, min = 0.0, max = 0.0;
    size_t count = 0;
};

/** The median, minimum and maximum of the values that were reached (not below zero). Runs
    on the main thread. */
Spread spreadOf (std::vector<double> values)
{
    values.erase (std::remove_if (values.begin(), values.end(), [] (double v)
                                  { return v < 0.0; }),
                  values.end());

    if (values.empty())
        return {};

    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return { n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]), values.front(), values.back(), n };
}

/** One line per launch. Runs on the main thread. */
void printRun (int index, const Target& target, const Run& run)
{
    if (run.failure.isNotEmpty())
        std::printf ("run %2d  %-15s  failed: %s\n", index, target.label.toRawUTF8(), run.failure.toRawUTF8());
    else
        std::printf ("run %2d  %-15s  full frame %7.1f ms   first pixels %7.1f ms   idle memory %6.1f MiB (peak %6.1f MiB)\n",
                     index, target.label.toRawUTF8(), run.fullFrameMs, run.firstPixelsMs, run.idleMiB, run.peakMiB);
}

/** The medians, minima and maxima of one program's launches. Runs on the main thread. */
void printSummary (const Target& target, const std::vector<Run>& runs)
{
    std::vector<double> full, first, idle;

    for (auto& run : runs)
    {
        full.push_back (run.fullFrameMs);
        first.push_back (run.firstPixelsMs);
        idle.push_back (run.idleMiB);
    }

    const auto f = spreadOf (full), p = spreadOf (first), m = spreadOf (idle);
    std::printf ("%-15s  %zu of %zu runs timed\n"
                 "    full frame    median %7.1f ms   (min %7.1f, max %7.1f)\n"
                 "    first pixels  median %7.1f ms   (min %7.1f, max %7.1f)\n"
                 "    idle memory   median %7.1f MiB  (min %7.1f, max %7.1f)\n",
                 target.label.toRawUTF8(), f.count, runs.size(), f.median, f.min, f.max, p.median, p.min, p.max,
                 m.median, m.min, m.max);
}
}

// Runs on the main thread.
int main (int argc, char** argv)
{
    const int runs = argc > 1 ? juce::jmax (1, atoi (argv[1])) : 5;
    const int idleMs = argc > 2 ? juce::jmax (0, atoi (argv[2])) : 5000;
    const auto snapshots = argc > 3 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]) : juce::File();

    std::printf ("load average at the start: %s\n", loadAverage().toRawUTF8());

    auto home = velt::test::makeFreshHome();
    velt::test::XServer server;

    if (! server.isRunning())
    {
        std::fprintf (stderr, "Xvfb did not start.\n");
        return 1;
    }

    ScreenReader screen (server.getDisplayName());

    if (! screen.isOpen())
    {
        std::fprintf (stderr, "The bench could not reach its X server.\n");
        return 1;
    }

    screen.parkPointer();

    const std::vector<Target> targets {
        { "hub", VELT_HUB_EXECUTABLE, "TORVALE Hub", 40 },
        { "minimal window", VELT_MINIMAL_WINDOW_EXECUTABLE, "Launch bench minimal window", 0 },
    };

    // The first launch of each also warms the caches, so every timed launch finds the
    // executables and the home folder as an earlier launch left them.
    std::vector<Settled> settled;

    for (auto& target : targets)
    {
        auto s = settle (server, screen, target);

        if (! s.has_value())
            return 1;

        const auto& area = s->frame.area;
        std::printf ("%-15s  settled frame %dx%d at %d,%d; pixels checked within a range %.1f %%, loosely"
                     " (wider than %d units) %.1f %%, left out %.1f %%\n",
                     target.label.toRawUTF8(), area.getWidth(), area.getHeight(), area.getX(), area.getY(),
                     100.0 * s->shareWiderThan (0), looseWidth, 100.0 * s->shareWiderThan (looseWidth),
                     100.0 * s->shareWiderThan (254));

        if (snapshots != juce::File())
        {
            snapshots.createDirectory();
            saveSnapshot (s->frame, &*s, snapshots.getChildFile ("settled-" + target.label.replaceCharacter (' ', '-') + ".png"));
        }

        if (s->shareWiderThan (looseWidth) > largestLooseShare)
        {
            std::fprintf (stderr, "%s: too much of the window keeps changing for a comparison to mean anything.\n",
                          target.label.toRawUTF8());
            return 1;
        }

        settled.push_back (std::move (*s));
    }

    std::printf ("the screen is copied %s\n", screen.usesSharedMemory() ? "through shared memory" : "through the socket");

    std::vector<std::vector<Run>> results (targets.size());
    int reads = 0;
    double waitedMs = 0.0;
    bool allTimed = true;

    for (int i = 0; i < runs; ++i)
        for (size_t t = 0; t < targets.size(); ++t)
        {
            auto run = measure (server, screen, targets[t], settled[t], idleMs);
            printRun (i + 1, targets[t], run);

            if (i == 0 && snapshots != juce::File() && run.failure.isEmpty())
                saveSnapshot (run.fullFrame, nullptr, snapshots.getChildFile ("first-full-frame-" + targets[t].label.replaceCharacter (' ', '-') + ".png"));

            run.fullFrame = {};
            results[t].push_back (run);

            if (run.failure.isEmpty())
            {
                reads += run.reads;
                waitedMs += run.fullFrameMs;
            }

            allTimed = allTimed && run.failure.isEmpty();
        }

    for (size_t t = 0; t < targets.size(); ++t)
        printSummary (targets[t], results[t]);

    if (reads > 0)
        std::printf ("the screen was copied every %.1f ms on average while waiting\n", waitedMs / reads);

    std::printf ("load average at the end: %s\n", loadAverage().toRawUTF8());
    home.deleteRecursively();
    return allTimed ? 0 : 1;
}
