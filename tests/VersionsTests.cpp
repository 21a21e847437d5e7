/*
 * Checks how versions are compared and how the installed version of a plugin or application is
 * found on disk. The comparison and minimum-system tests run through tables, while the bundle
 * tests lay folders with an Info.plist into a temporary home or shared root and then ask which
 * bundle is found and what version it states. An empty version means not installed, whereas "0"
 * means that a bundle is there but its version cannot be read. The redirected roots and the system
 * version outlast a single call, so they are put back after use.
 */
#include "Bundles.h"
#include "TestSupport.h"
#include "platform/Platform.h"
#include "updater/Versions.h"

#include <gtest/gtest.h>

using velt::test::infoPlistText;
using velt::test::makeBundle;
using velt::updater::compareVersions;
using velt::updater::installedVersion;
using velt::updater::Item;

namespace
{
// Only the bundle name varies. It carries no extension, because the lookup adds the one for the
// format asked for; an empty name finds nothing.
Item pluginItem (const juce::String& bundleName)
{
    Item item;
    item.id = "velt-comp";
    item.kind = "plugin";
    item.name = "VELT Comp";
    item.bundleName = bundleName;
    return item;
}

// With an empty bundleName the lookup falls back to name, so "TORVALE" leads to TORVALE.app.
Item appItem (const juce::String& id, const juce::String& name, const juce::String& bundleName)
{
    Item item;
    item.id = id;
    item.kind = "app";
    item.name = name;
    item.bundleName = bundleName;
    return item;
}

/** A fresh home and a temporary stand-in for the shared roots "/Library" and
        "/Applications", with helpers that lay bundles into either. */
struct BundleTest : ::testing::Test
{
    // The user's library and Applications folders lie below this home, so bundles laid there never
    // touch the real ones.
    juce::File home = velt::test::makeFreshHome();
    velt::test::TempFolder sharedRoot;

    void SetUp() override { velt::platform::redirectSharedRoots (sharedRoot.get()); }
    // Runs before the members are destroyed, so the redirection ends while the temporary folder
    // still exists.
    void TearDown() override { velt::platform::redirectSharedRoots ({}); }

    // Builds the path where the lookup is expected to search: names ending in ".component" go to
    // Components and all others to VST3.
    static juce::File plugin (const juce::File& library, const juce::String& fileName)
    {
        const auto folder = fileName.endsWith (".component") ? "Components" : "VST3";
        return velt::platform::pluginFolderIn (library).getChildFile (folder).getChildFile (fileName);
    }

    juce::File userPlugin (const juce::String& fileName) const { return plugin (velt::platform::userLibrary(), fileName); }
    juce::File sharedPlugin (const juce::String& fileName) const { return plugin (velt::platform::sharedLibrary(), fileName); }
};
}

//==============================================================================
TEST (CompareVersions, followsTheTableOfCases)
{
    // Pieces are compared as numbers, and missing or empty ones count as 0, so "1..3" equals
    // "1.0.3". Everything from the first "-" or "+" is dropped: "2.0-beta3" becomes 2.0, equal to
    // "2.0" but below "2.0.1", while "-1.5" becomes empty and so 0. A piece counts by its leading
    // digits, which makes "1.2b" equal to "1.2" and "v2" equal to 0. The large numbers start just
    // past the signed and unsigned 32-bit ranges and the 64-bit one; 4294967296 cut to 32 bits
    // would be 0 and lose to 1.
    const struct
    {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        { "1.2", "1.2.0", 0 },
        { "1.10", "1.9", 1 },
        { "2", "1.99.99", 1 },
        { "1.0.10", "1.0.9", 1 },
        { "2.0-beta3", "2.0", 0 },
        { "2.0-beta3", "2.0.1", -1 },
        { "1.0.0+45", "1.0.0", 0 },
        { "1.0+build-7", "1.0", 0 },
        { "-1.5", "0", 0 },
        { "-1.5", "", 0 },
        { "  1.4 \n", "1.4", 0 },
        { "1.2b", "1.2", 0 },
        { "1.x", "1.0", 0 },
        { "beta", "1", -1 },
        { "v2", "0", 0 },
        { "1..3", "1.0.3", 0 },
        { "1.", "1.0", 0 },
        { "", "0", 0 },
        { "", "0.0.1", -1 },
        { "1. 5", "1.5", 0 },
        { "10.0", "9.99", 1 },
        // Pieces beyond any integer type still count by their digits.
        { "3000000000", "2", 1 },
        { "2.2147483648", "2.1", 1 },
        { "4294967296", "1", 1 },
        { "18446744073709551616", "9", 1 },
        // Leading zeros count for nothing, however many there are.
        { "1.00000000000000000000000000002", "1.2", 0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (compareVersions (c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        // Swapping the two sides must turn the sign round, so each row also tests its mirror image
        // and the table needs no reversed rows.
        EXPECT_EQ (compareVersions (c.b, c.a), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
}

TEST (RunsHere, anItemRunsFromItsMinimumSystemUp)
{
    // An empty minimum sets no limit, and the minimum itself is enough. Missing pieces count as 0
    // here too, so system "13" meets "13.0.0".
    const struct
    {
        const char* system;
        const char* minimum;
        bool runs;
    } cases[] = {
        { "14.2.1", "13.0", true },
        { "13.0", "13.0", true },
        { "13", "13.0.0", true },
        { "12.7.4", "13.0", false },
        { "12.7.4", "", true },
        { "10.15", "11", false },
    };

    for (const auto& c : cases)
    {
        velt::platform::setSystemVersion (c.system);
        auto item = pluginItem ("Comp");
        item.minimumMacOS = c.minimum;
        EXPECT_EQ (velt::updater::runsHere (item), c.runs) << c.system << " with minimum " << c.minimum;
    }

    // Clears the pretended system version for the tests that follow. The loop uses EXPECT and not
    // ASSERT, so this line is reached even after a mismatch.
    velt::platform::setSystemVersion ({});
}

//==============================================================================
TEST_F (BundleTest, pluginsAreFoundInTheUsersFolderFirstThenTheSharedOne)
{
    const auto item = pluginItem ("VELT Comp");
    // For plugins a miss is answered with an empty File, unlike applications, whose path is
    // answered even when nothing is there.
    EXPECT_EQ (velt::updater::pluginBundle (item, "vst3"), juce::File());

    const auto shared = makeBundle (sharedPlugin ("VELT Comp.vst3"), infoPlistText ("1.0"));
    EXPECT_EQ (velt::updater::pluginBundle (item, "vst3"), shared);
    EXPECT_EQ (velt::updater::pluginBundle (item, "au"), juce::File());

    // The shared 1.0 stays in place, so finding 1.1 from here on shows that the user's copy wins
    // and not merely that it is the only one.
    const auto user = makeBundle (userPlugin ("VELT Comp.vst3"), infoPlistText ("1.1"));
    EXPECT_EQ (velt::updater::pluginBundle (item, "vst3"), user);
    EXPECT_TRUE (user.isAChildOf (home));
    // The last two arguments are the running hub's version and its own item id. This item has
    // another id, so the version comes from the bundle.
    EXPECT_EQ (installedVersion (item, "1.0.10", "torvale-hub"), "1.1");

    // Anything at the path counts, even a plain file; any format but "au" means VST3.
    userPlugin ("VELT Comp.component").getParentDirectory().createDirectory();
    userPlugin ("VELT Comp.component").replaceWithText ("x");
    EXPECT_EQ (velt::updater::pluginBundle (item, "au"), userPlugin ("VELT Comp.component"));
    EXPECT_EQ (velt::updater::pluginBundle (item, "VST3"), user);

    EXPECT_EQ (velt::updater::pluginBundle (pluginItem (""), "vst3"), juce::File()) << "no bundle name";
    EXPECT_EQ (installedVersion (pluginItem (""), "1.0.10", "torvale-hub"), "");
}

// The two bundles state different versions, so the answer tells which one was read: 2.0.1 while
// the component is alone, then 2.0.3 once the VST3 lies beside it.
TEST_F (BundleTest, aPluginsVersionComesFromTheVst3BundleWhenBothFormatsAreInstalled)
{
    const auto item = pluginItem ("VELT Comp");
    EXPECT_EQ (installedVersion (item, "1.0.10", "torvale-hub"), "") << "not installed";

    makeBundle (sharedPlugin ("VELT Comp.component"), infoPlistText ("2.0.1"));
    EXPECT_EQ (installedVersion (item, "1.0.10", "torvale-hub"), "2.0.1") << "Audio Unit only";

    makeBundle (sharedPlugin ("VELT Comp.vst3"), infoPlistText ("2.0.3"));
    EXPECT_EQ (installedVersion (item, "1.0.10", "torvale-hub"), "2.0.3");
}

TEST_F (BundleTest, applicationsAreLookedForInHomeThenInTheSharedFolder)
{
    const auto item = appItem ("torvale", "TORVALE", "");
    const auto sharedPath = velt::platform::sharedApplications().getChildFile ("TORVALE.app");

    EXPECT_EQ (velt::updater::appBundle (item), sharedPath) << "answered even when missing";
    // The path above is answered without a bundle behind it, so installedVersion has to check that
    // something exists there before it may answer "0".
    EXPECT_EQ (installedVersion (item, "1.0.10", "torvale-hub"), "");

    makeBundle (sharedPath, infoPlistText ("3.0"));
    EXPECT_EQ (installedVersion (item, "1.0.10", "torvale-hub"), "3.0");

    // The shared 3.0 remains on disk, so 3.1 can only come from the home folder being searched
    // first.
    const auto inHome = makeBundle (velt::platform::userApplications().getChildFile ("TORVALE.app"), infoPlistText ("3.1"));
    EXPECT_EQ (velt::updater::appBundle (item), inHome);
    EXPECT_EQ (installedVersion (item, "1.0.10", "torvale-hub"), "3.1");

    // No TORVALE Beta.app exists, so the shared path is answered again, although both folders hold
    // a TORVALE.app that matches the item's name.
    EXPECT_EQ (velt::updater::appBundle (appItem ("torvale", "TORVALE", "TORVALE Beta")),
               velt::platform::sharedApplications().getChildFile ("TORVALE Beta.app"))
        << "bundle name wins over name";
}

TEST_F (BundleTest, theHubsOwnItemReadsAsTheRunningVersionWhateverLiesOnDisk)
{
    const auto hub = appItem ("torvale-hub", "TORVALE Hub", "TORVALE Hub");
    EXPECT_EQ (installedVersion (hub, "1.0.10", "torvale-hub"), "1.0.10");

    makeBundle (velt::platform::userApplications().getChildFile ("TORVALE Hub.app"), infoPlistText ("9.9"));
    EXPECT_EQ (installedVersion (hub, "1.0.10", "torvale-hub"), "1.0.10");
    // The same item and the same bundle, but now the hub's own id is another one: the item is
    // treated like any application and read from disk, which gives 9.9.
    EXPECT_EQ (installedVersion (hub, "1.0.10", "other-id"), "9.9");
}

TEST_F (BundleTest, unreadableVersionsReadAsZeroForABundleThatExists)
{
    // Wraps the given text in a plist element without adding a dict, so that a case can leave the
    // dict out, repeat it or put text behind it.
    const auto xmlWithout = [] (const juce::String& dictBody)
    {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + dictBody + "</plist>";
    };

    // The key must match exactly, case and spaces included, and its value is the next sibling
    // element whatever that one's tag. Tag names match in any case, and text split by inner
    // elements is joined, so "2.<b>7</b>" reads as 2.7. References are decoded before the key is
    // compared: &#83; is "S", which completes the key, and &#x33; is "3", which gives "3.0 &<".
    // The value is trimmed but not cut down to a version. Malformed XML gives "0" even where the
    // version itself could be read.
    const struct
    {
        const char* what;
        juce::String plist;
        const char* expected;
    } cases[] = {
        { "plain version", infoPlistText ("4.5.6"), "4.5.6" },
        { "spaces around the value", infoPlistText ("  4.5.6 \n "), "4.5.6" },
        { "malformed XML", "<plist><dict><key>CFBundleShortVersionString</key><string>1.0", "0" },
        { "not XML at all", "CFBundleShortVersionString = 1.0", "0" },
        { "no dict", xmlWithout ("<array><key>CFBundleShortVersionString</key><string>1.0</string></array>"), "0" },
        { "key with a trailing space", xmlWithout ("<dict><key>CFBundleShortVersionString </key><string>1.0</string></dict>"), "0" },
        { "key in other case", xmlWithout ("<dict><key>cfbundleshortversionstring</key><string>1.0</string></dict>"), "0" },
        { "key is the last element", xmlWithout ("<dict><string>1.0</string><key>CFBundleShortVersionString</key></dict>"), "0" },
        { "empty value", xmlWithout ("<dict><key>CFBundleShortVersionString</key><string></string></dict>"), "0" },
        { "next sibling of any tag", xmlWithout ("<dict><key>CFBundleShortVersionString</key><real>2.5</real></dict>"), "2.5" },
        { "tags in capitals", xmlWithout ("<DICT><KEY>CFBundleShortVersionString</KEY><STRING>2.6</STRING></DICT>"), "2.6" },
        { "value text split by markup", xmlWithout ("<dict><key>CFBundleShortVersionString</key><string>2.<b>7</b></string></dict>"), "2.7" },
        { "instruction before text in an element", xmlWithout ("<dict><key>CFBundleShortVersionString</key><string>1<?pi x?>.0</string></dict>"), "0" },
        { "character reference cut short at the end", xmlWithout ("<dict><key>CFBundleShortVersionString</key><string>1.0</string></dict>&#x2"), "0" },
        { "character reference naming no character", xmlWithout ("<dict><key>CFBundleShortVersionString</key><string>1.0&#x7fffffff;</string></dict>"), "0" },
        { "character references", xmlWithout ("<dict><key>CFBundle&#83;hortVersionString</key><string>&#x33;.0 &amp;&lt;</string></dict>"), "3.0 &<" },
        { "byte-order mark before the declaration", juce::String::charToString (0xfeff) + infoPlistText ("2.8"), "2.8" },
        { "the first dict only", xmlWithout ("<dict/><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict>"), "0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto app = appItem ("torvale", "TORVALE", "TORVALE");
        const auto bundle = velt::platform::sharedApplications().getChildFile ("TORVALE.app");
        // All cases share one path, so the previous bundle has to go first; otherwise a leftover
        // plist could answer for the next case.
        bundle.deleteRecursively();
        makeBundle (bundle, c.plist);
        EXPECT_EQ (installedVersion (app, "1.0.10", "torvale-hub"), c.expected);
    }

    juce::MemoryBlock binary;
    ASSERT_TRUE (juce::File (VELT_TEST_FIXTURES).getChildFile ("binary-Info.plist").loadFileAsData (binary));
    makeBundle (velt::platform::sharedApplications().getChildFile ("Binary.app"), binary);
    EXPECT_EQ (installedVersion (appItem ("binary", "Binary", ""), "1.0.10", "torvale-hub"), "0") << "binary property list";

    // Invalid UTF-8 once made the XML reader run past its buffer.
    auto broken = infoPlistText ("5.0").toStdString();
    // Only the word "Example" is damaged and the version stays intact, so "0" shows that the whole
    // file is refused for its encoding. FF and FE occur nowhere in valid UTF-8. The plist text
    // must contain that word, since replace throws when find comes back empty-handed.
    broken.replace (broken.find ("Example"), 7, "Ex\xff\xfe\xf4");
    makeBundle (velt::platform::sharedApplications().getChildFile ("Broken.app"), juce::MemoryBlock (broken.data(), broken.size()));
    EXPECT_EQ (installedVersion (appItem ("broken", "Broken", ""), "1.0.10", "torvale-hub"), "0") << "not UTF-8";

    juce::MemoryOutputStream utf16;
    // The two flags ask for UTF-16 and for the byte-order mark that tells the reader so; the null
    // pointer leaves the line ends as they are.
    utf16.writeText (infoPlistText ("5.1"), true, true, nullptr);
    makeBundle (velt::platform::sharedApplications().getChildFile ("Wide.app"), utf16.getMemoryBlock());
    EXPECT_EQ (installedVersion (appItem ("wide", "Wide", ""), "1.0.10", "torvale-hub"), "5.1") << "UTF-16 with a byte-order mark";

    // A bare folder counts as installed, so the answer is "0" and not the empty text of a missing
    // application.
    velt::platform::sharedApplications().getChildFile ("Bare.app").createDirectory();
    EXPECT_EQ (installedVersion (appItem ("bare", "Bare", ""), "1.0.10", "torvale-hub"), "0") << "no Info.plist";
}
