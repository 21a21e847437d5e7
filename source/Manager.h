#pragma once

#include "Settings.h"

#include <juce_events/juce_events.h>

namespace velt::updater
{
/** The one object that holds the update catalog and one entry per product.

    A process-wide singleton: created once by get() with the settings store, the running
    hub's version and its catalog id, reached afterwards through existing(), and never
    destroyed while the process runs.
*/
class Manager final : public juce::ChangeBroadcaster
{
public:
    /** Creates the manager on first use; later calls answer the same object. */
    static Manager& get (Settings& settings, const juce::String& selfVersion, const juce::String& selfId);

    /** The manager, or nullptr when none has been created yet. */
    static Manager* existing();

    /** True when an update of the hub itself has been downloaded and waits for the quit. */
    bool appReady() const;

    /** Starts the swap of the hub's own bundle after the process has ended. */
    void installAppOnQuit (bool relaunch);

    Settings& getSettings() noexcept { return settings; }
    const juce::String& getSelfVersion() const noexcept { return selfVersion; }
    const juce::String& getSelfId() const noexcept { return selfId; }

private:
    Manager (Settings&, const juce::String& selfVersion, const juce::String& selfId);

    Settings& settings;
    juce::String selfVersion;
    juce::String selfId;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Manager)
};
}
