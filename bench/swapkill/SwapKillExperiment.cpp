// The install script killed with SIGKILL at a random moment, as a power cut or a forced
// quit would, then a manager made as the next start of the hub makes it. Counts how often
// the application was missing or broken (its signature did not verify) afterwards, and
// whether the lock or anything of the script's own was left behind.
//
//   swapkill_experiment [rounds] [--slow-moves]
//
// rounds defaults to 100; it runs in a fresh temporary home. --slow-moves puts an mv first
// on the PATH that waits 0.2 s before each move, so that more kills land between the
// script's moves, where an application can go missing. --unmended runs, for comparison,
// the script as it was before locks named their holder and the old application was
// parked beside its place (unpacked in the system's temporary folder, the old app moved
// straight into the previous folder).

#include "BundleZips.h"
#include "TestSupport.h"
#include "platform/Platform.h"
#include "updater/AppInstaller.h"
#include "updater/InfoPlist.h"
#include "updater/Manager.h"
#include "updater/ReplacementScript.h"
#include "updater/SwapRecovery.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace velt;

/** A bundle big enough that unpacking and moving it take a while: many small files and
    a few larger ones. */
bool makeBigBundleZip (const juce::File& zip, const juce::String& version)
{
    test::TempFolder staging;
    const auto app = staging / "TORVALE.app";
    if (! test::makeTestBundle (app, test::bundleSpec (version, false)))
        return false;

    juce::Random random (version.hashCode64());

    for (int i = 0; i < 400; ++i)
    {
        auto file = app.getChildFile ("Contents/Resources/part" + juce::String (i / 40) + "/file" + juce::String (i) + ".dat");
        file.getParentDirectory().createDirectory();
        juce::MemoryBlock data ((size_t) (i % 20 == 0 ? 1024 * 1024 : 4096));
        random.fillBitsRandomly (data.getData(), data.getSize());
        file.replaceWithData (data.getData(), data.getSize());
    }

    return test::signBundle (app) && test::zipFolder (staging.get(), zip);
}

juce::String unmendedScript (const juce::File& app, const juce::File& zip, const juce::File& previous, const juce::File& lock)
{
    auto tool = [] (platform::Tool t)
    { return platform::toolPath (t).getFullPathName(); };

    juce::StringArray lines { "#!/bin/sh",
                              "APP=" + updater::shellQuoted (app.getFullPathName()),
                              "ZIP=" + updater::shellQuoted (zip.getFullPathName()),
                              "PREV=" + updater::shellQuoted (previous.getFullPathName()),
                              "LOCK=" + updater::shellQuoted (lock.getFullPathName()),
                              "mkdir \"$LOCK\" 2>/dev/null || { sleep 2; mkdir \"$LOCK\" 2>/dev/null || exit 3; }",
                              "trap 'rmdir \"$LOCK\" 2>/dev/null' EXIT",
                              "echo \"start $(date)\"",
                              "TMP=$(mktemp -d) || { echo 'step: temp folder'; exit 10; }",
                              tool (platform::Tool::ditto) + " -x -k \"$ZIP\" \"$TMP\" || { echo 'step: unzip'; exit 10; }",
                              "NEW=$(ls -d \"$TMP\"/*.app | head -1)",
                              "[ -d \"$NEW\" ] || { echo 'step: no app in the zip'; exit 11; }",
                              tool (platform::Tool::codesign) + " --verify --deep --strict \"$NEW\" || { echo 'step: codesign'; exit 12; }",
                              tool (platform::Tool::spctl) + " --assess --type execute \"$NEW\" || { echo 'step: gatekeeper'; exit 13; }",
                              "rm -rf \"$PREV\"; mkdir -p \"$PREV\"",
                              "if [ -d \"$APP\" ]; then mv \"$APP\" \"$PREV/\" || { echo 'step: move the old app aside'; exit 14; }; fi",
                              "if ! mv \"$NEW\" \"$APP\"; then echo 'step: move the new app in'; [ -d \"$PREV/$(basename \"$APP\")\" ] && mv \"$PREV/$(basename \"$APP\")\" \"$APP\"; exit 15; fi",
                              tool (platform::Tool::xattr) + " -dr com.apple.quarantine \"$APP\" 2>/dev/null",
                              "rm -rf \"$TMP\"",
                              "echo done" };
    return lines.joinIntoString ("\n") + "\n";
}

pid_t startScript (const juce::File& script)
{
    const auto pid = ::fork();

    if (pid == 0)
    {
        ::setpgid (0, 0);
        const auto quiet = ::open ("/dev/null", O_WRONLY);
        ::dup2 (quiet, 1);
        ::dup2 (quiet, 2);
        const auto path = script.getFullPathName().toStdString();
        ::execl ("/bin/sh", "sh", path.c_str(), (char*) nullptr);
        ::_exit (127);
    }

    ::setpgid (pid, pid);
    return pid;
}

/** Waits for the script; answers its exit status, or -1 when it was killed. */
int reap (pid_t pid)
{
    int status = 0;
    ::waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
}

int main (int argc, char** argv)
{
    int rounds = 100;
    bool slowMoves = false, unmended = false;

    for (int i = 1; i < argc; ++i)
    {
        if (juce::String (argv[i]) == "--slow-moves")
            slowMoves = true;
        else if (juce::String (argv[i]) == "--unmended")
            unmended = true;
        else
            rounds = std::max (1, std::atoi (argv[i]));
    }

    auto home = test::makeFreshHome();
    juce::ScopedJuceInitialiser_GUI juce;

    const auto cache = updater::Manager::cache();
    const auto app = platform::userApplications().getChildFile ("TORVALE.app");
    const auto lock = updater::swapRecovery::lockIn (cache);
    cache.createDirectory();
    app.getParentDirectory().createDirectory();

    const juce::File zips[] = { cache.getChildFile ("TORVALE-1.zip"), cache.getChildFile ("TORVALE-2.zip") };

    if (! makeBigBundleZip (zips[0], "1.0") || ! makeBigBundleZip (zips[1], "2.0"))
    {
        std::cerr << "could not make the test zips\n";
        return 1;
    }

    if (slowMoves)
    {
        const auto bin = home.getChildFile ("slow-bin");
        updater::writeScript (bin.getChildFile ("mv"), "#!/bin/sh\nsleep 0.2\nexec /bin/mv \"$@\"\n");
        ::setenv ("PATH", (bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin")).toRawUTF8(), 1);
    }

    const auto script = updater::appInstaller::scriptFor (cache, "torvale");
    auto writeScriptFor = [&] (int round)
    {
        const auto previous = updater::swapRecovery::previousFolderIn (cache);
        updater::writeScript (script, unmended ? unmendedScript (app, zips[round % 2], previous, lock) : updater::swapScript (app, zips[round % 2], previous, lock, 0, false));
    };

    // One undisturbed run tells how long a whole run takes.
    writeScriptFor (0);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    if (reap (startScript (script)) != 0)
    {
        std::cerr << "the undisturbed run failed\n";
        return 1;
    }
    const auto wholeRunMs = juce::Time::getMillisecondCounterHiRes() - started;

    std::mt19937 generator (20261216);
    std::uniform_real_distribution<double> moment (0.0, wholeRunMs * 1.1);

    int missing = 0, broken = 0, lockLeft = 0, unnamedLockLeft = 0, leftovers = 0, finishedFirst = 0, restoredFromAside = 0;
    Settings settings;

    for (int round = 1; round <= rounds; ++round)
    {
        writeScriptFor (round);

        // The unmended script's lock stays for ever once it is killed; cleared by hand here
        // so that every round shows what happens to the application.
        if (unmended)
            lock.deleteRecursively();

        const auto pid = startScript (script);
        juce::Thread::sleep ((int) moment (generator));
        ::kill (-pid, SIGKILL);

        if (reap (pid) >= 0)
            ++finishedFirst;

        const bool parked = updater::asideOf (app).exists() && ! app.exists();

        {
            updater::Manager manager (settings, "1.0.10", "torvale-hub");
        }

        if (parked && app.exists())
            ++restoredFromAside;

        if (! app.isDirectory())
            ++missing;
        else if (test::runTool ("codesign", { "--verify", "--deep", "--strict", app.getFullPathName() }) != 0)
            ++broken;

        // A lock left named by a dead holder would block every later install; one left
        // unnamed (the kill fell between taking it and naming the holder) is given ten
        // seconds' grace, as a live script could be there, and cleared afterwards.
        if (lock.exists())
        {
            if (updater::lockHolderOf (lock).existsAsFile())
                ++lockLeft;
            else
                ++unnamedLockLeft;
        }

        for (auto& f : app.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            if (f != app)
                ++leftovers;
    }

    std::cout << (unmended ? "unmended script, " : "") << (slowMoves ? "slow moves, " : "") << "rounds " << rounds << ", a whole run takes " << juce::roundToInt (wholeRunMs) << " ms, killed within 0-"
              << juce::roundToInt (wholeRunMs * 1.1) << " ms\n"
              << "  finished before the kill: " << finishedFirst << "\n"
              << "  app left parked beside its place and put back by the manager: " << restoredFromAside << "\n"
              << "  afterwards: app missing " << missing << ", app broken " << broken << ", lock left with its holder named " << lockLeft
              << ", lock left unnamed within its grace " << unnamedLockLeft
              << ", other files left beside the app " << leftovers << "\n";

    home.deleteRecursively();
    return missing + broken + lockLeft == 0 ? 0 : 2;
}
