#pragma once

#include "updater/BackgroundJob.h"
#include "updater/CatalogCheck.h"
#include "updater/Downloader.h"
#include "updater/Entry.h"
#include "updater/FreeSpace.h"
#include "updater/InstallOutcome.h"
#include "updater/Settings.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace velt::updater
{
/** The limits and periods of the manager's work; tests set them small. */
struct ManagerLimits
{
    catalogCheck::Limits catalog;
    DownloadLimits download;
    int installRetryMs = 2000; // how often a waiting application install is tried again
    freeSpace::Margin space; // what downloads and unpacks leave free on their disk
};

/** The one object that knows, for every catalog item that runs here, what is installed, what
    the catalog offers and what is being done about it.

    It keeps the table of entries (built by entryTable from the last verified catalog) and
    tells its listeners whenever an entry changes. The work itself lives in its own units:
    the catalog fetch (catalogCheck), the downloads (Downloader), the installers
    (PluginInstaller, AppInstaller, SelfReplacement); the manager starts them on short-lived
    background threads and applies what they answer. Everything here runs on the message
    thread; background jobs work on copies and post one completion back, which does nothing
    once the manager has gone (the alive flag). No locks: download progress crosses threads
    through one atomic float per product, which the 10 Hz timer picks up.

    The program makes its one manager through get() and never destroys it; tests make their
    own instances.
*/
class Manager final : public juce::ChangeBroadcaster, private juce::Timer
{
public:
    using Entry = updater::Entry;

    using Limits = ManagerLimits;

    /** Called with the refresh's report: empty when there is nothing to tell the user. */
    using RefreshDone = std::function<void (const juce::String& report)>;

    //==============================================================================
    /** Creates the manager on the first call; later calls answer the same object and ignore
        their arguments. Message thread. */
    static Manager& get (Settings& settings, const juce::String& selfVersion, const juce::String& selfId);

    /** The manager made by get(), or nullptr when none has been made yet. Message thread. */
    static Manager* existing();

    /** Message thread, like every member below unless it says otherwise. */
    Manager (Settings& settings, const juce::String& selfVersion, const juce::String& selfId, Limits limits = {});
    ~Manager() override;

    //==============================================================================
    /** home/Library/Caches/TORVALE/Updates. Only names the folder; writers create it. Any
        thread. */
    static juce::File cache();

    /** The setting "updates.auto" (default true): download and install updates on their own. */
    bool automatic() const;

    /** Stores "updates.auto" and writes the settings to disk at once. */
    void setAutomatic (bool shouldBeAutomatic);

    /** The first entry with this id, or nullptr; valid until the next rebuild. */
    const Entry* entry (const juce::String& id) const;

    /** Every entry, in catalog order; valid until the next rebuild. */
    const std::vector<Entry>& getEntries() const noexcept { return entries; }

    /** The last verified catalog (invalid and empty until a refresh succeeds). */
    const Catalog& getCatalog() const noexcept { return catalog; }

    /** The page's Install / Update / Try again: starts the download of every entry with this
        id from which a download can start; others are left alone. */
    void get (const juce::String& id);

    //==============================================================================
    /** Fetches, verifies and adopts the catalog in the background; done gets the report on
        the message thread (at once when no fetch is started). A catalog older than one
        accepted before, or expired, is not adopted. force false skips the fetch when the
        last one started under ten minutes ago and a valid catalog is held. */
    void refresh (bool force, RefreshDone done);

    /** True while a catalog fetch is under way. */
    bool isChecking() const noexcept { return checking; }

    /** Where refresh fetches the catalog and the key it must be signed with. Defaults to the
        build settings (feedUrl and publicKey); tests point it at their own server and key.
        An empty address or key switches updates off. */
    void setCatalogSource (const juce::String& address, const juce::String& key);

    //==============================================================================
    /** Starts the download of the entry at this index: picks its files, sets it downloading
        and fetches them on a background thread, which first makes sure they fit on the
        cache's disk; once all have arrived, the item's older download folders go
        (removeOlderDownloads). Does nothing when there is nothing to fetch. */
    void downloadEntry (int index);

    /** Launches the installed application of the entry with this id: asks the system on a
        background thread and tells done (on the message thread) whether it accepted. Answers
        false at once, asking nothing, for plug-ins and applications that are not installed. */
    bool open (const juce::String& id, std::function<void (bool accepted)> done = {}) const;

    //==============================================================================
    /** True when an update of the hub itself has been downloaded and waits for the quit. */
    bool appReady() const;

    /** Hands the swap of the hub's own bundle to a script that runs after the process has
        ended (or opens its installer package); true when it was handed off. */
    bool installAppOnQuit (bool relaunch);

    /** The version that ran before, when the running hub is newer than it, else an empty
        string; records the running version. */
    juce::String justUpdatedFrom();

    /** The release notes the rebuild stored for this version of TORVALE, or empty. */
    juce::String notesFor (const juce::String& version) const;

    /** Expires once the manager has gone and none of its background jobs still runs or has
        a completion waiting: what a test waits for after destroying a manager, instead of a
        fixed time. Any thread. */
    std::weak_ptr<const std::atomic<bool>> jobs() const { return alive; }

    Settings& getSettings() noexcept { return settings; }
    const juce::String& getSelfVersion() const noexcept { return selfVersion; }
    const juce::String& getSelfId() const noexcept { return selfId; }

private:
    using Progress = std::shared_ptr<std::atomic<float>>;

    /** What the refresh's job brought: the fetch, and for a catalog to adopt its entries,
        made afresh with the versions on disk and the parsed notes of its items. */
    struct Checked
    {
        catalogCheck::Result result;
        std::vector<Entry> entries;
    };

    /** An installer's step as a background job runs it, on a copy of the entry. */
    using InstallJob = InstallOutcome (*) (const Entry&, const juce::String& selfVersion, const juce::String& selfId,
                                           const freeSpace::Margin& space);

    void timerCallback() override;

    /** Takes the entries the refresh job made for the adopted catalog, carrying over
        operations in flight, stores the sibling application's release notes, starts
        automatic downloads and broadcasts. Message thread. */
    void rebuild (std::vector<Entry> freshEntries);

    /** Adopts a fetched catalog that verified and is current, storing its sequence, or
        keeps the held one; then reports. Message thread. */
    void refreshFinished (Checked checked, const RefreshDone& done);

    /** The highest catalog sequence this hub has accepted ("updates.catalogSequence"), 0
        when none. Stored as text: a double would round numbers above 2^53. */
    juce::int64 highestSequence();

    /** The names of the download folders a job is filling now, whose parts a refresh keeps. */
    juce::StringArray foldersBeingFilled() const;

    /** One job at a time per entry: the key of its id and version. */
    static juce::String jobKey (const Entry& entry);
    void applyTo (const juce::String& key, const InstallOutcome& outcome);
    const Entry* ownUpdate() const; // the last entry of the hub itself that waits for the quit

    void downloadFinished (const juce::String& id, const juce::String& version, const Arrival& arrival,
                           size_t requested);

    /** Once a download of the item's version has arrived whole, removes the item's download
        folders of older versions in a background job, except those an entry or a job still
        uses: the cache keeps the last verified download of each item and nothing older. */
    void removeOlderDownloads (const juce::String& id, const juce::String& version);

    /** Runs the installer's step for the entry on a background thread, unless a job for the
        entry runs already; then hands its outcome to the member on the message thread. */
    void startInstallJob (const Entry& entry, InstallJob job, void (Manager::*then) (const juce::String& key, const InstallOutcome&));
    void installPlugin (Entry& entry);
    void installOtherApp (Entry& entry);
    void installed (const juce::String& key, const InstallOutcome& outcome);
    void installBegun (const juce::String& key, const InstallOutcome& begun);
    void installScriptFinished (const juce::String& key, const InstallOutcome& finished);

    Settings& settings;
    juce::String selfVersion;
    juce::String selfId;
    Limits limits;
    Catalog catalog;
    std::vector<Entry> entries;
    bool checking = false;
    std::map<juce::String, Progress> progress;
    std::map<juce::String, Progress> busyFolders; // download folders a job is filling
    std::set<juce::String> busy; // the jobKeys of entries an install job works on
    AliveFlag alive { makeAliveFlag() };
    int ticks = 0;

    juce::String catalogAddress;
    juce::String catalogKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Manager)
};
}
