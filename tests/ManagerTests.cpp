#include "BundleZips.h"
#include "Bundles.h"
#include "HttpsServer.h"
#include "PublishCore.h"
#include "TestSupport.h"
#include "UpdateHarness.h"
#include "platform/Platform.h"
#include "updater/ChunkIndex.h"
#include "updater/Manager.h"
#include "updater/Verification.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <unistd.h>

using velt::test::ChangeCounter;
using velt::test::HttpsServer;
using velt::test::pumpUntil;
using velt::test::setImmutable;
using velt::test::UpdateHarness;
using velt::test::writeInfoPlist;
using velt::updater::Catalog;
using velt::updater::EntryState;
using velt::updater::FileRef;
using velt::updater::Item;
using velt::updater::Manager;

namespace
{
const juce::String noConnection = "Couldn't download it. Check your internet and try again.";
const juce::String notWhole = "The download didn't arrive whole. Try again in a minute.";
const juce::String notSwitchedOn = "Updates aren't switched on in this copy of TORVALE.";
const juce::String notFromOstrel = "The update server answered with something that isn't from Ostrel, so it was ignored.";
const juce::String unreachable = "Couldn't reach the update server. Check your internet and try again.";

// Files are multiples of the 64 KiB read chunk, so a stall at half a file is a chunk
// boundary and the progress seen during it is exact.
constexpr size_t fileSize = 256 * 1024;

/** A manager of its own per test with automatic updates on (the setting's default), over
    the harness's clean home, loopback server and test key. */
struct ManagerTest : ::testing::Test
{
    void SetUp() override { ASSERT_EQ (harness.problem(), ""); }

    //==============================================================================
    /** A zip of fileSize bytes holding one signed bundle named after the file (Older.zip
            holds Older.vst3, Older.component or Older.app by its type; a package holds an
            app) at version 9.9. A resource of random bytes makes up most of it, and the
            zip's comment the rest to the byte. */
    static juce::MemoryBlock bundleZip (const juce::String& type, const juce::String& name)
    {
        // Made once per file, so serving it again serves the same bytes.
        static std::map<juce::String, juce::MemoryBlock> made;

        if (auto found = made.find (type + "/" + name); found != made.end())
            return found->second;

        const auto extension = type == "vst3" ? ".vst3" : type == "au" ? ".component"
                                                                       : ".app";
        velt::test::TempFolder staging;
        const auto bundle = staging / (juce::File::createFileWithoutCheckingPath ("/" + name).getFileNameWithoutExtension() + extension);

        EXPECT_TRUE (velt::test::makeTestBundle (bundle, velt::test::bundleSpec ("9.9", false)));

        const auto padding = velt::test::randomBytes (fileSize - 48 * 1024, name.hashCode64());
        const auto paddingFile = bundle.getChildFile ("Contents/Resources/padding");
        paddingFile.getParentDirectory().createDirectory();
        paddingFile.replaceWithData (padding.getData(), padding.getSize());
        EXPECT_TRUE (velt::test::signBundle (bundle));

        const auto zip = staging.get().getSiblingFile (staging.get().getFileName() + ".zip");
        EXPECT_TRUE (velt::test::zipFolder (staging.get(), zip));

        juce::MemoryBlock data;
        zip.loadFileAsData (data);
        zip.deleteFile();

        // The end record closes the file (no comment yet); its last two bytes are the
        // comment's length.
        const auto rest = (int) fileSize - (int) data.getSize();
        EXPECT_TRUE (rest >= 0 && rest <= 0xffff) << data.getSize();
        data[data.getSize() - 2] = (char) (rest & 0xff);
        data[data.getSize() - 1] = (char) ((rest >> 8) & 0xff);
        const juce::String comment = juce::String::repeatedString (" ", rest);
        data.append (comment.toRawUTF8(), (size_t) rest);
        made[type + "/" + name] = data;
        return data;
    }

    /** Serves bundleZip (type, name) under files/name and answers the catalog's reference
            to it; query adds a fault mode to the address. */
    static FileRef serve (const juce::String& type, const juce::String& name, const juce::String& query = {})
    {
        return UpdateHarness::serve (type, name, bundleZip (type, name), query);
    }

    static Item plugin (const juce::String& id, const juce::String& version, std::vector<FileRef> files)
    {
        return UpdateHarness::plugin (id, version, std::move (files));
    }

    static Item app (const juce::String& id, const juce::String& name, const juce::String& version, std::vector<FileRef> files)
    {
        return UpdateHarness::app (id, name, version, std::move (files));
    }

    static void installPlugin (const juce::String& bundleName, const juce::String& version)
    {
        writeInfoPlist (velt::platform::pluginFolderIn (velt::platform::userLibrary())
                            .getChildFile ("VST3/" + bundleName + ".vst3"),
                        version);
    }

    static void installApp (const juce::String& name, const juce::String& version)
    {
        writeInfoPlist (velt::platform::userApplications().getChildFile (name + ".app"), version);
    }

    static void publish (std::vector<Item> items, bool paused = false, const juce::String& path = "catalog.json")
    {
        UpdateHarness::publish (std::move (items), paused, path);
    }

    juce::String refresh (bool force = true) { return harness.refresh (force); }

    std::optional<EntryState> stateOf (const juce::String& id) const { return harness.stateOf (id); }

    bool waitForState (const juce::String& id, EntryState state, int timeoutMs = 15000)
    {
        return harness.waitForState (id, state, timeoutMs);
    }

    static juce::StringArray requestsSince (size_t mark) { return UpdateHarness::requestsSince (mark); }

    juce::String storedValue (const juce::String& name) const
    {
        auto xml = juce::parseXML (settings->getFile());

        if (xml != nullptr)
            for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
                if (value->getStringAttribute ("name") == name)
                    return value->getStringAttribute ("val");

        return "(not on disk)";
    }

    UpdateHarness harness { { true, velt::test::quickLimits() } };
    HttpsServer& server = UpdateHarness::server();
    const velt::publish::SigningKey& key = UpdateHarness::key();
    Manager* manager = &harness.manager();
    velt::Settings* settings = &harness.settings();
    ChangeCounter& changes = harness.changes;
};

using ManagerEntries = ManagerTest;
using ManagerRefresh = ManagerTest;
using ManagerDownloads = ManagerTest;
}

//==============================================================================
TEST (ManagerSingleton, laterCallsAnswerTheFirstManager)
{
    // Like the program's, this manager and its store live until the process ends.
    auto& settings = *new velt::Settings();
    EXPECT_EQ (Manager::existing(), nullptr);

    auto& first = Manager::get (settings, "1.0.10", "torvale-hub");
    auto& second = Manager::get (settings, "9.9", "someone-else");

    EXPECT_EQ (&first, &second);
    EXPECT_EQ (Manager::existing(), &first);
    EXPECT_EQ (first.getSelfVersion(), "1.0.10");
    EXPECT_EQ (first.getSelfId(), "torvale-hub");
    EXPECT_EQ (Manager::cache(), velt::platform::homeFolder().getChildFile ("Library/Caches/TORVALE/Updates"));
}

TEST_F (ManagerEntries, rebuildGivesEachItemItsState)
{
    manager->setAutomatic (false);
    installPlugin ("older", "1.0");
    installPlugin ("current", "1.1");
    installApp ("TORVALE", "2.0");

    auto tooNew = plugin ("too-new", "1.0", { serve ("vst3", "TooNew.zip") });
    tooNew.minimumMacOS = "99.0";
    auto torvale = app ("torvale", "TORVALE", "2.1", { serve ("app", "TORVALE.zip") });
    torvale.notes = "New: a faster mixer";

    publish ({ plugin ("older", "1.1", { serve ("vst3", "Older.zip") }),
               plugin ("current", "1.1", { serve ("vst3", "Current.zip") }),
               plugin ("missing", "1.0", { serve ("vst3", "Missing.zip") }),
               tooNew,
               app ("torvale-hub", "TORVALE Hub", "1.0.9", { serve ("pkg", "Hub.pkg") }),
               torvale });

    const auto before = changes.count;
    EXPECT_EQ (refresh(), "");

    const std::pair<const char*, EntryState> expected[] = {
        { "older", EntryState::updateAvailable },
        { "current", EntryState::upToDate },
        { "missing", EntryState::notInstalled },
        { "torvale-hub", EntryState::upToDate },
        { "torvale", EntryState::updateAvailable },
    };

    ASSERT_EQ (manager->getEntries().size(), 5u);

    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (manager->getEntries()[i].item.id, expected[i].first) << "entries keep the catalog's order";
        EXPECT_EQ (stateOf (expected[i].first), expected[i].second) << expected[i].first;
    }

    EXPECT_EQ (manager->entry ("too-new"), nullptr);
    EXPECT_EQ (manager->entry ("torvale-hub")->installed, "1.0.10");
    EXPECT_EQ (settings->getString ("updates.notes.2.1"), "New: a faster mixer");
    EXPECT_EQ (manager->notesFor ("2.1"), "New: a faster mixer");
    EXPECT_EQ (manager->notesFor ("2.0"), "") << "nothing was stored for a version never offered";
    EXPECT_TRUE (pumpUntil ([&]
                            { return changes.count > before; }));

    // Nothing was fetched on its own.
    velt::test::pumpFor (300);
    EXPECT_EQ (stateOf ("older"), EntryState::updateAvailable);
}

TEST_F (ManagerEntries, aCatalogOfTenThousandVersionsKeepsTheNotesOfEach)
{
    manager->setAutomatic (false);
    const auto zip = serve ("app", "TORVALE.zip");
    std::vector<Item> items;

    for (int i = 0; i < 10000; ++i)
    {
        items.push_back (app ("torvale", "TORVALE", "2." + juce::String (i), { zip }));
        items.back().notes = "New: release " + juce::String (i);
    }

    publish (items);
    EXPECT_EQ (refresh(), "");
    ASSERT_EQ (manager->getEntries().size(), 10000u);

    for (const auto* version : { "2.0", "2.5000", "2.9999" })
        EXPECT_EQ (manager->notesFor (version), "New: release " + juce::String (version).fromFirstOccurrenceOf (".", false, false));

    settings->flush();
    EXPECT_EQ (storedValue ("updates.notes.2.9999"), "New: release 9999");
}

TEST_F (ManagerEntries, pausedCatalogOffersNothingAndDownloadsNothing)
{
    installPlugin ("older", "1.0");
    publish ({ plugin ("older", "1.1", { serve ("vst3", "Older.zip") }),
               plugin ("missing", "1.0", { serve ("vst3", "Missing.zip") }) },
             true);

    ASSERT_TRUE (manager->automatic());
    EXPECT_EQ (refresh(), "");
    EXPECT_EQ (stateOf ("older"), EntryState::upToDate);
    EXPECT_EQ (stateOf ("missing"), EntryState::notInstalled);

    velt::test::pumpFor (300);
    EXPECT_FALSE (Manager::cache().exists());
}

TEST_F (ManagerEntries, automaticDownloadsFollowTheSetting)
{
    installPlugin ("older", "1.0");
    publish ({ plugin ("older", "1.1", { serve ("vst3", "Older.zip") }) });

    // Off: the update waits for the user, and the setting is on disk at once.
    const auto before = changes.count;
    manager->setAutomatic (false);
    EXPECT_EQ (storedValue ("updates.auto"), "0");
    EXPECT_TRUE (pumpUntil ([&]
                            { return changes.count > before; }));

    EXPECT_EQ (refresh(), "");
    EXPECT_EQ (stateOf ("older"), EntryState::updateAvailable);

    // On: the next refresh starts the download itself, before its report arrives.
    manager->setAutomatic (true);
    EXPECT_EQ (refresh(), "");
    EXPECT_EQ (stateOf ("older"), EntryState::downloading);
    EXPECT_TRUE (waitForState ("older", EntryState::justInstalled));
    EXPECT_TRUE (Manager::cache().getChildFile ("older-1.1/Older.zip").existsAsFile());
}

TEST_F (ManagerEntries, twoItemsWithOneIdAreBothFetched)
{
    manager->setAutomatic (false);
    publish ({ plugin ("twin", "1.0", { serve ("vst3", "TwinOne.zip") }),
               plugin ("twin", "2.0", { serve ("vst3", "TwinTwo.zip") }) });

    EXPECT_EQ (refresh(), "");
    ASSERT_EQ (manager->getEntries().size(), 2u);
    EXPECT_EQ (manager->entry ("twin"), &manager->getEntries()[0]);

    manager->get ("twin");
    EXPECT_TRUE (pumpUntil ([&]
                            {
        auto& e = manager->getEntries();
        return e[0].state == EntryState::justInstalled && e[1].state == EntryState::justInstalled; }))
        << manager->getEntries()[0].state << " " << manager->getEntries()[0].message
        << ", " << manager->getEntries()[1].state << " " << manager->getEntries()[1].message;

    EXPECT_TRUE (Manager::cache().getChildFile ("twin-1.0/TwinOne.zip").existsAsFile());
    EXPECT_TRUE (Manager::cache().getChildFile ("twin-2.0/TwinTwo.zip").existsAsFile());
}

//==============================================================================
TEST_F (ManagerDownloads, statesFollowEachDownload)
{
    manager->setAutomatic (false);
    installPlugin ("older", "1.0");
    installApp ("TORVALE", "2.0");

    // The plug-in's file is not on the server yet, so its first attempt fails.
    auto later = serve ("vst3", "Later.zip");
    server.getRoot().getChildFile ("files/Later.zip").deleteFile();

    publish ({ plugin ("missing", "1.0", { later }),
               plugin ("older", "1.1", { serve ("vst3", "Older.zip") }),
               plugin ("current", "1.0", { serve ("vst3", "Current.zip") }),
               app ("torvale", "TORVALE", "2.1", { serve ("app", "TORVALE.zip") }),
               app ("torvale-hub", "TORVALE Hub", "1.0.11", { serve ("pkg", "Hub.pkg") }) });
    installPlugin ("current", "1.0");
    EXPECT_EQ (refresh(), "");

    // notInstalled -> downloading -> failed -> (file appears) downloading -> downloaded.
    manager->get ("missing");
    EXPECT_EQ (stateOf ("missing"), EntryState::downloading);
    EXPECT_EQ (manager->entry ("missing")->progress, 0.0f);
    ASSERT_TRUE (waitForState ("missing", EntryState::failed));
    EXPECT_EQ (manager->entry ("missing")->message, noConnection);

    serve ("vst3", "Later.zip");
    manager->get ("missing");
    EXPECT_EQ (stateOf ("missing"), EntryState::downloading);
    EXPECT_TRUE (manager->entry ("missing")->message.isEmpty());
    ASSERT_TRUE (waitForState ("missing", EntryState::justInstalled));
    EXPECT_EQ (manager->entry ("missing")->downloadFolder, Manager::cache().getChildFile ("missing-1.0"));

    // A plug-in update and the sibling application are installed once downloaded; the
    // hub's own update stays downloaded, which makes the hub ready to swap itself at quit.
    EXPECT_FALSE (manager->appReady());

    for (auto [id, state] : { std::pair { "older", EntryState::justInstalled }, { "torvale", EntryState::justInstalled }, { "torvale-hub", EntryState::downloaded } })
    {
        SCOPED_TRACE (id);
        manager->get (id);
        EXPECT_EQ (stateOf (id), EntryState::downloading);
        EXPECT_TRUE (waitForState (id, state)) << manager->entry (id)->message;
    }

    EXPECT_TRUE (manager->appReady());

    // Entries that are up to date, installed or downloaded are left alone.
    const auto mark = server.requests().size();
    for (auto id : { "current", "older", "torvale-hub" })
        manager->get (id);

    EXPECT_EQ (stateOf ("current"), EntryState::upToDate);
    EXPECT_EQ (stateOf ("older"), EntryState::justInstalled);
    velt::test::pumpFor (200);
    EXPECT_TRUE (requestsSince (mark).isEmpty());
}

TEST_F (ManagerDownloads, aVerifiedDownloadRemovesOnlyTheOlderFoldersOfItsItem)
{
    manager->setAutomatic (false);
    const auto cache = Manager::cache();

    // Left by earlier runs: older and newer versions of the hub itself, another item whose
    // id begins the same, a name made with a digest, and the cache's own folder.
    const juce::StringArray older { "torvale-hub-1.0.9", "torvale-hub-1.0.10" };
    const juce::StringArray others { "torvale-hub-2.0", "torvale-1.0", "torvale-hub-x-1.0", "torvale-hub-Beta_0123abcd", "Previous" };

    auto all = older;
    all.addArray (others);

    for (auto& name : all)
    {
        ASSERT_TRUE (cache.getChildFile (name).createDirectory());
        ASSERT_TRUE (cache.getChildFile (name + "/kept.pkg").replaceWithText ("x"));
    }

    publish ({ app ("torvale-hub", "TORVALE Hub", "1.0.11", { serve ("pkg", "Hub.pkg") }) });
    EXPECT_EQ (refresh(), "");
    manager->get ("torvale-hub");
    ASSERT_TRUE (waitForState ("torvale-hub", EntryState::downloaded)) << manager->entry ("torvale-hub")->message;

    auto folders = [&]
    {
        juce::StringArray names;

        for (auto& f : cache.findChildFiles (juce::File::findDirectories, false))
            names.add (f.getFileName());

        names.sort (false);
        return names;
    };

    auto kept = others;
    kept.add ("torvale-hub-1.0.11");
    kept.sort (false);
    EXPECT_TRUE (pumpUntil ([&]
                            { return folders() == kept; }))
        << folders().joinIntoString (", ");

    // A download that fails removes nothing.
    publish ({ app ("torvale-hub", "TORVALE Hub", "1.0.12", { serve ("pkg", "Hub2.pkg", "?body=short") }) });
    EXPECT_EQ (refresh(), "");
    manager->get ("torvale-hub");
    ASSERT_TRUE (waitForState ("torvale-hub", EntryState::failed));
    EXPECT_TRUE (cache.getChildFile ("torvale-hub-1.0.11/Hub.pkg").existsAsFile());
}

TEST_F (ManagerDownloads, anUpdateTakesWhatTheOlderDownloadHoldsAndLogsWhatItFetched)
{
    manager->setAutomatic (false);

    // The download of 1.0.10 an earlier run verified, and 1.0.11 with 96 KiB changed.
    const auto olderBytes = velt::test::randomBytes (2 * 1024 * 1024, 41);
    auto newBytes = olderBytes;
    const auto changed = velt::test::randomBytes (96 * 1024, 42);
    newBytes.copyFrom (changed.getData(), 1024 * 1024, changed.getSize());
    ASSERT_TRUE (Manager::cache().getChildFile ("torvale-hub-1.0.10").createDirectory());
    ASSERT_TRUE (Manager::cache().getChildFile ("torvale-hub-1.0.10/Hub.pkg").replaceWithData (olderBytes.getData(), olderBytes.getSize()));

    auto ref = UpdateHarness::serve ("pkg", "Hub-1.0.11.pkg", newBytes);
    velt::updater::ChunkIndex index;
    juce::String why;
    ASSERT_TRUE (velt::updater::indexFile (server.getRoot().getChildFile ("files/Hub-1.0.11.pkg"), index, why)) << why;
    const auto text = velt::updater::writeChunkIndex (index).toStdString();
    server.put ("files/Hub-1.0.11.pkg.chunks", juce::String (text));
    ref.chunks = { server.url ("files/Hub-1.0.11.pkg.chunks"), velt::updater::fingerprint (text.data(), text.size()), (juce::int64) text.size() };

    publish ({ app ("torvale-hub", "TORVALE Hub", "1.0.11", { ref }) });
    EXPECT_EQ (refresh(), "");
    const auto mark = server.requests().size();
    manager->get ("torvale-hub");
    ASSERT_TRUE (waitForState ("torvale-hub", EntryState::downloaded)) << manager->entry ("torvale-hub")->message;

    juce::MemoryBlock arrived;
    ASSERT_TRUE (Manager::cache().getChildFile ("torvale-hub-1.0.11/Hub-1.0.11.pkg").loadFileAsData (arrived));
    EXPECT_EQ (arrived, newBytes);

    juce::int64 sent = 0;
    const auto requests = server.requests();

    for (auto request = requests.begin() + (std::ptrdiff_t) mark; request != requests.end(); ++request)
        if (request->path.endsWith (".pkg"))
            sent += request->bodyBytesSent;

    EXPECT_GT (sent, 96 * 1024);
    EXPECT_LT (sent, 512 * 1024) << "the changed part and the chunks around it, not the 2 MiB";

    const auto log = velt::platform::installLog().loadFileAsString();
    EXPECT_TRUE (log.contains ("torvale-hub 1.0.11  download")) << log;
    EXPECT_TRUE (log.contains ("Hub-1.0.11.pkg: fetched ")) << log;
    EXPECT_TRUE (log.contains ("the rest came from torvale-hub-1.0.10/Hub.pkg")) << log;
}

TEST_F (ManagerDownloads, downloadFoldersStayInsideTheCacheWhateverTheIdSays)
{
    manager->setAutomatic (false);
    auto escape = plugin ("../../escape", "1.0/../..", { serve ("vst3", "Escape.zip") });
    escape.name = escape.bundleName = "Escape";
    publish ({ escape });
    EXPECT_EQ (refresh(), "");

    manager->get ("../../escape");
    ASSERT_TRUE (waitForState ("../../escape", EntryState::justInstalled));

    const auto folder = manager->entry ("../../escape")->downloadFolder;
    EXPECT_EQ (folder.getParentDirectory(), Manager::cache());
    EXPECT_TRUE (folder.getChildFile ("Escape.zip").existsAsFile());
}

TEST_F (ManagerDownloads, noTwoEntriesShareAFolderAndNoTwoFilesOfOneEntryAName)
{
    manager->setAutomatic (false);
    const auto longId = juce::String::repeatedString ("x", 200);
    publish ({ plugin ("a-b", "c", { serve ("vst3", "AB.zip") }),
               plugin ("a", "b-c", { serve ("vst3", "A.zip") }),
               plugin (longId + "1", "1.0", { serve ("vst3", "Long1.zip") }),
               plugin (longId + "2", "1.0", { serve ("vst3", "Long2.zip") }),
               plugin ("pair", "1.0", { serve ("vst3", "vst3/Pair.zip"), serve ("au", "au/Pair.zip") }) });
    EXPECT_EQ (refresh(), "");

    for (auto& e : manager->getEntries())
        manager->get (e.item.id);

    ASSERT_TRUE (pumpUntil ([&]
                            {
        for (auto& e : manager->getEntries())
            if (e.state != EntryState::justInstalled)
                return false;
        return true; }));

    // Each folder holds exactly the files of its own entry.
    juce::StringArray folders;

    for (auto& e : manager->getEntries())
    {
        SCOPED_TRACE (e.item.id);
        EXPECT_EQ (e.downloadFolder.getParentDirectory(), Manager::cache());
        folders.addIfNotAlreadyThere (e.downloadFolder.getFullPathName());

        juce::StringArray expected, found;

        for (auto& file : e.item.files)
            expected.add (file.sha256);

        for (auto& file : e.downloadFolder.findChildFiles (juce::File::findFiles, false))
        {
            juce::MemoryBlock bytes;
            file.loadFileAsData (bytes);
            found.add (velt::updater::fingerprint (bytes.getData(), bytes.getSize()));
        }

        expected.sort (false);
        found.sort (false);
        EXPECT_EQ (found, expected);
    }

    EXPECT_EQ (folders.size(), (int) manager->getEntries().size());
}

TEST_F (ManagerDownloads, aFolderBeingFilledGetsNoSecondJob)
{
    // Version 2.0 is fetched, the catalog goes to 3.0 and back while the fetch still runs:
    // the entry waits for the running job rather than starting a second one over its files.
    installPlugin ("flap", "1.0");
    const auto slow = serve ("vst3", "Flap2.zip", "?stall=1500");
    publish ({ plugin ("flap", "2.0", { slow }) });
    publish ({ plugin ("flap", "3.0", { serve ("vst3", "Flap3.zip", "?stall=1500") }) }, false, "three.json");
    const auto mark = server.requests().size();

    EXPECT_EQ (refresh(), "");
    EXPECT_EQ (stateOf ("flap"), EntryState::downloading);
    manager->setCatalogSource (server.url ("three.json"), key.publicKeyText());
    EXPECT_EQ (refresh(), "");
    manager->setCatalogSource (server.url ("catalog.json"), key.publicKeyText());
    EXPECT_EQ (refresh(), "");
    EXPECT_EQ (stateOf ("flap"), EntryState::downloading);

    EXPECT_TRUE (waitForState ("flap", EntryState::justInstalled));
    int fetches = 0;

    for (auto& path : requestsSince (mark))
        fetches += path.contains ("Flap2.zip") ? 1 : 0;

    EXPECT_EQ (fetches, 1);
}

TEST_F (ManagerDownloads, secondPressWhileDownloadingStartsNothing)
{
    manager->setAutomatic (false);
    publish ({ plugin ("slow", "1.0", { serve ("vst3", "Slow.zip", "?stall=600") }) });
    EXPECT_EQ (refresh(), "");

    const auto mark = server.requests().size();
    manager->get ("slow");
    manager->get ("slow");
    EXPECT_TRUE (waitForState ("slow", EntryState::justInstalled));
    EXPECT_EQ (requestsSince (mark).size(), 1);
}

TEST_F (ManagerDownloads, failuresCarryTheDownloadersSentence)
{
    manager->setAutomatic (false);
    publish ({ plugin ("gone", "1.0", { serve ("vst3", "Gone.zip", "?status=404") }),
               plugin ("short", "1.0", { serve ("vst3", "Short.zip", "?body=short") }),
               plugin ("vst3-fails", "1.0", { serve ("vst3", "Broken.zip", "?body=long"), serve ("au", "NeverTried.zip") }) });
    EXPECT_EQ (refresh(), "");

    const auto mark = server.requests().size();

    for (auto id : { "gone", "short", "vst3-fails" })
        manager->get (id);

    for (auto [id, message] : { std::pair { "gone", noConnection }, { "short", notWhole }, { "vst3-fails", notWhole } })
    {
        SCOPED_TRACE (id);
        EXPECT_TRUE (waitForState (id, EntryState::failed));
        EXPECT_EQ (manager->entry (id)->message, message);
    }

    // A plug-in whose first file failed never asks for its second.
    EXPECT_FALSE (requestsSince (mark).joinIntoString (" ").contains ("NeverTried"));
}

TEST_F (ManagerDownloads, twoFilesFillTheBarHalfAndHalf)
{
    manager->setAutomatic (false);
    publish ({ plugin ("both", "1.0", { serve ("au", "BothAU.zip", "?stall=700"), serve ("vst3", "BothVST3.zip", "?stall=700") }),
               plugin ("au-only", "1.0", { serve ("au", "OnlyAU.zip", "?stall=700") }) });
    EXPECT_EQ (refresh(), "");

    auto progressBetween = [this] (const char* id, float low, float high)
    {
        return pumpUntil ([&]
                          {
            auto* e = manager->entry (id);
            return e != nullptr && e->progress > low && e->progress < high; });
    };

    // Each file pauses part-way: while the VST3 file (fetched first) pauses, the bar stands
    // inside its first half; while the Audio Unit file pauses, inside its second half.
    manager->get ("both");
    EXPECT_TRUE (progressBetween ("both", 0.0f, 0.5f));
    EXPECT_TRUE (progressBetween ("both", 0.5f, 1.0f));
    EXPECT_TRUE (waitForState ("both", EntryState::justInstalled));

    manager->get ("au-only");
    EXPECT_TRUE (progressBetween ("au-only", 0.0f, 1.0f));
    EXPECT_TRUE (waitForState ("au-only", EntryState::justInstalled));
}

TEST_F (ManagerDownloads, refreshCarriesADownloadInFlightOnlyForTheSameVersion)
{
    manager->setAutomatic (false);
    installPlugin ("plug", "1.0");
    const auto slow = serve ("vst3", "Plug.zip", "?stall=1500");
    publish ({ plugin ("plug", "1.1", { slow }) });
    EXPECT_EQ (refresh(), "");

    // Same version: the download survives the refresh and completes into the new entry.
    manager->get ("plug");
    EXPECT_TRUE (pumpUntil ([&]
                            { return manager->entry ("plug")->progress > 0.0f; }));
    const auto before = manager->entry ("plug")->progress;
    EXPECT_EQ (refresh(), "");
    EXPECT_EQ (stateOf ("plug"), EntryState::downloading);
    EXPECT_GE (manager->entry ("plug")->progress, before);
    EXPECT_TRUE (waitForState ("plug", EntryState::justInstalled));

    // A new version: the entry is worked out afresh and the old job's completion finds
    // nothing to change.
    publish ({ plugin ("plug", "1.2", { slow }) });
    publish ({ plugin ("plug", "1.3", { serve ("vst3", "Plug13.zip") }) }, false, "next.json");
    EXPECT_EQ (refresh(), "");
    EXPECT_EQ (stateOf ("plug"), EntryState::updateAvailable);
    manager->get ("plug");
    EXPECT_TRUE (pumpUntil ([&]
                            { return manager->entry ("plug")->progress > 0.0f; }));

    manager->setCatalogSource (server.url ("next.json"), key.publicKeyText());
    EXPECT_EQ (refresh(), "");
    EXPECT_EQ (stateOf ("plug"), EntryState::updateAvailable);
    EXPECT_EQ (manager->entry ("plug")->item.version, "1.3");

    const auto oldFile = Manager::cache().getChildFile ("plug-1.2/Plug.zip");
    EXPECT_TRUE (pumpUntil ([&]
                            { return oldFile.existsAsFile(); }));
    velt::test::pumpFor (200);
    EXPECT_EQ (stateOf ("plug"), EntryState::updateAvailable);
}

TEST_F (ManagerDownloads, aDownloadStoppedByTheQuitContinuesAtTheNextStart)
{
    installPlugin ("slow", "0.9");
    manager->setAutomatic (false);
    publish ({ plugin ("slow", "1.0", { serve ("vst3", "Crawl.zip", "?delay=150") }) });
    EXPECT_EQ (refresh(), "");

    manager->get ("slow");
    const auto folder = Manager::cache().getChildFile ("slow-1.0");
    const auto part = folder.getChildFile ("Crawl.zip.part");
    ASSERT_TRUE (pumpUntil ([&]
                            { return part.getSize() > 0; }));

    // The download's next chunk finds the alive flag cleared: it stops, keeping what
    // arrived; its completion, run on the message thread, does nothing.
    harness.dropManager();
    velt::test::pumpFor (300);
    EXPECT_FALSE (folder.getChildFile ("Crawl.zip").exists());
    const auto kept = part.getSize();
    ASSERT_GT (kept, 0);
    ASSERT_LT (kept, (juce::int64) fileSize);

    // Parts of what the catalog no longer lists go with the next refresh; verified files stay.
    const auto gone = Manager::cache().getChildFile ("gone-1.0");
    ASSERT_TRUE (gone.createDirectory());

    for (auto name : { "Gone.zip", "Gone.zip.part", "Gone.zip.part.resume" })
        gone.getChildFile (name).replaceWithText ("x");

    // The next start (automatic updates on) asks only for the rest.
    harness.restartManager();
    manager = &harness.manager();
    manager->setAutomatic (true);
    const auto mark = server.requests().size();
    EXPECT_EQ (refresh(), "");
    EXPECT_TRUE (waitForState ("slow", EntryState::justInstalled));

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), mark + 2) << "the catalog, then the rest of the file";
    EXPECT_EQ (requests.back().headers["Range"], "bytes=" + juce::String (kept) + "-");
    EXPECT_EQ (requests.back().bodyBytesSent, (juce::int64) fileSize - kept);

    EXPECT_TRUE (gone.getChildFile ("Gone.zip").existsAsFile());
    EXPECT_FALSE (gone.getChildFile ("Gone.zip.part").exists());
    EXPECT_FALSE (gone.getChildFile ("Gone.zip.part.resume").exists());
}

TEST_F (ManagerDownloads, applicationsComeAsPackageUnlessReplaceableInPlace)
{
    manager->setAutomatic (false);
    const auto zip = serve ("app", "TORVALE.zip");
    const auto pkg = serve ("pkg", "TORVALE.pkg");
    const auto hubZip = serve ("app", "Hub.zip");
    const auto hubPkg = serve ("pkg", "Hub.pkg");
    const auto applications = velt::platform::sharedApplications();

    struct Case
    {
        const char* what;
        std::vector<FileRef> files;
        std::function<void()> arrange;
        const char* expected; // the file fetched, or nullptr when nothing is
        juce::String id = "torvale";
    };

    const Case cases[] = {
        { "writable Applications folder", { pkg, zip }, [] {}, "TORVALE.zip" },
        { "no Applications folder", { zip, pkg }, [&]
          { applications.deleteRecursively(); },
          "TORVALE.pkg" },
        { "only a package offered", { pkg }, [] {}, "TORVALE.pkg" },
        { "unwritable Applications folder", { zip, pkg }, [&]
          {
              applications.setReadOnly (true, false);

              // Root writes anywhere, but not into an immutable folder.
              if (::access (applications.getFullPathName().toRawUTF8(), W_OK) == 0)
                  setImmutable (applications, true);
          },
          "TORVALE.pkg" },
        // The hub replaces itself in place only from the shared Applications folder, which
        // the test binary never runs from.
        { "the hub itself", { hubZip, hubPkg }, [] {}, "Hub.pkg", "torvale-hub" },
        { "the hub without a package", { hubZip }, [] {}, nullptr, "torvale-hub" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Manager::cache().deleteRecursively();
        velt::platform::userApplications().deleteRecursively();
        setImmutable (applications, false);
        applications.setReadOnly (false, false);
        applications.createDirectory();
        c.arrange();

        if (juce::String (c.what).startsWith ("unwritable") && ::access (applications.getFullPathName().toRawUTF8(), W_OK) == 0)
        {
            ADD_FAILURE() << "could not make the Applications folder unwritable here";
            continue;
        }

        // A new version each round, so no download of an earlier round is carried over.
        const auto round = (int) (&c - cases);
        const auto version = c.id == "torvale" ? "2." + juce::String (round + 1) : "1.0." + juce::String (11 + round);
        publish ({ app (c.id, c.id == "torvale" ? "TORVALE" : "TORVALE Hub", version, c.files) });
        ASSERT_EQ (refresh(), "");

        velt::test::pumpFor (50); // the rebuild's own change message
        const auto before = changes.count;
        manager->get (c.id);

        if (c.expected == nullptr)
        {
            EXPECT_EQ (stateOf (c.id), EntryState::updateAvailable);
            velt::test::pumpFor (200);
            EXPECT_EQ (changes.count, before) << "nothing to fetch broadcasts nothing";
            continue;
        }

        // Then the application is installed from what arrived, in place or by its package.
        ASSERT_TRUE (pumpUntil ([&]
                                {
            auto* e = manager->entry (c.id);
            return e->state == EntryState::downloaded || e->state == EntryState::justInstalled
                || (e->state == EntryState::installing && e->message == "Finish in Apple's installer"); }))
            << stateOf (c.id);
        auto arrived = manager->entry (c.id)->downloadFolder.findChildFiles (juce::File::findFiles, false);
        ASSERT_EQ (arrived.size(), 1);
        EXPECT_EQ (arrived[0].getFileName(), c.expected);
    }

    setImmutable (applications, false);
    applications.setReadOnly (false, false);
}

//==============================================================================
TEST_F (ManagerRefresh, reportsSayWhyACatalogWasNotAdopted)
{
    manager->setAutomatic (false);
    publish ({ plugin ("kept", "1.0", { serve ("vst3", "Kept.zip") }) });
    ASSERT_EQ (refresh(), "");
    ASSERT_NE (manager->entry ("kept"), nullptr);

    auto other = velt::publish::SigningKey::generate();
    Catalog stranger;
    stranger.items = { plugin ("intruder", "1.0", { serve ("vst3", "Intruder.zip") }) };
    server.put ("foreign.json", velt::publish::signedEnvelope (velt::publish::catalogDocument (stranger), other));
    server.put ("portal.html", juce::String ("<html><body>Sign in to the Wi-Fi</body></html>"));

    HttpsServer untrusted (HttpsServer::Identity::stranger);

    const std::pair<juce::String, juce::String> cases[] = {
        { server.url ("catalog.json?status=404"), unreachable },
        { server.url ("catalog.json?status=503"), unreachable },
        { server.url ("portal.html"), notFromOstrel },
        { server.url ("foreign.json"), notFromOstrel },
        { untrusted.url ("catalog.json"), unreachable },
    };

    for (auto& [address, expected] : cases)
    {
        SCOPED_TRACE (address);
        manager->setCatalogSource (address, key.publicKeyText());
        EXPECT_EQ (refresh(), expected);
        EXPECT_FALSE (manager->isChecking());
        EXPECT_NE (manager->entry ("kept"), nullptr) << "the last good catalog stays";
        EXPECT_EQ (manager->entry ("intruder"), nullptr);
    }

    manager->setCatalogSource (server.url ("catalog.json?redirect=5"), key.publicKeyText());
    EXPECT_EQ (refresh(), "");
}

TEST_F (ManagerRefresh, aFetchIsBoundedInSizeAndTimeAndStaysOnHttps)
{
    publish ({ plugin ("kept", "1.0", { serve ("vst3", "Kept.zip") }) });
    EXPECT_EQ (refresh(), "");
    publish ({ plugin ("intruder", "1.0", { serve ("vst3", "Intruder.zip") }) });

    const struct
    {
        const char* query;
        juce::String report;
    } cases[] = {
        // A body without end (the server stops at 256 MiB): refused long before.
        { "forever=1", notFromOstrel },
        // A body without end at 200 bytes a second, which the framework's own guard lets
        // through.
        { "forever=1&drip=200", unreachable },
        // The signed catalog, but over plain http after a redirect.
        { "redirect=1&scheme=http", unreachable },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        const auto mark = server.requests().size();
        manager->setCatalogSource (server.url ("catalog.json?" + juce::String (c.query)), key.publicKeyText());

        bool done = false;
        juce::String report = "(no report)";
        manager->refresh (true, [&] (const juce::String& r)
                          {
                done = true;
                report = r; });
        EXPECT_TRUE (pumpUntil ([&]
                                { return done; },
                                60000));
        EXPECT_EQ (report, c.report);
        EXPECT_FALSE (manager->isChecking());
        EXPECT_NE (manager->entry ("kept"), nullptr);
        EXPECT_EQ (manager->entry ("intruder"), nullptr);

        // What the server had to send, and where the requests went.
        EXPECT_TRUE (pumpUntil ([&]
                                {
            auto all = server.requests();
            return all.size() > mark && all.back().bodyBytesSent >= 0; }));

        const auto requests = server.requests();

        for (auto i = mark; i < requests.size(); ++i)
        {
            EXPECT_EQ (requests[i].scheme, "https");
            EXPECT_LT (requests[i].bodyBytesSent, 64 * 1024 * 1024);
        }
    }
}

TEST_F (ManagerRefresh, updatesNotSwitchedOnAnswersAtOnce)
{
    const auto mark = server.requests().size();

    for (auto [address, publicKey] : { std::pair { server.url ("catalog.json"), juce::String() },
                                       { juce::String(), key.publicKeyText() } })
    {
        manager->setCatalogSource (address, publicKey);
        juce::String report = "(no report)";
        manager->refresh (true, [&] (const juce::String& r)
                          { report = r; });

        EXPECT_EQ (report, notSwitchedOn);
        EXPECT_FALSE (manager->isChecking());
    }

    velt::test::pumpFor (100);
    EXPECT_TRUE (requestsSince (mark).isEmpty());
    EXPECT_EQ (settings->getDouble ("updates.lastCheck"), 0.0);
}

TEST_F (ManagerRefresh, secondRefreshWhileOneRunsLeavesItAlone)
{
    publish ({});
    manager->setCatalogSource (server.url ("catalog.json?stall=600&stallAt=0"), key.publicKeyText());

    bool firstDone = false;
    juce::String firstReport = "(no report)";
    manager->refresh (true, [&] (const juce::String& r)
                      { firstDone = true; firstReport = r; });
    ASSERT_TRUE (manager->isChecking());
    const auto started = settings->getDouble ("updates.lastCheck");
    EXPECT_NEAR (started, (double) juce::Time::currentTimeMillis(), 5000.0);

    juce::Thread::sleep (20);
    juce::String secondReport = "(no report)";
    manager->refresh (true, [&] (const juce::String& r)
                      { secondReport = r; });

    EXPECT_EQ (secondReport, "");
    EXPECT_EQ (settings->getDouble ("updates.lastCheck"), started);
    EXPECT_FALSE (firstDone);

    EXPECT_TRUE (pumpUntil ([&]
                            { return firstDone; }));
    EXPECT_EQ (firstReport, "");
    EXPECT_FALSE (manager->isChecking());
    EXPECT_TRUE (manager->getCatalog().valid);
}

TEST_F (ManagerRefresh, unforcedRefreshSkipsARecentCheckOnlyWithAValidCatalog)
{
    publish ({});
    const auto nineMinutesAgo = (double) (juce::Time::currentTimeMillis() - 9 * 60 * 1000);

    // Nothing valid held yet (say, the first check failed): it fetches.
    settings->set ("updates.lastCheck", nineMinutesAgo);
    auto mark = server.requests().size();
    EXPECT_EQ (refresh (false), "");
    EXPECT_EQ (requestsSince (mark).size(), 1);
    EXPECT_TRUE (manager->getCatalog().valid);

    // A valid catalog and a check nine minutes ago: nothing to do.
    settings->set ("updates.lastCheck", nineMinutesAgo);
    mark = server.requests().size();
    EXPECT_EQ (refresh (false), "");
    EXPECT_TRUE (requestsSince (mark).isEmpty());

    // Eleven minutes ago: it fetches again.
    settings->set ("updates.lastCheck", (double) (juce::Time::currentTimeMillis() - 11 * 60 * 1000));
    EXPECT_EQ (refresh (false), "");
    EXPECT_EQ (requestsSince (mark).size(), 1);
}

TEST_F (ManagerRefresh, requestDefeatsCachesAndAsksForJson)
{
    publish ({});
    publish ({}, false, "channel.json");

    for (auto [path, expectedStart] : { std::pair { "catalog.json", "/catalog.json?t=" },
                                        { "channel.json?channel=beta", "/channel.json?channel=beta&t=" } })
    {
        SCOPED_TRACE (path);
        manager->setCatalogSource (server.url (path), key.publicKeyText());
        const auto mark = server.requests().size();
        const auto before = juce::Time::currentTimeMillis();
        ASSERT_EQ (refresh(), "");

        auto requests = server.requests();
        ASSERT_EQ (requests.size(), mark + 1);
        auto& request = requests.back();

        ASSERT_TRUE (request.path.startsWith (expectedStart)) << request.path;
        const auto stamp = request.path.fromLastOccurrenceOf ("t=", false, false);
        EXPECT_TRUE (stamp.containsOnly ("0123456789")) << stamp;
        EXPECT_GE (stamp.getLargeIntValue(), before);
        EXPECT_EQ (request.headers["Accept"], "application/json");
        EXPECT_EQ (request.headers["Cache-Control"], "no-cache");
    }
}

//==============================================================================
namespace
{
const juce::String olderCatalog = "The update server sent an older catalog than this hub has already seen, so it was ignored.";
const juce::String expiredCatalog = "The update server sent an expired catalog, so it was ignored. Check this Mac's date and time.";

/** Serves a catalog of these items as catalog.json with the given expiry and sequence (0:
    left out), signed with each of the keys. */
void publishFresh (std::vector<Item> items, juce::int64 expires, juce::int64 sequence,
                   std::vector<const velt::publish::SigningKey*> keys = { &UpdateHarness::key() })
{
    Catalog catalog;
    catalog.items = std::move (items);
    catalog.expires = expires;
    catalog.sequence = sequence;
    const auto document = velt::publish::catalogDocument (catalog);
    UpdateHarness::server().put ("catalog.json", velt::publish::signedEnvelope (juce::MemoryBlock (document.toRawUTF8(), document.getNumBytesAsUTF8()), keys));
}
}

TEST_F (ManagerRefresh, anOlderOrExpiredCatalogIsIgnoredAndTheHeldOneStays)
{
    manager->setAutomatic (false);
    const auto now = juce::Time::currentTimeMillis();
    const auto hour = (juce::int64) 3600 * 1000;

    // A hub that has never seen a sequence takes a catalog without one, as before.
    publishFresh ({ plugin ("first", "1.0", { serve ("vst3", "First.zip") }) }, 0, 0);
    ASSERT_EQ (refresh(), "");
    EXPECT_NE (manager->entry ("first"), nullptr);
    EXPECT_EQ (settings->getString ("updates.catalogSequence"), "");

    publishFresh ({ plugin ("held", "1.0", { serve ("vst3", "Held.zip") }) }, now + 24 * hour, 20);
    ASSERT_EQ (refresh(), "");
    ASSERT_NE (manager->entry ("held"), nullptr);
    EXPECT_EQ (storedValue ("updates.catalogSequence"), "20") << "on disk as the catalog is accepted";

    const struct
    {
        const char* what;
        juce::int64 expires, sequence;
        juce::String report;
    } cases[] = {
        { "a lower sequence", now + 24 * hour, 19, olderCatalog },
        { "no sequence after one was seen", now + 24 * hour, 0, olderCatalog },
        { "expired an hour ago", now - hour, 21, expiredCatalog },
        { "expired beyond the clock skew", now - 6 * 60 * 1000, 21, expiredCatalog },
        { "a lower sequence that has expired too", now - hour, 3, olderCatalog },
    };

    // Each round after a restart of the hub: what it has seen lives in its settings.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        harness.restartManager();
        manager = &harness.manager();
        publishFresh ({ plugin ("held", "1.0", { serve ("vst3", "Held.zip") }) }, now + 24 * hour, 20);
        ASSERT_EQ (refresh(), "");

        publishFresh ({ plugin ("intruder", "1.0", { serve ("vst3", "Intruder.zip") }) }, c.expires, c.sequence);
        EXPECT_EQ (refresh(), c.report);
        EXPECT_NE (manager->entry ("held"), nullptr) << "the held catalog stays";
        EXPECT_EQ (manager->entry ("intruder"), nullptr);
        EXPECT_EQ (manager->getCatalog().sequence, 20);
        EXPECT_EQ (settings->getString ("updates.catalogSequence"), "20");
    }

    // The periodic re-check finds the same catalog: taken; a new one, and a late one
    // within the clock skew, too.
    const struct
    {
        juce::int64 expires, sequence;
        const char* id;
    } taken[] = {
        { now + 24 * hour, 20, "same" },
        { now - 60 * 1000, 21, "skewed" },
        { 0, 9007199254740993, "huge" },
    };

    for (const auto& t : taken)
    {
        SCOPED_TRACE (t.id);
        publishFresh ({ plugin (t.id, "1.0", { serve ("vst3", "Taken.zip") }) }, t.expires, t.sequence);
        EXPECT_EQ (refresh(), "");
        EXPECT_NE (manager->entry (t.id), nullptr);
    }

    EXPECT_EQ (storedValue ("updates.catalogSequence"), "9007199254740993") << "kept exactly, not as a double";
}

TEST_F (ManagerRefresh, aHubTakesACatalogSignedByAnyKeyItTrusts)
{
    manager->setAutomatic (false);
    static const auto newKey = velt::publish::SigningKey::generate();
    static const auto strangerKey = velt::publish::SigningKey::generate();
    const auto oldKeyText = key.publicKeyText();
    const auto bothKeys = oldKeyText + ";" + newKey.publicKeyText();

    const struct
    {
        const char* what;
        std::vector<const velt::publish::SigningKey*> signers;
        juce::String trusted;
        bool taken;
    } cases[] = {
        { "signed by the new key, a hub that trusts both", { &newKey }, bothKeys, true },
        { "signed by both, a hub that trusts only the old key", { &key, &newKey }, oldKeyText, true },
        { "signed by both, a hub that trusts only the new key", { &key, &newKey }, newKey.publicKeyText(), true },
        { "signed by neither", { &strangerKey }, bothKeys, false },
        { "signed by the new key, a hub that trusts only the old", { &newKey }, oldKeyText, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto id = juce::String ("p") + juce::String ((int) (&c - cases));
        publishFresh ({ plugin (id, "1.0", { serve ("vst3", "Keyed.zip") }) }, 0, 0, c.signers);
        manager->setCatalogSource (server.url ("catalog.json"), c.trusted);
        EXPECT_EQ (refresh(), c.taken ? "" : notFromOstrel);
        EXPECT_EQ (manager->entry (id) != nullptr, c.taken);
    }
}
