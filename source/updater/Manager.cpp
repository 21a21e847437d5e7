#include "updater/Manager.h"

#include "platform/Heap.h"
#include "platform/Platform.h"
#include "updater/AppInstaller.h"
#include "updater/DownloadCache.h"
#include "updater/EntryTable.h"
#include "updater/InstallLog.h"
#include "updater/PartialDownload.h"
#include "updater/PluginInstaller.h"
#include "updater/PluginReplacement.h"
#include "updater/SwapRecovery.h"
#include "updater/Verification.h"
#include "updater/Versions.h"
#include "updater/Vocabulary.h"

#include <algorithm>
#include <cmath>

namespace velt::updater
{
namespace
{
    // Deliberately never freed: the program's manager lives until the process ends.
    Manager* instance = nullptr;

    constexpr int tickMs = 100;
    constexpr float progressStep = 0.005f;
    constexpr double recheckHours = 1.0 / 6.0;

    /** Kept partial downloads of what the catalog no longer offers (an item gone, or a
        version replaced) will never be continued: they go, the verified files stay, and so
        do the folders a download was filling when the refresh began. The refresh's
        background job. */
    void removePartsOfItemsGone (const Catalog& catalog, const juce::StringArray& beingFilled)
    {
        auto offered = beingFilled;

        for (const auto& item : catalog.items)
            offered.add (downloadFolderName (item.id, item.version));

        partialDownload::removeStrayParts (Manager::cache(), offered);
    }
}

//==============================================================================
Manager& Manager::get (Settings& store, const juce::String& version, const juce::String& id)
{
    if (instance == nullptr)
        instance = new Manager (store, version, id);

    return *instance;
}

Manager* Manager::existing()
{
    return instance;
}

Manager::Manager (Settings& store, const juce::String& version, const juce::String& id, Limits chosenLimits)
    : settings (store)
    , selfVersion (version)
    , selfId (id)
    , limits (chosenLimits)
    , catalogAddress (feedUrl())
    , catalogKey (publicKey())
{
    // A replacement script killed last time (power cut, forced quit) may have left the
    // lock taken or an application parked beside its place.
    swapRecovery::restoreInterruptedSwaps ({ platform::userApplications(), platform::sharedApplications() }, cache(),
                                           platform::installLog());

    // And a plug-in replacement killed between its two moves may have left the old bundle
    // in its work folder with nothing in its place.
    pluginReplacement::recoverInterrupted (pluginFoldersIn (platform::pluginFolderIn (platform::userLibrary())),
                                           platform::installLog());
    startTimer (tickMs);
}

Manager::~Manager()
{
    // Completions still queued, and downloads still running, see this and stop.
    alive->store (false);
    stopTimer();

    if (instance == this)
        instance = nullptr;
}

//==============================================================================
juce::File Manager::cache()
{
    return platform::updateCache();
}

bool Manager::automatic() const
{
    return settings.getBool (keys::automatic, true);
}

void Manager::setAutomatic (bool shouldBeAutomatic)
{
    settings.set (keys::automatic, shouldBeAutomatic);
    settings.flush();
    sendChangeMessage();
}

const Manager::Entry* Manager::entry (const juce::String& id) const
{
    return entryTable::find (entries, id);
}

void Manager::get (const juce::String& id)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].item.id == id && canStartDownload (entries[i].state))
            downloadEntry ((int) i);
}

void Manager::rebuild (std::vector<Entry> freshEntries)
{
    entryTable::carryOver (freshEntries, entries);
    entries.swap (freshEntries);

    // All at once: one by one, each value would search every stored key.
    std::map<juce::String, juce::String> stored;

    for (auto& e : entries)
        if (e.item.id == ids::sibling && e.item.notes.isNotEmpty())
            stored[keys::notesPrefix + e.item.version] = e.item.notes;

    settings.setAll (stored);

    if (automatic() && ! catalog.paused)
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].state == EntryState::updateAvailable)
                downloadEntry ((int) i);

    sendChangeMessage();
}

juce::StringArray Manager::foldersBeingFilled() const
{
    juce::StringArray names;

    for (const auto& [path, value] : busyFolders)
        names.add (juce::File (path).getFileName());

    return names;
}

juce::String Manager::notesFor (const juce::String& version) const
{
    return settings.getString ((keys::notesPrefix + version).toRawUTF8());
}

//==============================================================================
void Manager::setCatalogSource (const juce::String& address, const juce::String& key)
{
    catalogAddress = address;
    catalogKey = key;
}

void Manager::refresh (bool force, RefreshDone done)
{
    auto report = [&done] (const juce::String& text)
    {
        if (done != nullptr)
            done (text);
    };

    const auto now = juce::Time::currentTimeMillis();
    const auto lastCheck = (juce::int64) settings.getDouble (keys::lastCheck, 0.0);

    if (catalogKey.isEmpty() || catalogAddress.isEmpty())
        return report (catalogCheck::notSwitchedOn);

    if (checking)
        return report ({});

    if (! force && (double) (now - lastCheck) / 3600000.0 < recheckHours && catalog.valid)
        return report ({});

    checking = true;
    settings.set (keys::lastCheck, (double) now);
    settings.flush();

    // The versions on disk are read, the notes parsed and the entries made beside the fetch,
    // so the rebuild on the message thread only carries over what is in flight.
    const auto started = runInBackground (
        alive,
        [address = catalogAddress, key = catalogKey, catalogLimits = limits.catalog, version = selfVersion, id = selfId,
         filling = foldersBeingFilled()]
        {
            Checked checked { catalogCheck::fetch (address, key, catalogLimits), {} };

            if (catalogCheck::adoptable (checked.result))
            {
                const auto& fetched = checked.result.catalog;
                checked.entries = entryTable::fresh (fetched, id, entryTable::installedVersions (fetched, version, id),
                                                     entryTable::parsedNotes (fetched));
                removePartsOfItemsGone (fetched, filling);
            }

            return checked;
        },
        [done, self = this] (Checked checked)
        { self->refreshFinished (std::move (checked), done); });

    if (! started)
    {
        checking = false;
        report (catalogCheck::unreachable);
    }
}

juce::int64 Manager::highestSequence()
{
    return settings.getString (keys::catalogSequence).getLargeIntValue();
}

void Manager::refreshFinished (Checked checked, const RefreshDone& done)
{
    checking = false;
    auto report = catalogCheck::report (checked.result);

    if (catalogCheck::adoptable (checked.result))
    {
        auto& fetched = checked.result.catalog;
        report = catalogCheck::staleness (fetched, highestSequence(), juce::Time::currentTimeMillis(),
                                          limits.catalog.clockSkewMs);

        if (report.isEmpty())
        {
            // On disk before anything of the catalog is acted on, so that no later start of
            // the hub takes an older one.
            if (fetched.sequence > highestSequence())
            {
                settings.set (keys::catalogSequence, juce::String (fetched.sequence));
                settings.flush();
            }

            // Taken over rather than copied: a large catalog's copy would cost the message thread.
            catalog = std::move (fetched);
            rebuild (std::move (checked.entries));
        }
    }

    if (done != nullptr)
        done (report);
}

//==============================================================================
void Manager::downloadEntry (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) entries.size()))
        return;

    auto& e = entries[(size_t) index];
    const auto inPlace = e.item.kind == kind::app
        && (e.item.id == selfId ? appInstaller::canReplaceApp() : appInstaller::canReplace (appBundle (e.item)));
    auto files = entryTable::filesToFetch (e, inPlace);

    if (files.empty())
        return;

    e.state = EntryState::downloading;
    e.progress = 0.0f;
    e.message.clear();
    sendChangeMessage();

    // One folder per id and version, one below the cache whatever the catalog spells, and
    // one job per folder: an entry whose folder a job is already filling (the same id and
    // version, back after a refresh) waits for that job, whose completion finds it by id
    // and version, instead of writing over the same files.
    const auto folder = cache().getChildFile (downloadFolderName (e.item.id, e.item.version));

    if (auto running = busyFolders.find (folder.getFullPathName()); running != busyFolders.end())
    {
        progress[e.item.id] = running->second;
        return;
    }

    auto value = std::make_shared<std::atomic<float>> (0.0f);

    const auto started = runInBackground (
        alive,
        [files, folder, value, alive = alive, downloadLimits = limits.download, id = e.item.id,
         room = freeSpace::Request { e.item.name, e.item.version, limits.space }]
        {
            auto arrival = downloadFiles (files, folder, room, *value, *alive, downloadLimits,
                                          downloadCache::olderDownloads (cache(), id, room.version));

            if (! arrival.report.notes.isEmpty())
                installLog::append (platform::installLog(), installLog::header (id + " " + room.version + "  download"),
                                    arrival.report.notes.joinIntoString ("\n"));

            // The heap keeps large blocks once freed: the download's (the ranges fetched
            // ahead, the digest's blocks, some tens of MiB) are handed back here, so the
            // idle hub does not hold them.
            platform::returnFreedMemory();
            return arrival;
        },
        [id = e.item.id, version = e.item.version, requested = files.size(), folder, self = this] (Arrival arrival)
        {
            self->busyFolders.erase (folder.getFullPathName());
            self->downloadFinished (id, version, arrival, requested);
        });

    if (! started)
    {
        // As a download that found no connection fails, rather than staying "downloading".
        e.state = EntryState::failed;
        e.message = noConnectionSentence;
        sendChangeMessage();
        return;
    }

    busyFolders[folder.getFullPathName()] = value;
    progress[e.item.id] = value;
}

void Manager::downloadFinished (const juce::String& id, const juce::String& version, const Arrival& arrival,
                                size_t requested)
{
    // A refresh may have replaced the entry with another version meanwhile; then nothing
    // matches and the files simply stay in their folder.
    auto verified = false;

    for (auto& e : entries)
    {
        if (e.item.id != id || e.item.version != version)
            continue;

        if (arrival.arrived.size() < requested)
        {
            e.state = EntryState::failed;
            e.message = arrival.error;
            continue;
        }

        verified = true;

        e.downloadFolder = arrival.arrived.front().getParentDirectory();
        e.state = EntryState::downloaded;

        if (e.item.kind != kind::app)
            installPlugin (e);
        else if (e.item.id != selfId)
            installOtherApp (e);
    }

    if (verified)
        removeOlderDownloads (id, version);

    sendChangeMessage();
}

void Manager::removeOlderDownloads (const juce::String& id, const juce::String& version)
{
    // Only for a download the catalog still asks for, so a late job of a version the
    // catalog has left removes nothing; and never a folder an entry or a job still uses
    // (two items may share an id).
    juce::StringArray inUse;

    for (auto& e : entries)
        inUse.add (cache().getChildFile (downloadFolderName (e.item.id, e.item.version)).getFullPathName());

    for (auto& busyFolder : busyFolders)
        inUse.add (busyFolder.first);

    runInBackground (
        alive, [id, version, inUse]
        {
            downloadCache::removeOlder (cache(), id, version, inUse);
            return true; },
        [] (bool) {});
}

void Manager::timerCallback()
{
    auto changed = false;

    // Every retry period: retry a waiting application install, and notice one that Apple's
    // Installer has finished.
    if (++ticks % std::max (1, limits.installRetryMs / tickMs) == 0)
    {
        for (auto& e : entries)
        {
            if (e.item.kind != kind::app || e.item.id == selfId || busy.count (jobKey (e)) > 0)
                continue;

            if (e.state == EntryState::installing)
                startInstallJob (e, appInstaller::installerJob, &Manager::installed);
            else if (e.state == EntryState::downloaded)
                installOtherApp (e);
        }
    }

    for (auto& e : entries)
    {
        if (e.state != EntryState::downloading)
            continue;

        if (auto found = progress.find (e.item.id); found != progress.end())
        {
            const auto value = found->second->load();

            if (std::abs (value - e.progress) > progressStep)
            {
                e.progress = value;
                changed = true;
            }
        }
    }

    if (changed)
        sendChangeMessage();
}
}
