#include "HubPage.h"

namespace velt::hub
{
HubPage::HubPage (updater::Manager& m, const Theme& t, const juce::String& v)
    : manager (m), theme (t), version (v)
{
    setOpaque (true);
}

void HubPage::checkNow (bool)
{
    // The catalog refresh arrives with the update manager's network side.
}

void HubPage::paint (juce::Graphics& g)
{
    g.fillAll (theme.background);
}
}
