/*
 * Runs plug-in installs on real zips and folders, then checks the versions on disk, the message
 * given and what else was left behind. Tests that use the fixture's install go the whole way: a
 * zip is served, published in the catalog, downloaded by the manager and installed. Others call
 * installPluginBundles directly, to choose the folders or the space limits themselves. The
 * fixture's TearDown undoes the process-wide tool and exchange settings and the immutable flags,
 * so these don't reach the next test.
 */
#include "BundleZips.h"
#include "Bundles.h"
#include "SmallDisk.h"
#include "TestSupport.h"
#include "UpdateHarness.h"
#include "platform/FileMoves.h"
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
juce::File log() { return velt::platform::installLog(); }

/** Everything at the top of a folder, hidden entries included, in name order. */
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    // Without the flag that ignores hidden files, a forgotten work folder such as ".velt-a1B2c3"
    // is listed too and makes the comparison fail.
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        names.add (f.getFileName());

    // The directory search promises no order, so the names are sorted, case-sensitively, to be
    // comparable with a literal list.
    names.sort (false);
    return names;
}

/** Plug-in installs through the real manager: the catalog names real signed zips, the
    download completion installs them with the stand-in tools. */
struct PluginInstall : ::testing::Test
{
    // A fatal failure here keeps the test body from running, though TearDown still runs.
    void SetUp() override { ASSERT_EQ (harness.problem(), ""); }

    void TearDown() override
    {
        velt::platform::setToolFolder ({});
        velt::platform::setExchangeAvailable (true);

        // Entries of an immutable folder can't be deleted or renamed, so the flags come off here,
        // before the fixture's members and their folders are destroyed.
        for (auto& f : immutable)
            velt::test::setImmutable (f, false);
    }

    /** A zip at the top of which lie these bundles, each made as described. */
    juce::File zipOf (const juce::String& zipName, const std::vector<std::pair<juce::String, BundleSpec>>& bundles)
    {
        // The staging folder is local to this call, while the zip goes into files, which lives as
        // long as the fixture. A zipName with a folder in it, such as "download/Delay-All.zip",
        // needs that folder to exist first.
        velt::test::TempFolder staging;

        // EXPECT is used in the helpers that return a value, since ASSERT works only in functions
        // returning void.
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

        // The zips are served first because the catalog entry is built from the references that
        // serving returns.
        for (auto& [type, zip] : typedZips)
            refs.push_back (harness.serve (type, zip));

        EXPECT_EQ (harness.publishAndRefresh ({ UpdateHarness::plugin (id, version, refs) }), "");
        harness.manager().get (id);
        // Either final state ends the wait. If neither comes in time, the state reached so far is
        // returned, so the caller's own comparison fails as well.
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
        // The real folder has to be looked up before setToolFolder below redirects the lookup to
        // the wrapper's folder.
        const auto real = velt::platform::toolPath (velt::platform::Tool::codesign).getParentDirectory();
        const auto folder = files / "tools";
        folder.createDirectory();

        // The tool folder is switched as a whole, so the tools that aren't wrapped are linked into
        // the new one.
        for (auto name : { "ditto", "spctl", "xattr", "open" })
            real.getChildFile (name).createSymbolicLink (folder.getChildFile (name), true);

        // A failing codesign ends the script with its own exit code, so extra runs only after a
        // successful call. The empty loop walks over the arguments and leaves the last one in B:
        // with "--verify --deep --strict X.vst3", B ends as X.vst3. When extra runs, its last
        // command decides the exit code the installer sees.
        velt::updater::writeScript (folder.getChildFile ("codesign"), "#!/bin/sh\n" + velt::updater::shellQuoted (real.getChildFile ("codesign").getFullPathName()) + " \"$@\" || exit $?\nfor B; do :; done\n" + extra + "\n");
        velt::platform::setToolFolder (folder);
    }

    /** Replaces Delay 1.0 in both plug-in folders of root, and installs Fresh for the first
        time, from one zip, with the exchange and with the two moves; each time exactly the
        new bundles are left, whole, and nothing of the install's own. */
    void replaceEverywhereIn (const juce::File& root)
    {
        // The folder is made before zipOf is called, as the zip is written straight into it.
        const auto download = files / "download";
        download.createDirectory();
        zipOf ("download/Delay-All.zip", { { "Delay.component", bundleSpec ("2.0") }, { "Delay.vst3", bundleSpec ("2.0") }, { "Fresh.vst3", bundleSpec ("2.0") } });

        for (const bool exchange : { true, false })
        {
            SCOPED_TRACE (exchange ? "with the exchange" : "with two moves");
            velt::platform::setExchangeAvailable (exchange);
            // The first round leaves 2.0 everywhere, so each round sets Delay back to 1.0 and
            // removes Fresh. Otherwise the second round would pass even if it installed nothing.
            velt::test::writeInfoPlist (root.getChildFile ("VST3/Delay.vst3"), "1.0");
            velt::test::writeInfoPlist (root.getChildFile ("Components/Delay.component"), "1.0");
            root.getChildFile ("VST3/Fresh.vst3").deleteRecursively();

            const auto outcome = velt::updater::installPluginBundles (download, root, log(), { "Delay", "2.0", {} });
            ASSERT_EQ (outcome.state, EntryState::justInstalled) << outcome.message;

            for (auto bundle : { "VST3/Delay.vst3", "VST3/Fresh.vst3", "Components/Delay.component" })
            {
                EXPECT_EQ (versionOf (root.getChildFile (bundle)), "2.0") << bundle;
                // The version is only one value in one file. Verifying the signature also notices
                // a bundle that mixes old and new files or lacks some.
                EXPECT_EQ (velt::test::runTool ("codesign", { "--verify", "--deep", "--strict", root.getChildFile (bundle).getFullPathName() }), 0) << bundle;
            }

            EXPECT_EQ (namesIn (root.getChildFile ("VST3")), juce::StringArray ({ "Delay.vst3", "Fresh.vst3" }));
            EXPECT_EQ (namesIn (root.getChildFile ("Components")), juce::StringArray ({ "Delay.component" }));
            // Only the zip may remain, which shows that nothing was unpacked beside it.
            EXPECT_EQ (namesIn (download), juce::StringArray ({ "Delay-All.zip" }));
        }
    }

    UpdateHarness harness;
    velt::test::TempFolder files;
    // What a test has made immutable. Each entry is added next to the step that sets the flag, for
    // TearDown to clear even when a later check ends the test.
    juce::Array<juce::File> immutable;
};
}

//==============================================================================
TEST_F (PluginInstall, bundlesGoToTheirFoldersAndReplaceTheInstalledOnes)
{
    // Only the VST3 is installed beforehand, so one run covers both a replacement and a first
    // install.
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
    // The bundle's extension picks its folder, so the component must not turn up among the VST3s.
    EXPECT_FALSE (pluginRoot().getChildFile ("VST3/Delay.component").exists());

    // The replaced bundle is gone with the work folder, and nothing was unpacked into the
    // download folder.
    const auto folder = e->downloadFolder;
    EXPECT_EQ (namesIn (pluginRoot().getChildFile ("VST3")), juce::StringArray ({ "Delay.vst3" }));
    EXPECT_EQ (namesIn (pluginRoot().getChildFile ("Components")), juce::StringArray ({ "Delay.component" }));
    EXPECT_EQ (namesIn (folder), juce::StringArray ({ "Delay-AU.zip", "Delay-VST3.zip" }));

    // Installing the same files again replaces the installed bundles.
    velt::test::writeInfoPlist (vst3 ("Delay"), "1.5");
    // The plist was just set to 1.5, so reading 2.0 afterwards proves that this second run wrote
    // the bundle. The first run's 2.0 would have hidden a run that did nothing.
    const auto again = velt::updater::installPluginBundles (folder, pluginRoot(), log(), { "Delay", "2.0", {} });
    EXPECT_EQ (again.state, EntryState::justInstalled) << again.message;
    EXPECT_EQ (versionOf (vst3 ("Delay")), "2.0");
    EXPECT_EQ (namesIn (pluginRoot().getChildFile ("VST3")), juce::StringArray ({ "Delay.vst3" }));
}

TEST_F (PluginInstall, onlyBundlesAtTheTopOfAZipAreInstalled)
{
    velt::test::TempFolder staging;
    ASSERT_TRUE (velt::test::makeTestBundle (staging / "Top.vst3", bundleSpec ("1.0")));
    // This bundle is as valid as Top.vst3 and differs only in lying one folder deeper, so its
    // place alone keeps it out. The readme shows that other files at the top don't make the
    // install fail.
    ASSERT_TRUE (velt::test::makeTestBundle (staging / "Extras/Deep.vst3", bundleSpec ("1.0")));
    (staging / "Readme.txt").replaceWithText ("read me");
    const auto zip = files / "Top.zip";
    ASSERT_TRUE (velt::test::zipFolder (staging.get(), zip));

    ASSERT_EQ (install ("Top", "1.0", { { "vst3", zip } }), EntryState::justInstalled) << harness.messageOf ("Top");
    EXPECT_EQ (versionOf (vst3 ("Top")), "1.0");
    EXPECT_FALSE (vst3 ("Deep").exists());
    // The count takes in hidden entries, so it also rules out the readme, the Extras folder and a
    // leftover work folder.
    EXPECT_EQ (pluginRoot().getChildFile ("VST3").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (PluginInstall, aZipWithoutABundleAtItsTopInstallsNothingAndSaysSo)
{
    velt::test::writeInfoPlist (vst3 ("Empty"), "1.0");
    const auto zip = files / "Empty.zip";
    // The nested Deep.vst3 makes sure that a bundle further down doesn't count as a plug-in when
    // the zip is judged to be empty.
    ASSERT_TRUE (velt::test::makeZip (zip, { { ZipEntry::Kind::file, "Readme.txt", "nothing to install" }, { ZipEntry::Kind::file, "Extras/Deep.vst3/Contents/Info.plist", "x" } }));

    ASSERT_EQ (install ("Empty", "2.0", { { "vst3", zip } }), EntryState::failed);
    EXPECT_EQ (harness.messageOf ("Empty"), "Empty.zip holds no plug-in, so nothing was installed.");
    EXPECT_EQ (versionOf (vst3 ("Empty")), "1.0") << "the installed one stays";
}

TEST_F (PluginInstall, aBrokenSignatureStopsTheInstallWithEarlierBundlesInPlace)
{
    // The false makes Beta the unsigned one, between two good bundles. Bundles are checked and put
    // in place one at a time: Alpha is already at 2.0 when Beta fails, and it isn't rolled back,
    // while Gamma is never reached.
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
    // Noted at once, so that TearDown can clear the flag whichever check below fails.
    immutable.add (vst3 ("Held"));

    ASSERT_EQ (install ("Held", "2.0", { { "vst3", zipOf ("Held.zip", { { "Held.vst3", bundleSpec ("2.0") } }) } }), EntryState::failed);
    // The wording tells which step failed. When the old bundle can't be moved out, the message
    // speaks of replacing and of closing apps; when the new one can't be put in, it speaks of
    // installing, as for Stuck and New below.
    EXPECT_EQ (harness.messageOf ("Held"), "Couldn't replace Held.vst3. Close any app using it and try again.");
    EXPECT_EQ (versionOf (vst3 ("Held")), "1.0");

    // The new bundle cannot leave its unpack folder once it has been checked: the old one
    // has been moved aside by then and must come back.
    wrapCodesign ("chattr +i \"$(dirname \"$B\")\"; echo \"$(dirname \"$B\")\" > " + velt::updater::shellQuoted ((files / "held").getFullPathName()));
    ASSERT_EQ (install ("Stuck", "2.0", { { "vst3", zipOf ("Stuck.zip", { { "Stuck.vst3", bundleSpec ("2.0") } }) } }), EntryState::failed);
    // The trim removes the newline that echo adds, which would otherwise become part of the path.
    immutable.add (juce::File ((files / "held").loadFileAsString().trim()));

    EXPECT_EQ (harness.messageOf ("Stuck"), "Couldn't install Stuck.vst3.");
    EXPECT_EQ (versionOf (vst3 ("Stuck")), "1.0");

    // A plug-in folder that takes nothing new: the installed bundle cannot be replaced, and
    // a bundle not installed yet cannot be put in.
    velt::test::writeInfoPlist (component ("Locked"), "1.0");
    ASSERT_TRUE (velt::test::setImmutable (component ("Locked").getParentDirectory(), true));
    // The flag is on the Components folder itself, so it affects both installs that follow:
    // Locked, which has an old bundle there, and New, which has none.
    immutable.add (component ("Locked").getParentDirectory());

    ASSERT_EQ (install ("Locked", "2.0", { { "au", zipOf ("Locked.zip", { { "Locked.component", bundleSpec ("2.0") } }) } }), EntryState::failed);
    EXPECT_EQ (harness.messageOf ("Locked"), "Couldn't replace Locked.component. Close any app using it and try again.");
    EXPECT_EQ (versionOf (component ("Locked")), "1.0");

    ASSERT_EQ (install ("New", "2.0", { { "au", zipOf ("New.zip", { { "New.component", bundleSpec ("2.0") } }) } }), EntryState::failed);
    EXPECT_EQ (harness.messageOf ("New"), "Couldn't install New.component.");
}

TEST_F (PluginInstall, aZipWhoseEntriesEscapeIsRefusedAndWritesNothingOutside)
{
    // A sibling of the temporary folder, so nothing the install may rightly write to lies inside
    // it and any file found there has escaped.
    const auto outside = files.get().getSiblingFile (files.get().getFileName() + "-outside");
    outside.createDirectory();

    struct Case
    {
        const char* what;
        std::vector<ZipEntry> entries;
    };

    // In the first case the ".." steps climb to the root, where further ones stay put, and the
    // full path then leads down to the outside folder. Its harmless first entry shows that one bad
    // entry refuses the whole zip. In the third, neither name looks wrong by itself: the link is
    // unpacked first and the next entry would be written through it.
    const Case cases[] = {
        { "a \"..\" step", { { ZipEntry::Kind::file, "Good.vst3/Contents/Info.plist", "x" }, { ZipEntry::Kind::file, "../../../../../../../../../.." + outside.getFullPathName() + "/climbed.txt", "x" } } },
        { "an absolute name", { { ZipEntry::Kind::file, outside.getFullPathName() + "/absolute.txt", "x" } } },
        { "through a link it unpacked", { { ZipEntry::Kind::link, "Good.vst3", outside.getFullPathName() }, { ZipEntry::Kind::file, "Good.vst3/linked.txt", "x" } } },
    };

    int round = 0;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets its own id, Hostile1 to Hostile3, so that no state or message of an
        // earlier one can be taken for its result.
        const auto id = "Hostile" + juce::String (++round);
        const auto zip = files / (id + ".zip");
        ASSERT_TRUE (velt::test::makeZip (zip, c.entries));

        ASSERT_EQ (install (id, "1.0", { { "vst3", zip } }), EntryState::failed);
        EXPECT_EQ (harness.messageOf (id), "Couldn't unpack " + id + ".zip.");
        // An empty folder covers all three cases, whatever name the file would have had.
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
    // The installed bundle lies on the small disk too, so the free space measured below includes
    // the plug-in folder and not just the download.
    ASSERT_TRUE (velt::test::makeTestBundle (installed, bundleSpec ("1.0")));

    // Twelve megabytes of zeros in a zip of a few kilobytes: the unpack alone would fill
    // the disk.
    ZipEntry zeros { ZipEntry::Kind::file, "Delay.vst3/Contents/Resources/zeros", "0" };
    // The one-byte content is repeated, which makes 12000000 bytes, about 11.4 MB, against a disk
    // of 8 MB.
    zeros.copies = 12000000;
    ASSERT_TRUE (velt::test::makeZip (files / "zeros.zip", { zeros }));
    ASSERT_TRUE (velt::test::makeZip (files / "readme.zip", { { ZipEntry::Kind::file, "Readme.txt", "no plug-in" } }));

    // Each case fails for a different reason: too little space, a bad signature, or no bundle at
    // all. The same checks on what is left follow each of them.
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
        // Every zip is copied under the same name, which is why the last message names Delay.zip
        // and not readme.zip.
        ASSERT_TRUE (c.zip.copyFileTo (folder.getChildFile ("Delay.zip")));
        // Measured after the copy, so the difference at the end is due to the install alone.
        // Equality then means that every byte it wrote has been given back.
        const auto before = disk.available();

        const auto outcome = velt::updater::installPluginBundles (folder, root, log(), { "Delay", "2.0", { 1048576, 0.0 } });
        EXPECT_EQ (outcome.state, EntryState::failed);
        EXPECT_EQ (outcome.message, c.message);
        EXPECT_EQ (versionOf (installed), "1.0");
        EXPECT_EQ (namesIn (folder), juce::StringArray ({ "Delay.zip" })) << "nothing unpacked beside the download";
        EXPECT_EQ (namesIn (root.getChildFile ("VST3")), juce::StringArray ({ "Delay.vst3" })) << "no work folder left";
        EXPECT_EQ (disk.available(), before);

        // The next case needs a folder holding one zip only, and the space this one took.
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
    // The manager is restarted so that it runs with the new limits and on the new disk.
    harness.restartManager();
    // Made only once the disk is in place, so that the bundle lies on it.
    ASSERT_TRUE (velt::test::makeTestBundle (vst3 ("Delay"), bundleSpec ("1.0")));

    // A zero-filled block of 9 MB, which alone is more than the disk of 8 MB can hold.
    const auto ref = UpdateHarness::serve ("vst3", "Delay-9MB.zip", juce::MemoryBlock (9 * 1048576, true));
    ASSERT_EQ (harness.publishAndRefresh ({ UpdateHarness::plugin ("Delay", "2.0", { ref }) }), "");
    const auto before = disk.available();
    // Both starting points are taken after the catalog was fetched, so its requests and files
    // don't count against the download.
    const auto mark = UpdateHarness::server().requests().size();

    harness.manager().get ("Delay");
    ASSERT_TRUE (harness.waitForState ("Delay", EntryState::failed));
    // The 9 MB of the file and the 1048576 bytes, 1 MB, set in the limits above make the 10 MB.
    EXPECT_EQ (harness.messageOf ("Delay"), "There isn't enough free space for Delay 2.0: it needs 10 MB.");
    EXPECT_TRUE (UpdateHarness::requestsSince (mark).isEmpty()) << "nothing was fetched";
    EXPECT_EQ (disk.available(), before);
    EXPECT_EQ (versionOf (vst3 ("Delay")), "1.0");
}

TEST_F (PluginInstall, replacingLeavesExactlyTheNewBundlesWithOrWithoutAnExchange)
{
    replaceEverywhereIn (files / "Plug-Ins");
}

TEST_F (PluginInstall, aPluginFolderOnAnotherDiskThanTheDownloadsIsUpdated)
{
    // An empty File means there is no second disk to use, and the test is skipped rather than
    // passed without crossing one.
    if (velt::test::anotherDisk() == juce::File())
        GTEST_SKIP() << "/dev/shm is on the same file system as the temporary folder, so there is no second disk here";

    // A VST3 folder that is a link to another disk; the Components folder stays on this one.
    velt::test::TempFolder elsewhere (velt::test::anotherDisk());
    const auto root = files / "Plug-Ins";
    ASSERT_TRUE (root.createDirectory());
    // JUCE creates the link at the path given as the argument, pointing to the folder it is called
    // on: "VST3" leads to elsewhere.
    ASSERT_TRUE (elsewhere.get().createSymbolicLink (root.getChildFile ("VST3"), true));
    // A rename can't cross file systems, which is the difficulty tested here. If both folders were
    // on one disk, the test would pass without meeting it.
    ASSERT_FALSE (velt::test::onOneDisk (root.getChildFile ("VST3"), files.get()));

    replaceEverywhereIn (root);
}

TEST_F (PluginInstall, aReplacementCutOffBetweenItsMovesIsPutRightAtTheNextStartOrInstall)
{
    // What a run killed at some moment leaves: its work folder in the plug-in folder, with
    // the old bundle kept under its own name, or only what it was unpacking.
    struct Case
    {
        const char* what;
        const char* bundle; // below the plug-in root
        const char* leftInPlace; // the version at the bundle's place, "" for none
        const char* kept; // the version kept in the work folder, "" when it was still unpacking
        bool folderTakesNothing; // the plug-in folder cannot be written to
        // The version expected at the bundle's place after the next run, "" for none.
        const char* afterwards;
        const char* logged; // the log line's start, "" for none
    };

    // What stands at the bundle's place decides. If it is empty, the kept 1.0 goes back and a line
    // is logged. If 2.0 is already there, the replacement counts as done and the kept 1.0 is
    // dropped. If only an unpack is found, it is thrown away and 1.0 stays. With the folder
    // locked, nothing can move, so the kept copy must survive.
    const Case cases[] = {
        { "between the two moves", "VST3/Delay.vst3", "", "1.0", false, "1.0", "put back " },
        { "after the new one went in", "Components/Delay.component", "2.0", "1.0", false, "2.0", "" },
        { "while unpacking", "VST3/Delay.vst3", "1.0", "", false, "1.0", "" },
        { "between the moves, the folder locked", "VST3/Delay.vst3", "", "1.0", true, "", "couldn't put back " },
    };

    // The repair has two ways in, and each case is run through both.
    const std::pair<const char*, std::function<void()>> nextRuns[] = {
        { "next start", [this]
          { harness.restartManager(); } },
        { "next install", [this]
          {
              // The folder "no zips" is never created, so there is nothing to install and the
              // repair is the only work done. The run still has to report success, even when the
              // repair couldn't move anything.
              const auto outcome = velt::updater::installPluginBundles (files / "no zips", pluginRoot(), log(), { "Delay", "2.0", {} });
              EXPECT_EQ (outcome.state, EntryState::justInstalled) << outcome.message;
          } },
    };

    for (auto& [run, nextRun] : nextRuns)
    {
        for (auto& c : cases)
        {
            SCOPED_TRACE (juce::String (run) + ", " + c.what);
            const auto target = pluginRoot().getChildFile (c.bundle);
            // The name isn't passed to the next run, which has to find the folder by itself beside
            // the bundles.
            const auto work = target.getSiblingFile (".velt-a1B2c3");
            // The earlier case's bundle, work folder and log lines go first, so that what is found
            // afterwards comes from this case.
            target.deleteRecursively();
            work.deleteRecursively();
            log().deleteFile();

            if (juce::String (c.leftInPlace).isNotEmpty())
                velt::test::writeInfoPlist (target, c.leftInPlace);

            if (juce::String (c.kept).isNotEmpty())
                velt::test::writeInfoPlist (work.getChildFile ("previous").getChildFile (target.getFileName()), c.kept);
            else
                velt::test::writeInfoPlist (work.getChildFile ("unpacked").getChildFile (target.getFileName()), "2.0");

            // The lock comes last in the setup, because a locked folder wouldn't take the bundle
            // or the work folder written above.
            if (c.folderTakesNothing)
            {
                if (! velt::test::setImmutable (target.getParentDirectory(), true))
                {
                    std::cout << "skipped \"" << c.what << "\": this file system has no immutable flag\n";
                    // Only this case is left out. GTEST_SKIP would end the test and lose the next
                    // run's cases too.
                    continue;
                }

                immutable.add (target.getParentDirectory());
            }

            nextRun();

            EXPECT_EQ (versionOf (target), c.afterwards);
            EXPECT_EQ (work.exists(), c.folderTakesNothing) << "only a work folder that holds the only copy stays";

            const auto logText = log().loadFileAsString();
            const auto logged = juce::String (c.logged);
            // The two leading spaces belong to the match: they keep an expected "put back " from
            // being found inside "couldn't put back ", where a single space comes before it.
            EXPECT_EQ (logText.contains ("  " + logged + target.getFullPathName() + "\r\n"), logged.isNotEmpty()) << logText;

            if (c.folderTakesNothing)
            {
                // Once the folder takes it again, the next run puts the plug-in back.
                velt::test::setImmutable (target.getParentDirectory(), false);
                // The failed attempt must have left the work folder as it was, since this second
                // run has only that to restore 1.0 from.
                nextRun();
                EXPECT_EQ (versionOf (target), "1.0");
                EXPECT_FALSE (work.exists());
            }
        }
    }
}
