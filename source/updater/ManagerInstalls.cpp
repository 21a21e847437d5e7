/*
 * Carries entries through their installs: a job works on a copy of the entry, and its outcome
 * finds the live entry again by a key of id and version. Plug-ins take one job; other apps chain a
 * begin job, a script job when asked for, and a package download when the script's outcome calls
 * for one. The app's own update is instead handed off from its download folder by
 * installAppOnQuit.
 */
#include "updater/Manager.h"

#include "platform/Platform.h"
#include "updater/AppInstaller.h"
#include "updater/PluginInstaller.h"
#include "updater/SelfReplacement.h"
#include "updater/Versions.h"
#include "updater/Vocabulary.h"

#include <algorithm>
#include <unistd.h>

// The manager's side of the installs: it starts the installers' steps as background jobs,
// one at a time per entry, and applies what they answer; the steps themselves live in the
// installer units.
namespace velt::updater
{
juce::String Manager::jobKey (const Entry& e)
{
    // The line break keeps id "ab" with version "1" apart from id "a" with version "b1". With the
    // version in the key, an outcome for a replaced version matches no entry.
    return e.item.id + "\n" + e.item.version;
}

void Manager::applyTo (const juce::String& key, const InstallOutcome& outcome)
{
    for (auto& e : entries)
    {
        if (jobKey (e) != key)
            continue;

        e.state = outcome.state;
        e.message = outcome.message;

        if (e.state == EntryState::justInstalled)
            e.installed = outcome.installed;
    }
}

void Manager::startInstallJob (const Entry& e, InstallJob job, void (Manager::*then) (const juce::String&, const InstallOutcome&))
{
    const auto key = jobKey (e);

    // A second request for a key whose job still runs is dropped, not queued.
    if (! busy.insert (key).second)
        return;

    runInBackgroundOrNow (
        alive, [job, entry = e, version = selfVersion, id = selfId, space = limits.space]
        { return job (entry, version, id, space); },
        [key, then, self = this] (InstallOutcome outcome)
        {
            // Freed before the continuation runs, because installBegun starts the script job under
            // this same key and would be refused otherwise.
            self->busy.erase (key);
            (self->*then) (key, outcome);
        });
}

void Manager::installed (const juce::String& key, const InstallOutcome& outcome)
{
    const auto before = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e)
                                      { return jobKey (e) == key; });

    // An entry that is gone, or already shows this state and message, causes no broadcast.
    if (before == entries.end() || (before->state == outcome.state && before->message == outcome.message))
        return;

    applyTo (key, outcome);
    sendChangeMessage();
}

void Manager::installPlugin (Entry& e)
{
    // Set before the job starts: were the job to finish within the call, setting it afterwards
    // would overwrite the outcome.
    e.state = EntryState::installing;
    startInstallJob (e, installPluginJob, &Manager::installed);
}

void Manager::installOtherApp (Entry& e)
{
    startInstallJob (e, appInstaller::beginJob, &Manager::installBegun);
}

void Manager::installBegun (const juce::String& key, const InstallOutcome& begun)
{
    applyTo (key, begun);
    sendChangeMessage();

    // The script, then what its exit code means, in one job: what it means may open the
    // installer package.
    for (auto& e : entries)
        if (jobKey (e) == key && begun.next == InstallOutcome::Next::runScript)
            return startInstallJob (e, appInstaller::scriptJob, &Manager::installScriptFinished);
}

void Manager::installScriptFinished (const juce::String& key, const InstallOutcome& finished)
{
    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto& e = entries[i];

        if (jobKey (e) != key)
            continue;

        // Taken over whatever the state, since applyTo copies it only for justInstalled. On the
        // way to a package download, applyTo is not reached at all.
        e.installed = finished.installed;

        if (finished.next == InstallOutcome::Next::fetchPackage)
        {
            // The download broadcasts its own change.
            e.usePackage = true;
            downloadEntry ((int) i);
            return;
        }
    }

    applyTo (key, finished);
    sendChangeMessage();
}

bool Manager::open (const juce::String& id, std::function<void (bool accepted)> done) const
{
    auto* e = entry (id);

    if (e == nullptr || e->item.kind != kind::app)
        return false;

    const auto bundle = appBundle (e->item);

    // On false nothing was started and done is not called; the system's own answer arrives later
    // through done.
    if (! appInstaller::isInApplications (bundle) || ! bundle.exists())
        return false;

    runInBackgroundOrNow (
        alive, [bundle]
        { return platform::openWithSystem (bundle); },
        [done] (bool accepted)
        {
            if (done != nullptr)
                done (accepted);
        });
    return true;
}

//==============================================================================
const Manager::Entry* Manager::ownUpdate() const
{
    // Points into entries, so it must not be kept across a change of that list.
    const Entry* own = nullptr;

    for (auto& e : entries)
        if (e.item.id == selfId && e.state == EntryState::downloaded)
            own = &e;

    return own;
}

bool Manager::appReady() const
{
    return ownUpdate() != nullptr;
}

bool Manager::installAppOnQuit (bool relaunch)
{
    const auto* own = ownUpdate();

    return own != nullptr
        && selfReplacement::handOff (own->downloadFolder, platform::runningBundle(), appInstaller::canReplaceApp(),
                                     cache(), selfId, (int) ::getpid(), relaunch);
}

juce::String Manager::justUpdatedFrom()
{
    // Read before it is overwritten, so an update is reported once: with 1.2 stored and 1.3
    // running this gives "1.2", and the next call finds 1.3 stored and gives an empty string.
    const auto last = settings.getString (keys::lastRunVersion);
    settings.set (keys::lastRunVersion, selfVersion);
    settings.flush();

    return last.isNotEmpty() && compareVersions (selfVersion, last) == 1 ? last : juce::String();
}
}
