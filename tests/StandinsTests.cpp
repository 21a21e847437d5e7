/*
 * Runs the command-line tools ditto, codesign, spctl, xattr and open through runTool, then checks
 * their exit codes, what they print and what they leave on disk. A typical test builds a bundle or
 * zip in its own TempFolder, runs a tool on it and looks at the folder afterwards. Tests with many
 * inputs keep them in a table of cases and loop over it, with the case's label put on each failure
 * message. Across the tools 0 means success and 1 a failure, while codesign gives 2 for an option
 * it doesn't know and spctl 3 for an app it refuses. Most refusals must also pass expectOneLine,
 * which holds a tool's message to one sentence on one line. The checks rely on Linux means such as
 * /proc and user attributes.
 */
#include "BundleZips.h"
#include "Bundles.h"
#include "TestSupport.h"
#include "platform/Platform.h"
#include "updater/InfoPlist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using velt::test::BundleSpec;
using velt::test::makeBundleZip;
using velt::test::makeOverlappingZip;
using velt::test::makeTestBundle;
using velt::test::makeZip;
using velt::test::pumpUntil;
using velt::test::runTool;
using velt::test::TempFolder;
using velt::test::ZipEntry;

using velt::test::versionOf;

namespace
{
using Kind = ZipEntry::Kind;

/** Every file and link below a folder, without following links. */
juce::StringArray everythingIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& item : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        names.add (item.getFile().getRelativePathFrom (folder));

    // A directory walk promises no order, so the names are sorted to make failure messages read
    // the same on every run.
    names.sort (false);
    return names;
}

bool isExecutable (const juce::File& file)
{
    // The system answers for the user running the tests, and a missing file gives false just like
    // one without the bit.
    return ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
}

// lstat looks at the link itself where stat would follow it, so a link whose target is missing
// still counts as one.
bool isLink (const juce::File& file)
{
    struct stat status;
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISLNK (status.st_mode);
}

/** A finished line on stderr: the tool's name, a sentence, one line end. */
void expectOneLine (const juce::String& output, const juce::String& tool)
{
    EXPECT_TRUE (output.startsWith (tool + ": ")) << output;
    EXPECT_TRUE (output.endsWith (".\n")) << output;
    // The first line end must also be the last character, which rules out a second line. For
    // "ditto: x.\n" the length is 10 and the first line end is at 9, so it passes.
    EXPECT_EQ (output.indexOfChar ('\n'), output.length() - 1) << output;
}
}

//==============================================================================
TEST (Ditto, unpacksABundleKeepingTheExecutableBitAndSymbolicLinks)
{
    // Two bundles go into one archive, each with a nested bundle and a link, so the loop below can
    // show that modes, links and seals survive for both.
    TempFolder temp;
    BundleSpec layout;
    layout.withSymlink = true;
    layout.nestedBundle = "Helper.bundle";
    ASSERT_TRUE (makeBundleZip (temp / "Delay.zip", { "Delay.vst3", "Delay.component" }, layout));

    // The destination need not exist yet: it is made with its parents.
    const auto destination = temp / "unpacked/here";
    juce::String output;
    ASSERT_EQ (runTool ("ditto", { "-x", "-k", (temp / "Delay.zip").getFullPathName(), destination.getFullPathName() }, &output), 0) << output;
    // Success is silent: any output at all fails the test, even with exit code 0.
    EXPECT_EQ (output, "");

    for (const auto* name : { "Delay.vst3", "Delay.component" })
    {
        const auto bundle = destination.getChildFile (name);
        EXPECT_TRUE (isExecutable (bundle.getChildFile ("Contents/MacOS/Delay")));
        // The other half of the check above: a tool that simply made every file executable would
        // pass that one and fail here.
        EXPECT_FALSE (isExecutable (bundle.getChildFile ("Contents/Info.plist")));

        const auto link = bundle.getChildFile ("Contents/Resources/Info.link");
        ASSERT_TRUE (isLink (link));
        // Compares the text stored in the link, not the file it resolves to. It has to stay
        // relative, so that it leads from Contents/Resources to the bundle's own
        // Contents/Info.plist wherever the bundle is unpacked.
        EXPECT_EQ (link.getNativeLinkedTarget(), "../Info.plist");

        // What was sealed before zipping still verifies after unpacking, nested code too.
        EXPECT_EQ (runTool ("codesign", { "--verify", "--deep", "--strict", bundle.getFullPathName() }, &output), 0) << output;
    }
}

// Each case tries to put escaped.txt into a folder next to the destination, by its name, by a link
// in the archive or by a link already on disk. A refusal means exit code 1, one line of output and
// nothing written outside.
TEST (Ditto, refusesEveryEntryThatWouldLandOutsideTheDestination)
{
    struct Case
    {
        const char* what;
        std::vector<ZipEntry> entries;
        // Set when the link is made on disk before the tool runs, instead of coming from the
        // archive.
        bool linkAlreadyInDestination = false;
    };

    TempFolder temp;
    // Lies beside the destination, so "../outside" seen from the destination is exactly this
    // folder. The relative cases depend on that, and renaming either folder means changing their
    // entries too.
    const auto outside = temp / "outside";
    const auto escaped = outside.getChildFile ("escaped.txt").getFullPathName();

    // The link in a link works in steps: "a" points to ".", so "a/b" really lands at "b" in the
    // destination and points to "../outside", and "a/b/escaped.txt" would then end up in the
    // outside folder. In the case with the link after the entry, "up" is first needed as a folder
    // and only then named as a link, so checking each entry against the earlier ones alone would
    // not be enough.
    const std::vector<Case> cases {
        { "a leading ..", { { Kind::file, "../outside/escaped.txt", "x" } } },
        { "a .. in the middle", { { Kind::folder, "Good.app/", "", 0755 }, { Kind::file, "Good.app/../../outside/escaped.txt", "x" } } },
        { "an absolute name", { { Kind::file, escaped, "x" } } },
        { "a link to an absolute folder", { { Kind::link, "link", outside.getFullPathName(), 0777 }, { Kind::file, "link/escaped.txt", "x" } } },
        { "a link upwards", { { Kind::link, "Good.app", "../outside", 0777 }, { Kind::file, "Good.app/escaped.txt", "x" } } },
        { "the link after the entry", { { Kind::file, "up/escaped.txt", "x" }, { Kind::link, "up", "../outside", 0777 } } },
        { "a link in a link", { { Kind::link, "a", ".", 0777 }, { Kind::link, "a/b", "../outside", 0777 }, { Kind::file, "a/b/escaped.txt", "x" } } },
        { "a link already in the destination", { { Kind::file, "link/escaped.txt", "x" } }, true },
    };

    for (const auto& c : cases)
    {
        // Adds the case's label to any failure in this round. A failed ASSERT leaves the whole
        // test, so the cases after it don't run, while a failed EXPECT lets the loop go on.
        SCOPED_TRACE (c.what);
        // Both folders start each round empty, so whatever is found in them later was put there by
        // this case.
        outside.deleteRecursively();
        outside.createDirectory();
        const auto destination = temp / "destination";
        destination.deleteRecursively();
        destination.createDirectory();

        if (c.linkAlreadyInDestination)
        {
            ASSERT_TRUE (juce::File::createSymbolicLink (destination.getChildFile ("link"), outside.getFullPathName(), true));
        }

        const auto zip = temp / "hostile.zip";
        ASSERT_TRUE (makeZip (zip, c.entries));

        juce::String output;
        EXPECT_EQ (runTool ("ditto", { "-x", "-k", zip.getFullPathName(), destination.getFullPathName() }, &output), 1);
        expectOneLine (output, "ditto");
        EXPECT_TRUE (everythingIn (outside).isEmpty()) << everythingIn (outside).joinIntoString (", ");
        // Looks one level above the destination as well, where a file would land if only part of
        // the path had been followed. The check of the outside folder wouldn't see it.
        EXPECT_FALSE (temp.get().getChildFile ("escaped.txt").exists());

        // The names are checked before anything is written, so a refused archive leaves
        // the destination as it was.
        if (! c.linkAlreadyInDestination)
        {
            EXPECT_TRUE (everythingIn (destination).isEmpty()) << everythingIn (destination).joinIntoString (", ");
        }
    }
}

// Three archives that can't be read to the end, each for another reason, must all fail in the same
// way and leave no destination behind.
TEST (Ditto, failsOnADamagedOrMissingArchive)
{
    TempFolder temp;
    // The text is 13 characters repeated 400 times, 5200 bytes in all, so the entry has data well
    // past its header for the next step to damage.
    ASSERT_TRUE (makeZip (temp / "good.zip", { { Kind::file, "a.txt", juce::String::repeatedString ("stored bytes ", 400) } }));

    // One flipped byte inside the compressed data fails the entry's CRC (or inflation).
    juce::MemoryBlock bytes;
    ASSERT_TRUE ((temp / "good.zip").loadFileAsData (bytes));
    // A zip entry starts with a 30-byte header and its name, here the 5 bytes of "a.txt", so
    // without extra fields the data starts at 35 and offset 40 is inside it. A longer entry name
    // would move the data and could leave this byte in the header.
    static_cast<char*> (bytes.getData())[40] ^= 0x5a;
    ASSERT_TRUE ((temp / "damaged.zip").replaceWithData (bytes.getData(), bytes.getSize()));
    // A zip cut short has lost its table of entries.
    ASSERT_TRUE ((temp / "short.zip").replaceWithData (bytes.getData(), bytes.getSize() / 2));

    // The last name is never created. All three rounds unpack to the same "out", which works
    // because each failed run has to remove it again.
    for (const auto* name : { "damaged.zip", "short.zip", "missing.zip" })
    {
        SCOPED_TRACE (name);
        juce::String output;
        EXPECT_EQ (runTool ("ditto", { "-x", "-k", (temp / name).getFullPathName(), (temp / "out").getFullPathName() }, &output), 1);
        expectOneLine (output, "ditto");

        // Not even the part before the damage is kept, nor the destination it made.
        EXPECT_FALSE ((temp / "out").exists()) << everythingIn (temp / "out").joinIntoString (", ");
    }

    juce::String output;
    // With -c the tool is asked to make an archive instead of unpacking one, which must not end in
    // success. Only a code other than 0 is asked for, not a certain one.
    EXPECT_NE (runTool ("ditto", { "-c", "-k", (temp / "good.zip").getFullPathName(), (temp / "out").getFullPathName() }, &output), 0);
}

// The failure comes after files have been written, so this checks the removal, where the tests of
// bad names check that nothing is written to begin with.
TEST (Ditto, aFailureHalfWayRemovesEverythingItMadeHoweverDeep)
{
    TempFolder temp;

    // The first entry lies deeper than the longest path the system takes, so only a walk
    // by folder handles can remove it again; the third can't be written, as "x" is a file.
    const auto deep = juce::String::repeatedString ("d/", 2100) + "deep.txt";
    // "d/" 2100 times is 4200 characters, and "deep.txt" makes it 4208, above the 4096 that Linux
    // takes for one path. The order matters: the deep file has to be written before "x/y" fails,
    // or there would be nothing deep to remove.
    ASSERT_TRUE (makeZip (temp / "deep.zip", { { Kind::file, deep, "x" }, { Kind::file, "x", "x" }, { Kind::file, "x/y", "x" } }));

    const auto destination = temp / "made/here";
    juce::String output;
    EXPECT_EQ (runTool ("ditto", { "-x", "-k", (temp / "deep.zip").getFullPathName(), destination.getFullPathName() }, &output), 1);
    expectOneLine (output, "ditto");
    EXPECT_TRUE (output.contains ("Nothing of it was kept.")) << output;
    // Neither "made" nor "here" existed before the run, so both have to go, not just the folder
    // named on the command line.
    EXPECT_FALSE ((temp / "made").exists());

    // Whatever was left, rm removes by handles too.
    runTool ("/bin/rm", { "-rf", (temp / "made").getFullPathName() });
}

// The mode in the archive is cut by the umask and then loses write permission for group and others
// whatever the umask says. The last case shows the second part: 0664 under 002 would stay 0664 by
// the umask alone, but 0644 is expected.
TEST (Ditto, appliesEntryModesUnderTheUmaskNeverWritableByOthers)
{
    const struct
    {
        int mode;
        mode_t umask;
        mode_t expected;
    } cases[] = {
        { 0666, 022, 0644 },
        { 0777, 022, 0755 },
        { 0777, 077, 0700 },
        { 0664, 002, 0644 },
    };

    TempFolder temp;
    // The umask belongs to the whole process and is passed on to the programs it starts, which is
    // how the tool gets each case's value. The old one is kept here to be put back at the end.
    const auto before = ::umask (022);

    for (const auto& c : cases)
    {
        char what[32];
        std::snprintf (what, sizeof (what), "%04o under %03o", (unsigned) c.mode, (unsigned) c.umask);
        SCOPED_TRACE (what);
        ASSERT_TRUE (makeZip (temp / "modes.zip", { { Kind::file, "file", "x", c.mode } }));
        const auto destination = temp / "out";
        // Each round must create the file anew, since the umask only takes part when a file is
        // created.
        destination.deleteRecursively();

        ::umask (c.umask);
        // The case's umask is in force just for this run. The test's own zip and folders are made
        // under 022, so a strict case such as 077 doesn't affect them.
        juce::String output;
        EXPECT_EQ (runTool ("ditto", { "-x", "-k", (temp / "modes.zip").getFullPathName(), destination.getFullPathName() }, &output), 0) << output;
        ::umask (022);

        struct stat status;
        ASSERT_EQ (::lstat (destination.getChildFile ("file").getFullPathName().toRawUTF8(), &status), 0);
        // 07777 drops the file type and keeps the permission bits along with setuid, setgid and
        // sticky, so none of those three may appear either.
        EXPECT_EQ (status.st_mode & 07777, c.expected);
    }

    ::umask (before);
}

// These names all stay inside the destination. What is refused is the form of the archive:
// overlapping data, control characters in a name, or more data than declared.
TEST (Ditto, refusesAnArchiveNoZipToolMakes)
{
    struct Case
    {
        const char* what;
        std::vector<ZipEntry> entries;
        // Selects makeOverlappingZip over makeZip when the archive is built.
        bool overlapping = false;
        const char* reason = ""; // what the sentence must say, when it matters
    };

    // Three megabytes of data behind a declared 100 bytes: room was made for 100, so not
    // one byte more may reach the disk (it is refused as it streams, not after the end).
    ZipEntry understated { Kind::file, "b.bin", "0" };
    // The data is the single byte "0", so this many copies give 3,000,000 bytes. The entry comes
    // second in its case, after a good "a.txt", so the refusal also has to take back a file that
    // was fine.
    understated.copies = 3000000;
    understated.declaredSize = 100;

    const std::vector<Case> cases {
        // A zip bomb: each entry's data runs on into the next entry's.
        { "entries that overlap", { { Kind::file, "a.txt", "x" }, { Kind::file, "b.txt", "x" }, { Kind::file, "c.txt", "x" } }, true },
        // Libzip ends the name at the NUL: it would be written as "a.txt".
        { "a NUL in a name", { { Kind::file, juce::String ("a.txt") + juce::String::charToString (0x2400) + ".sh", "x" } } },
        { "a line end in a name", { { Kind::file, "a\nb.txt", "x" } } },
        { "a C1 control in a name", { { Kind::file, "a" + juce::String::charToString (0x85) + "b.txt", "x" } } },
        { "an entry holding more than it declares", { { Kind::file, "a.txt", "x" }, understated }, false, "\"b.bin\" holds more than the 100 bytes it declares." },
    };

    TempFolder temp;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto zip = temp / "odd.zip";
        ASSERT_TRUE (c.overlapping ? makeOverlappingZip (zip, c.entries) : makeZip (zip, c.entries));

        const auto destination = temp / "out";
        juce::String output;
        EXPECT_EQ (runTool ("ditto", { "-x", "-k", zip.getFullPathName(), destination.getFullPathName() }, &output), 1);
        expectOneLine (output, "ditto");
        EXPECT_TRUE (output.contains (c.reason)) << output;
        EXPECT_FALSE (destination.exists()) << everythingIn (destination).joinIntoString (", ");
        // If a refusal did leave something behind, it is cleared here so that the next case
        // doesn't fail for it too.
        destination.deleteRecursively();
    }
}

//==============================================================================
TEST (Codesign, verifiesASealedBundleAndFailsOnAnyChange)
{
    // Each case makes one change to a freshly sealed bundle. Verifying must pass before the change
    // and fail after it, with a message that names what was changed.
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> change;
        // Looked for anywhere in the output. "Contents/MacOS/Helper" therefore matches whether the
        // path is given from the nested bundle or from the outer one.
        const char* named; // the item the message names
    };

    const std::vector<Case> cases {
        { "a changed file", [] (const juce::File& b)
          { b.getChildFile ("Contents/MacOS/Synth").appendText ("echo changed\n"); },
          "Contents/MacOS/Synth" },
        { "a missing file", [] (const juce::File& b)
          { b.getChildFile ("Contents/Info.plist").deleteFile(); },
          "Contents/Info.plist" },
        { "an extra file", [] (const juce::File& b)
          { b.getChildFile ("Contents/Resources/extra.txt").replaceWithText ("x"); },
          "Contents/Resources/extra.txt" },
        { "an extra file in the signature folder", [] (const juce::File& b)
          { b.getChildFile ("Contents/_CodeSignature/CodeDirectory").replaceWithText ("x"); },
          "Contents/_CodeSignature/CodeDirectory" },
        { "the executable bit lost", [] (const juce::File& b)
          { b.getChildFile ("Contents/MacOS/Synth").setExecutePermission (false); },
          "Contents/MacOS/Synth" },
        { "a retargeted link", [] (const juce::File& b)
          {
              b.getChildFile ("Contents/Resources/Info.link").deleteFile();
              juce::File::createSymbolicLink (b.getChildFile ("Contents/Resources/Info.link"), "../MacOS/Synth", true);
          },
          "Contents/Resources/Info.link" },
        { "a changed file in a nested bundle", [] (const juce::File& b)
          { b.getChildFile ("Contents/PlugIns/Helper.bundle/Contents/MacOS/Helper").appendText ("echo changed\n"); },
          "Contents/MacOS/Helper" },
        { "an extra file in a nested bundle", [] (const juce::File& b)
          { b.getChildFile ("Contents/PlugIns/Helper.bundle/Contents/Resources/x").create(); },
          "Contents/Resources/x" },
        { "a nested bundle's seal removed", [] (const juce::File& b)
          { b.getChildFile ("Contents/PlugIns/Helper.bundle/Contents/_CodeSignature/CodeResources").deleteFile(); },
          "Contents/PlugIns/Helper.bundle" },
        { "a damaged seal", [] (const juce::File& b)
          { b.getChildFile ("Contents/_CodeSignature/CodeResources").replaceWithText ("{\"format\": \"velt-seal\""); },
          "damaged" },
        { "never signed", [] (const juce::File& b)
          { b.getChildFile ("Contents/_CodeSignature").deleteRecursively(); },
          "not signed at all" },
    };

    TempFolder temp;
    BundleSpec layout;
    layout.withSymlink = true;
    layout.nestedBundle = "Helper.bundle";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bundle = temp / "Synth.app";
        // Every round builds and verifies the bundle again at the same path, so a failure after
        // the change can only come from that change.
        ASSERT_TRUE (makeTestBundle (bundle, layout));

        juce::String output;
        ASSERT_EQ (runTool ("codesign", { "--verify", "--deep", "--strict", bundle.getFullPathName() }, &output), 0) << output;

        c.change (bundle);
        EXPECT_EQ (runTool ("codesign", { "--verify", "--deep", "--strict", bundle.getFullPathName() }, &output), 1);
        expectOneLine (output, "codesign");
        EXPECT_TRUE (output.contains (c.named)) << output;

        // Signing again seals the changed bundle as it now is.
        if (juce::String (c.what) != "a damaged seal")
        {
            // Only the outer bundle is named, yet the deep check that follows must pass even where
            // the nested bundle was changed. Signing therefore has to renew the nested seal as
            // well.
            ASSERT_EQ (runTool ("codesign", { "--sign", "-", bundle.getFullPathName() }, &output), 0) << output;
            EXPECT_EQ (runTool ("codesign", { "--verify", "--deep", "--strict", bundle.getFullPathName() }, &output), 0) << output;
        }
    }
}

// The same bundle is verified with and without one option, so the difference in exit code shows
// what that option adds.
TEST (Codesign, checksNestedCodeOnlyWhenDeepAndLinksOutOfTheBundleOnlyWhenStrict)
{
    TempFolder temp;
    BundleSpec layout;
    layout.nestedBundle = "Helper.bundle";
    const auto bundle = temp / "Synth.app";
    ASSERT_TRUE (makeTestBundle (bundle, layout));
    bundle.getChildFile ("Contents/PlugIns/Helper.bundle/Contents/MacOS/Helper").appendText ("echo changed\n");

    const auto path = bundle.getFullPathName();
    // The change is inside the nested bundle, so without --deep the outer bundle still passes. The
    // next line finds it.
    EXPECT_EQ (runTool ("codesign", { "--verify", "--strict", path }), 0);
    EXPECT_EQ (runTool ("codesign", { "--verify", "--deep", "--strict", path }), 1);

    ASSERT_TRUE (makeTestBundle (bundle, {}));
    // The target is read from the folder holding the link: ".." is the bundle, "../.." the
    // temporary folder and "../../.." the one above it, so the link leads out of the bundle.
    ASSERT_TRUE (juce::File::createSymbolicLink (bundle.getChildFile ("Contents/Shared"), "../../..", true));
    // Signed after the link was added, so that the seal covers it. Otherwise the link would count
    // as an extra file and the check without --strict would fail too.
    ASSERT_TRUE (velt::test::signBundle (bundle));
    EXPECT_EQ (runTool ("codesign", { "--verify", "--deep", path }), 0);

    juce::String output;
    EXPECT_EQ (runTool ("codesign", { "--verify", "--deep", "--strict", path }, &output), 1);
    EXPECT_TRUE (output.contains ("Contents/Shared")) << output;

    // "-" asks for an ad-hoc signature, as in the other tests. A named identity has to fail.
    EXPECT_EQ (runTool ("codesign", { "--sign", "Developer ID", path }, &output), 1);
    EXPECT_EQ (runTool ("codesign", { "--verify", "--deep", "--strict", (temp / "Missing.app").getFullPathName() }, &output), 1);
    // An option the tool doesn't know gives 2, which keeps a wrong command line apart from a
    // bundle that fails to verify.
    EXPECT_EQ (runTool ("codesign", { "--frobnicate", path }, &output), 2);
}

//==============================================================================
TEST (Spctl, acceptsASignedAppUnlessThePolicyRefusesIt)
{
    TempFolder temp;
    velt::test::makeFreshHome();
    const auto app = temp / "TORVALE.app";
    ASSERT_TRUE (makeTestBundle (app, {}));
    // All four runs use these same arguments, so a different answer comes from the policy or the
    // bundle, not from the call.
    const juce::StringArray assess { "--assess", "--type", "execute", app.getFullPathName() };

    juce::String output;
    EXPECT_EQ (runTool ("spctl", assess, &output), 0) << output;
    EXPECT_EQ (output, "");

    velt::test::refuseAssessments (true);
    EXPECT_EQ (runTool ("spctl", assess, &output), 3);
    expectOneLine (output, "spctl");

    // Has to come before the bundle is changed: with the policy accepting again, the last refusal
    // can only be due to the broken seal.
    velt::test::refuseAssessments (false);
    EXPECT_EQ (runTool ("spctl", assess, &output), 0) << output;

    // A bundle whose seal doesn't verify is refused whatever the policy.
    app.getChildFile ("Contents/MacOS/TORVALE").appendText ("echo changed\n");
    EXPECT_EQ (runTool ("spctl", assess, &output), 3);
    expectOneLine (output, "spctl");
}

//==============================================================================
TEST (Xattr, removesTheQuarantineAttributeFromEverythingBelowThePath)
{
    TempFolder temp;
    BundleSpec layout;
    layout.withSymlink = true;
    const auto app = temp / "TORVALE.app";
    ASSERT_TRUE (makeTestBundle (app, layout));

    // Linux lets ordinary programs set attributes only under "user.", so the attribute is stored
    // with that prefix, while the tool is given the plain "com.apple.quarantine" and has to find
    // it.
    const char* name = "user.com.apple.quarantine";
    const char* value = "0081;676b1a2c;Safari;";
    // Folders are marked as well as files, at several depths, so a tool that handled only files or
    // only the top level would leave some marks.
    const juce::StringArray marked { "", "Contents", "Contents/MacOS/TORVALE", "Contents/Info.plist" };

    for (const auto& item : marked)
    {
        const auto path = app.getChildFile (item).getFullPathName();

        if (::setxattr (path.toRawUTF8(), name, value, std::strlen (value), 0) != 0)
        {
            // A file system without user attributes says nothing about the tool, so the test is
            // skipped there. Any other error is a real failure.
            if (errno == ENOTSUP)
                GTEST_SKIP() << "The file system of " << temp.get().getFullPathName() << " has no user attributes, so there is nothing to remove.";

            FAIL() << "setxattr " << path << ": " << std::strerror (errno);
        }
    }

    juce::String output;
    EXPECT_EQ (runTool ("xattr", { "-dr", "com.apple.quarantine", app.getFullPathName() }, &output), 0) << output;

    // With no buffer and size 0 getxattr only reports the value's length, and it returns -1 once
    // the attribute is gone. Even an empty value would give 0 and fail the check.
    for (const auto& item : marked)
        EXPECT_LT (::getxattr (app.getChildFile (item).getFullPathName().toRawUTF8(), name, nullptr, 0), 0) << item;

    // Nothing left to remove is no failure; a missing path is, as for the real tool.
    EXPECT_EQ (runTool ("xattr", { "-dr", "com.apple.quarantine", app.getFullPathName() }, &output), 0) << output;
    EXPECT_EQ (runTool ("xattr", { "-dr", "com.apple.quarantine", (temp / "Missing.app").getFullPathName() }, &output), 1);
    expectOneLine (output, "xattr");
}

//==============================================================================
TEST (Open, startsAnAppsProgramDetachedAndReturnsAtOnce)
{
    TempFolder temp;
    const auto started = temp / "started";
    const auto release = temp / "release";
    const auto finished = temp / "finished";

    // The program reports its parent and session, then waits for the test to release
    // it. open must come back while it waits: if open waited for the program, or the
    // program kept open's output open, runTool would not return before the release.
    BundleSpec layout;
    // The program reads its session as the sixth space-separated field of its stat file, and the
    // second field is the program's name. A name with a space here would shift the fields.
    layout.executable = "Launcher";
    // The loop gives up after 600 waits of 0.1 seconds, about a minute, so the program ends by
    // itself if the test fails before releasing it. The paths stand in single quotes for the
    // shell.
    layout.program = "#!/bin/sh\n"
                     "echo \"$PPID $(cut -d' ' -f6 /proc/$$/stat) $(pwd)\" > '"
        + started.getFullPathName() + "'\n"
                                      "i=0; while [ ! -e '"
        + release.getFullPathName() + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                      "echo done > '"
        + finished.getFullPathName() + "'\n";
    // The space and brackets check that the app's path reaches the program whole and isn't split
    // or read as shell syntax.
    const auto app = temp / "Player (2).app";
    ASSERT_TRUE (makeTestBundle (app, layout));

    juce::String output;
    ASSERT_EQ (runTool ("open", { app.getFullPathName() }, &output, 30000), 0) << output;
    EXPECT_EQ (output, "");

    // The shell creates the file before echo writes to it, so the test waits for the line end, not
    // just for the file.
    ASSERT_TRUE (pumpUntil ([&]
                            { return started.loadFileAsString().endsWithChar ('\n'); },
                            20000));
    // Splits into parent, session and working folder. A working folder with a space in it would
    // give more than three parts and stop at the next check.
    const auto report = juce::StringArray::fromTokens (started.loadFileAsString().trim(), " ", {});
    ASSERT_EQ (report.size(), 3) << started.loadFileAsString();
    EXPECT_NE (report[0].getIntValue(), (int) ::getpid()) << "the program is our child";
    EXPECT_NE (report[1].getIntValue(), (int) ::getsid (0)) << "the program shares our session";
    EXPECT_EQ (report[2], "/");
    // Must be checked before the release: it shows that the program was still waiting when open
    // had already returned.
    EXPECT_FALSE (finished.exists());

    release.create();
    EXPECT_TRUE (pumpUntil ([&]
                            { return finished.exists(); },
                            20000));
}

// Every path here must give exit code 1 and one line, whether the bundle is at fault, the path is
// missing or the file is of a kind open doesn't handle.
TEST (Open, refusesWhatItCannotOpen)
{
    TempFolder temp;
    const auto noProgram = temp / "NoProgram.app";
    velt::test::makeBundle (noProgram, velt::test::infoPlistText ("1.0"));

    // A program name that leads out of Contents/MacOS, to a program that does exist.
    const auto escaping = temp / "Escaping.app";
    ASSERT_TRUE (makeTestBundle (escaping, {}));
    const auto plist = escaping.getChildFile ("Contents/Info.plist");
    // From Contents/MacOS the three ".." lead to the folder holding the bundle, and the rest leads
    // back to the bundle's own program. The file exists and can run, so the refusal can't come
    // from a missing program.
    plist.replaceWithText (plist.loadFileAsString().replace ("<string>Escaping</string>", "<string>../../../Escaping.app/Contents/MacOS/Escaping</string>"));

    const auto notExecutable = temp / "Stopped.app";
    ASSERT_TRUE (makeTestBundle (notExecutable, {}));
    notExecutable.getChildFile ("Contents/MacOS/Stopped").setExecutePermission (false);

    // Executable, but the system can't run it: told apart from a program that ran.
    BundleSpec noInterpreter;
    noInterpreter.program = "#!/nonexistent/shell\n";
    const auto cannotRun = temp / "CannotRun.app";
    ASSERT_TRUE (makeTestBundle (cannotRun, noInterpreter));

    (temp / "notes.txt").replaceWithText ("x");

    for (const auto& path : { noProgram, escaping, notExecutable, cannotRun, temp / "Missing.app", temp / "notes.txt" })
    {
        SCOPED_TRACE (path.getFileName());
        juce::String output;
        EXPECT_EQ (runTool ("open", { path.getFullPathName() }, &output), 1);
        expectOneLine (output, "open");
    }
}

// The package is a zip of a signed app under a .pkg name. Installing has to work the same with and
// without an app already in place.
TEST (Open, installsAPackagesAppIntoTheHomeApplicationsFolder)
{
    TempFolder temp;
    const auto package = temp / "TORVALE-2.0.pkg";
    BundleSpec layout;
    layout.version = "2.0";
    layout.nestedBundle = "Helper.bundle";
    ASSERT_TRUE (makeBundleZip (package, { "TORVALE.app" }, layout));

    // Into a home without an Applications folder, then over an older copy.
    for (const bool olderCopy : { false, true })
    {
        SCOPED_TRACE (olderCopy ? "over an older copy" : "first install");
        velt::test::makeFreshHome();
        const auto applications = velt::platform::userApplications();
        const auto installed = applications.getChildFile ("TORVALE.app");

        if (olderCopy)
        {
            // Built from the default layout, whose version is 1.0.0, so finding 2.0 afterwards
            // shows that the old copy was replaced.
            ASSERT_TRUE (makeTestBundle (installed, {}));
        }

        juce::String output;
        ASSERT_EQ (runTool ("open", { package.getFullPathName() }, &output), 0) << output;
        EXPECT_EQ (versionOf (installed), "2.0");
        EXPECT_EQ (runTool ("codesign", { "--verify", "--deep", "--strict", installed.getFullPathName() }, &output), 0) << output;

        // Nothing else is left beside it: no unpacked package, no replaced copy.
        EXPECT_EQ (applications.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

// Each package is wrong in another way, from holding no app to not being a zip. In every case the
// app installed before must keep its version and its seal, with nothing added beside it.
TEST (Open, aPackageThatCannotBeInstalledLeavesTheInstalledAppAsItWas)
{
    // Declared before the cases because one of them captures it by reference to build its staging
    // folder.
    TempFolder temp;
    struct Case
    {
        const char* what;
        // Returns whether the package could be made, so that a broken setup stops the test and
        // isn't taken for a refusal by open.
        std::function<bool (const juce::File&)> makePackage;
    };

    const std::vector<Case> cases {
        { "no app", [] (const juce::File& p)
          { return makeZip (p, { { Kind::file, "ReadMe.txt", "x" } }); } },
        { "two apps", [] (const juce::File& p)
          { return makeBundleZip (p, { "TORVALE.app", "Other.app" }); } },
        { "an unsigned app", [] (const juce::File& p)
          {
              BundleSpec layout;
              layout.sign = false;
              return makeBundleZip (p, { "TORVALE.app" }, layout);
          } },
        { "an app changed after signing", [&] (const juce::File& p)
          {
              // Built by hand in a staging folder because the change has to fall between sealing
              // and zipping. The zip itself is sound, and only the seal inside it no longer
              // matches.
              const auto staging = temp / "staging";
              const bool made = makeTestBundle (staging.getChildFile ("TORVALE.app"), {});
              staging.getChildFile ("TORVALE.app/Contents/MacOS/TORVALE").appendText ("echo changed\n");
              return made && velt::test::zipFolder (staging, p);
          } },
        { "an entry that escapes", [] (const juce::File& p)
          { return makeZip (p, { { Kind::file, "../TORVALE.app/Contents/Info.plist", "x" } }); } },
        { "not a zip", [] (const juce::File& p)
          { return p.replaceWithText ("not a zip"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        velt::test::makeFreshHome();
        const auto applications = velt::platform::userApplications();
        const auto installed = applications.getChildFile ("TORVALE.app");
        ASSERT_TRUE (makeTestBundle (installed, {}));

        const auto package = temp / "TORVALE.pkg";
        ASSERT_TRUE (c.makePackage (package));

        juce::String output;
        EXPECT_EQ (runTool ("open", { package.getFullPathName() }, &output), 1);
        expectOneLine (output, "open");
        EXPECT_EQ (versionOf (installed), "1.0.0");
        EXPECT_EQ (runTool ("codesign", { "--verify", "--deep", "--strict", installed.getFullPathName() }), 0);
        EXPECT_EQ (applications.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        // The app must not turn up beside the package either, as it would if it had been unpacked
        // where the package lies.
        EXPECT_FALSE (temp.get().getChildFile ("TORVALE.app").exists());
    }
}
