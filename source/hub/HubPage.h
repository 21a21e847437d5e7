#pragma once

#include "look/Theme.h"
#include "updater/Manager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velt::hub
{
/** The one page that fills the hub's window. */
class HubPage final : public juce::Component
{
public:
    HubPage (updater::Manager& manager, const Theme& theme, const juce::String& version);

    /** Starts a catalog check; userAsked is true when the user pressed the button. */
    void checkNow (bool userAsked);

    void paint (juce::Graphics&) override;

private:
    updater::Manager& manager;
    const Theme& theme;
    juce::String version;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HubPage)
};
}
