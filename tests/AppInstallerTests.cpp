#include "BundleZips.h"
#include "Bundles.h"
#include "SmallDisk.h"
#include "TestSupport.h"
#include "UpdateHarness.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "updater/AppInstaller.h"
#include "updater/InfoPlist.h"
#include "updater/Manager.h"
#include "updater/ReplacementScript.h"
#include "updater/SystemTools.h"
#include "updater/Versions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>
#include <unistd.h>

using velt::test::BundleSpec;
using velt::test::UpdateHarness;
using velt::updater::EntryState;
using velt::updater::Manager;

using velt::test::bundleSpec;
using velt::test::versionOf;

namespace
{
const juce::String finishInInstaller = "Finish in Apple's installer";

/** The sibling application installed through the real manager: real zips and packages
    served over HTTPS, the install script run by /bin/sh with the stand-in tools. */
struct AppInstall : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_EQ (harness.problem(), "");
        velt::platform::userApplications().createDirectory();
    }

    void TearDown() override
    {
        velt::test::refuseAssessments (false);
        velt::platform::setToolFolder ({});
        ::setenv ("PATH", originalPath.toRawUTF8(), 1);
        velt::test::setImmutable (velt::platform::sharedApplications(), false);
    }

    juce::File app (const juce::String& name = "TORVALE") const
    {
        return velt::platform::userApplications().getChildFile (name + ".app");
    }

    juce::File zipOf (const juce::String& name, const BundleSpec& s, const juce::String& extension = ".zip")
    {
        auto zip = files / (name + "-" + s.version + extension);
        EXPECT_TRUE (velt::test::makeBundleZip (zip, { name + ".app" }, s));
        return zip;
    }

    /** Publishes the sibling application with these files and downloads it. */
    void offer (const juce::String& version, std::vector<std::pair<juce::String, juce::File>> typedFiles,
                const juce::String& name = "TORVALE")
    {
        std::vector<velt::updater::FileRef> refs;

        for (auto& [type, file] : typedFiles)
            refs.push_back (harness.serve (type, file));

        ASSERT_EQ (harness.publishAndRefresh ({ UpdateHarness::app ("torvale", name, version, refs) }), "");
        harness.manager().get ("torvale");
    }

    bool settlesIn (EntryState state, int timeoutMs = 30000)
    {
        return velt::test::pumpUntil ([&]
                                      {
            const auto s = harness.stateOf ("torvale");
            return s == state || s == EntryState::failed || s == EntryState::justInstalled; },
                                      timeoutMs)
            && harness.stateOf ("torvale") == state;
    }

    juce::String log() const { return velt::platform::installLog().loadFileAsString(); }

    UpdateHarness harness;
    velt::test::TempFolder files;
    juce::String originalPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
};
}

//==============================================================================
TEST_F (AppInstall, replacesTheClosedAppAndLogsTheRecord)
{
    ASSERT_TRUE (velt::test::makeTestBundle (app(), bundleSpec ("2.0")));
    offer ("2.1", { { "app", zipOf ("TORVALE", bundleSpec ("2.1")) }, { "pkg", zipOf ("TORVALE", bundleSpec ("2.1"), ".pkg") } });

    ASSERT_TRUE (settlesIn (EntryState::justInstalled)) << harness.stateOf ("torvale") << " " << harness.messageOf ("torvale");
    EXPECT_EQ (harness.manager().entry ("torvale")->installed, "2.1");
    EXPECT_EQ (harness.messageOf ("torvale"), "");
    EXPECT_EQ (versionOf (app()), "2.1");
    EXPECT_EQ (versionOf (Manager::cache().getChildFile ("Previous/TORVALE.app")), "2.0");
    EXPECT_TRUE (Manager::cache().getChildFile ("torvale-install.sh").existsAsFile());
    EXPECT_FALSE (Manager::cache().getChildFile ("swap.lock").exists());

    // One record: the header, the script's output, every line ended by CR LF.
    const auto text = log();
    const std::regex record ("---- [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2}[ap]m  torvale 2\\.1  exit 0\r\n"
                             "start [^\r\n]*\r\n"
                             "done\r\n");
    EXPECT_TRUE (std::regex_match (text.toStdString(), record)) << text;
}

TEST_F (AppInstall, waitsWhileTheAppRunsAndInstallsSoonAfterItCloses)
{
    // A name with parentheses: as a pattern they would not match themselves.
    const juce::String name = "TORVALE (2)";
    // It runs until the test closes it by removing the file.
    const auto stillOpen = files / "still open";
    stillOpen.replaceWithText ("yes");
    auto running = bundleSpec ("2.0");
    running.program = "#!/bin/sh\nwhile [ -e " + velt::updater::shellQuoted (stillOpen.getFullPathName()) + " ]; do sleep 0.1; done\n";
    ASSERT_TRUE (velt::test::makeTestBundle (app (name), running));

    const auto executable = app (name).getChildFile ("Contents/MacOS/" + name);
    ASSERT_TRUE (executable.existsAsFile());
    std::thread session ([&]
                         { velt::platform::runProcess ({ executable.getFullPathName() }, 60000); });
    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return velt::updater::tools::isRunning (app (name)); },
                                        5000));

    offer ("2.1", { { "app", zipOf (name, bundleSpec ("2.1")) } }, name);
    EXPECT_TRUE (harness.waitForState ("torvale", EntryState::downloaded));

    velt::test::pumpFor (5 * harness.options().limits.installRetryMs); // several retries
    EXPECT_EQ (harness.stateOf ("torvale"), EntryState::downloaded);
    EXPECT_EQ (versionOf (app (name)), "2.0") << "never replaced while it runs";

    stillOpen.deleteFile();
    const auto ended = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (harness.waitForState ("torvale", EntryState::justInstalled, 15000)) << harness.messageOf ("torvale");
    const auto installedAt = juce::Time::getMillisecondCounterHiRes();
    session.join();

    EXPECT_EQ (versionOf (app (name)), "2.1");
    EXPECT_LT (installedAt - ended, 4000.0) << "the timer retries the install";
    EXPECT_FALSE (velt::updater::tools::isRunning (app (name)));
}

TEST_F (AppInstall, eachFailedExitCodeHasItsSentence)
{
    const auto garbage = files / "garbage.zip";
    garbage.replaceWithText ("not a zip at all");
    const auto noApp = files / "noapp.zip";
    ASSERT_TRUE (velt::test::makeZip (noApp, { { velt::test::ZipEntry::Kind::file, "Readme.txt", "nothing here" } }));

    const auto broken = "The download looks broken. Press Try again to get it fresh.";
    const auto untrusted = "Your Mac didn't trust this copy of TORVALE. Press Try again to download it fresh.";
    const auto refused = "Your Mac wouldn't let the Hub replace TORVALE. Close TORVALE, then Try again.";

    struct Case
    {
        int exitCode;
        std::function<juce::File (const juce::String& version)> arrange;
        const char* message;
    };

    auto refuseMoving = [this] (const juce::String& pattern)
    {
        const auto wrapper = files / "bin/mv";
        wrapper.getParentDirectory().createDirectory();
        velt::updater::writeScript (wrapper, "#!/bin/sh\ncase \"$1\" in " + pattern + ") exit 1;; esac\nexec /bin/mv \"$@\"\n");
        ::setenv ("PATH", (wrapper.getParentDirectory().getFullPathName() + ":" + originalPath).toRawUTF8(), 1);
    };

    const Case cases[] = {
        { 10, [&] (auto)
          { return garbage; },
          broken },
        { 11, [&] (auto)
          { return noApp; },
          broken },
        { 12, [&] (auto v)
          { return zipOf ("TORVALE", bundleSpec (v, false)); },
          untrusted },
        { 13, [&] (auto v)
          {
              velt::test::refuseAssessments (true);
              return zipOf ("TORVALE", bundleSpec (v));
          },
          untrusted },
        { 14, [&] (auto v)
          {
              refuseMoving ("*/TORVALE.app");
              return zipOf ("TORVALE", bundleSpec (v));
          },
          refused },
        { 15, [&] (auto v)
          {
              refuseMoving ("*/.velt-unpack-*");
              return zipOf ("TORVALE", bundleSpec (v));
          },
          refused },
    };

    ASSERT_TRUE (velt::test::makeTestBundle (app(), bundleSpec ("2.0")));
    int round = 0;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.exitCode);
        const auto version = "2.1." + juce::String (++round);
        offer (version, { { "app", c.arrange (version) } });

        EXPECT_TRUE (settlesIn (EntryState::failed));
        TearDown();

        EXPECT_EQ (harness.messageOf ("torvale"), c.message);
        EXPECT_TRUE (log().contains ("  torvale " + version + "  exit " + juce::String (c.exitCode) + "\r\n")) << log();
        EXPECT_EQ (versionOf (app()), "2.0");
    }

    EXPECT_EQ (velt::updater::appInstaller::failureMessage (-1, "TORVALE"), "Couldn't put TORVALE in Applications. Try again, or email us.");
    EXPECT_EQ (velt::updater::appInstaller::failureMessage (2, "TORVALE"), "Couldn't put TORVALE in Applications. Try again, or email us.");
}

TEST_F (AppInstall, aHeldLockKeepsTheEntryWaitingUntilItIsFree)
{
    ASSERT_TRUE (velt::test::makeTestBundle (app(), bundleSpec ("2.0")));
    const auto lock = Manager::cache().getChildFile ("swap.lock");
    ASSERT_TRUE (lock.createDirectory());
    velt::updater::lockHolderOf (lock).replaceWithText (juce::String ((int) ::getpid()));

    offer ("2.1", { { "app", zipOf ("TORVALE", bundleSpec ("2.1")) } });
    EXPECT_TRUE (harness.waitForState ("torvale", EntryState::downloaded));
    velt::test::pumpFor (5 * harness.options().limits.installRetryMs); // several retries
    EXPECT_EQ (harness.stateOf ("torvale"), EntryState::downloaded);
    EXPECT_EQ (versionOf (app()), "2.0");

    lock.deleteRecursively();
    EXPECT_TRUE (harness.waitForState ("torvale", EntryState::justInstalled, 10000));
    EXPECT_EQ (versionOf (app()), "2.1");
}

TEST_F (AppInstall, anUpdateThatDoesNotFitBesideTheAppFailsBeforeUnpackingAndKeepsTheOldOne)
{
    // Applications on a disk of 8 MB; the cache, where the download goes, is elsewhere.
    velt::test::SmallDisk disk (velt::platform::userApplications(), 8);

    if (disk.problem().isNotEmpty())
        GTEST_SKIP() << disk.problem();

    harness.options().limits.space = { 1048576, 0.0 };
    harness.restartManager();
    ASSERT_TRUE (velt::test::makeTestBundle (app(), bundleSpec ("2.0")));

    // Twelve megabytes of zeros inside the new bundle: a zip of a few kilobytes.
    velt::test::TempFolder staging;
    const auto bundle = staging / "TORVALE.app";
    ASSERT_TRUE (velt::test::makeTestBundle (bundle, bundleSpec ("2.1", false)));
    ASSERT_TRUE (bundle.getChildFile ("Contents/Resources").createDirectory());
    ASSERT_TRUE (bundle.getChildFile ("Contents/Resources/zeros").replaceWithText (juce::String::repeatedString ("0", 12000000)));
    ASSERT_TRUE (velt::test::signBundle (bundle));
    ASSERT_TRUE (velt::test::zipFolder (staging.get(), files / "TORVALE-2.1.zip"));

    const auto before = disk.available();
    offer ("2.1", { { "app", files / "TORVALE-2.1.zip" } });
    ASSERT_TRUE (settlesIn (EntryState::failed)) << harness.stateOf ("torvale");
    EXPECT_EQ (harness.messageOf ("torvale"), "There isn't enough free space for TORVALE 2.1: it needs 12 MB.");
    EXPECT_EQ (versionOf (app()), "2.0");
    EXPECT_EQ (disk.available(), before);
    EXPECT_EQ (log(), "") << "no script ran";
}

TEST_F (AppInstall, unwritableApplicationsGoThroughThePackage)
{
    // No home Applications folder, and the shared one cannot be written.
    velt::platform::userApplications().deleteRecursively();
    const auto shared = velt::platform::sharedApplications();
    ASSERT_TRUE (velt::test::makeTestBundle (shared.getChildFile ("TORVALE.app"), bundleSpec ("2.0")));
    ASSERT_TRUE (velt::test::setImmutable (shared, true));

    // The real retry period, so the step in Apple's installer stands long enough to be seen.
    harness.options().limits.installRetryMs = velt::updater::Manager::Limits().installRetryMs;
    harness.restartManager();
    offer ("2.1", { { "app", zipOf ("TORVALE", bundleSpec ("2.1")) }, { "pkg", zipOf ("TORVALE", bundleSpec ("2.1"), ".pkg") } });

    ASSERT_TRUE (settlesIn (EntryState::installing)) << harness.stateOf ("torvale") << " " << harness.messageOf ("torvale");
    EXPECT_EQ (harness.messageOf ("torvale"), finishInInstaller);
    EXPECT_EQ (harness.manager().entry ("torvale")->downloadFolder.getChildFile ("TORVALE-2.1.pkg").existsAsFile(), true);

    // The stand-in installer put the app into the home Applications folder; the timer
    // notices the version caught up.
    EXPECT_TRUE (harness.waitForState ("torvale", EntryState::justInstalled, 10000));
    EXPECT_EQ (harness.manager().entry ("torvale")->installed, "2.1");
    EXPECT_EQ (harness.messageOf ("torvale"), "") << "the page no longer asks to finish in the installer";
    EXPECT_EQ (versionOf (app()), "2.1");
}

TEST_F (AppInstall, aSlowStepThatIsRetriedNeverRunsTwiceAtOnce)
{
    // Nowhere to install in place, so the package goes to Apple's installer; the installer
    // (the open stand-in, wrapped) takes a while and refuses, so the entry stays downloaded
    // and the timer tries again every retry period while the last try still runs.
    velt::platform::userApplications().deleteRecursively();
    const auto shared = velt::platform::sharedApplications();
    ASSERT_TRUE (velt::test::makeTestBundle (shared.getChildFile ("TORVALE.app"), bundleSpec ("2.0")));
    ASSERT_TRUE (velt::test::setImmutable (shared, true));

    const auto real = velt::platform::toolPath (velt::platform::Tool::open).getParentDirectory();
    const auto tools = files / "tools";
    const auto tries = files / "tries";
    tools.createDirectory();

    for (auto name : { "ditto", "codesign", "spctl", "xattr" })
        real.getChildFile (name).createSymbolicLink (tools.getChildFile (name), true);

    const auto quotedTries = velt::updater::shellQuoted (tries.getFullPathName());
    ASSERT_TRUE (velt::updater::writeScript (tools.getChildFile ("open"), "#!/bin/sh\necho start >> " + quotedTries + "\nsleep 1\necho end >> " + quotedTries + "\nexit 1\n"));
    velt::platform::setToolFolder (tools);

    offer ("2.1", { { "app", zipOf ("TORVALE", bundleSpec ("2.1")) }, { "pkg", zipOf ("TORVALE", bundleSpec ("2.1"), ".pkg") } });

    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return tries.loadFileAsString().contains ("end\nstart\nend\nstart\nend"); },
                                        20000))
        << tries.loadFileAsString();
    EXPECT_EQ (harness.stateOf ("torvale"), EntryState::downloaded);

    // Each try ended before the next began.
    harness.dropManager();
    juce::StringArray lines;
    lines.addLines (tries.loadFileAsString().trim());

    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ (lines[i], i % 2 == 0 ? "start" : "end") << "line " << i << " of " << lines.joinIntoString (" ");
}

TEST_F (AppInstall, aFailedZipFallsBackToThePackageOnce)
{
    ASSERT_TRUE (velt::test::makeTestBundle (app(), bundleSpec ("2.0")));
    const auto noApp = files / "noapp.zip";
    ASSERT_TRUE (velt::test::makeZip (noApp, { { velt::test::ZipEntry::Kind::file, "Readme.txt", "nothing here" } }));

    offer ("2.1", { { "app", noApp }, { "pkg", zipOf ("TORVALE", bundleSpec ("2.1"), ".pkg") } });

    ASSERT_TRUE (settlesIn (EntryState::justInstalled)) << harness.stateOf ("torvale") << " " << harness.messageOf ("torvale");
    auto* e = harness.manager().entry ("torvale");
    EXPECT_TRUE (e->usePackage);
    EXPECT_TRUE (e->downloadFolder.getChildFile ("TORVALE-2.1.pkg").existsAsFile());
    EXPECT_EQ (versionOf (app()), "2.1");
    EXPECT_TRUE (log().contains ("torvale 2.1  exit 11\r\n"));
}

TEST_F (AppInstall, aPackageThatInstallsNothingDoesNotLoop)
{
    ASSERT_TRUE (velt::test::makeTestBundle (app(), bundleSpec ("2.0")));
    const auto noApp = files / "noapp.zip";
    ASSERT_TRUE (velt::test::makeZip (noApp, { { velt::test::ZipEntry::Kind::file, "Readme.txt", "nothing here" } }));

    // The package installs a bundle of another name: the version never catches up.
    offer ("2.1", { { "app", noApp }, { "pkg", zipOf ("Other", bundleSpec ("2.1"), ".pkg") } });

    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return harness.messageOf ("torvale") == finishInInstaller; },
                                        30000))
        << harness.stateOf ("torvale") << " " << harness.messageOf ("torvale");
    EXPECT_EQ (harness.stateOf ("torvale"), EntryState::installing);
    const auto logged = log();
    velt::test::pumpFor (5 * harness.options().limits.installRetryMs);
    EXPECT_EQ (harness.stateOf ("torvale"), EntryState::installing) << "it waits for the person at the installer";
    EXPECT_EQ (log(), logged) << "no further script runs";

    // Asked again while the installer is open, it does not open the package a second time.
    const auto opened = app ("Other");
    ASSERT_TRUE (opened.isDirectory());
    opened.deleteRecursively();
    const auto& again = *harness.manager().entry ("torvale");
    const velt::updater::appInstaller::Places places { velt::updater::appBundle (again.item), Manager::cache(), velt::platform::installLog(), {} };
    const auto outcome = velt::updater::appInstaller::begin (again, velt::updater::installedVersion (again.item, "1.0.10", "torvale-hub"), places);
    EXPECT_EQ (outcome.state, EntryState::installing);
    EXPECT_EQ (outcome.message, finishInInstaller);
    EXPECT_FALSE (opened.exists());
}

TEST_F (AppInstall, openLaunchesOnlyAnInstalledApplication)
{
    const auto marker = files / "launched";
    auto launcher = bundleSpec ("2.1");
    launcher.program = "#!/bin/sh\ntouch " + velt::updater::shellQuoted (marker.getFullPathName()) + "\n";

    const auto zip = harness.serve ("app", zipOf ("TORVALE", launcher));
    ASSERT_EQ (harness.publishAndRefresh ({ UpdateHarness::app ("torvale", "TORVALE", "2.1", { zip }),
                                            UpdateHarness::plugin ("delay", "1.0", { zip }) }),
               "");
    ASSERT_NE (harness.manager().entry ("delay"), nullptr);
    ASSERT_NE (harness.manager().entry ("torvale"), nullptr);
    EXPECT_FALSE (harness.manager().open ("delay"));
    EXPECT_FALSE (harness.manager().open ("torvale")) << "not installed";
    EXPECT_FALSE (harness.manager().open ("nobody"));

    ASSERT_TRUE (velt::test::makeTestBundle (app(), launcher));
    EXPECT_TRUE (harness.manager().open ("torvale"));
    EXPECT_TRUE (velt::test::pumpUntil ([&]
                                        { return marker.exists(); }));
}

TEST (AppInstallScript, isOneFileInTheCacheWhateverTheIdSays)
{
    const juce::File cache ("/home/o/Library/Caches/TORVALE/Updates");

    for (auto id : { "torvale", "../../../etc/evil", "a/b", "..", "", "con:*?|<>\"" })
    {
        const auto script = velt::updater::appInstaller::scriptFor (cache, id);
        EXPECT_EQ (script.getParentDirectory(), cache) << id;
        EXPECT_TRUE (script.getFileName().endsWith ("-install.sh")) << id;
    }

    EXPECT_EQ (velt::updater::appInstaller::scriptFor (cache, "torvale").getFileName(), "torvale-install.sh");
}

TEST (AppInstallJob, runsAsLongAsItMakesProgressAndIsStoppedOnceItGoesQuiet)
{
    // Each script runs well past the limit; only the quiet one is stopped.
    constexpr int idleLimitMs = 1500;
    velt::test::TempFolder root;
    const auto applications = root / "Applications";
    const auto log = root / "install.log";
    ASSERT_TRUE (applications.createDirectory());

    const auto unpacking = applications.getChildFile (velt::updater::unpackPrefix + "a1B2c3").getFullPathName();
    const auto steps = "i=0; while [ $i -lt 20 ]; do sleep 0.25; i=$((i+1)); ";

    const struct
    {
        const char* what;
        juce::String body;
        int exitCode;
    } cases[] = {
        { "unpacking without a word", "mkdir " + velt::updater::shellQuoted (unpacking) + "; " + steps + "echo more >> " + velt::updater::shellQuoted (unpacking + "/big file") + "; done >/dev/null; echo done",
          0 },
        { "talking all the way", juce::String (steps) + "echo step $i; done; echo done", 0 },
        { "silent after its start", "echo start; sleep 60; echo done", -1 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto script = root / "torvale-install.sh";
        ASSERT_TRUE (velt::updater::writeScript (script, "#!/bin/sh\n" + c.body + "\n"));
        log.deleteFile();

        EXPECT_EQ (velt::updater::appInstaller::runScript (script, "torvale", "2.1", log, applications, idleLimitMs), c.exitCode);

        const auto text = log.loadFileAsString();
        EXPECT_TRUE (text.contains ("  torvale 2.1  exit " + juce::String (c.exitCode) + "\r\n")) << text;
        EXPECT_EQ (text.contains ("\r\ndone\r\n"), c.exitCode == 0) << text;
        EXPECT_EQ (text.contains ("the install script was stopped after 1.5 seconds without output or progress"), c.exitCode != 0) << text;
        juce::File (unpacking).deleteRecursively();
    }
}
