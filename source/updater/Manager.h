#pragma once

#include "updater/BackgroundJob.h"
#include "updater/Catalog.h"
#include "updater/Settings.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velt::updater
{
/** The one object that knows, for every catalog item that runs here, what is installed, what
    the catalog offers and what is being done about it.

    It holds the last verified catalog, turns it into one Entry per item with a state, fetches
    the catalog and the downloads on short-lived background threads, and sends a change
    message whenever an entry changes. Everything here runs on the message thread; background
    jobs work on copies and post one completion back, which does nothing once the manager has
    gone (the alive flag). No locks: download progress crosses threads through one atomic
    float per product, which the 10 Hz timer picks up.

    The program makes its one manager through get() and never destroys it; tests make their
    own instances.
*/
class Manager final : public juce::ChangeBroadcaster, private juce::Timer
{
public:
    /** State codes of an entry. 0 and 6 read as up to date; a download can start from 1, 2
        and 7. */
    enum State
    {
        upToDate = 0,
        notInstalled = 1,
        updateAvailable = 2,
        downloading = 3,
        downloaded = 4,
        installing = 5,
        justInstalled = 6,
        failed = 7
    };

    /** One product's row: a copy of its catalog item and what is being done about it. */
    struct Entry
    {
        Item item;
        juce::String installed; // empty: not installed; "0": installed, version unreadable
        int state = upToDate;
        float progress = 0.0f; // 0 to 1 while downloading
        juce::String message; // a sentence for the user, or empty
        juce::File downloadFolder; // where the downloaded files are, once they have arrived
        bool usePackage = false; // the next download of this application takes its "pkg"
    };

    /** Called with the refresh's report: empty when there is nothing to tell the user. */
    using RefreshDone = std::function<void (const juce::String& report)>;

    //==============================================================================
    /** Creates the manager on the first call; later calls answer the same object and ignore
        their arguments. */
    static Manager& get (Settings& settings, const juce::String& selfVersion, const juce::String& selfId);

    /** The manager made by get(), or nullptr when none has been made yet. */
    static Manager* existing();

    Manager (Settings& settings, const juce::String& selfVersion, const juce::String& selfId);
    ~Manager() override;

    //==============================================================================
    /** home/Library/Caches/TORVALE/Updates. Only names the folder; writers create it. */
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
        id that is not installed, has an update or failed; others are left alone. */
    void get (const juce::String& id);

    /** Rebuilds the entries from the catalog, carrying over operations in flight, stores the
        sibling application's release notes, starts automatic downloads and broadcasts. */
    void rebuild();

    //==============================================================================
    /** Fetches, verifies and adopts the catalog in the background; done gets the report on
        the message thread (at once when no fetch is started). force false skips the fetch
        when the last one started under ten minutes ago and a valid catalog is held. */
    void refresh (bool force, RefreshDone done);

    /** True while a catalog fetch is under way. */
    bool isChecking() const noexcept { return checking; }

    /** Where refresh fetches the catalog and the key it must be signed with. Defaults to the
        build settings (feedUrl and publicKey); tests point it at their own server and key.
        An empty address or key switches updates off. */
    void setCatalogSource (const juce::String& address, const juce::String& key);

    //==============================================================================
    /** Starts the download of the entry at this index: picks its files, sets it downloading
        and fetches them on a background thread. Does nothing when there is nothing to fetch. */
    void downloadEntry (int index);

    /** True when the running hub's own bundle can be replaced in place: a writable ".app"
        in the shared Applications folder, in a writable folder. */
    static bool canReplaceApp();

    /** True when the bundle's folder exists and is writable, and the bundle is missing or
        writable too. */
    static bool canReplace (const juce::File& bundle);

    /** Puts a downloaded plug-in's bundles in place. */
    void installPlugin (Entry& entry);

    /** Installs or replaces a downloaded application other than the hub: at once through
        the install script when it is closed (the timer retries while it runs or the lock is
        held), else through its installer package. */
    void installOtherApp (Entry& entry);

    /** True when a process runs whose command line holds the bundle's path followed by
        "/Contents/MacOS/", the path taken literally. */
    static bool isRunning (const juce::File& bundle);

    /** Launches the installed application of the entry with this id; true when the system
        accepted the request. False for plug-ins and applications that are not installed. */
    bool open (const juce::String& id) const;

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

    Settings& getSettings() noexcept { return settings; }
    const juce::String& getSelfVersion() const noexcept { return selfVersion; }
    const juce::String& getSelfId() const noexcept { return selfId; }

private:
    using Progress = std::shared_ptr<std::atomic<float>>;

    void timerCallback() override;

    std::vector<FileRef> filesToFetch (const Entry& entry) const;
    void downloadFinished (const juce::String& id, const juce::String& version,
                           const std::vector<juce::File>& arrived, const juce::String& error,
                           size_t requested);
    void refreshFinished (const Catalog& fetched, int status, const RefreshDone& done);
    void installScriptFinished (const juce::String& id, const juce::String& version, int exitCode);

    Settings& settings;
    juce::String selfVersion;
    juce::String selfId;
    Catalog catalog;
    std::vector<Entry> entries;
    bool checking = false;
    std::map<juce::String, Progress> progress;
    std::map<juce::String, Progress> busyFolders; // download folders a job is filling
    AliveFlag alive { makeAliveFlag() };
    int ticks = 0;

    juce::String catalogAddress;
    juce::String catalogKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Manager)
};
}
