#include "hub/HubPage.h"

namespace velt::hub
{
HubPage::HubPage (updater::Manager& m, const Theme& t, const juce::String& v)
    : manager (m)
    , theme (t)
    , version (v)
{
    setOpaque (true);
}

void HubPage::checkNow (bool)
{
    // The page always asks for a fresh catalog; its reports are shown once the page grows
    // its status line.
    manager.refresh (true, nullptr);
}

void HubPage::paint (juce::Graphics& g)
{
    g.fillAll (theme.background);
}
}
