/*
 * Decides how a downloaded application gets into place and turns the result into the entry's next
 * state. beginJob checks the places and either writes an install script, hands a package to
 * Apple's Installer, or leaves the entry waiting. When it answers Next::runScript, scriptJob runs
 * that script under an idle watch, reads the installed version again and lets finish weigh it
 * against the exit code. installerJob covers the package route by comparing versions on disk. The
 * steps share no variables: they meet through the script's path in the cache, the entry and the
 * outcome handed back.
 */
#include "updater/AppInstaller.h"

#include "platform/Platform.h"
#include "platform/Process.h"
#include "platform/SafeRemove.h"
#include "updater/Downloader.h"
#include "updater/InstallLog.h"
#include "updater/ReplacementScript.h"
#include "updater/SwapRecovery.h"
#include "updater/SystemTools.h"
#include "updater/Versions.h"
#include "updater/Vocabulary.h"

#include <unistd.h>
#include <vector>

namespace velt::updater::appInstaller
{
namespace
{
    // How far down an unpack folder is looked at for signs of progress; the archive's
    // bundles nest a dozen levels, the rest adds nothing but cost.
    constexpr int progressDepth = 32;

    const char* const finishInInstaller = "Finish in Apple's installer";

    bool writable (const juce::File& file)
    {
        // access() asks the system for this process's real user, so the answer reflects the disk
        // at this moment and can change before the script runs.
        return ::access (file.getFullPathName().toRawUTF8(), W_OK) == 0;
    }

    bool current (const juce::String& installed, const juce::String& version)
    {
        // A newer installed version counts as current too: with 2.1 on disk and 2.0 offered,
        // nothing is replaced.
        return compareVersions (installed, version) >= 0;
    }

    /** A mark of how far the script's unpacking has come: the number, total size and
        latest change of everything in the user's unpack folders beside the application.
        A script that unzips or moves keeps changing it; one that hangs does not. Links
        are not followed. Runs on the install job's thread. */
    juce::String unpackProgress (const juce::File& applications)
    {
        juce::int64 entries = 0, bytes = 0, latest = 0;
        // Folders still to visit, each with its depth below the unpack folder (0), so the walk
        // needs no recursion.
        std::vector<std::pair<juce::File, int>> pending;

        for (auto& folder : applications.findChildFiles (juce::File::findDirectories, false, unpackPrefix + "*",
                                                         juce::File::FollowSymlinks::no))
            if (platform::ownedByUser (folder) && ! folder.isSymbolicLink())
                pending.emplace_back (folder, 0);

        while (! pending.empty())
        {
            // Copied out rather than referenced, because pop_back destroys the element and the
            // loop below may grow the vector.
            const auto [folder, depth] = pending.back();
            pending.pop_back();
            // A folder's own time moves when an entry is added, removed or renamed in it, so a
            // move shows up even when no byte total changes.
            latest = juce::jmax (latest, folder.getLastModificationTime().toMilliseconds());

            for (auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            {
                // Counted before the checks below, so links and folders too deep to enter still
                // add to the mark.
                ++entries;

                if (child.isSymbolicLink())
                    continue;

                if (child.isDirectory())
                {
                    // A folder at depth 31 queues its subfolders at 32; those are listed in turn,
                    // but the folders inside them are only counted.
                    if (depth < progressDepth)
                        pending.emplace_back (child, depth + 1);

                    continue;
                }

                bytes += child.getSize();
                latest = juce::jmax (latest, child.getLastModificationTime().toMilliseconds());
            }
        }

        // A change in any of the three numbers gives a different text; with no unpack folder it
        // stays "0 0 0".
        return juce::String (entries) + " " + juce::String (bytes) + " " + juce::String (latest);
    }

    /** Opens the first package unless Apple's Installer already has it. */
    InstallOutcome packageRoute (const Entry& entry, const juce::Array<juce::File>& packages)
    {
        // The order matters: opening comes last, so an entry already installing does not bring the
        // package up a second time.
        if (! packages.isEmpty() && entry.state != EntryState::installing && platform::openWithSystem (packages.getFirst()))
            return { EntryState::installing, finishInInstaller };

        return { entry.state, entry.message };
    }
}

//==============================================================================
juce::File scriptFor (const juce::File& cache, const juce::String& id)
{
    // begin writes the script and scriptJob runs it by this same path, so both must derive it here
    // from the same id.
    return cache.getChildFile (juce::File::createLegalFileName (id + "-install.sh"));
}

bool canReplace (const juce::File& bundle)
{
    const auto folder = bundle.getParentDirectory();

    // Swapping a bundle adds and renames entries in its folder, so the folder must be writable
    // even for a first install, where no bundle exists yet.
    return folder.isDirectory() && writable (folder) && (! bundle.exists() || writable (bundle));
}

bool canReplaceApp()
{
    const auto bundle = platform::runningBundle();
    // The closing slash keeps a sibling such as "Applications Old" from matching as a prefix.
    const auto applications = platform::sharedApplications().getFullPathName() + "/";

    return bundle.getFileExtension() == ".app"
        && bundle.getFullPathName().startsWith (applications)
        && writable (bundle.getParentDirectory())
        && writable (bundle);
}

bool isInApplications (const juce::File& app)
{
    const auto folder = app.getParentDirectory();
    // The parent is compared whole, so "Sub/X.app" fails: its parent is the subfolder, not
    // Applications itself.
    return app.getFileName().endsWith (".app") && app.getFileName() != ".app"
        && (folder == platform::userApplications() || folder == platform::sharedApplications());
}

InstallOutcome begin (const Entry& entry, const juce::String& installedNow, const Places& places)
{
    const auto zips = downloadedFiles (entry.downloadFolder, "*.zip");
    const auto packages = downloadedFiles (entry.downloadFolder, "*.pkg");

    if (zips.isEmpty() || entry.usePackage || ! isInApplications (places.app) || ! canReplace (places.app))
        return packageRoute (entry, packages);

    if (current (installedNow, entry.item.version))
        return { EntryState::justInstalled, {} };

    if (tools::isRunning (places.app))
        return { EntryState::downloaded, entry.message };

    // A lock left by a killed script, or an application it left parked beside its
    // place, would otherwise block or lose this install.
    const auto lock = swapRecovery::lockIn (places.cache);
    // Must come before the lock is looked at: exists() asks the disk afresh, so a lock still there
    // after the recovery is taken as held.
    swapRecovery::restoreInterruptedSwaps ({ places.app.getParentDirectory() }, places.cache, places.log);

    if (lock.exists())
        return { EntryState::downloaded, entry.message };

    if (auto tooFull = freeSpace::checkRoomToUnpack (zips.getFirst(), places.app.getParentDirectory(),
                                                     { entry.item.name, entry.item.version, places.space });
        tooFull.isNotEmpty())
        return { EntryState::failed, tooFull };

    const auto script = scriptFor (places.cache, entry.item.id);
    // Written last, once every check has passed, so an early return leaves no new script behind.
    writeScript (script, swapScript (places.app, zips.getFirst(), swapRecovery::previousFolderIn (places.cache), lock, 0, false));

    return { EntryState::installing, {}, InstallOutcome::Next::runScript };
}

int runScript (const juce::File& script, const juce::String& id, const juce::String& version, const juce::File& log,
               const juce::File& applications, int idleLimitMs)
{
    platform::ActivityWatch watch;
    watch.idleLimitMs = idleLimitMs;
    // A tenth of the limit, kept within 50 ms and 2 s: 180000 gives 18000, cut to 2000; 5000 gives
    // 500; 300 gives 30, raised to 50.
    watch.probeEveryMs = juce::jlimit (50, 2000, idleLimitMs / 10);
    watch.progress = [applications]
    { return unpackProgress (applications); };

    // The script is an argument to sh, so it needs no execute permission and its path no quoting.
    const auto outcome = platform::runProcessWhileActive ({ "/bin/sh", script.getFullPathName() }, watch);

    auto output = outcome.output;
    auto exitCode = outcome.exitCode;

    if (! outcome.started)
        output = "the install script didn't start";
    else if (outcome.timedOut)
        output = output.trimEnd() + "\nthe install script was stopped after " + juce::String (idleLimitMs / 1000.0, idleLimitMs % 1000 == 0 ? 0 : 1)
            + " seconds without output or progress";

    // Replaces whatever code came back, so a stopped script cannot pass for a success in finish.
    if (! outcome.started || outcome.timedOut)
        exitCode = -1;

    installLog::append (log, installLog::header (id + " " + version + "  exit " + juce::String (exitCode)), output);
    return exitCode;
}

InstallOutcome finish (const Entry& entry, int exitCode, const juce::String& installedNow)
{
    // The version on disk outweighs a failing code: if the wanted version is there, the entry is
    // installed however the script ended.
    if (exitCode == 0 || current (installedNow, entry.item.version))
        return { EntryState::justInstalled, {} };

    // The script found the lock held; the entry stays downloaded, so the install can be started
    // again.
    if (exitCode == 3)
        return { EntryState::downloaded, entry.message };

    if (const auto packages = downloadedFiles (entry.downloadFolder, "*.pkg");
        ! packages.isEmpty() && platform::openWithSystem (packages.getFirst()))
        return { EntryState::installing, finishInInstaller };

    // Reached when no package is on disk or it would not open. An entry already set to use its
    // package skips this and fails below instead of asking for another fetch.
    if (! entry.usePackage && entry.item.file (fileType::pkg).has_value())
        return { entry.state, entry.message, InstallOutcome::Next::fetchPackage };

    return { EntryState::failed, failureMessage (exitCode, entry.item.name) };
}

InstallOutcome beginJob (const Entry& entry, const juce::String& selfVersion, const juce::String& selfId,
                         const freeSpace::Margin& space)
{
    const auto installedNow = installedVersion (entry.item, selfVersion, selfId);
    auto outcome = begin (entry, installedNow, { appBundle (entry.item), platform::updateCache(), platform::installLog(), space });
    outcome.installed = installedNow;
    return outcome;
}

InstallOutcome scriptJob (const Entry& entry, const juce::String& selfVersion, const juce::String& selfId,
                          const freeSpace::Margin&)
{
    const auto script = scriptFor (platform::updateCache(), entry.item.id);
    const auto exitCode = runScript (script, entry.item.id, entry.item.version, platform::installLog(),
                                     appBundle (entry.item).getParentDirectory());
    // Read after the script has ended, since finish needs what is on disk now and not what begin
    // saw.
    const auto installedNow = installedVersion (entry.item, selfVersion, selfId);

    auto outcome = finish (entry, exitCode, installedNow);
    outcome.installed = installedNow;
    return outcome;
}

InstallOutcome installerJob (const Entry& entry, const juce::String& selfVersion, const juce::String& selfId,
                             const freeSpace::Margin&)
{
    const auto installedNow = installedVersion (entry.item, selfVersion, selfId);

    // "Finish in Apple's installer" is done with once the installer has.
    if (current (installedNow, entry.item.version))
        return { EntryState::justInstalled, {}, InstallOutcome::Next::nothing, installedNow };

    return { entry.state, entry.message, InstallOutcome::Next::nothing, installedNow };
}

juce::String failureMessage (int exitCode, const juce::String& name)
{
    // Neighbouring codes share a sentence by what the user can do next. A script that was stopped
    // arrives as -1 and gets the default.
    switch (exitCode)
    {
        case 10:
        case 11:
            return "The download looks broken. Press Try again to get it fresh.";
        case 12:
        case 13:
            return "Your Mac didn't trust this copy of " + name + ". Press Try again to download it fresh.";
        case 14:
        case 15:
            return "Your Mac wouldn't let the Hub replace " + name + ". Close " + name + ", then Try again.";
        default:
            return "Couldn't put " + name + " in Applications. Try again, or email us.";
    }
}
}
