/*
 * Checks the shell script that swaps an installed application for one unpacked from a zip, first
 * as text and then by running it. The fixture installs version 1.0, zipOf builds a zip in the
 * cache, and runScript writes the script for the current paths and runs it. The tests then read
 * the exit code, the output and the versions found at app and in previous. Some tests change the
 * PATH or refuse assessments for the whole process, which TearDown has to undo before anything
 * else runs.
 */
#include "BundleZips.h"
#include "TestSupport.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "updater/InfoPlist.h"
#include "updater/ReplacementScript.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using velt::updater::shellQuoted;
using velt::updater::swapScript;

using velt::test::bundleSpec;
using velt::test::versionOf;

namespace
{
// Makes the same check the script makes on the unpacked bundle, so damage done by the later moves
// would show here.
bool verifies (const juce::File& bundle)
{
    return velt::test::runTool ("codesign", { "--verify", "--deep", "--strict", bundle.getFullPathName() }) == 0;
}

/** An installed TORVALE 1.0 in an Applications folder whose path holds a single quote,
    spaces, parentheses and "+", a cache beside it, and the script run by the real
    /bin/sh on real zips. */
struct ReplacementScript : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (velt::test::makeTestBundle (app, bundleSpec ("1.0")));
        cache.createDirectory();
    }

    // Both settings outlast a single test: the PATH belongs to this process and passes to each
    // script it starts. It may run more than once, as the failure test also calls it after each of
    // its cases.
    void TearDown() override
    {
        velt::test::refuseAssessments (false);
        ::setenv ("PATH", originalPath.toRawUTF8(), 1);
    }

    // The version is part of the file name, so bundles of different versions get separate zips in
    // the cache.
    juce::File zipOf (const juce::StringArray& names, const velt::test::BundleSpec& s)
    {
        auto zip = cache.getChildFile ("TORVALE-" + s.version + ".zip");
        EXPECT_TRUE (velt::test::makeBundleZip (zip, names, s));
        return zip;
    }

    struct Run
    {
        int exitCode = -1;
        juce::String output;
        double seconds = 0;
    };

    // Writes the script anew from the present values of app, previous and lock, so a test may
    // point these elsewhere first. A pid of 0 leaves out the wait for a process. The time covers
    // only the run of the shell, not the writing of the script.
    Run runScript (const juce::File& zip, int pid = 0, bool relaunch = false)
    {
        const auto script = cache.getChildFile ("torvale-install.sh");
        EXPECT_TRUE (velt::updater::writeScript (script, swapScript (app, zip, previous, lock, pid, relaunch)));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto outcome = velt::platform::runProcess ({ "/bin/sh", script.getFullPathName() }, 60000);
        EXPECT_TRUE (outcome.started);
        EXPECT_FALSE (outcome.timedOut);
        return { outcome.exitCode, outcome.output, (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0 };
    }

    /** Puts an mv first on the PATH that refuses to move whatever matches the pattern
        (a shell glob) and moves everything else. */
    void refuseMoving (const juce::String& pattern)
    {
        const auto wrapper = root.get().getChildFile ("bin/mv");
        wrapper.getParentDirectory().createDirectory();
        // The pattern is matched against $1, the thing being moved, not its destination. Spaces,
        // quotes and parentheses are escaped because the pattern stands unquoted in the case
        // statement, while "*" stays a glob. The real mv is called by its full path; by name the
        // wrapper would find itself again.
        velt::updater::writeScript (wrapper, "#!/bin/sh\ncase \"$1\" in " + pattern.replace (" ", "\\ ").replace ("'", "\\'").replace ("(", "\\(").replace (")", "\\)") + ") echo \"mv: refused $1\" >&2; exit 1;; esac\nexec /bin/mv \"$@\"\n");
        ::setenv ("PATH", (wrapper.getParentDirectory().getFullPathName() + ":" + originalPath).toRawUTF8(), 1);
    }

    /** Nothing of the script's own is left beside the application, nor the lock. */
    void expectNoLeftovers()
    {
        EXPECT_FALSE (lock.exists()) << "the lock is released";

        // Hidden entries are listed too, so a forgotten .TORVALE.app.previous or .velt-unpack-
        // folder is caught.
        for (auto& f : applications.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            EXPECT_EQ (f, app) << "left beside the app: " << f.getFileName();
    }

    // Comes first because the paths below are built from it, in the order they are declared. They
    // are set once: a test that changes applications or cache must also set app, previous and lock
    // again.
    velt::test::TempFolder root;
    juce::File applications = root / "Apps of O'Neil (2) + more";
    juce::File app = applications.getChildFile ("TORVALE.app");
    juce::File cache = root / "Caches/TORVALE/Updates";
    juce::File previous = cache.getChildFile ("Previous");
    juce::File lock = cache.getChildFile ("swap.lock");
    // Read when the fixture is built, before refuseMoving can put its own folder in front.
    juce::String originalPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
};
}

//==============================================================================
TEST (ReplacementScriptText, quotesEveryPathAsOneShellWord)
{
    // A single quote can't stand inside single quotes, so each one closes the word, adds an
    // escaped quote and opens it again: o'neil becomes 'o'\''neil'. Everything else, "$" and
    // backticks included, is passed through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        { "/Applications/TORVALE.app", "'/Applications/TORVALE.app'" },
        { "/Users/o'neil/Applications", "'/Users/o'\\''neil/Applications'" },
        { "a $HOME `x` \"q\" \\ (2) + *", "'a $HOME `x` \"q\" \\ (2) + *'" },
        { "''", "''\\'''\\'''" },
        { "", "''" },
    };

    for (auto& [text, quoted] : cases)
    {
        EXPECT_EQ (shellQuoted (text), quoted);

        // The shell reads it back as exactly the text.
        auto echoed = velt::platform::runProcess ({ "/bin/sh", "-c", "printf %s " + shellQuoted (text) }, 5000);
        // printf %s adds no line end, so the output has to match the text exactly.
        EXPECT_EQ (echoed.output, text);
    }
}

TEST (ReplacementScriptText, linesInOrderWithTheWaitAndTheRelaunchOnlyWhenAsked)
{
    // Fixes the folder written before ditto, codesign, spctl, xattr and open in the expected text.
    // It is reset at the end; the checks between don't stop the test, so a mismatch still reaches
    // the reset.
    velt::platform::setToolFolder (juce::File ("/usr/bin"));

    const auto text = swapScript (juce::File ("/Applications/TORVALE.app"), juce::File ("/c/it's.zip"),
                                  juce::File ("/c/Previous"), juce::File ("/c/swap.lock"), 4242, true);
    // The order matters. TMP is emptied before the exit trap that deletes it is set, and the trap
    // comes after the lock is taken, so exit 3 leaves a lock held by another run. Unpacking and
    // both signature checks come before $PREV is cleared or the old app is moved, so exits 10 to
    // 13 change neither. The unpack folder and $ASIDE lie beside the app, and a failed move of the
    // new app brings the old one back from $ASIDE.
    const auto expected = juce::String (R"SCRIPT(#!/bin/sh
trap '' PIPE
APP='/Applications/TORVALE.app'
ZIP='/c/it'\''s.zip'
PREV='/c/Previous'
LOCK='/c/swap.lock'
ASIDE='/Applications/.TORVALE.app.previous'
TMP=
while kill -0 4242 2>/dev/null; do sleep 0.3; done
mkdir "$LOCK" 2>/dev/null || { sleep 2; mkdir "$LOCK" 2>/dev/null || exit 3; }
echo $$ > "$LOCK/holder"
trap '[ -z "$TMP" ] || rm -rf "$TMP"; rm -f "$LOCK/holder"; rmdir "$LOCK" 2>/dev/null' EXIT
echo "start $(date)"
TMP=$(mktemp -d '/Applications/.velt-unpack-XXXXXX') || { echo 'step: temp folder'; exit 10; }
/usr/bin/ditto -x -k "$ZIP" "$TMP" || { echo 'step: unzip'; exit 10; }
NEW=; for f in "$TMP"/*.app; do NEW=$f; break; done
[ -d "$NEW" ] || { echo 'step: no app in the zip'; exit 11; }
/usr/bin/codesign --verify --deep --strict "$NEW" || { echo 'step: codesign'; exit 12; }
/usr/bin/spctl --assess --type execute "$NEW" || { echo 'step: gatekeeper'; exit 13; }
rm -rf "$PREV"; mkdir -p "$PREV"
if [ -d "$APP" ]; then rm -rf "$ASIDE"; [ ! -e "$ASIDE" ] && mv "$APP" "$ASIDE" || { echo 'step: move the old app aside'; exit 14; }; fi
if ! mv "$NEW" "$APP"; then echo 'step: move the new app in'; [ -d "$ASIDE" ] && mv "$ASIDE" "$APP"; exit 15; fi
if [ -d "$ASIDE" ]; then mv "$ASIDE" "$PREV/$(basename "$APP")"; fi
/usr/bin/xattr -dr com.apple.quarantine "$APP" 2>/dev/null
rm -rf "$TMP"
/usr/bin/open "$APP"
echo done
)SCRIPT");
    EXPECT_EQ (text, expected);

    // With pid 0 and no relaunch, both optional lines drop out and the removal of the temp folder
    // is followed directly by "done".
    const auto plain = swapScript (juce::File ("/Applications/TORVALE.app"), juce::File ("/c/z.zip"),
                                   juce::File ("/c/Previous"), juce::File ("/c/swap.lock"), 0, false);
    EXPECT_FALSE (plain.contains ("kill -0"));
    EXPECT_FALSE (plain.contains ("open"));
    EXPECT_TRUE (plain.endsWith ("rm -rf \"$TMP\"\necho done\n"));

    velt::platform::setToolFolder ({});
}

//==============================================================================
TEST_F (ReplacementScript, replacesTheAppAndKeepsTheOldOneInPrevious)
{
    const auto run = runScript (zipOf ({ "TORVALE.app" }, bundleSpec ("2.0")));

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.startsWith ("start ")) << run.output;
    // "done" has to be a line of its own at the very end; the script prints it only after all its
    // steps.
    EXPECT_TRUE (run.output.trimEnd().endsWith ("\ndone")) << run.output;
    EXPECT_EQ (versionOf (app), "2.0");
    EXPECT_TRUE (verifies (app));
    EXPECT_EQ (versionOf (previous.getChildFile ("TORVALE.app")), "1.0");
    EXPECT_EQ (previous.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    expectNoLeftovers();

    // The next swap keeps only the bundle it replaced.
    EXPECT_EQ (runScript (zipOf ({ "TORVALE.app" }, bundleSpec ("3.0"))).exitCode, 0);
    EXPECT_EQ (versionOf (app), "3.0");
    // The script empties the Previous folder before it moves the old app there, so 1.0 is gone and
    // the count stays at one.
    EXPECT_EQ (versionOf (previous.getChildFile ("TORVALE.app")), "2.0");
    EXPECT_EQ (previous.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (ReplacementScript, installsWhereNoAppWasYet)
{
    // Only the bundle goes. The folder around it has to stay, since the script makes its unpack
    // folder there.
    app.deleteRecursively();
    const auto run = runScript (zipOf ({ "TORVALE.app" }, bundleSpec ("2.0")));

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (versionOf (app), "2.0");
    // With no app to move aside, the script still makes the Previous folder but puts nothing in
    // it.
    EXPECT_EQ (previous.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    expectNoLeftovers();
}

TEST_F (ReplacementScript, eachFailureSaysItsStepAndLeavesTheOldAppInPlace)
{
    auto unsigned_ = bundleSpec ("2.0");
    unsigned_.sign = false;

    const auto brokenZip = cache.getChildFile ("broken.zip");
    brokenZip.replaceWithText ("this is not a zip");
    const auto nestedZip = cache.getChildFile ("nested.zip");
    // The application lies one level down, under Release/. The script looks only for *.app at the
    // top, so the pattern stays unexpanded, the folder test fails and the script ends with 11.
    ASSERT_TRUE (velt::test::makeZip (nestedZip, { { velt::test::ZipEntry::Kind::folder, "Release/", {} }, { velt::test::ZipEntry::Kind::folder, "Release/TORVALE.app/", {} }, { velt::test::ZipEntry::Kind::file, "Release/TORVALE.app/Contents/Info.plist", "x" } }));

    struct Case
    {
        const char* what;
        // Called just before the case's run, not when the table is built, because some of these
        // functions change settings of the whole process that must hold for that one case only.
        std::function<juce::File()> arrange;
        int exitCode;
        const char* step;
    };

    // In the order of the script's steps, with each case passing all the checks before its own.
    const Case cases[] = {
        { "not a zip", [&]
          { return brokenZip; },
          10, "step: unzip" },
        { "no app at the top", [&]
          { return nestedZip; },
          11, "step: no app in the zip" },
        { "codesign refuses", [&]
          { return zipOf ({ "TORVALE.app" }, unsigned_); },
          12, "step: codesign" },
        { "assessment refuses", [&]
          {
              velt::test::refuseAssessments (true);
              return zipOf ({ "TORVALE.app" }, bundleSpec ("2.1"));
          },
          13, "step: gatekeeper" },
        { "old app can't be moved aside", [&]
          {
              // Refuses the move of the installed app itself. Nothing has been moved yet at that
              // point, so the script has nothing to put back.
              refuseMoving (app.getFullPathName());
              return zipOf ({ "TORVALE.app" }, bundleSpec ("2.2"));
          },
          14, "step: move the old app aside" },
        { "new app can't be moved in", [&]
          {
              // Matches only what is moved out of the unpack folder. The old app is already aside
              // by then, and moving it back is let through because its path doesn't match; that is
              // how 1.0 returns.
              refuseMoving ("*/.velt-unpack-*");
              return zipOf ({ "TORVALE.app" }, bundleSpec ("2.3"));
          },
          15, "step: move the new app in" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runScript (c.arrange());
        // Lifts this case's refusal at once, or the next case would fail at the wrong step.
        TearDown();

        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.step)) << run.output;
        EXPECT_FALSE (run.output.contains ("done")) << run.output;
        // All the cases share one installed app, so each has to leave 1.0 in place for the next.
        EXPECT_EQ (versionOf (app), "1.0");
        EXPECT_TRUE (verifies (app));
        expectNoLeftovers();
    }
}

TEST_F (ReplacementScript, namesALineBasedShellReadWouldCutAreCarried)
{
    // A home folder whose path holds a line break, and the longest application name a
    // catalog may give.
    const struct
    {
        // The longest name makes a bundle of 223 + 4 = 227 characters, and moved aside it becomes
        // "." + 227 + ".previous" = 237, still under the usual limit of 255 for a file name.
        juce::String folder, appName;
    } cases[] = {
        { "Apps\nof Ann", "TORVALE" },
        { "\n-rf *\t$(x)", "TORVALE" },
        { "Apps \\ \"q\" \x01", "TORVALE" },
        { juce::String::repeatedString ("L", 250), "TORVALE" },
        { "Apps", juce::String::repeatedString ("T", 223) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.folder.replace ("\n", "\\n").toStdString());
        // All five paths are set again, as those made with the fixture still point at the first
        // folder. The leftover check reads applications and lock, so it follows along.
        applications = root / c.folder;
        app = applications.getChildFile (c.appName + ".app");
        cache = (root / "Caches").getChildFile (c.folder);
        previous = cache.getChildFile ("Previous");
        lock = cache.getChildFile ("swap.lock");
        ASSERT_TRUE (velt::test::makeTestBundle (app, bundleSpec ("1.0")));
        ASSERT_TRUE (cache.createDirectory());

        // The bundle in the zip is called TORVALE.app in every case. The script moves it to the
        // path of the installed app, so it takes that name, and the old one is kept under the same
        // name in Previous.
        const auto run = runScript (zipOf ({ "TORVALE.app" }, bundleSpec ("2.0")));

        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (versionOf (app), "2.0");
        EXPECT_TRUE (verifies (app));
        EXPECT_EQ (versionOf (previous.getChildFile (app.getFileName())), "1.0");
        expectNoLeftovers();
    }
}

TEST_F (ReplacementScript, aTmpFromTheEnvironmentIsNeverRemoved)
{
    // The script is stopped by a signal just after it takes the lock, before it has an
    // unpack folder of its own. Shells that run the exit trap on such a signal (bash, the
    // system shell of macOS) run it now.
    const auto inherited = root / "inherited tmp";
    // Stands for a folder the user's own TMP points at. If the script kept the inherited value,
    // its exit trap would delete this folder with the file in it.
    ASSERT_TRUE (inherited.createDirectory() && inherited.getChildFile ("work.txt").replaceWithText ("keep"));
    const auto wrapper = root / "bin/date";
    // The script calls date by name in its "start" line, after the lock and the trap but before
    // mktemp. Found first on the PATH, this one sends the signal at exactly that point.
    ASSERT_TRUE (velt::updater::writeScript (wrapper, "#!/bin/sh\nkill -TERM $PPID\nsleep 1\n"));

    const auto script = cache.getChildFile ("torvale-install.sh");
    // Written here rather than through runScript, which uses only /bin/sh and passes on the test's
    // own environment.
    ASSERT_TRUE (velt::updater::writeScript (script, swapScript (app, zipOf ({ "TORVALE.app" }, bundleSpec ("2.0")), previous, lock, 0, false)));

    for (auto shell : { "/bin/sh", "/bin/bash" })
    {
        if (! juce::File (shell).existsAsFile())
            continue;

        SCOPED_TRACE (shell);
        // env sets TMP and PATH for the child alone, so this process needs no restoring.
        const auto run = velt::platform::runProcess ({ "/usr/bin/env", "TMP=" + inherited.getFullPathName(),
                                                       "PATH=" + wrapper.getParentDirectory().getFullPathName() + ":" + originalPath,
                                                       shell, script.getFullPathName() },
                                                     60000);
        EXPECT_NE (run.exitCode, 0) << run.output;
        EXPECT_EQ (inherited.getChildFile ("work.txt").loadFileAsString(), "keep");
        EXPECT_EQ (versionOf (app), "1.0");
        // A shell that doesn't run the trap on the signal leaves the lock behind. The next shell
        // would then end with 3 before it ever reached date, and the checks would pass without
        // testing anything.
        lock.deleteRecursively();
    }
}

TEST_F (ReplacementScript, heldLockEndsWithExit3AfterOneRetryAndTouchesNothing)
{
    // The lock is a folder because mkdir fails if it exists, so making it both tests and takes the
    // lock in one step.
    ASSERT_TRUE (lock.createDirectory());
    const auto run = runScript (zipOf ({ "TORVALE.app" }, bundleSpec ("2.0")));

    EXPECT_EQ (run.exitCode, 3);
    EXPECT_GE (run.seconds, 1.9) << "one retry two seconds later";
    // The script gives up before its "start" line, and the errors of both mkdir calls are
    // discarded.
    EXPECT_TRUE (run.output.isEmpty()) << run.output;
    EXPECT_EQ (versionOf (app), "1.0");
    EXPECT_FALSE (previous.exists());
    // The exit trap that removes the lock is set only once the script has taken it.
    EXPECT_TRUE (lock.isDirectory()) << "someone else's lock is left alone";
}

TEST_F (ReplacementScript, lockFreedDuringTheRetryIsTaken)
{
    ASSERT_TRUE (lock.createDirectory());
    // The lock goes 700 ms after the thread starts, well within the script's pause of two seconds,
    // so a script refused at first finds it free on its second try.
    std::thread freer ([this]
                       { juce::Thread::sleep (700); lock.deleteRecursively(); });
    const auto run = runScript (zipOf ({ "TORVALE.app" }, bundleSpec ("2.0")));
    // Joined before the checks, as the thread uses the fixture's lock and must have ended before
    // it is destroyed.
    freer.join();

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (versionOf (app), "2.0");
}

TEST_F (ReplacementScript, twoAppsInTheZipInstallTheFirstByName)
{
    velt::test::TempFolder staging;
    ASSERT_TRUE (velt::test::makeTestBundle (staging / "Beta.app", bundleSpec ("2.0-beta")));
    ASSERT_TRUE (velt::test::makeTestBundle (staging / "Alpha.app", bundleSpec ("2.0-alpha")));
    const auto zip = cache.getChildFile ("two.zip");
    ASSERT_TRUE (velt::test::zipFolder (staging.get(), zip));

    const auto run = runScript (zip);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // The shell expands *.app in sorted order and the loop stops at the first match, so Alpha.app
    // wins although Beta.app was made first. It is installed under the name of the existing app.
    EXPECT_EQ (versionOf (app), "2.0-alpha");
    EXPECT_TRUE (verifies (app));
}

TEST_F (ReplacementScript, waitsForTheProcessFirst)
{
    const auto sleeper = ::fork();
    ASSERT_GE (sleeper, 0);

    // The child only sleeps and leaves through _exit, so it neither runs the rest of the test nor
    // the exit handlers it shares with the parent.
    if (sleeper == 0)
    {
        ::usleep (1500000);
        ::_exit (0);
    }

    // Reaped as soon as it ends, so the script sees it gone rather than as a zombie.
    std::thread reaper ([sleeper]
                        { int status = 0; ::waitpid (sleeper, &status, 0); });

    const auto run = runScript (zipOf ({ "TORVALE.app" }, bundleSpec ("2.0")), (int) sleeper);
    reaper.join();

    EXPECT_EQ (run.exitCode, 0) << run.output;
    // A little under the child's 1.5 seconds, because its sleep starts before the zip is built and
    // the clock in runScript starts after. The script looks for the process every 0.3 seconds.
    EXPECT_GE (run.seconds, 1.3);
    EXPECT_EQ (versionOf (app), "2.0");
}

TEST_F (ReplacementScript, relaunchOpensTheNewAppOnlyWhenAsked)
{
    const auto marker = root / "launched.txt";
    auto s = bundleSpec ("2.0");
    // The program writes down the path it was started by, so the marker shows both that it ran and
    // which copy ran.
    s.program = "#!/bin/sh\necho \"$0\" > " + shellQuoted (marker.getFullPathName()) + "\n";

    auto run = runScript (zipOf ({ "TORVALE.app" }, s), 0, false);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // Gives an application opened by mistake time to write its marker before the check that there
    // is none.
    velt::test::pumpFor (500);
    EXPECT_FALSE (marker.exists());

    s.version = "3.0";
    run = runScript (zipOf ({ "TORVALE.app" }, s), 0, true);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.trimEnd().endsWith ("done"));
    // The script can end before the application it opened has run, so the marker is waited for.
    ASSERT_TRUE (velt::test::pumpUntil ([&]
                                        { return marker.existsAsFile(); },
                                        10000));
    // The path has to lie in the installed app, not in the unpack folder or in Previous.
    EXPECT_TRUE (marker.loadFileAsString().contains (app.getFullPathName() + "/Contents/MacOS/"));
}
