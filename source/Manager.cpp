#include "Manager.h"

namespace velt::updater
{
namespace
{
    // Deliberately never freed: the manager lives until the process ends.
    Manager* instance = nullptr;
}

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
    : settings (store), selfVersion (version), selfId (id)
{
}

bool Manager::appReady() const
{
    // No catalog is held yet, so no update of the hub can have been downloaded.
    return false;
}

void Manager::installAppOnQuit (bool)
{
    // Nothing to swap while appReady() is false; the swap script arrives with the
    // self-replacement.
}
}
