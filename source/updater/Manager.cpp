#include "updater/Manager.h"

#include "platform/Platform.h"
#include "updater/AppInstaller.h"
#include "updater/BackgroundJob.h"
#include "updater/Downloader.h"
#include "updater/HttpsFetch.h"
#include "updater/InstallLog.h"
#include "updater/PluginInstaller.h"
#include "updater/SelfReplacement.h"
#include "updater/SwapRecovery.h"
#include "updater/SystemTools.h"
#include "updater/Verification.h"
#include "updater/Versions.h"
#include "updater/Vocabulary.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace velt::updater
{
namespace
{
    // Deliberately never freed: the program's manager lives until the process ends.
    Manager* instance = nullptr;

    constexpr int ticksPerSecond = 10;
    constexpr int ticksPerRetry = 20;
    constexpr float progressStep = 0.005f;

    constexpr int catalogTimeoutMs = 15000;
    constexpr int catalogRedirects = 5;

    // A catalog is a few kilobytes and arrives in well under a second. The cap keeps a
    // runaway body from filling the memory; the deadline keeps a server that drips from
    // holding the check (and every later one, which finds it still running) for ever.
    constexpr int catalogCapBytes = 16 * 1024 * 1024;
    constexpr int catalogDeadlineMs = 30000;
    constexpr double recheckHours = 1.0 / 6.0;

    const char* const notSwitchedOn = "Updates aren't switched on in this copy of TORVALE.";
    const char* const notFromOstrel = "The update server answered with something that isn't from Ostrel, so it was ignored.";
    const char* const unreachable = "Couldn't reach the update server. Check your internet and try again.";

    // When a download thread cannot even start, the entry fails the way a download that
    // found no connection does, rather than staying "downloading" for ever.
    const char* const downloadDidNotStart = "Couldn't download it. Check your internet and try again.";

    bool writable (const juce::File& file)
    {
        return ::access (file.getFullPathName().toRawUTF8(), W_OK) == 0;
    }

    /** The address with a query value that changes on every call, so no cache between the
        hub and the server can answer with an old catalog. */
    juce::String cacheDefeating (const juce::String& address)
    {
        return address + (address.contains ("?") ? "&" : "?") + "t=" + juce::String (juce::Time::currentTimeMillis());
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

Manager::Manager (Settings& store, const juce::String& version, const juce::String& id)
    : settings (store)
    , selfVersion (version)
    , selfId (id)
    , catalogAddress (feedUrl())
    , catalogKey (publicKey())
{
    // A replacement script killed last time (power cut, forced quit) may have left the
    // lock taken or an application parked beside its place.
    swapRecovery::restoreInterruptedSwaps ({ platform::userApplications(), platform::sharedApplications() }, cache(),
                                           platform::installLog());
    startTimerHz (ticksPerSecond);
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
    for (auto& e : entries)
        if (e.item.id == id)
            return &e;

    return nullptr;
}

void Manager::get (const juce::String& id)
{
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto state = entries[i].state;

        if (entries[i].item.id == id && (state == notInstalled || state == updateAvailable || state == failed))
            downloadEntry ((int) i);
    }
}

void Manager::rebuild()
{
    std::vector<Entry> fresh;

    for (auto& item : catalog.items)
    {
        if (! runsHere (item))
            continue;

        // Inside the sibling application the manager looks after that application only.
        if (selfId == ids::sibling && item.id != selfId)
            continue;

        Entry e;
        e.item = item;
        e.installed = installedVersion (item, selfVersion, selfId);

        auto old = std::find_if (entries.begin(), entries.end(), [&] (const Entry& o)
                                 { return o.item.id == item.id; });
        const auto inFlight = old != entries.end() && old->item.version == item.version
            && (old->state == downloading || old->state == downloaded || old->state == installing);

        if (inFlight)
        {
            e.state = old->state;
            e.progress = old->progress;
            e.downloadFolder = old->downloadFolder;
            e.message = old->message;
            e.usePackage = old->usePackage;
        }
        else if (e.installed.isEmpty())
            e.state = notInstalled;
        else if (! catalog.paused && compareVersions (item.version, e.installed) > 0)
            e.state = updateAvailable;
        else
            e.state = upToDate;

        fresh.push_back (std::move (e));
    }

    entries = std::move (fresh);

    for (auto& e : entries)
        if (e.item.id == ids::sibling && e.item.notes.isNotEmpty())
            settings.set ((keys::notesPrefix + e.item.version).toRawUTF8(), e.item.notes);

    if (automatic() && ! catalog.paused)
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].state == updateAvailable)
                downloadEntry ((int) i);

    sendChangeMessage();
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
        return report (notSwitchedOn);

    if (checking)
        return report ({});

    if (! force && (double) (now - lastCheck) / 3600000.0 < recheckHours && catalog.valid)
        return report ({});

    checking = true;
    settings.set (keys::lastCheck, (double) now);
    settings.flush();

    const auto started = runInBackground (
        alive,
        [address = catalogAddress, key = catalogKey]
        {
            HttpsFetch fetch (cacheDefeating (address), "Accept: application/json\r\nCache-Control: no-cache",
                              { catalogTimeoutMs, catalogRedirects, catalogDeadlineMs, 0, 0 });

            if (! fetch.open())
                return std::make_pair (Catalog(), 0);

            juce::MemoryOutputStream body;
            juce::HeapBlock<char> buffer (65536);

            for (int got; body.getDataSize() <= (size_t) catalogCapBytes && (got = fetch.read (buffer.get(), 65536)) > 0;)
                body.write (buffer.get(), (size_t) got);

            // Cut off by the deadline: as unreachable as a server that never answered.
            if (fetch.wasStopped())
                return std::make_pair (Catalog(), 0);

            const auto text = body.getDataSize() <= (size_t) catalogCapBytes ? body.toString() : juce::String();
            return std::make_pair (parseCatalog (text, key), fetch.getStatusCode());
        },
        [done, self = this] (std::pair<Catalog, int> fetched)
        {
            self->refreshFinished (fetched.first, fetched.second, done);
        });

    if (! started)
    {
        checking = false;
        report (unreachable);
    }
}

void Manager::refreshFinished (const Catalog& fetched, int status, const RefreshDone& done)
{
    checking = false;
    juce::String report;

    if (status != 0 && status < 400 && fetched.valid)
    {
        catalog = fetched;
        rebuild();
    }
    else
    {
        report = (status >= 1 && status <= 399) ? notFromOstrel : unreachable;
    }

    if (done != nullptr)
        done (report);
}

//==============================================================================
std::vector<FileRef> Manager::filesToFetch (const Entry& e) const
{
    std::vector<FileRef> files;

    if (e.item.kind == kind::app)
    {
        juce::String type = fileType::pkg;

        if (! e.usePackage)
        {
            const auto inPlace = e.item.id == selfId ? canReplaceApp() : canReplace (appBundle (e.item));
            type = inPlace ? fileType::app : fileType::pkg;
        }

        auto file = e.item.file (type);

        if (! file.has_value())
            file = e.item.file (fileType::pkg);

        if (file.has_value())
            files.push_back (*file);
    }
    else
    {
        for (auto* type : { fileType::vst3, fileType::au })
            if (auto file = e.item.file (type))
                files.push_back (*file);
    }

    return files;
}

void Manager::downloadEntry (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) entries.size()))
        return;

    auto& e = entries[(size_t) index];
    auto files = filesToFetch (e);

    if (files.empty())
        return;

    e.state = downloading;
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

    struct Arrival
    {
        std::vector<juce::File> arrived;
        juce::String error;
    };

    const auto started = runInBackground (
        alive,
        [files, names = downloadFileNames (files), folder, value, alive = alive]
        {
            Arrival result;
            const auto count = files.size();

            for (size_t i = 0; i < count; ++i)
            {
                // Each file fills its own share of the bar: two files fill it half and half.
                auto reportProgress = [&value, &alive, i, count] (float fraction)
                {
                    value->store (((float) i + fraction) / (float) count);
                    return alive->load();
                };

                auto file = download (files[i], folder, names[(int) i], reportProgress, result.error);

                if (file == juce::File())
                    break;

                result.arrived.push_back (file);
            }

            return result;
        },
        [id = e.item.id, version = e.item.version, requested = files.size(), folder, self = this] (Arrival result)
        {
            self->busyFolders.erase (folder.getFullPathName());
            self->downloadFinished (id, version, result.arrived, result.error, requested);
        });

    if (! started)
    {
        e.state = failed;
        e.message = downloadDidNotStart;
        sendChangeMessage();
        return;
    }

    busyFolders[folder.getFullPathName()] = value;
    progress[e.item.id] = value;
}

void Manager::downloadFinished (const juce::String& id, const juce::String& version,
                                const std::vector<juce::File>& arrived, const juce::String& error,
                                size_t requested)
{
    // A refresh may have replaced the entry with another version meanwhile; then nothing
    // matches and the files simply stay in their folder.
    for (auto& e : entries)
    {
        if (e.item.id != id || e.item.version != version)
            continue;

        if (arrived.size() < requested)
        {
            e.state = failed;
            e.message = error;
            continue;
        }

        e.downloadFolder = arrived.front().getParentDirectory();
        e.state = downloaded;

        if (e.item.kind != kind::app)
            installPlugin (e);
        else if (e.item.id != selfId)
            installOtherApp (e);
    }

    sendChangeMessage();
}

void Manager::timerCallback()
{
    auto changed = false;

    // Every two seconds: retry a waiting application install, and notice one that Apple's
    // Installer has finished.
    if (++ticks % ticksPerRetry == 0)
    {
        for (auto& e : entries)
        {
            if (e.item.kind != kind::app || e.item.id == selfId)
                continue;

            if (e.state == installing)
            {
                if (compareVersions (installedVersion (e.item, selfVersion, selfId), e.item.version) >= 0)
                {
                    e.state = justInstalled;
                    e.installed = installedVersion (e.item, selfVersion, selfId);
                    changed = true;
                }
            }
            else if (e.state == downloaded)
            {
                installOtherApp (e);
            }
        }
    }

    for (auto& e : entries)
    {
        if (e.state != downloading)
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

//==============================================================================
bool Manager::canReplaceApp()
{
    const auto bundle = platform::runningBundle();
    const auto applications = platform::sharedApplications().getFullPathName() + "/";

    return bundle.getFileExtension() == ".app"
        && bundle.getFullPathName().startsWith (applications)
        && writable (bundle.getParentDirectory())
        && writable (bundle);
}

bool Manager::canReplace (const juce::File& bundle)
{
    const auto folder = bundle.getParentDirectory();

    return folder.isDirectory() && writable (folder) && (! bundle.exists() || writable (bundle));
}

void Manager::installPlugin (Entry& e)
{
    // No change is broadcast here: the download completion broadcasts once afterwards.
    e.state = installing;
    const auto outcome = installPluginBundles (e.downloadFolder, platform::pluginFolderIn (platform::userLibrary()));

    e.state = outcome.state;
    e.message = outcome.message;

    if (e.state == justInstalled)
        e.installed = installedVersion (e.item, selfVersion, selfId);
}

void Manager::installOtherApp (Entry& e)
{
    const appInstaller::Places places { appBundle (e.item), cache(), platform::installLog() };
    const auto outcome = appInstaller::begin (e, installedVersion (e.item, selfVersion, selfId), places);

    e.state = outcome.state;
    e.message = outcome.message;

    if (e.state == justInstalled)
        e.installed = installedVersion (e.item, selfVersion, selfId);

    sendChangeMessage();

    if (outcome.next != InstallOutcome::Next::runScript)
        return;

    const auto script = appInstaller::scriptFor (cache(), e.item.id);
    const auto started = runInBackground (
        alive,
        [script, id = e.item.id, version = e.item.version, log = places.log]
        { return appInstaller::runScript (script, id, version, log); },
        [id = e.item.id, version = e.item.version, self = this] (int exitCode)
        { self->installScriptFinished (id, version, exitCode); });

    if (! started)
    {
        installLog::append (places.log, installLog::header (e.item.id + " " + e.item.version + "  exit -1"),
                            "the install script didn't start");
        installScriptFinished (e.item.id, e.item.version, -1);
    }
}

void Manager::installScriptFinished (const juce::String& id, const juce::String& version, int exitCode)
{
    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto& e = entries[i];

        if (e.item.id != id || e.item.version != version)
            continue;

        e.installed = installedVersion (e.item, selfVersion, selfId);
        const auto outcome = appInstaller::finish (e, exitCode, e.installed);

        if (outcome.next == InstallOutcome::Next::fetchPackage)
        {
            // The download broadcasts its own change.
            e.usePackage = true;
            downloadEntry ((int) i);
            return;
        }

        e.state = outcome.state;
        e.message = outcome.message;
    }

    sendChangeMessage();
}

bool Manager::isRunning (const juce::File& bundle)
{
    return tools::isRunning (bundle);
}

bool Manager::open (const juce::String& id) const
{
    auto* e = entry (id);

    if (e == nullptr || e->item.kind != kind::app)
        return false;

    const auto bundle = appBundle (e->item);
    return appInstaller::isInApplications (bundle) && bundle.exists() && platform::openWithSystem (bundle);
}

//==============================================================================
bool Manager::appReady() const
{
    for (auto& e : entries)
        if (e.item.id == selfId && e.state == downloaded)
            return true;

    return false;
}

bool Manager::installAppOnQuit (bool relaunch)
{
    const Entry* own = nullptr;

    for (auto& e : entries)
        if (e.item.id == selfId && e.state == downloaded)
            own = &e;

    if (own == nullptr)
        return false;

    return selfReplacement::handOff (own->downloadFolder, platform::runningBundle(), canReplaceApp(), cache(), selfId,
                                     (int) ::getpid(), relaunch);
}

juce::String Manager::justUpdatedFrom()
{
    const auto last = settings.getString (keys::lastRunVersion);
    settings.set (keys::lastRunVersion, selfVersion);
    settings.flush();

    return last.isNotEmpty() && compareVersions (selfVersion, last) == 1 ? last : juce::String();
}
}
