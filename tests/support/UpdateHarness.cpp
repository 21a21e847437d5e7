#include "UpdateHarness.h"

#include "Signing.h"
#include "platform/Platform.h"
#include "updater/Verification.h"

namespace velt::test
{
UpdateHarness::UpdateHarness()
    : server (std::make_unique<HttpsServer>())
    , key (&signingKey())
{
    for (auto folder : { updater::Manager::cache(), platform::userApplications(), platform::userLibrary() })
        folder.deleteRecursively();

    platform::redirectSharedRoots (shared.get());
    platform::sharedApplications().createDirectory();

    settingsObject = std::make_unique<Settings>();
    settingsObject->get().clear();
    settingsObject->flush();

    restartManager();
}

UpdateHarness::~UpdateHarness()
{
    if (managerObject != nullptr)
        managerObject->removeChangeListener (&changes);

    managerObject.reset();
    pumpFor (50); // completions still queued meet the cleared alive flag
    settingsObject.reset();
    platform::redirectSharedRoots ({});
}

juce::String UpdateHarness::problem() const
{
    return server->isRunning() ? juce::String() : "no server: " + server->getProblem();
}

void UpdateHarness::restartManager()
{
    if (managerObject != nullptr)
        managerObject->removeChangeListener (&changes);

    managerObject.reset();
    managerObject = std::make_unique<updater::Manager> (*settingsObject, "1.0.10", "torvale-hub");
    managerObject->setCatalogSource (server->url ("catalog.json"), key->publicKeyText());
    managerObject->setAutomatic (false);
    managerObject->addChangeListener (&changes);
}

updater::FileRef UpdateHarness::serve (const juce::String& type, const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);

    // Each file under a path of its own, so a later version never meets an earlier one.
    const auto folder = "files/" + juce::String (++served) + "/";
    server->put (folder + file.getFileName(), data);
    return { type, server->url (folder + juce::URL::addEscapeChars (file.getFileName(), false)),
             updater::fingerprint (data.getData(), data.getSize()), (juce::int64) data.getSize() };
}

updater::Item UpdateHarness::plugin (const juce::String& id, const juce::String& version, std::vector<updater::FileRef> files)
{
    updater::Item item;
    item.id = id;
    item.kind = "plugin";
    item.name = id;
    item.version = version;
    item.bundleName = id;
    item.files = std::move (files);
    return item;
}

updater::Item UpdateHarness::app (const juce::String& id, const juce::String& name, const juce::String& version,
                                  std::vector<updater::FileRef> files)
{
    auto item = plugin (id, version, std::move (files));
    item.kind = "app";
    item.name = name;
    item.bundleName = name;
    return item;
}

juce::String UpdateHarness::publishAndRefresh (std::vector<updater::Item> items)
{
    updater::Catalog catalog;
    catalog.items = std::move (items);
    server->put ("catalog.json", publish::signedEnvelope (publish::catalogDocument (catalog), *key));

    bool done = false;
    juce::String report = "(no report)";
    managerObject->refresh (true, [&] (const juce::String& r)
                            {
        done = true;
        report = r; });

    if (! pumpUntil ([&]
                     { return done; },
                     20000))
        return "(the refresh never reported)";

    return report;
}

int UpdateHarness::stateOf (const juce::String& id) const
{
    auto* e = managerObject->entry (id);
    return e != nullptr ? e->state : -1;
}

juce::String UpdateHarness::messageOf (const juce::String& id) const
{
    auto* e = managerObject->entry (id);
    return e != nullptr ? e->message : "(no entry)";
}

bool UpdateHarness::waitForState (const juce::String& id, int state, int timeoutMs)
{
    return pumpUntil ([&]
                      { return stateOf (id) == state; },
                      timeoutMs);
}
}
