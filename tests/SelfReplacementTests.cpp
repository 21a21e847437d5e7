/*
 * Runs the hub's own update from a downloaded file to an installed bundle, with real files,
 * processes and shell scripts in temporary folders. The fixture lays out an installed hub at
 * 1.0.10 beside a downloads folder and a cache folder, and the tests call handOff on them with a
 * zip, a broken zip, a package or nothing. For a zip, handOff returns before the swap has
 * happened, so the tests learn the outcome by polling the script's log, the lock file and the
 * bundle's version. The last two tests go through Manager instead: one downloads an update and
 * hands it off as on quit, the other starts several versions on one settings store.
 */
#include "BundleZips.h"
#include "TestSupport.h"
#include "UpdateHarness.h"
#include "platform/Platform.h"
#include "updater/InfoPlist.h"
#include "updater/Manager.h"
#include "updater/ReplacementScript.h"
#include "updater/SelfReplacement.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using velt::test::UpdateHarness;
using velt::updater::EntryState;
using velt::updater::Manager;
namespace selfReplacement = velt::updater::selfReplacement;

using velt::test::bundleSpec;
using velt::test::versionOf;

namespace
{
/** A process of our own that ends by itself after a while and is reaped at once, as the
    hub's process is gone for good once it has quit. */
struct QuittingProcess
{
    explicit QuittingProcess (int milliseconds)
    {
        pid = ::fork();

        // The child leaves through _exit, which skips the exit handlers and the flushing of output
        // buffers it inherited; a plain exit would run the test program's clean-up a second time.
        if (pid == 0)
        {
            ::usleep ((useconds_t) milliseconds * 1000);
            ::_exit (0);
        }

        // A child that has ended but was not waited for still has its pid, and kill with signal 0
        // still succeeds on it. Without this thread a script polling that pid would wait on. The
        // pid is captured by value, so the thread does not read the struct.
        reaper = std::thread ([p = pid]
                              { int status = 0; ::waitpid (p, &status, 0); });
    }

    // Blocks until the child has ended, as destroying a thread that is still joinable would
    // terminate the test program.
    ~QuittingProcess() { reaper.join(); }

    pid_t pid = 0;
    std::thread reaper;
};

struct SelfReplacement : ::testing::Test
{
    void SetUp() override
    {
        applications.createDirectory();
        ASSERT_TRUE (velt::test::makeTestBundle (hub, bundleSpec ("1.0.10")));
    }

    // The extension changes the name alone: a ".pkg" made here still holds a zip of the hub's
    // bundle.
    juce::File zipOf (const juce::String& version, const juce::String& extension = ".zip")
    {
        auto zip = downloads.getChildFile ("TORVALE Hub-" + version + extension);
        EXPECT_TRUE (velt::test::makeBundleZip (zip, { "TORVALE Hub.app" }, bundleSpec (version)));
        return zip;
    }

    // Has to stay the first member, since the paths below are built from it in the order of
    // declaration.
    velt::test::TempFolder root;
    juce::File applications = root / "Applications";
    juce::File hub = applications.getChildFile ("TORVALE Hub.app");
    juce::File downloads = root / "Caches/TORVALE/Updates/torvale-hub-1.0.11";
    juce::File cache = root / "Caches/TORVALE/Updates";
    juce::File swapLog = cache.getChildFile ("torvale-hub-swap.log");
};
}

//==============================================================================
TEST_F (SelfReplacement, theSwapScriptWaitsForTheHubToQuitThenSwapsAndLeavesItsLog)
{
    const auto zip = zipOf ("1.0.11");
    // Two seconds is longer than the 1500 ms allowed for handOff below, so a handOff that waited
    // for this process to end would miss the limit.
    QuittingProcess hubProcess (2000);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (selfReplacement::handOff (downloads, hub, true, cache, "torvale-hub", (int) hubProcess.pid, false));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1500.0) << "the quit is not held up by the swap";

    const auto script = cache.getChildFile ("torvale-hub-swap.sh");
    // Comparing the whole text pins what handOff passes on: the zip it found in the downloads
    // folder, the place for the old hub, the lock and the pid.
    EXPECT_EQ (script.loadFileAsString(),
               velt::updater::swapScript (hub, zip, cache.getChildFile ("Previous"), cache.getChildFile ("swap.lock"),
                                          (int) hubProcess.pid, false));
    EXPECT_EQ (versionOf (hub), "1.0.10") << "nothing is swapped while the hub runs";

    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return swapLog.loadFileAsString().contains ("done"); },
                                        20000))
        << swapLog.loadFileAsString();
    EXPECT_EQ (versionOf (hub), "1.0.11");
    // The replaced bundle is moved to the cache folder, not deleted, so one earlier version stays
    // at hand.
    EXPECT_EQ (versionOf (cache.getChildFile ("Previous/TORVALE Hub.app")), "1.0.10");
    // The lock goes after "done" is logged, so it needs a wait of its own.
    EXPECT_TRUE (velt::test::pumpUntil ([&]
                                        { return ! cache.getChildFile ("swap.lock").exists(); }))
        << "released as the script ends";
    EXPECT_EQ (velt::test::runTool ("codesign", { "--verify", "--deep", "--strict", hub.getFullPathName() }), 0);

    // The next quit rewrites the script, and the log holds only that run.
    downloads.deleteRecursively();
    zipOf ("1.0.12");
    ASSERT_TRUE (selfReplacement::handOff (downloads, hub, true, cache, "torvale-hub", 0, false));
    // Both conditions are needed: "done" may still be there from the first run until the new
    // script's output replaces the log.
    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return versionOf (hub) == "1.0.12" && swapLog.loadFileAsString().contains ("done"); },
                                        20000));
    // The first and the last "start " share one position when the log holds a single run; a log
    // that was appended to would have two.
    EXPECT_EQ (swapLog.loadFileAsString().indexOf ("start "), swapLog.loadFileAsString().lastIndexOf ("start "));
    // A pid of 0 means there is no process to wait for, so the script has no polling loop.
    EXPECT_FALSE (script.loadFileAsString().contains ("kill -0"));
}

TEST_F (SelfReplacement, aFailedSwapLeavesTheHubAndNamesTheStep)
{
    const auto zip = downloads.getChildFile ("broken.zip");
    downloads.createDirectory();
    zip.replaceWithText ("not a zip");

    // The hand-off still succeeds, because the zip is unpacked later by the script; the failure
    // shows up in the log alone.
    ASSERT_TRUE (selfReplacement::handOff (downloads, hub, true, cache, "torvale-hub", 0, false));
    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return swapLog.loadFileAsString().contains ("step: unzip"); },
                                        20000));
    // A failed run has to give up the lock as well.
    EXPECT_TRUE (velt::test::pumpUntil ([&]
                                        { return ! cache.getChildFile ("swap.lock").exists(); }));
    EXPECT_EQ (versionOf (hub), "1.0.10");
}

TEST_F (SelfReplacement, withoutAPlaceToSwapThePackageOpensOrNothingHappens)
{
    // Not replaceable in place, a zip and no package: nothing to do, no script.
    zipOf ("1.0.11");
    EXPECT_FALSE (selfReplacement::handOff (downloads, hub, false, cache, "torvale-hub", 0, false));
    EXPECT_FALSE (cache.getChildFile ("torvale-hub-swap.sh").exists());

    // Nothing downloaded at all.
    EXPECT_FALSE (selfReplacement::handOff (root / "empty", hub, true, cache, "torvale-hub", 0, false));

    // A package: it opens in the installer, which puts the new hub in the home Applications.
    zipOf ("1.0.11", ".pkg");
    // The zip from above is still in the folder, so this also shows that the package is found
    // beside it.
    EXPECT_TRUE (selfReplacement::handOff (downloads, hub, false, cache, "torvale-hub", 0, false));
    EXPECT_EQ (versionOf (velt::platform::userApplications().getChildFile ("TORVALE Hub.app")), "1.0.11");
    // This folder is not part of the fixture's temporary one. A hub left here would satisfy the
    // same version check in the test of the hand-off on quit.
    velt::platform::userApplications().getChildFile ("TORVALE Hub.app").deleteRecursively();
}

TEST_F (SelfReplacement, theCommandForTheShellQuotesItsPathsAndRunsInTheBackground)
{
    // A single quote can't be escaped inside single quotes, so o'neil becomes 'o'\''neil': close,
    // an escaped quote, open again. The > empties the log at each run, and 2>&1 sends errors there
    // too.
    EXPECT_EQ (selfReplacement::detachedCommand (juce::File ("/Users/o'neil/Caches/torvale-hub-swap.sh"),
                                                 juce::File ("/Users/o'neil/Caches/torvale-hub-swap.log")),
               "/usr/bin/nohup /bin/sh '/Users/o'\\''neil/Caches/torvale-hub-swap.sh' > '/Users/o'\\''neil/Caches/torvale-hub-swap.log' 2>&1 &");
}

//==============================================================================
TEST (SelfReplacementOnQuit, onlyADownloadedHubUpdateIsHandedOff)
{
    UpdateHarness harness;
    ASSERT_EQ (harness.problem(), "");

    velt::test::TempFolder files;
    const auto pkg = files / "TORVALE Hub-1.0.11.pkg";
    ASSERT_TRUE (velt::test::makeBundleZip (pkg, { "TORVALE Hub.app" }, bundleSpec ("1.0.11")));

    ASSERT_EQ (harness.publishAndRefresh ({ UpdateHarness::app ("torvale-hub", "TORVALE Hub", "1.0.11", { harness.serve ("pkg", pkg) }) }), "");
    // An update that is offered but not yet downloaded does not count as ready, so quitting now
    // installs nothing.
    EXPECT_FALSE (harness.manager().appReady());
    EXPECT_FALSE (harness.manager().installAppOnQuit (false));

    // The test program is no bundle in the shared Applications, so its update came as a
    // package, and quitting opens it.
    harness.manager().get ("torvale-hub");
    ASSERT_TRUE (harness.waitForState ("torvale-hub", EntryState::downloaded));
    EXPECT_TRUE (harness.manager().appReady());
    EXPECT_TRUE (harness.manager().installAppOnQuit (false));
    EXPECT_EQ (versionOf (velt::platform::userApplications().getChildFile ("TORVALE Hub.app")), "1.0.11");
}

TEST (SelfReplacementOnQuit, justUpdatedFromTellsTheVersionThatRanBeforeOnce)
{
    velt::test::TempFolder folder;
    velt::Settings settings;
    settings.get().clear();

    // Each row is one start of the program: its version, and what justUpdatedFrom should return
    // given the version stored by the row before. 1.0.10 after 1.0.9 is an update, though plain
    // text order would put it first. The downgrade returns nothing but is stored, so the last row
    // reports 1.0.8.
    const std::pair<const char*, const char*> runs[] = {
        { "1.0.9", "" }, // the first run: nothing to tell
        { "1.0.9", "" },
        { "1.0.10", "1.0.9" }, // updated
        { "1.0.10", "" }, // once only
        { "1.0.8", "" }, // a downgrade
        { "1.0.10", "1.0.8" },
    };

    for (auto& [version, expected] : runs)
    {
        Manager manager (settings, version, "torvale-hub");
        EXPECT_EQ (manager.justUpdatedFrom(), expected) << version;
        EXPECT_EQ (settings.getString ("updates.lastRunVersion"), version);
    }

    // Kept on disk at once: a new store reads it back.
    velt::Settings reread;
    EXPECT_EQ (reread.getString ("updates.lastRunVersion"), "1.0.10");
}
