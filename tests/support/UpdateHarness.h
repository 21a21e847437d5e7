#pragma once

#include "HttpsServer.h"
#include "PublishCore.h"
#include "TestSupport.h"
#include "updater/Manager.h"

#include <memory>

namespace velt::test
{
/** A manager of its own over a clean home, with its catalog signed by a key of this run
    and served, with the files it names, by a loopback HTTPS server. Shared roots point
    into a temporary folder. Tests of the installers publish real bundle zips through it
    and drive the manager as the page would. */
class UpdateHarness final
{
public:
    UpdateHarness();
    ~UpdateHarness();

    /** Why the harness could not be set up (empty when it is ready). */
    juce::String problem() const;

    /** Serves a file's bytes under files/name; answers the catalog's reference to it. */
    updater::FileRef serve (const juce::String& type, const juce::File& file);

    /** A catalog item of the plug-in or application kind. */
    static updater::Item plugin (const juce::String& id, const juce::String& version, std::vector<updater::FileRef> files);
    static updater::Item app (const juce::String& id, const juce::String& name, const juce::String& version,
                              std::vector<updater::FileRef> files);

    /** Publishes these items as the signed catalog and runs a refresh to its report. */
    juce::String publishAndRefresh (std::vector<updater::Item> items);

    /** Makes a new manager (the old one goes first), as a new start of the hub would. */
    void restartManager();

    updater::Manager& manager() { return *managerObject; }
    Settings& settings() { return *settingsObject; }

    /** The state of the first entry with this id, or -1. */
    int stateOf (const juce::String& id) const;
    juce::String messageOf (const juce::String& id) const;

    /** Pumps the message loop until the entry reaches the state. */
    bool waitForState (const juce::String& id, int state, int timeoutMs = 20000);

    TempFolder shared;
    ChangeCounter changes;

private:
    std::unique_ptr<HttpsServer> server;
    const publish::SigningKey* key;
    std::unique_ptr<Settings> settingsObject;
    std::unique_ptr<updater::Manager> managerObject;
    int served = 0;
};
}
