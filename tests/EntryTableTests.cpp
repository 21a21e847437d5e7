/*
 * Exercises the functions that turn an update catalog into the list of entries a user sees, and
 * the choice of files for one entry. A catalog goes in together with the versions found on disk, a
 * list that runs parallel to the catalog's items. Old entries then lend their state to the new
 * ones where an operation is still in flight. build does both steps at once, while fresh and
 * carryOver do them one after the other and must come to the same result. All input is made up in
 * memory, and the expected results stand in tables beside it.
 */
#include "updater/EntryTable.h"

#include <gtest/gtest.h>

#include <map>

using velt::updater::Catalog;
using velt::updater::Entry;
using velt::updater::EntryState;
using velt::updater::FileRef;
using velt::updater::Item;
namespace entryTable = velt::updater::entryTable;

namespace
{
// Sets just the fields these tests need and leaves the rest of an Item at its defaults. Without
// files there is nothing to fetch, which is enough for the tests of states.
Item item (const juce::String& id, const juce::String& version, const juce::String& kind = "plugin",
           std::vector<FileRef> files = {})
{
    Item i;
    i.id = id;
    i.kind = kind;
    i.name = i.bundleName = id;
    i.version = version;
    i.files = std::move (files);
    return i;
}

// Files made here differ by nothing but their type, which also ends the address; the test of
// filesToFetch compares the types alone.
FileRef file (const juce::String& type)
{
    return { type, "https://example.test/" + type, juce::String::repeatedString ("0", 64), 1 };
}

/** What a machine has installed, by id (missing ids are not), for each item of the catalog. */
std::vector<juce::String> installed (const Catalog& catalog, std::map<juce::String, juce::String> versions)
{
    // One element for each item, in the catalog's order, because the versions carry no ids and can
    // be matched by position alone. An id that is not in the map gives an empty text, and two
    // items of one id get the same version: twin at 0.5 appears twice.
    std::vector<juce::String> found;

    for (auto& i : catalog.items)
        found.push_back (versions.count (i.id) > 0 ? versions[i.id] : juce::String());

    return found;
}
}

TEST (EntryTable, eachItemGetsItsStateFromWhatIsInstalledAndThePause)
{
    Catalog catalog;
    catalog.items = { item ("older", "1.1"), item ("current", "1.1"), item ("newer-here", "1.1"), item ("missing", "1.0") };
    auto tooNew = item ("too-new", "1.0");
    // Far above the macOS versions in use, so this item gets no entry even though 0.1 of it counts
    // as installed. It comes last, so the other four keep their places in the table of expected
    // states.
    tooNew.minimumMacOS = "99.0";
    catalog.items.push_back (tooNew);

    const auto onDisk = installed (catalog, { { "older", "1.0" }, { "current", "1.1" }, { "newer-here", "1.2" }, { "too-new", "0.1" } });

    for (const auto paused : { false, true })
    {
        SCOPED_TRACE (paused ? "paused" : "not paused");
        catalog.paused = paused;
        const auto entries = entryTable::build (catalog, {}, "torvale-hub", onDisk);

        // Versions are compared by order, not just for being different: 1.2 on disk against 1.1 on
        // offer is up to date, so no downgrade is offered. The pause hides the update from 1.0 to
        // 1.1, but an item that is missing stays notInstalled.
        const std::pair<const char*, EntryState> expected[] = {
            { "older", paused ? EntryState::upToDate : EntryState::updateAvailable },
            { "current", EntryState::upToDate },
            { "newer-here", EntryState::upToDate },
            { "missing", EntryState::notInstalled },
        };

        // Must end the test when it fails: the loop below indexes the four expected pairs by the
        // number of entries, and a fifth entry would read past them.
        ASSERT_EQ (entries.size(), 4u) << "an item for a newer system gets no entry";

        for (size_t i = 0; i < entries.size(); ++i)
        {
            EXPECT_EQ (entries[i].item.id, expected[i].first) << "the catalog's order";
            EXPECT_EQ (entries[i].state, expected[i].second) << expected[i].first;
        }

        // The pause changes the state alone; the version found on disk is still reported.
        EXPECT_EQ (entries[0].installed, "1.0");
    }
}

TEST (EntryTable, onlyAnOperationInFlightOnTheSameVersionIsCarriedOver)
{
    Catalog catalog;
    catalog.items = { item ("plug", "2.0") };
    const auto onDisk = installed (catalog, { { "plug", "1.0" } });

    // Downloading, downloaded and installing survive when the old version equals the catalog's
    // 2.0. Otherwise the state comes from the disk again: 1.0 installed against 2.0 on offer gives
    // updateAvailable, be it after a failure or after a download of 1.5 that the catalog no longer
    // offers.
    const struct
    {
        EntryState before;
        juce::String oldVersion;
        EntryState after;
    } cases[] = {
        { EntryState::downloading, "2.0", EntryState::downloading },
        { EntryState::downloaded, "2.0", EntryState::downloaded },
        { EntryState::installing, "2.0", EntryState::installing },
        { EntryState::downloading, "1.5", EntryState::updateAvailable },
        { EntryState::failed, "2.0", EntryState::updateAvailable },
        { EntryState::justInstalled, "2.0", EntryState::updateAvailable },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (velt::updater::nameOf (c.before)) + " of " + c.oldVersion);
        Entry old;
        old.item = item ("plug", c.oldVersion);
        old.state = c.before;
        // These four fields get values other than their defaults, so the checks can tell a field
        // carried over from a fresh one.
        old.progress = 0.4f;
        old.message = "Finish in Apple's installer";
        old.downloadFolder = juce::File ("/tmp/plug-2.0");
        old.usePackage = true;

        // at() throws on an empty list, which fails the test where an index would read past the
        // end. The entry is copied out, as the returned list is gone after this line.
        const auto fresh = entryTable::build (catalog, { old }, "torvale-hub", onDisk).at (0);
        // The state survives in just those cases where the other fields must, so one flag serves
        // them all.
        const auto carried = c.after == c.before;

        EXPECT_EQ (fresh.state, c.after);
        // Comes from the disk in each case; the old entry leaves this field unset.
        EXPECT_EQ (fresh.installed, "1.0");
        EXPECT_EQ (fresh.progress, carried ? 0.4f : 0.0f);
        EXPECT_EQ (fresh.message, carried ? old.message : juce::String());
        EXPECT_EQ (fresh.downloadFolder, carried ? old.downloadFolder : juce::File());
        EXPECT_EQ (fresh.usePackage, carried);
    }
}

TEST (EntryTable, theFirstOldEntryOfAnIdDecidesWhatIsCarriedOverToFreshEntries)
{
    // The refresh job makes the fresh entries; the message thread carries over what was in
    // flight meanwhile, and must do so as one build from the old entries would.
    Catalog catalog;
    catalog.items = { item ("twin", "1.0"), item ("twin", "2.0"), item ("solo", "3.0") };
    const auto onDisk = installed (catalog, { { "twin", "0.5" }, { "solo", "2.0" } });

    auto old = [] (const juce::String& id, const juce::String& version, EntryState state)
    {
        Entry e;
        e.item = item (id, version);
        e.state = state;
        // Serves as a mark: fresh entries have a progress of 0, so 0.25 at the end shows which of
        // them took something over.
        e.progress = 0.25f;
        return e;
    };

    // In the third case the first old twin, 1.0 and failed, speaks for both twins. It is not in
    // flight, so neither takes anything over, although a later old entry has 2.0 downloading. In
    // the second case the one old twin is of version 2.0, so the entry for 1.0 gets nothing from
    // it.
    const struct
    {
        const char* name;
        std::vector<Entry> before;
        // The states expected after carryOver, in the catalog's order: twin 1.0, twin 2.0 and solo
        // 3.0.
        EntryState twin1, twin2, solo;
    } cases[] = {
        { "nothing in flight", { old ("twin", "2.0", EntryState::failed), old ("solo", "3.0", EntryState::justInstalled) }, EntryState::updateAvailable, EntryState::updateAvailable, EntryState::updateAvailable },
        { "only the twin of the same version", { old ("twin", "2.0", EntryState::downloading) }, EntryState::updateAvailable, EntryState::downloading, EntryState::updateAvailable },
        { "a later old entry of an id is not looked at", { old ("twin", "1.0", EntryState::failed), old ("twin", "2.0", EntryState::downloading), old ("solo", "3.0", EntryState::installing) }, EntryState::updateAvailable, EntryState::updateAvailable, EntryState::installing },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto entries = entryTable::fresh (catalog, "torvale-hub", onDisk);
        ASSERT_EQ (entries.size(), 3u);
        // Changes the entries in place. Their states already come from the disk, so those that
        // take nothing over stay at updateAvailable.
        entryTable::carryOver (entries, c.before);

        EXPECT_EQ (entries[0].state, c.twin1);
        EXPECT_EQ (entries[1].state, c.twin2);
        EXPECT_EQ (entries[2].state, c.solo);

        for (auto& e : entries)
            EXPECT_EQ (e.progress, velt::updater::isInFlight (e.state) ? 0.25f : 0.0f) << e.item.id << " " << e.item.version;
    }
}

TEST (EntryTable, twoItemsOfOneIdBothGetEntriesAndTheSiblingSeesOnlyItself)
{
    Catalog catalog;
    catalog.items = { item ("twin", "1.0"), item ("twin", "2.0"), item ("torvale", "2.1", "app") };

    const auto inHub = entryTable::build (catalog, {}, "torvale-hub", installed (catalog, {}));
    ASSERT_EQ (inHub.size(), 3u);
    // find answers with the address of the element itself, the first one when an id occurs twice,
    // so the pointer is good just as long as the list is left alone.
    EXPECT_EQ (entryTable::find (inHub, "twin"), &inHub[0]);
    EXPECT_EQ (entryTable::find (inHub, "Twin"), nullptr) << "ids are matched exactly";

    // The third argument is the id of the app that asks. The catalog's "torvale" gets its own item
    // and neither twin, while "torvale-hub" above, which is not in the catalog, gets all three.
    const auto inSibling = entryTable::build (catalog, {}, "torvale", installed (catalog, {}));
    ASSERT_EQ (inSibling.size(), 1u);
    EXPECT_EQ (inSibling[0].item.id, "torvale");
}

TEST (EntryTable, filesToFetchFollowTheKindThePlaceAndThePackageChoice)
{
    const struct
    {
        const char* what;
        juce::String kind;
        std::vector<juce::String> offered;
        // inPlace is passed to filesToFetch, while usePackage is a field of the entry; when both
        // are true the package wins.
        bool inPlace, usePackage;
        std::vector<juce::String> expected;
    } cases[] = {
        { "app, replaceable in place", "app", { "pkg", "app" }, true, false, { "app" } },
        { "app, not replaceable", "app", { "app", "pkg" }, false, false, { "pkg" } },
        { "app, package asked for", "app", { "app", "pkg" }, true, true, { "pkg" } },
        { "app, only a package offered", "app", { "pkg" }, true, false, { "pkg" } },
        { "app, only a zip, not replaceable", "app", { "app" }, false, false, {} },
        { "plug-in: VST3 first, then the Audio Unit", "plugin", { "au", "pkg", "vst3" }, false, false, { "vst3", "au" } },
        { "plug-in with nothing it can use", "plugin", { "pkg", "app" }, true, false, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Entry e;
        e.item = item ("x", "1.0", c.kind);
        e.usePackage = c.usePackage;

        for (auto& type : c.offered)
            e.item.files.push_back (file (type));

        std::vector<juce::String> fetched;

        for (auto& f : entryTable::filesToFetch (e, c.inPlace))
            fetched.push_back (f.type);

        // Comparing the lists checks the order as well: au, pkg, vst3 on offer must come back as
        // vst3, au.
        EXPECT_EQ (fetched, c.expected);
    }
}
