// The install script killed with SIGKILL at a random moment, as a power cut or a forced
// quit would, then a manager made as the next start of the hub makes it. Counts how often
// the application was missing or broken (its signature did not verify) afterwards, and
// whether the lock or anything of the script's own was left behind.
//
//   swapkill_experiment [rounds] [--slow-moves] [--unmended]
//   swapkill_experiment --plugins [rounds] [--slow-moves] [--no-exchange] [--no-recovery]
//
// rounds defaults to 100; it runs in a fresh temporary home. --slow-moves puts an mv first
// on the PATH that waits 0.2 s before each move, so that more kills land between the
// script's moves, where an application can go missing. --unmended runs, for comparison,
// the script as it was before locks named their holder and the old application was
// parked beside its place (unpacked in the system's temporary folder, the old app moved
// straight into the previous folder).
//
// --plugins does the same to the plug-in installer: this program runs itself as a child
// that installs a plug-in zip over the installed bundle, and kills it. --slow-moves then
// waits 0.2 s before each rename of the installer; --no-exchange makes it replace by two
// moves as on a system without an exchange; --no-recovery skips the manager afterwards, to
// show what a kill leaves when nothing puts it right.

#include "BundleZips.h"
#include "TestSupport.h"
#include "platform/FileMoves.h"
#include "platform/Platform.h"
#include "updater/AppInstaller.h"
#include "updater/InfoPlist.h"
#include "updater/InstallLog.h"
#include "updater/Manager.h"
#include "updater/PluginInstaller.h"
#include "updater/ReplacementScript.h"
#include "updater/SwapRecovery.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
using namespace velt;

/** A bundle big enough that unpacking and moving it take a while: many small files and
    a few larger ones. */
bool makeBigBundleZip (const juce::File& zip, const juce::String& version, const juce::String& bundleName = "TORVALE.app")
{
    test::TempFolder staging;
    const auto app = staging / bundleName;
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

/** Starts the program with these arguments, its output discarded, in a process group of
    its own so that a kill also ends the tools it runs. */
pid_t startQuietly (const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;

    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));

    argv.push_back (nullptr);
    const auto pid = ::fork();

    if (pid == 0)
    {
        ::setpgid (0, 0);
        const auto quiet = ::open ("/dev/null", O_WRONLY);
        ::dup2 (quiet, 1);
        ::dup2 (quiet, 2);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    ::setpgid (pid, pid);
    return pid;
}

pid_t startScript (const juce::File& script)
{
    return startQuietly ({ "/bin/sh", script.getFullPathName().toStdString() });
}

/** Waits for the script; answers its exit status, or -1 when it was killed. */
int reap (pid_t pid)
{
    int status = 0;
    ::waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

//==============================================================================
struct PluginRun
{
    bool slowMoves = false, exchange = true;
};

/** The child's side: one install of the plug-ins of the download folder, as the manager's
    job runs it. Exit 0 when they went in. */
int installPluginsOnce (const juce::File& download, const juce::File& root, PluginRun how)
{
    platform::setExchangeAvailable (how.exchange);

    if (how.slowMoves)
        platform::setBeforeMove ([]
                                 { juce::Thread::sleep (200); });

    const auto outcome = updater::installPluginBundles (download, root, platform::installLog(), { "Delay", "2.0", {} });
    return outcome.state == updater::EntryState::justInstalled ? 0 : 1;
}

/** Starts this program as such a child. */
pid_t startPluginInstall (const juce::File& download, const juce::File& root, PluginRun how)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    return startQuietly ({ self, "--install-plugins", download.getFullPathName().toStdString(), root.getFullPathName().toStdString(),
                           how.slowMoves ? "--slow-moves" : "--", how.exchange ? "--" : "--no-exchange" });
}

/** Kills every process left of a killed install: the tools it ran sit in process groups
    of their own and, orphaned, were handed to this process (a child subreaper), as a
    power cut would end them too. */
void killOrphans()
{
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "*"))
    {
        const auto pid = entry.getFileName().getIntValue();
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");

        if (pid > 0 && fields.size() > 1 && fields[1].getIntValue() == (int) ::getpid())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }
}

/** Kills a plug-in install at random moments; answers 0 when no plug-in was lost or broken
    (or, with no recovery, always 0 once it has reported). */
int pluginExperiment (int rounds, PluginRun how, bool recovery)
{
    ::prctl (PR_SET_CHILD_SUBREAPER, 1);
    auto home = test::makeFreshHome();
    juce::ScopedJuceInitialiser_GUI juce;

    const auto root = platform::pluginFolderIn (platform::userLibrary());
    const auto plugin = root.getChildFile ("VST3/Delay.vst3");
    const juce::File downloads[] = { home.getChildFile ("download-1"), home.getChildFile ("download-2") };

    for (int i = 0; i < 2; ++i)
    {
        if (! downloads[i].createDirectory() || ! makeBigBundleZip (downloads[i].getChildFile ("Delay.zip"), juce::String (i + 1) + ".0", "Delay.vst3"))
        {
            std::cerr << "could not make the test zips\n";
            return 1;
        }
    }

    // A first install, then one undisturbed replacement, which tells how long a run takes.
    if (reap (startPluginInstall (downloads[0], root, how)) != 0)
    {
        std::cerr << "the first install failed\n";
        return 1;
    }

    const auto started = juce::Time::getMillisecondCounterHiRes();
    if (reap (startPluginInstall (downloads[1], root, how)) != 0)
    {
        std::cerr << "the undisturbed run failed\n";
        return 1;
    }
    const auto wholeRunMs = juce::Time::getMillisecondCounterHiRes() - started;

    std::mt19937 generator (20261217);
    std::uniform_real_distribution<double> moment (0.0, wholeRunMs * 1.1);

    int missingAfterKill = 0, lost = 0, broken = 0, leftovers = 0, finishedFirst = 0, putBack = 0;
    Settings settings;

    for (int round = 1; round <= rounds; ++round)
    {
        const auto pid = startPluginInstall (downloads[round % 2], root, how);
        juce::Thread::sleep ((int) moment (generator));
        ::kill (-pid, SIGKILL);

        if (reap (pid) >= 0)
            ++finishedFirst;

        killOrphans();
        const bool missing = ! plugin.exists();
        missingAfterKill += missing ? 1 : 0;

        if (recovery)
        {
            updater::Manager manager (settings, "1.0.10", "torvale-hub");
        }

        if (missing && plugin.exists())
            ++putBack;

        if (! plugin.isDirectory())
        {
            ++lost;

            // Put back by hand, so that every round starts from an installed plug-in.
            if (reap (startPluginInstall (downloads[round % 2], root, { false, how.exchange })) != 0)
                break;
        }
        else if (test::runTool ("codesign", { "--verify", "--deep", "--strict", plugin.getFullPathName() }) != 0)
        {
            ++broken;
        }

        for (auto& f : plugin.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            if (f != plugin)
                ++leftovers;

        // Leftovers are counted per round; without recovery they are cleared by hand.
        if (! recovery)
            for (auto& f : plugin.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
                if (f != plugin)
                    f.deleteRecursively();
    }

    std::cout << "plug-in replacement, " << (how.exchange ? "exchange" : "two moves") << (how.slowMoves ? ", slow moves" : "")
              << (recovery ? "" : ", no recovery") << ": rounds " << rounds << ", a whole run takes " << juce::roundToInt (wholeRunMs)
              << " ms, killed within 0-" << juce::roundToInt (wholeRunMs * 1.1) << " ms\n"
              << "  finished before the kill: " << finishedFirst << "\n"
              << "  plug-in missing right after the kill: " << missingAfterKill << ", put back by the manager: " << putBack << "\n"
              << "  afterwards: " << lost << " of " << rounds << " lost, " << broken << " broken, work folders or other files left beside the plug-in "
              << leftovers << "\n";

    home.deleteRecursively();
    return ! recovery || lost + broken == 0 ? 0 : 2;
}
}

int main (int argc, char** argv)
{
    int rounds = 100;
    bool slowMoves = false, unmended = false, plugins = false, exchange = true, recovery = true;

    if (argc >= 4 && juce::String (argv[1]) == "--install-plugins")
    {
        const juce::StringArray options (argv + 4, argc - 4);
        return installPluginsOnce (juce::File (argv[2]), juce::File (argv[3]),
                                   { options.contains ("--slow-moves"), ! options.contains ("--no-exchange") });
    }

    for (int i = 1; i < argc; ++i)
    {
        if (juce::String (argv[i]) == "--slow-moves")
            slowMoves = true;
        else if (juce::String (argv[i]) == "--unmended")
            unmended = true;
        else if (juce::String (argv[i]) == "--plugins")
            plugins = true;
        else if (juce::String (argv[i]) == "--no-exchange")
            exchange = false;
        else if (juce::String (argv[i]) == "--no-recovery")
            recovery = false;
        else
            rounds = std::max (1, std::atoi (argv[i]));
    }

    if (plugins)
        return pluginExperiment (rounds, { slowMoves, exchange }, recovery);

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
