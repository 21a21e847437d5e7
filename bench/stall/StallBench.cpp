// stall_bench: how long the message thread stops answering while the hub does its heavier
// work, with the real manager and page code over a clean home and the loopback HTTPS server.
//
//   stall_bench [INSTALL_MIB] [ROW_LIMIT_S]          (defaults: 200 MiB, 60 s)
//
// A 5 ms timer on the message thread records the gap between its callbacks; each row prints
// the longest gap and the 99th percentile, over the time the scenario runs. The rows:
//
//   idle                  nothing happens for 3 s (the baseline);
//   plug-in update        a signed .vst3 bundle holding INSTALL_MIB of incompressible data,
//                         downloaded and installed through the manager;
//   TORVALE open          TORVALE's update downloaded while a stand-in TORVALE runs, so the
//                         install is tried again every 2 s; watched for 10 s;
//   package fallback      the zip holds no application, the installer package is fetched
//                         and opened;
//   10,000 items          a catalog of 10,000 plug-ins refreshed, then refreshed again;
//   notes 1 MB / 100,000 lines
//                         the release notes on TORVALE's entry: the catalog adopted by the
//                         page, a repaint of the whole 1180x800 page (the worst of five), and
//                         "What's new" opened with the call-out's first paint.
//
// Each scenario runs in a fresh process of its own (this program, started again with
// --scenario), so none inherits another's caches and a row that never ends can be stopped:
// a row still running after ROW_LIMIT_S prints "> N s" and its process ends there (the
// plug-in row, which moves a large bundle, is allowed 900 s).

#include "BundleZips.h"
#include "Bundles.h"
#include "TestSupport.h"
#include "UpdateHarness.h"
#include "XServer.h"
#include "hub/HubPage.h"
#include "look/NeonLookAndFeel.h"
#include "look/ThemeLibrary.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "updater/ReplacementScript.h"
#include "updater/SystemTools.h"
#include "updater/Verification.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using velt::test::UpdateHarness;
using velt::updater::EntryState;

constexpr int tickMs = 5;

double now() { return juce::Time::getMillisecondCounterHiRes(); }

/** Records the gaps between the callbacks of a 5 ms timer. Message thread. */
class GapMonitor final : private juce::Timer
{
public:
    /** Starts a new record. Message thread. */
    void start()
    {
        gaps.clear();
        last = now();
        startTimer (tickMs);
    }

    /** Ends the record; the time since the last callback counts as a gap too, so a stall at
        the very end is not lost. Message thread. */
    void stop()
    {
        stopTimer();
        gaps.push_back (now() - last);
    }

    double longest() const { return gaps.empty() ? 0.0 : *std::max_element (gaps.begin(), gaps.end()); }

    double percentile99() const
    {
        if (gaps.empty())
            return 0.0;

        auto sorted = gaps;
        std::sort (sorted.begin(), sorted.end());
        return sorted[std::min (sorted.size() - 1, (size_t) ((double) sorted.size() * 0.99))];
    }

private:
    /** Message thread. */
    void timerCallback() override
    {
        const auto t = now();
        gaps.push_back (t - last);
        last = t;
    }

    std::vector<double> gaps;
    double last = 0.0;
};

/** Ends the process when a row runs past the limit, after printing it as stopped. The
    watch runs on a thread of its own; rows begin and end on the message thread. */
class RowWatch final
{
public:
    explicit RowWatch (int limitSeconds)
        : limitMs (limitSeconds * 1000.0)
        , watcher ([this]
                   { watch(); })
    {
    }

    ~RowWatch()
    {
        finished = true;
        watcher.join();
    }

    /** Message thread. */
    void begin (const juce::String& label)
    {
        {
            const juce::ScopedLock lock (guard);
            current = label;
        }
        startedAt = now();
    }

    /** Message thread. */
    void end() { startedAt = 0.0; }

private:
    /** The watch thread. */
    void watch()
    {
        while (! finished)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            const auto started = startedAt.load();

            if (started > 0.0 && now() - started > limitMs)
            {
                const juce::ScopedLock lock (guard);
                std::printf ("ROW|%s|> %d s|> %d s|stopped\n", current.toRawUTF8(), (int) (limitMs / 1000.0), (int) (limitMs / 1000.0));
                std::fflush (stdout);
                ::_exit (0);
            }
        }
    }

    double limitMs;
    std::atomic<double> startedAt { 0.0 };
    std::atomic<bool> finished { false };
    juce::CriticalSection guard;
    juce::String current;
    std::thread watcher;
};

/** One scenario's process: the monitor, the watch and the way rows are printed. */
struct Scenario
{
    explicit Scenario (int limitSeconds)
        : watch (limitSeconds)
    {
    }

    /** Message thread. */
    void begin (const juce::String& label)
    {
        current = label;
        watch.begin (label);
        monitor.start();
    }

    /** Prints the row: the label, the longest gap, the 99th percentile and a remark.
        Message thread. */
    void end (const juce::String& remark = {})
    {
        monitor.stop();
        watch.end();
        std::printf ("ROW|%s|%.1f|%.1f|%s\n", current.toRawUTF8(), monitor.longest(), monitor.percentile99(), remark.toRawUTF8());
        std::fflush (stdout);
    }

    GapMonitor monitor;
    RowWatch watch;
    juce::String current;
};

/** Writes size bytes of pseudo-random data to a file. */
bool writeRandom (const juce::File& file, juce::int64 size)
{
    constexpr size_t blockSize = 4 * 1024 * 1024;
    auto block = velt::test::randomBytes (blockSize, 7);
    juce::FileOutputStream out (file, 1 << 20);

    for (juce::int64 i = 0, written = 0; written < size; ++i)
    {
        // A different first word per block, so no two blocks are alike.
        std::memcpy (block.getData(), &i, sizeof (i));
        const auto n = (size_t) std::min ((juce::int64) blockSize, size - written);
        out.write (block.getData(), n);
        written += (juce::int64) n;
    }

    out.flush();
    return out.getStatus().wasOk();
}

/** Serves a file that lies below the server's folder already, without reading it into
    memory at once. */
velt::updater::FileRef serveInPlace (const juce::String& type, const juce::String& relativePath)
{
    const auto file = UpdateHarness::server().getRoot().getChildFile (relativePath);
    velt::updater::Sha256 digest;
    juce::FileInputStream in (file);
    juce::HeapBlock<char> buffer (1 << 20);

    for (;;)
    {
        const auto n = in.read (buffer.get(), 1 << 20);

        if (n <= 0)
            break;

        digest.update (buffer.get(), (size_t) n);
    }

    return { type, UpdateHarness::server().url (relativePath), velt::updater::toHex (digest.finish()), file.getSize() };
}

bool settled (UpdateHarness& harness, const juce::String& id)
{
    const auto s = harness.stateOf (id);
    return s == EntryState::justInstalled || s == EntryState::failed
        || (s == EntryState::installing && harness.messageOf (id).isNotEmpty());
}

juce::String stateText (UpdateHarness& harness, const juce::String& id)
{
    std::ostringstream out;
    out << harness.stateOf (id);
    const auto message = harness.messageOf (id);
    return juce::String (out.str()) + (message.isNotEmpty() ? " (" + message + ")" : juce::String());
}

//==============================================================================
int idle (Scenario& s)
{
    s.begin ("idle, 3 s");
    velt::test::pumpFor (3000);
    s.end();
    return 0;
}

int pluginUpdate (Scenario& s, int sizeMiB)
{
    UpdateHarness harness;

    if (harness.problem().isNotEmpty())
        return std::fprintf (stderr, "%s\n", harness.problem().toRawUTF8()), 1;

    velt::test::TempFolder staging;
    const auto bundle = staging / "Big.vst3";

    if (! velt::test::makeTestBundle (bundle, velt::test::bundleSpec ("2.0", false))
        || ! bundle.getChildFile ("Contents/Resources").createDirectory()
        || ! writeRandom (bundle.getChildFile ("Contents/Resources/data.bin"), (juce::int64) sizeMiB * 1024 * 1024)
        || ! velt::test::signBundle (bundle))
        return std::fprintf (stderr, "the bundle could not be made\n"), 1;

    const auto zip = UpdateHarness::server().getRoot().getChildFile ("files/big/Big.zip");
    zip.getParentDirectory().createDirectory();

    if (! velt::test::zipFolder (staging.get(), zip))
        return std::fprintf (stderr, "the zip could not be made\n"), 1;

    staging.get().deleteRecursively();
    const auto ref = serveInPlace ("vst3", "files/big/Big.zip");
    velt::test::writeInfoPlist (velt::platform::pluginFolderIn (velt::platform::userLibrary()).getChildFile ("VST3/Big.vst3"), "1.0");

    if (auto report = harness.publishAndRefresh ({ UpdateHarness::plugin ("Big", "2.0", { ref }) }); report.isNotEmpty())
        return std::fprintf (stderr, "%s\n", report.toRawUTF8()), 1;

    s.begin ("plug-in update " + juce::String (sizeMiB) + " MiB");
    const auto start = now();
    harness.manager().get ("Big");
    velt::test::pumpUntil ([&]
                           { return settled (harness, "Big"); },
                           600000);
    s.end (stateText (harness, "Big") + juce::String::formatted (", %.1f s", (now() - start) / 1000.0));
    return 0;
}

int torvaleOpen (Scenario& s)
{
    UpdateHarness::Options options;
    options.limits.installRetryMs = velt::updater::Manager::Limits().installRetryMs; // the real 2 s
    UpdateHarness harness (options);

    if (harness.problem().isNotEmpty())
        return std::fprintf (stderr, "%s\n", harness.problem().toRawUTF8()), 1;

    velt::platform::userApplications().createDirectory();
    velt::test::TempFolder files;
    const auto app = velt::platform::userApplications().getChildFile ("TORVALE.app");
    const auto stillOpen = files / "still open";
    stillOpen.replaceWithText ("yes");
    auto running = velt::test::bundleSpec ("2.0");
    running.program = "#!/bin/sh\nwhile [ -e " + velt::updater::shellQuoted (stillOpen.getFullPathName()) + " ]; do sleep 0.1; done\n";

    if (! velt::test::makeTestBundle (app, running))
        return std::fprintf (stderr, "the running app could not be made\n"), 1;

    const auto executable = app.getChildFile ("Contents/MacOS/TORVALE");
    std::thread session ([&]
                         { velt::platform::runProcess ({ executable.getFullPathName() }, 120000); });
    velt::test::pumpUntil ([&]
                           { return velt::updater::tools::isRunning (app); },
                           5000);

    const auto zip = files / "TORVALE-2.1.zip";
    velt::test::makeBundleZip (zip, { "TORVALE.app" }, velt::test::bundleSpec ("2.1"));
    harness.publishAndRefresh ({ UpdateHarness::app ("torvale", "TORVALE", "2.1", { harness.serve ("app", zip) }) });
    harness.manager().get ("torvale");
    harness.waitForState ("torvale", EntryState::downloaded);

    s.begin ("TORVALE open, update waits, 10 s");
    velt::test::pumpFor (10000);
    s.end (stateText (harness, "torvale"));

    stillOpen.deleteFile();
    session.join();
    return 0;
}

int packageFallback (Scenario& s)
{
    UpdateHarness harness;

    if (harness.problem().isNotEmpty())
        return std::fprintf (stderr, "%s\n", harness.problem().toRawUTF8()), 1;

    velt::platform::userApplications().createDirectory();
    velt::test::TempFolder files;
    velt::test::makeTestBundle (velt::platform::userApplications().getChildFile ("TORVALE.app"), velt::test::bundleSpec ("2.0"));
    const auto noApp = files / "noapp.zip";
    const auto pkg = files / "TORVALE-2.1.pkg";
    velt::test::makeZip (noApp, { { velt::test::ZipEntry::Kind::file, "Readme.txt", "nothing here" } });
    velt::test::makeBundleZip (pkg, { "TORVALE.app" }, velt::test::bundleSpec ("2.1"));
    harness.publishAndRefresh ({ UpdateHarness::app ("torvale", "TORVALE", "2.1", { harness.serve ("app", noApp), harness.serve ("pkg", pkg) }) });

    s.begin ("package fallback");
    harness.manager().get ("torvale");
    // Opened, the stand-in installer puts the application in place, and the manager's
    // timer notices.
    velt::test::pumpUntil ([&]
                           {
        const auto state = harness.stateOf ("torvale");
        return state == EntryState::justInstalled || state == EntryState::failed; },
                           30000);
    s.end (stateText (harness, "torvale"));
    return 0;
}

int largeCatalog (Scenario& s)
{
    UpdateHarness harness;

    if (harness.problem().isNotEmpty())
        return std::fprintf (stderr, "%s\n", harness.problem().toRawUTF8()), 1;

    std::vector<velt::updater::Item> items;
    const velt::updater::FileRef file { "vst3", UpdateHarness::server().url ("files/none.zip"), juce::String::repeatedString ("0", 64), 1000 };

    for (int i = 0; i < 10000; ++i)
        items.push_back (UpdateHarness::plugin ("plugin-" + juce::String (i), "2.0", { file }));

    UpdateHarness::publish (std::move (items));

    // The page listens to the manager as it does in the hub.
    const auto theme = velt::ThemeLibrary::findById ("veltGold");
    velt::hub::HubPage page (harness.manager(), theme, "1.0.10");
    page.setSize (1180, 800);

    s.begin ("10,000 items, refreshed twice");
    const auto first = harness.refresh();
    const auto second = harness.refresh();
    velt::test::pumpFor (200);
    s.end (juce::String ((int) harness.manager().getEntries().size()) + " entries"
           + (first.isNotEmpty() || second.isNotEmpty() ? ", reports: " + first + " / " + second : juce::String()));
    return 0;
}

int notes (Scenario& s, bool manyLines)
{
    UpdateHarness harness;

    if (harness.problem().isNotEmpty())
        return std::fprintf (stderr, "%s\n", harness.problem().toRawUTF8()), 1;

    juce::String text;

    if (manyLines)
    {
        juce::StringArray lines;

        for (int i = 0; i < 100000; ++i)
            lines.add ("Fixed " + juce::String (i));

        text = lines.joinIntoString ("\n");
    }
    else
    {
        // 1 MB of notes in lines of about 100 characters, some of them headings.
        juce::StringArray lines;
        const juce::String filler = "the tempo follows the host and presets load faster, with fewer clicks ";

        for (int i = 0, size = 0; size < 1024 * 1024; ++i)
        {
            auto line = (i % 10 == 0 ? "New: " : "- ") + filler + juce::String (i);
            size += line.length() + 1;
            lines.add (line);
        }

        text = lines.joinIntoString ("\n");
    }

    const auto label = manyLines ? juce::String ("notes 100,000 lines") : juce::String ("notes 1 MB");
    velt::test::writeInfoPlist (velt::platform::userApplications().getChildFile ("TORVALE.app"), "2.0");
    auto item = UpdateHarness::app ("torvale", "TORVALE", "2.1", { UpdateHarness::serve ("app", "T.zip", velt::test::randomBytes (65536)) });
    item.notes = text;
    UpdateHarness::publish ({ item });

    const auto theme = velt::ThemeLibrary::findById ("veltGold");
    velt::NeonLookAndFeel lookAndFeel;
    lookAndFeel.applyTheme (theme, 0.8f);
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    {
        velt::hub::HubPage page (harness.manager(), theme, "1.0.10");
        page.setSize (1180, 800);
        page.setVisible (true);

        s.begin (label + ": catalog adopted");
        page.checkNow();
        velt::test::pumpUntil ([&]
                               { return ! page.footStatus().startsWith ("Checking"); },
                               60000);
        velt::test::pumpFor (100);
        s.end (stateText (harness, "torvale"));

        s.begin (label + ": page repaint");
        double worst = 0.0;

        for (int i = 0; i < 5; ++i)
        {
            const auto start = now();
            page.repaint();
            auto image = page.createComponentSnapshot (page.getLocalBounds(), true, 1.0f);
            worst = std::max (worst, now() - start);
            velt::test::pumpFor (50);
        }

        s.end (juce::String::formatted ("worst repaint %.1f ms", worst));

        s.begin (label + ": What's new opened");
        page.showAllNotes();
        juce::CallOutBox* callOut = nullptr;
        velt::test::pumpUntil ([&]
                               {
            for (auto* child : page.getChildren())
                if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
                    callOut = box;

            return callOut != nullptr; },
                               60000);

        if (callOut != nullptr)
        {
            juce::Image bubble (juce::Image::ARGB, callOut->getWidth(), callOut->getHeight(), true);
            juce::Graphics g (bubble);
            callOut->paintEntireComponent (g, true);
        }

        velt::test::pumpFor (100);
        s.end (callOut != nullptr ? "call-out painted" : "no call-out");

        // The call-out closes as a click outside it would close it.
        if (callOut != nullptr)
            callOut->inputAttemptWhenModal();

        velt::test::pumpFor (500);
    }

    // Messages the call-out posted on its way out are delivered before the framework ends.
    velt::test::pumpFor (300);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}

/** Runs one scenario in this process. The message thread is this, the main thread. */
int runScenario (const juce::String& name, int argument, int limitSeconds)
{
    auto home = velt::test::makeFreshHome();
    ::setenv ("DISPLAY", ":65535", 0); // headless unless a scenario starts its own server
    int result = 1;

    // The page's rows run on a private X server, which outlives the framework's connection.
    std::unique_ptr<velt::test::XServer> display;

    if (name == "notes")
        display = std::make_unique<velt::test::XServer> (1920, 1080);

    {
        juce::ScopedJuceInitialiser_GUI gui;
        Scenario s (limitSeconds);

        if (name == "idle")
            result = idle (s);
        else if (name == "plugin")
            result = pluginUpdate (s, argument);
        else if (name == "open")
            result = torvaleOpen (s);
        else if (name == "package")
            result = packageFallback (s);
        else if (name == "catalog")
            result = largeCatalog (s);
        else if (name == "notes")
            result = notes (s, argument != 0);
    }

    home.deleteRecursively();
    return result;
}

/** The rows a scenario prints, so a stopped one can name those it never reached; a
    scenario of one row answers its own name. */
juce::StringArray expectedRows (const juce::String& name, int argument)
{
    if (name != "notes")
        return { name };

    const juce::String label = argument != 0 ? "notes 100,000 lines" : "notes 1 MB";
    return { label + ": catalog adopted", label + ": page repaint", label + ": What's new opened" };
}
}

int main (int argc, char** argv)
{
    if (argc >= 5 && std::strcmp (argv[1], "--scenario") == 0)
        return runScenario (argv[2], std::atoi (argv[3]), std::atoi (argv[4]));

    const auto sizeMiB = argc > 1 ? std::max (1, std::atoi (argv[1])) : 200;
    const auto limit = argc > 2 ? std::max (5, std::atoi (argv[2])) : 60;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    const std::vector<std::pair<juce::String, int>> scenarios {
        { "idle", 0 },
        { "plugin", sizeMiB },
        { "open", 0 },
        { "package", 0 },
        { "catalog", 0 },
        { "notes", 0 },
        { "notes", 1 },
    };

    std::printf ("load average at the start: %s\n", juce::File ("/proc/loadavg").loadFileAsString().trim().toRawUTF8());
    std::printf ("%-46s %12s %12s  %s\n", "scenario", "longest ms", "99th pc ms", "remark");
    auto allRan = true;

    for (auto& [name, argument] : scenarios)
    {
        velt::test::TempFolder outputFolder;
        const auto output = outputFolder / "output.txt";
        // The plug-in row is bounded by its own wait instead: a large bundle takes its time.
        const auto rowLimit = name == "plugin" ? std::max (limit, 900) : limit;
        const auto pid = velt::test::launchProcess ({ self, "--scenario", name, juce::String (argument), juce::String (rowLimit) }, output);
        // The row limit bounds the measured part; setting up (a large bundle made, signed
        // and zipped) is allowed its own time.
        const auto status = velt::test::waitForExit (pid, 1800 * 1000);
        juce::StringArray printed;

        for (auto& line : juce::StringArray::fromLines (output.loadFileAsString()))
            if (line.startsWith ("ROW|"))
            {
                const auto fields = juce::StringArray::fromTokens (line.substring (4), "|", "");
                printed.add (fields[0]);
                std::printf ("%-46s %12s %12s  %s\n", fields[0].toRawUTF8(), fields[1].toRawUTF8(), fields[2].toRawUTF8(), fields[3].toRawUTF8());
            }

        for (auto& row : expectedRows (name, argument))
            if (row == name ? printed.isEmpty() : ! printed.contains (row))
                std::printf ("%-46s %12s %12s  %s\n", row.toRawUTF8(), "-", "-", "not reached");

        if (status != 0)
        {
            allRan = false;
            std::printf ("  (scenario %s ended with status %d; its output:)\n%s\n", name.toRawUTF8(), status,
                         output.loadFileAsString().trim().toRawUTF8());
        }

        std::fflush (stdout);
    }

    std::printf ("load average at the end: %s\n", juce::File ("/proc/loadavg").loadFileAsString().trim().toRawUTF8());
    return allRan ? 0 : 1;
}
