#pragma once

#include "HttpsServer.h"
#include "PublishCore.h"
#include "TestSupport.h"
#include "updater/Manager.h"

#include <memory>
#include <optional>
#include <ostream>

namespace velt::updater
{
/** Lets test reports print a state that may be missing. */
inline std::ostream& operator<< (std::ostream& out, const std::optional<EntryState>& state)
{
    return state.has_value() ? out << *state : out << "(no entry)";
}
}

namespace velt::test
{
/** The limits a test manager runs with: today's, but a catalog deadline, an install retry
    and a download's wait before a retry short enough that no test waits out the real ones. */
updater::Manager::Limits quickLimits();

/** A manager of its own over a clean home, its catalog signed by the test key and served,
    with the files it names, by the process's loopback HTTPS server; the shared roots point
    into a temporary folder. Tests publish catalogs and files through it and drive the
    manager as the page would. Going away, it destroys the manager and waits for the
    manager's background jobs to end, so nothing of one test runs into the next. */
class UpdateHarness final
{
public:
    struct Options
    {
        bool automatic = false; // the "updates.auto" setting of the managers it makes
        updater::Manager::Limits limits = quickLimits();
    };

    UpdateHarness();
    explicit UpdateHarness (Options options);
    ~UpdateHarness();

    /** Why the harness could not be set up (empty when it is ready). */
    juce::String problem() const;

    /** The process's loopback server (started with the first harness) and the test key. */
    static HttpsServer& server();
    static const publish::SigningKey& key();

    /** Serves a file's bytes under a path of its own; answers the catalog's reference to it. */
    updater::FileRef serve (const juce::String& type, const juce::File& file);

    /** Serves the bytes as files/name; query adds a fault mode to the address. */
    static updater::FileRef serve (const juce::String& type, const juce::String& name, const juce::MemoryBlock& data,
                                   const juce::String& query = {});

    /** A catalog item of the plug-in or application kind. */
    static updater::Item plugin (const juce::String& id, const juce::String& version, std::vector<updater::FileRef> files);
    static updater::Item app (const juce::String& id, const juce::String& name, const juce::String& version,
                              std::vector<updater::FileRef> files);

    /** Signs these items as a catalog and serves it under the path. */
    static void publish (std::vector<updater::Item> items, bool paused = false, const juce::String& path = "catalog.json");

    /** Runs a refresh of the manager to its report. */
    juce::String refresh (bool force = true);

    /** Publishes these items as the signed catalog and runs a refresh to its report. */
    juce::String publishAndRefresh (std::vector<updater::Item> items);

    /** Points the manager at a catalog of the server, signed with the test key. */
    void useCatalog (const juce::String& pathAndQuery);

    /** Makes a new manager (the old one goes first), as a new start of the hub would. */
    void restartManager();

    /** Destroys the manager and waits until its background jobs have ended. */
    void dropManager();

    /** The paths of the requests the server received since the mark (a request count). */
    static juce::StringArray requestsSince (size_t mark);

    updater::Manager& manager() { return *managerObject; }
    Settings& settings() { return *settingsObject; }
    Options& options() { return chosen; }

    /** The state of the first entry with this id, or none. */
    std::optional<updater::EntryState> stateOf (const juce::String& id) const;
    juce::String messageOf (const juce::String& id) const;

    /** Pumps the message loop until the entry reaches the state. */
    bool waitForState (const juce::String& id, updater::EntryState state, int timeoutMs = 20000);

    TempFolder shared;
    ChangeCounter changes;

private:
    Options chosen;
    std::unique_ptr<Settings> settingsObject;
    std::unique_ptr<updater::Manager> managerObject;
    int served = 0;
};
}
