/*
 * Stages what an interrupted app replacement leaves on disk, starts a manager and checks what it
 * puts back, clears away or leaves alone. The fixture begins with version 2.0 in place and empty
 * cache, application and library folders; a test then parks the app aside or takes the lock before
 * it calls startManager. The lock is a folder with a file that names a process id: a live holder
 * blocks the recovery, one that has ended doesn't. Two tests use real processes, one killing an
 * install script between its moves, the other racing a second user against the clean-up.
 */
#include "BundleZips.h"
#include "TestSupport.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "updater/InfoPlist.h"
#include "updater/Manager.h"
#include "updater/ReplacementScript.h"
#include "updater/SwapRecovery.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using velt::updater::Manager;

using velt::test::bundleSpec;
using velt::test::versionOf;

namespace
{
/** The id of a process that has ended. */
int endedProcess()
{
    const auto pid = ::fork();

    // _exit skips exit handlers and the flushing of buffers, so the child doesn't repeat the test
    // program's own shutdown or output.
    if (pid == 0)
        ::_exit (0);

    // The child must be reaped here. Until waitpid collects it, it stays a zombie whose id still
    // exists, and a lock naming it could look held.
    int status = 0;
    ::waitpid (pid, &status, 0);
    return (int) pid;
}

/** A user id no account has, to play a neighbour who can write the shared folder. */
uid_t unusedUid()
{
    // Starts high and steps past each id that getpwuid finds an account for.
    uid_t uid = 54321;

    while (::getpwuid (uid) != nullptr)
        ++uid;

    return uid;
}

/** A clean home with TORVALE in its Applications folder; a manager is made the way a new
    start of the hub makes it. */
struct SwapRecovery : ::testing::Test
{
    void SetUp() override
    {
        // The app and lock paths are the same in each test, so anything an earlier test left there
        // could be taken for an interrupted swap.
        for (auto folder : { Manager::cache(), velt::platform::userApplications(), velt::platform::userLibrary() })
            folder.deleteRecursively();

        velt::platform::redirectSharedRoots (shared.get());
        // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
        // without the app.
        ASSERT_TRUE (velt::test::makeTestBundle (app, bundleSpec ("2.0")));
        Manager::cache().createDirectory();
    }

    // PATH and the shared roots belong to the whole process and would carry over into the next
    // test. One test also calls this halfway through, so it has to bear running twice.
    void TearDown() override
    {
        ::setenv ("PATH", originalPath.toRawUTF8(), 1);
        velt::platform::redirectSharedRoots ({});
    }

    // The manager is gone again on return, so the tests see only what it does while being made and
    // destroyed, with no further call.
    void startManager()
    {
        velt::Settings settings;
        Manager manager (settings, "1.0.10", "torvale-hub");
    }

    // An empty holder gives a lock folder without the file that names its owner, the state of a
    // lock taken a moment ago.
    void holdLock (const juce::String& holder)
    {
        ASSERT_TRUE (lock.createDirectory());

        if (holder.isNotEmpty())
            velt::updater::lockHolderOf (lock).replaceWithText (holder);
    }

    juce::String log() const { return velt::platform::installLog().loadFileAsString(); }

    velt::test::TempFolder shared;
    juce::File app = velt::platform::userApplications().getChildFile ("TORVALE.app");
    // Worked out from app, so it must be declared after it: members are initialised in the order
    // of their declaration.
    juce::File aside = velt::updater::asideOf (app);
    juce::File lock = Manager::cache().getChildFile ("swap.lock");
    // Read when the fixture is made, before a test puts its own folder in front, so TearDown can
    // restore it.
    juce::String originalPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
};
}

//==============================================================================
TEST_F (SwapRecovery, aLockWhoseHolderIsGoneIsClearedAndALiveOneKept)
{
    struct Case
    {
        const char* what;
        juce::String holder;
        // The age of the lock folder. The file inside it has its own age, named, because the two
        // are set and judged apart.
        juce::RelativeTime age;
        bool cleared;
        juce::RelativeTime named {}; // how long ago the holder wrote its id
    };

    // Age alone doesn't clear a lock: a live holder keeps one that is an hour old, and an ended
    // holder loses one just taken. Where no id can be read, a fresh lock stays and an old one
    // goes.
    const Case cases[] = {
        { "holder ended", juce::String (endedProcess()), juce::RelativeTime(), true },
        { "holder alive", juce::String ((int) ::getpid()), juce::RelativeTime::hours (1), false },
        { "taken a moment ago, holder not named yet", "", juce::RelativeTime(), false },
        { "unnamed for an hour", "", juce::RelativeTime::hours (1), true },
        { "holder unreadable", "not a number", juce::RelativeTime::hours (1), true },
        // The id now belongs to a process (this one) that started after it was written:
        // a reboot, or an id used again.
        { "holder's id reused", juce::String ((int) ::getpid()), juce::RelativeTime::days (2), true, juce::RelativeTime::days (2) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        lock.deleteRecursively();
        holdLock (c.holder);
        // Must come after holdLock, since creating a file in a folder renews the folder's
        // modification time. Changing the time of the holder's file afterwards leaves the folder's
        // alone.
        lock.setLastModificationTime (juce::Time::getCurrentTime() - c.age);

        if (c.holder.isNotEmpty())
            velt::updater::lockHolderOf (lock).setLastModificationTime (juce::Time::getCurrentTime() - c.named);

        startManager();
        EXPECT_EQ (! lock.exists(), c.cleared);
    }
}

TEST_F (SwapRecovery, anAppLeftParkedBesideItsPlaceIsPutBackAndLogged)
{
    // Cut off between moving the old app aside and moving the new one in.
    ASSERT_TRUE (app.moveFileTo (aside));
    const auto unpacked = app.getSiblingFile (velt::updater::unpackPrefix + "a1B2c3");
    // A whole 2.1 lies ready in the unpack folder, yet the test expects 2.0 back and this folder
    // gone: recovery undoes the install and doesn't finish it.
    ASSERT_TRUE (velt::test::makeTestBundle (unpacked.getChildFile ("TORVALE.app"), bundleSpec ("2.1")));
    holdLock (juce::String (endedProcess()));

    startManager();

    EXPECT_EQ (versionOf (app), "2.0");
    // The signature still holds only if the bundle came back complete and unchanged.
    EXPECT_EQ (velt::test::runTool ("codesign", { "--verify", "--deep", "--strict", app.getFullPathName() }), 0);
    EXPECT_FALSE (aside.exists());
    EXPECT_FALSE (unpacked.exists());
    EXPECT_FALSE (lock.exists());
    EXPECT_TRUE (log().contains ("  put back " + app.getFullPathName() + "\r\n")) << log();
}

TEST_F (SwapRecovery, anOldAppParkedBesideAWholeNewOneGoesToPrevious)
{
    // Cut off after the new app went in, before the old one reached the previous folder.
    ASSERT_TRUE (velt::test::makeTestBundle (aside, bundleSpec ("1.9")));

    // No lock exists here, so the parked app alone has to be enough to start the recovery.
    startManager();

    EXPECT_EQ (versionOf (app), "2.0");
    EXPECT_FALSE (aside.exists());
    EXPECT_EQ (versionOf (Manager::cache().getChildFile ("Previous/TORVALE.app")), "1.9");
    EXPECT_FALSE (log().contains ("put back"));
}

TEST_F (SwapRecovery, nothingIsTouchedWhileALiveScriptHoldsTheLock)
{
    ASSERT_TRUE (app.moveFileTo (aside));
    // This test process plays the running script. Its id is alive and it started before the file
    // was written, so the missing app must stay missing for the script to finish its work.
    holdLock (juce::String ((int) ::getpid()));

    startManager();

    EXPECT_FALSE (app.exists());
    EXPECT_TRUE (aside.isDirectory());
    EXPECT_TRUE (lock.isDirectory());
}

TEST_F (SwapRecovery, aScriptKilledBetweenItsMovesLosesNoApplication)
{
    const auto zip = Manager::cache().getChildFile ("TORVALE-2.1.zip");
    ASSERT_TRUE (velt::test::makeBundleZip (zip, { "TORVALE.app" }, bundleSpec ("2.1")));
    const auto script = Manager::cache().getChildFile ("torvale-install.sh");
    ASSERT_TRUE (velt::updater::writeScript (script, velt::updater::swapScript (app, zip, Manager::cache().getChildFile ("Previous"), lock, 0, false)));

    // A power cut the moment the new app is about to move in: mv kills the script.
    const auto bin = Manager::cache().getChildFile ("bin");
    // This mv is found first through PATH. When its first argument lies in an unpack folder it
    // kills its parent, the shell running the script, with a signal no trap can catch, so the
    // script can't clean up. Other moves, such as parking the old app, pass on to /bin/mv.
    ASSERT_TRUE (velt::updater::writeScript (bin.getChildFile ("mv"), "#!/bin/sh\ncase \"$1\" in */.velt-unpack-*) kill -9 $PPID; exit 1;; esac\nexec /bin/mv \"$@\"\n"));
    ::setenv ("PATH", (bin.getFullPathName() + ":" + originalPath).toRawUTF8(), 1);

    const auto killed = velt::platform::runProcess ({ "/bin/sh", script.getFullPathName() }, 30000);
    // Restores PATH, or the second install below would be killed as well. It also drops the
    // redirect of the shared roots, which is why that is set again next.
    TearDown();
    velt::platform::redirectSharedRoots (shared.get());

    // Had the script died before its first move, the app would still be in place and the checks
    // below could pass without any recovery.
    ASSERT_FALSE (app.exists()) << killed.output;
    ASSERT_TRUE (lock.isDirectory()) << "a killed script never releases its lock";

    startManager();
    EXPECT_EQ (versionOf (app), "2.0");
    EXPECT_FALSE (lock.exists());

    // And the next install goes through.
    const auto run = velt::platform::runProcess ({ "/bin/sh", script.getFullPathName() }, 30000);
    // The same script and zip are used again, so the recovery has to leave both in the cache.
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (versionOf (app), "2.1");
}

TEST_F (SwapRecovery, aNeighbourSwappingFoldersForLinksNeverGetsAnotherFolderRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second real user id needs root; run as root to cover the neighbour";

    const auto neighbour = unusedUid();
    const auto applications = velt::platform::sharedApplications();
    // The links lead here. That song.txt is still whole after each race shows that no removal
    // followed one.
    const auto precious = shared / "victim/Documents";
    ASSERT_TRUE (precious.createDirectory() && precious.getChildFile ("song.txt").replaceWithText ("verse"));
    ASSERT_TRUE (applications.createDirectory());
    // Without a sticky bit, this mode lets any user rename or remove entries of the folder, even
    // those of others.
    ASSERT_EQ (::chmod (applications.getFullPathName().toRawUTF8(), 0777), 0);

    struct Case
    {
        const char* what;
        const char* name;
        bool planted; // made by the neighbour, else the user's own with a folder anyone can write
    };

    const Case cases[] = {
        { "planted by the neighbour", ".TORVALE.app.unpack-n3ighb", true },
        { "the user's own, a folder in it open to all", ".TORVALE.app.unpack-a1B2c3", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto leftover = applications.getChildFile (c.name);
        const auto open = leftover.getChildFile ("open");
        // The paths are built before the fork, so the child's loop only makes system calls. The
        // many folders stretch the removal, giving a swap more chances to fall between looking at
        // a folder and emptying it.
        std::vector<std::string> folders, moved;

        for (int i = 0; i < 200; ++i)
        {
            const auto folder = open.getChildFile ("d" + juce::String (i));
            ASSERT_TRUE (folder.getChildFile ("a.txt").create() && folder.getChildFile ("b.txt").create());
            folders.push_back (folder.getFullPathName().toStdString());
            moved.push_back (folder.getFullPathName().toStdString() + ".x");
        }

        // In the second case the leftover still belongs to root, and this mode is what lets the
        // neighbour swap folders inside it.
        ASSERT_EQ (::chmod (open.getFullPathName().toRawUTF8(), 0777), 0);

        if (c.planted)
        {
            ASSERT_EQ (std::system (("chown -R " + juce::String ((int) neighbour) + " " + velt::updater::shellQuoted (leftover.getFullPathName())).toRawUTF8()), 0);
        }

        // The neighbour swaps every folder for a link to the victim's documents, over and
        // over, while the hub starts and clears the leftover.
        const auto target = precious.getFullPathName().toStdString();
        const auto swapper = ::fork();
        ASSERT_GE (swapper, 0);

        if (swapper == 0)
        {
            // The group goes first, because without root's user id the process could no longer
            // change it. Setting the real, effective and saved ids together leaves no way back to
            // root.
            if (::setresgid (neighbour, neighbour, neighbour) != 0 || ::setresuid (neighbour, neighbour, neighbour) != 0)
                ::_exit (1);

            // A round moves the folder away, puts a link in its place, removes the link and moves
            // the folder back. The last symlink takes hold only if nothing stands at that name any
            // more, as after a removal, and leaves the link there. Failing calls are expected
            // while the hub deletes, so results are ignored.
            for (;;)
                for (size_t i = 0; i < folders.size(); ++i)
                {
                    ::rename (folders[i].c_str(), moved[i].c_str());
                    ::symlink (target.c_str(), folders[i].c_str());
                    ::unlink (folders[i].c_str());
                    ::rename (moved[i].c_str(), folders[i].c_str());
                    ::symlink (target.c_str(), folders[i].c_str());
                }
        }

        // Gives the child time to change its ids and begin swapping.
        juce::Thread::sleep (50);
        startManager();
        // The second start meets whatever the first one left or the neighbour has put there since.
        startManager();

        ::kill (swapper, SIGKILL);
        int status = 0;
        ::waitpid (swapper, &status, 0);
        // A child that couldn't change its ids would have ended by itself with code 1, and the
        // race would have proved nothing.
        EXPECT_TRUE (WIFSIGNALED (status)) << "the neighbour raced until the end";

        EXPECT_EQ (precious.getChildFile ("song.txt").loadFileAsString(), "verse");
        EXPECT_TRUE (applications.isDirectory());
    }
}
