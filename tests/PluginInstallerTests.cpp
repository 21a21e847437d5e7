#include "BundleZips.h"
#include "Bundles.h"
#include "SmallDisk.h"
#include "TestSupport.h"
#include "UpdateHarness.h"
#include "platform/Platform.h"
#include "updater/InfoPlist.h"
#include "updater/Manager.h"
#include "updater/PluginInstaller.h"
#include "updater/ReplacementScript.h"

#include <gtest/gtest.h>

using velt::test::BundleSpec;
using velt::test::UpdateHarness;
using velt::test::ZipEntry;
using velt::updater::EntryState;
using velt::updater::Manager;

using velt::test::bundleSpec;
using velt::test::versionOf;

namespace
{
juce::File pluginRoot() { return velt::platform::pluginFolderIn (velt::platform::userLibrary()); }
juce::File vst3 (const juce::String& name) { return pluginRoot().getChildFile ("VST3/" + name + ".vst3"); }
juce::File component (const juce::String& name) { return pluginRoot().getChildFile ("Components/" + name + ".component"); }

/** Plug-in installs through the real manager: the catalog names real signed zips, the
    download completion installs them with the stand-in tools. */
struct PluginInstall : ::testing::Test
{
    void SetUp() override { ASSERT_EQ (harness.problem(), ""); }

    void TearDown() override
    {
        velt::platform::setToolFolder ({});

        for (auto& f : immutable)
            velt::test::setImmutable (f, false);
    }

    /** A zip at the top of which lie these bundles, each made as described. */
    juce::File zipOf (const juce::String& zipName, const std::vector<std::pair<juce::String, BundleSpec>>& bundles)
    {
        velt::test::TempFolder staging;

        for (auto& [name, s] : bundles)
            EXPECT_TRUE (velt::test::makeTestBundle (staging / name, s));

        auto zip = files / zipName;
        EXPECT_TRUE (velt::test::zipFolder (staging.get(), zip));
        return zip;
    }

    /** Publishes the plug-in, downloads it and waits until it is installed or failed. */
    std::optional<EntryState> install (const juce::String& id, const juce::String& version, std::vector<std::pair<juce::String, juce::File>> typedZips)
    {
        std::vector<velt::updater::FileRef> refs;

        for (auto& [type, zip] : typedZips)
            refs.push_back (harness.serve (type, zip));

        EXPECT_EQ (harness.publishAndRefresh ({ UpdateHarness::plugin (id, version, refs) }), "");
        harness.manager().get (id);
        EXPECT_TRUE (velt::test::pumpUntil ([&]
                                            {
            const auto s = harness.stateOf (id);
            return s == EntryState::justInstalled || s == EntryState::failed; },
                                            30000))
            << "state " << harness.stateOf (id);
        return harness.stateOf (id);
    }

    /** The stand-in tools, with codesign replaced by a wrapper that runs the real one and
        then runs extra (a shell line that sees the bundle as $B). */
    void wrapCodesign (const juce::String& extra)
    {
        const auto real = velt::platform::toolPath (velt::platform::Tool::codesign).getParentDirectory();
        const auto folder = files / "tools";
        folder.createDirectory();

        for (auto name : { "ditto", "spctl", "xattr", "open" })
            real.getChildFile (name).createSymbolicLink (folder.getChildFile (name), true);

        velt::updater::writeScript (folder.getChildFile ("codesign"), "#!/bin/sh\n" + velt::updater::shellQuoted (real.getChildFile ("codesign").getFullPathName()) + " \"$@\" || exit $?\nfor B; do :; done\n" + extra + "\n");
        velt::platform::setToolFolder (folder);
    }

    UpdateHarness harness;
    velt::test::TempFolder files;
    juce::Array<juce::File> immutable;
};
}

//==============================================================================
TEST_F (PluginInstall, bundlesGoToTheirFoldersAndReplacedOnesStayAsBackups)
{
    velt::test::writeInfoPlist (vst3 ("Delay"), "1.0");

    const auto vst3Zip = zipOf ("Delay-VST3.zip", { { "Delay.vst3", bundleSpec ("2.0") } });
    const auto auZip = zipOf ("Delay-AU.zip", { { "Delay.component", bundleSpec ("2.0") } });

    ASSERT_EQ (install ("Delay", "2.0", { { "vst3", vst3Zip }, { "au", auZip } }), EntryState::justInstalled)
        << harness.messageOf ("Delay");

    auto* e = harness.manager().entry ("Delay");
    EXPECT_EQ (e->installed, "2.0");
    EXPECT_EQ (e->message, "");
    EXPECT_EQ (versionOf (vst3 ("Delay")), "2.0");
    EXPECT_EQ (versionOf (component ("Delay")), "2.0");
    EXPECT_FALSE (pluginRoot().getChildFile ("VST3/Delay.component").exists());

    const auto folder = e->downloadFolder;
    EXPECT_EQ (versionOf (folder.getChildFile ("previous-Delay.vst3")), "1.0");
    EXPECT_FALSE (folder.getChildFile ("previous-Delay.component").exists()) << "nothing was replaced there";

    // Installing the same files again replaces the installed bundles and the old backup.
    const auto again = velt::updater::installPluginBundles (folder, pluginRoot(), { "Delay", "2.0", {} });
    EXPECT_EQ (again.state, EntryState::justInstalled) << again.message;
    EXPECT_EQ (versionOf (vst3 ("Delay")), "2.0");
    EXPECT_EQ (versionOf (folder.getChildFile ("previous-Delay.vst3")), "2.0");
    EXPECT_EQ (versionOf (folder.getChildFile ("previous-Delay.component")), "2.0");
}

TEST_F (PluginInstall, onlyBundlesAtTheTopOfAZipAreInstalled)
{
    velt::test::TempFolder staging;
    ASSERT_TRUE (velt::test::makeTestBundle (staging / "Top.vst3", bundleSpec ("1.0")));
    ASSERT_TRUE (velt::test::makeTestBundle (staging / "Extras/Deep.vst3", bundleSpec ("1.0")));
    (staging / "Readme.txt").replaceWithText ("read me");
    const auto zip = files / "Top.zip";
    ASSERT_TRUE (velt::test::zipFolder (staging.get(), zip));

    ASSERT_EQ (install ("Top", "1.0", { { "vst3", zip } }), EntryState::justInstalled) << harness.messageOf ("Top");
    EXPECT_EQ (versionOf (vst3 ("Top")), "1.0");
    EXPECT_FALSE (vst3 ("Deep").exists());
    EXPECT_EQ (pluginRoot().getChildFile ("VST3").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (PluginInstall, aZipWithoutABundleAtItsTopInstallsNothingAndSaysSo)
{
    velt::test::writeInfoPlist (vst3 ("Empty"), "1.0");
    const auto zip = files / "Empty.zip";
    ASSERT_TRUE (velt::test::makeZip (zip, { { ZipEntry::Kind::file, "Readme.txt", "nothing to install" }, { ZipEntry::Kind::file, "Extras/Deep.vst3/Contents/Info.plist", "x" } }));

    ASSERT_EQ (install ("Empty", "2.0", { { "vst3", zip } }), EntryState::failed);
    EXPECT_EQ (harness.messageOf ("Empty"), "Empty.zip holds no plug-in, so nothing was installed.");
    EXPECT_EQ (versionOf (vst3 ("Empty")), "1.0") << "the installed one stays";
}

TEST_F (PluginInstall, aBrokenSignatureStopsTheInstallWithEarlierBundlesInPlace)
{
    const auto zip = zipOf ("Suite-1-VST3.zip", { { "Alpha.vst3", bundleSpec ("2.0") }, { "Beta.vst3", bundleSpec ("2.0", false) }, { "Gamma.vst3", bundleSpec ("2.0") } });
    const auto later = zipOf ("Suite-2-AU.zip", { { "Alpha.component", bundleSpec ("2.0") } });

    ASSERT_EQ (install ("Suite", "2.0", { { "vst3", zip }, { "au", later } }), EntryState::failed);
    EXPECT_EQ (harness.messageOf ("Suite"), "Beta.vst3 isn't signed properly, so it wasn't installed.");
    EXPECT_EQ (versionOf (vst3 ("Alpha")), "2.0");
    EXPECT_FALSE (vst3 ("Beta").exists());
    EXPECT_FALSE (vst3 ("Gamma").exists());
    EXPECT_FALSE (component ("Alpha").exists()) << "the later zip is not touched";
}

TEST_F (PluginInstall, aBundleThatCannotMoveFailsWithTheOldOneInPlace)
{
    velt::test::writeInfoPlist (vst3 ("Held"), "1.0");
    velt::test::writeInfoPlist (vst3 ("Stuck"), "1.0");

    // A host holding the installed bundle: it cannot be moved aside.
    ASSERT_TRUE (velt::test::setImmutable (vst3 ("Held"), true));
    immutable.add (vst3 ("Held"));

    ASSERT_EQ (install ("Held", "2.0", { { "vst3", zipOf ("Held.zip", { { "Held.vst3", bundleSpec ("2.0") } }) } }), EntryState::failed);
    EXPECT_EQ (harness.messageOf ("Held"), "Couldn't replace Held.vst3. Close any app using it and try again.");
    EXPECT_EQ (versionOf (vst3 ("Held")), "1.0");

    // The new bundle cannot leave its unpack folder once it has been checked: the old one
    // has been moved aside by then and must come back.
    wrapCodesign ("chattr +i \"$(dirname \"$B\")\"");
    ASSERT_EQ (install ("Stuck", "2.0", { { "vst3", zipOf ("Stuck.zip", { { "Stuck.vst3", bundleSpec ("2.0") } }) } }), EntryState::failed);
    immutable.add (harness.manager().entry ("Stuck")->downloadFolder.getChildFile ("unpacked-Stuck"));

    EXPECT_EQ (harness.messageOf ("Stuck"), "Couldn't install Stuck.vst3.");
    EXPECT_EQ (versionOf (vst3 ("Stuck")), "1.0");
}

TEST_F (PluginInstall, aZipWhoseEntriesEscapeIsRefusedAndWritesNothingOutside)
{
    const auto outside = files.get().getSiblingFile (files.get().getFileName() + "-outside");
    outside.createDirectory();

    struct Case
    {
        const char* what;
        std::vector<ZipEntry> entries;
    };

    const Case cases[] = {
        { "a \"..\" step", { { ZipEntry::Kind::file, "Good.vst3/Contents/Info.plist", "x" }, { ZipEntry::Kind::file, "../../../../../../../../../.." + outside.getFullPathName() + "/climbed.txt", "x" } } },
        { "an absolute name", { { ZipEntry::Kind::file, outside.getFullPathName() + "/absolute.txt", "x" } } },
        { "through a link it unpacked", { { ZipEntry::Kind::link, "Good.vst3", outside.getFullPathName() }, { ZipEntry::Kind::file, "Good.vst3/linked.txt", "x" } } },
    };

    int round = 0;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto id = "Hostile" + juce::String (++round);
        const auto zip = files / (id + ".zip");
        ASSERT_TRUE (velt::test::makeZip (zip, c.entries));

        ASSERT_EQ (install (id, "1.0", { { "vst3", zip } }), EntryState::failed);
        EXPECT_EQ (harness.messageOf (id), "Couldn't unpack " + id + ".zip.");
        EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_FALSE (pluginRoot().getChildFile ("VST3/Good.vst3").exists());
    }

    outside.deleteRecursively();
}

TEST_F (PluginInstall, aFailedInstallLeavesNoUnpackAndTheDiskAsItWas)
{
    velt::test::SmallDisk disk (files / "disk", 8);

    if (disk.problem().isNotEmpty())
        GTEST_SKIP() << disk.problem();

    const auto root = disk.folder().getChildFile ("Plug-Ins");
    const auto installed = root.getChildFile ("VST3/Delay.vst3");
    ASSERT_TRUE (velt::test::makeTestBundle (installed, bundleSpec ("1.0")));

    // Twelve megabytes of zeros in a zip of a few kilobytes: the unpack alone would fill
    // the disk.
    ZipEntry zeros { ZipEntry::Kind::file, "Delay.vst3/Contents/Resources/zeros", "0" };
    zeros.copies = 12000000;
    ASSERT_TRUE (velt::test::makeZip (files / "zeros.zip", { zeros }));
    ASSERT_TRUE (velt::test::makeZip (files / "readme.zip", { { ZipEntry::Kind::file, "Readme.txt", "no plug-in" } }));

    const struct
    {
        const char* what;
        juce::File zip;
        juce::String message;
    } cases[] = {
        { "more than the disk holds", files / "zeros.zip", "There isn't enough free space for Delay 2.0: it needs 12 MB." },
        { "an unsigned bundle", zipOf ("unsigned.zip", { { "Delay.vst3", bundleSpec ("2.0", false) } }),
          "Delay.vst3 isn't signed properly, so it wasn't installed." },
        { "no bundle at its top", files / "readme.zip", "Delay.zip holds no plug-in, so nothing was installed." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = disk.folder().getChildFile ("Caches/delay-2.0");
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (c.zip.copyFileTo (folder.getChildFile ("Delay.zip")));
        const auto before = disk.available();

        const auto outcome = velt::updater::installPluginBundles (folder, root, { "Delay", "2.0", { 1048576, 0.0 } });
        EXPECT_EQ (outcome.state, EntryState::failed);
        EXPECT_EQ (outcome.message, c.message);
        EXPECT_EQ (versionOf (installed), "1.0");
        EXPECT_FALSE (folder.getChildFile ("unpacked-Delay").exists());
        EXPECT_EQ (disk.available(), before);

        folder.deleteRecursively();
    }
}

TEST_F (PluginInstall, aDownloadThatDoesNotFitIsNeverStartedAndTheOldBundleStays)
{
    // The whole Library, where the cache and the plug-ins live, on a disk of 8 MB.
    velt::test::SmallDisk disk (velt::platform::userLibrary(), 8);

    if (disk.problem().isNotEmpty())
        GTEST_SKIP() << disk.problem();

    harness.options().limits.space = { 1048576, 0.0 };
    harness.restartManager();
    ASSERT_TRUE (velt::test::makeTestBundle (vst3 ("Delay"), bundleSpec ("1.0")));

    const auto ref = UpdateHarness::serve ("vst3", "Delay-9MB.zip", juce::MemoryBlock (9 * 1048576, true));
    ASSERT_EQ (harness.publishAndRefresh ({ UpdateHarness::plugin ("Delay", "2.0", { ref }) }), "");
    const auto before = disk.available();
    const auto mark = UpdateHarness::server().requests().size();

    harness.manager().get ("Delay");
    ASSERT_TRUE (harness.waitForState ("Delay", EntryState::failed));
    EXPECT_EQ (harness.messageOf ("Delay"), "There isn't enough free space for Delay 2.0: it needs 10 MB.");
    EXPECT_TRUE (UpdateHarness::requestsSince (mark).isEmpty()) << "nothing was fetched";
    EXPECT_EQ (disk.available(), before);
    EXPECT_EQ (versionOf (vst3 ("Delay")), "1.0");
}
