/*
 * Sets up an updater manager against a loopback HTTPS server that the whole process shares. A test
 * serves files, which gives references with address, fingerprint and size, wraps them in items,
 * publishes these as a signed catalog and refreshes the manager to read it. The waiting calls pump
 * the message loop rather than sleep, so queued completions can run meanwhile. Construction cleans
 * folders and settings before the first manager is made; destruction ends the manager and waits
 * for its jobs before the settings go.
 */
#include "UpdateHarness.h"

#include "Signing.h"

#include "platform/Platform.h"
#include "updater/Verification.h"
#include <gtest/gtest.h>

namespace velt::test
{
updater::Manager::Limits quickLimits()
{
    updater::Manager::Limits limits;
    // Well below the 20 seconds refresh() waits, so a catalog that hangs can reach its deadline
    // before the harness gives up.
    limits.catalog.deadlineMs = 4000;
    limits.installRetryMs = 300;
    limits.download.retryDelayMs = 20;
    return limits;
}

UpdateHarness::UpdateHarness()
    : UpdateHarness (Options {})
{
}

UpdateHarness::UpdateHarness (Options options)
    : chosen (options)
{
    for (auto folder : { updater::Manager::cache(), platform::userApplications(), platform::userLibrary() })
        folder.deleteRecursively();

    // Redirected before restartManager(), so the first manager already finds the shared roots in
    // the temporary folder.
    platform::redirectSharedRoots (shared.get());
    platform::sharedApplications().createDirectory();

    settingsObject = std::make_unique<Settings>();
    settingsObject->get().clear();
    settingsObject->flush();

    restartManager();
}

UpdateHarness::~UpdateHarness()
{
    // The manager was made on these settings, so it and its jobs end before the settings are
    // destroyed and the shared roots are redirected again.
    dropManager();
    settingsObject.reset();
    platform::redirectSharedRoots ({});
}

HttpsServer& UpdateHarness::server()
{
    // One per test process, stopped when the process ends.
    static HttpsServer instance;
    return instance;
}

const publish::SigningKey& UpdateHarness::key()
{
    return signingKey();
}

juce::String UpdateHarness::problem() const
{
    return server().isRunning() ? juce::String() : "no server: " + server().getProblem();
}

void UpdateHarness::dropManager()
{
    if (managerObject == nullptr)
        return;

    managerObject->removeChangeListener (&changes);
    // Taken while the manager still exists, because it is needed after the reset: it expires when
    // the background jobs have ended.
    const auto jobs = managerObject->jobs();
    managerObject.reset();

    // Completions still queued meet the cleared alive flag; running jobs see it and stop.
    if (! pumpUntil ([&]
                     { return jobs.expired(); },
                     60000))
        ADD_FAILURE() << "the manager's background jobs did not end";
}

void UpdateHarness::restartManager()
{
    dropManager();
    managerObject = std::make_unique<updater::Manager> (*settingsObject, "1.0.10", "torvale-hub", chosen.limits);
    // The source is set before the automatic setting, so a manager told to work by itself already
    // points at the test server.
    useCatalog ("catalog.json");
    managerObject->setAutomatic (chosen.automatic);
    // The same counter listens to each manager in turn, so its count carries on over a restart.
    managerObject->addChangeListener (&changes);
}

void UpdateHarness::useCatalog (const juce::String& pathAndQuery)
{
    managerObject->setCatalogSource (server().url (pathAndQuery), key().publicKeyText());
}

updater::FileRef UpdateHarness::serve (const juce::String& type, const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);

    // Each file under a path of its own, so a later version never meets an earlier one.
    const auto folder = "files/" + juce::String (++served) + "/";
    server().put (folder + file.getFileName(), data);
    // The server is given the plain file name, while the address carries it escaped: "A B.zip"
    // becomes "A%20B.zip".
    return { type, server().url (folder + juce::URL::addEscapeChars (file.getFileName(), false)),
             updater::fingerprint (data.getData(), data.getSize()), (juce::int64) data.getSize() };
}

updater::FileRef UpdateHarness::serve (const juce::String& type, const juce::String& name, const juce::MemoryBlock& data,
                                       const juce::String& query)
{
    // The path is made from the name alone, so two calls with one name share an address; the query
    // goes into the reference only.
    server().put ("files/" + name, data);
    return { type, server().url ("files/" + name + query), updater::fingerprint (data.getData(), data.getSize()),
             (juce::int64) data.getSize() };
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

void UpdateHarness::publish (std::vector<updater::Item> items, bool paused, const juce::String& path)
{
    updater::Catalog catalog;
    catalog.paused = paused;
    catalog.items = std::move (items);
    // Signed with the same key whose public text useCatalog() hands to the manager.
    server().put (path, publish::signedEnvelope (publish::catalogDocument (catalog), key()));
}

juce::String UpdateHarness::refresh (bool force)
{
    bool done = false;
    juce::String report = "(no report)";
    managerObject->refresh (force, [&] (const juce::String& r)
                            {
        done = true;
        report = r; });

    // After 20 seconds a text of its own stands in for the report, so the test goes on instead of
    // hanging.
    if (! pumpUntil ([&]
                     { return done; },
                     20000))
        return "(the refresh never reported)";

    return report;
}

juce::String UpdateHarness::publishAndRefresh (std::vector<updater::Item> items)
{
    publish (std::move (items));
    return refresh();
}

juce::StringArray UpdateHarness::requestsSince (size_t mark)
{
    juce::StringArray paths;
    auto all = server().requests();

    // The request list covers the whole process, hence the mark: with 5 requests at the mark and 7
    // now, entries 5 and 6 are answered.
    for (auto i = mark; i < all.size(); ++i)
        paths.add (all[i].path);

    return paths;
}

std::optional<updater::EntryState> UpdateHarness::stateOf (const juce::String& id) const
{
    auto* e = managerObject->entry (id);
    return e != nullptr ? std::optional (e->state) : std::nullopt;
}

juce::String UpdateHarness::messageOf (const juce::String& id) const
{
    auto* e = managerObject->entry (id);
    return e != nullptr ? e->message : "(no entry)";
}

bool UpdateHarness::waitForState (const juce::String& id, updater::EntryState state, int timeoutMs)
{
    // A missing entry gives no state, which equals no real one, so this also waits for an entry
    // that has yet to appear.
    return pumpUntil ([&]
                      { return stateOf (id) == state; },
                      timeoutMs);
}
}
