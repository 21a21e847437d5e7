/*
 * Tests the settings store against its real file in a fresh home folder. Values set on a Settings
 * object reach the disk by a flush, after a delay, or when the object is destroyed, and a second
 * Settings on the same file shows what was saved. The later tests damage the file or limit its
 * size, to check that neither a bad read nor a short write loses what was there. Which file is
 * used is chosen once for the whole process, so the last test needs a process of its own.
 */
#include "Signing.h"
#include "TestSupport.h"
#include "updater/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using velt::Settings;

namespace
{
juce::String fileText (const juce::File& f) { return f.loadFileAsString(); }

// Worked out at each call instead of being kept, as every test of the fixture first makes a new
// home folder.
juce::File hubFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("TORVALE/Hub/Hub.settings");
}

struct SettingsTest : ::testing::Test
{
    // The home folder comes first, so the test starts without a settings file. The choice of the
    // hub's file lasts for the process, so later calls leave it as it is.
    void SetUp() override
    {
        velt::test::makeFreshHome();
        Settings::useHubCopy();
    }
};
}

TEST_F (SettingsTest, freshUserReadsDefaultsAndWritesNoFile)
{
    Settings settings;

    EXPECT_TRUE (settings.getBool ("updates.auto", true));
    EXPECT_EQ (settings.getDouble ("updates.lastCheck", 0.0), 0.0);
    EXPECT_EQ (settings.getString ("updates.lastRunVersion"), juce::String());
    EXPECT_EQ (settings.getXml ("updates.notes.2.0"), nullptr);

    settings.flush();
    EXPECT_FALSE (settings.getFile().exists()) << "nothing changed, so nothing is saved";
}

TEST_F (SettingsTest, flushWritesAtOnceAndANewStoreReadsTheValuesBack)
{
    {
        Settings settings;
        settings.set ("updates.auto", false);
        // A time in milliseconds has 13 digits; a store that wrote fewer would read back another
        // moment.
        settings.set ("updates.lastCheck", 1765880000123.0);
        settings.set ("updates.notes.2.1", "Faster start-up\nFix: crash on quit");
        settings.flush();

        EXPECT_EQ (settings.getFile(), hubFile());
        EXPECT_TRUE (fileText (hubFile()).contains ("updates.lastCheck"));
    }

    Settings reopened;
    EXPECT_FALSE (reopened.getBool ("updates.auto", true));
    EXPECT_EQ (reopened.getDouble ("updates.lastCheck", 0.0), 1765880000123.0);
    EXPECT_EQ (reopened.getString ("updates.notes.2.1"), "Faster start-up\nFix: crash on quit");
}

TEST_F (SettingsTest, manyValuesAtOnceAreStoredLikeOneByOneAndOnlyChangesAreSaved)
{
    Settings settings;
    settings.set ("updates.auto", false);
    settings.set ("updates.notes.1", "old");

    std::map<juce::String, juce::String> notes;

    // The keys run from 0 to 9999 and include the "old" one above. With updates.auto that makes
    // the 10001 values counted below.
    for (int i = 0; i < 10000; ++i)
        notes["updates.notes." + juce::String (i)] = "Notes of " + juce::String (i);

    settings.setAll (notes);
    ASSERT_TRUE (settings.flush());

    Settings reopened;
    EXPECT_FALSE (reopened.getBool ("updates.auto", true)) << "other values stay";
    EXPECT_EQ (reopened.getString ("updates.notes.1"), "Notes of 1") << "a stored value is replaced";
    EXPECT_EQ (reopened.getString ("updates.notes.9999"), "Notes of 9999");
    EXPECT_EQ (reopened.get().getAllProperties().size(), 10001);

    // The same values again change nothing, so nothing is written; one new value is.
    hubFile().deleteFile();
    // The file was deleted just before, so whether it exists after the flush tells whether
    // anything was written.
    reopened.setAll (notes);
    reopened.flush();
    EXPECT_FALSE (hubFile().exists());

    reopened.setAll ({ { "updates.notes.1", "Notes of 1" }, { "updates.notes.x", "new" } });
    reopened.flush();
    EXPECT_TRUE (fileText (hubFile()).contains ("updates.notes.x"));
}

TEST_F (SettingsTest, aChangeWithoutFlushReachesTheDiskAfterTheSaveDelay)
{
    Settings settings;
    settings.set ("updates.lastRunVersion", "1.0.9");

    // A missing file reads as empty text, so this holds before the first save too.
    EXPECT_FALSE (fileText (hubFile()).contains ("1.0.9")) << "saved before the delay";

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (velt::test::pumpUntil ([]
                                        { return fileText (hubFile()).contains ("1.0.9"); },
                                        6000));
    // The clock starts a little after the value was set, so the measured time can fall short of
    // 1500 ms; 1000 still rules out a save made at once.
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 1000u) << "saved long before the 1500 ms delay";
}

TEST_F (SettingsTest, destroyingTheStoreSavesPendingChanges)
{
    {
        Settings settings;
        // No flush here: the block ends well before the save delay, so the destructor has to write
        // the value.
        settings.set ("updates.lastRunVersion", "1.0.8");
    }

    EXPECT_TRUE (fileText (hubFile()).contains ("1.0.8"));
}

TEST_F (SettingsTest, xmlValuesRoundTripAndANullElementRemovesTheKey)
{
    Settings settings;
    juce::XmlElement notes ("NOTES");
    notes.setAttribute ("version", "2.0");
    settings.setXml ("updates.notes.2.0", &notes);

    auto back = settings.getXml ("updates.notes.2.0");
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->getStringAttribute ("version"), "2.0");

    settings.setXml ("updates.notes.2.0", nullptr);
    EXPECT_EQ (settings.getXml ("updates.notes.2.0"), nullptr);
    // Shows that the key itself is gone, not that an empty or unreadable value is left under it.
    EXPECT_FALSE (settings.get().containsKey ("updates.notes.2.0"));
}

TEST_F (SettingsTest, everyValueReadsBackExactlyAndFilesOfEarlierStoresStayReadable)
{
    // Texts an XML file could change: some parse as elements, some hold escapes that must not be
    // decoded twice, some have spaces or line breaks that a parser may normalise, and \x01 is not
    // allowed in XML 1.0 at all. The last literal is split because a hex escape takes every hex
    // digit that follows, so the e would become part of \x9f.
    const juce::StringArray texts {
        "<b>New</b> in 2.0: faster",
        "<p>Fix: <?x?> crash on quit</p>",
        "<a/>",
        "  padded  ",
        "line\nbreak\r\nand\ttab",
        "&amp; < > \" ' &#38;",
        juce::CharPointer_UTF8 ("Gr\xc3\xb6\xc3\x9f"
                                "e \xe2\x80\x93 \xf0\x9f\x8e\x9b \x01"),
    };

    {
        Settings settings;

        for (int i = 0; i < texts.size(); ++i)
            settings.set (("updates.notes." + juce::String (i)).toRawUTF8(), texts[i]);

        EXPECT_TRUE (settings.flush());
    }

    Settings reopened;

    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ (reopened.getString (("updates.notes." + juce::String (i)).toRawUTF8()), texts[i]);

    // A file as the earlier store wrote it: a value that parsed as XML became an element.
    hubFile().replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="updates.notes.1.0"><b>Bold</b></VALUE>
  <VALUE name="updates.auto" val="0"/>
</PROPERTIES>
)");
    // Opened after the file was replaced, so it reads the older form. The store above has no
    // unsaved changes that could overwrite it.
    Settings earlier;
    EXPECT_EQ (earlier.getString ("updates.notes.1.0"), "<b>Bold</b>");
    EXPECT_FALSE (earlier.getBool ("updates.auto", true));
}

TEST_F (SettingsTest, aDamagedFileMeansDefaultsAndIsKeptAsideNeverOverwritten)
{
    // \xc3 starts a two-byte character, but a quote follows it. The size minus one leaves out the
    // literal's closing zero.
    const char invalidUtf8[] = "<PROPERTIES><VALUE name=\"updates.auto\" val=\"\xc3\"/></PROPERTIES>";

    // Several cases hold a readable updates.auto of 0, yet the default true is expected: a damaged
    // file is not used in part. The deep nesting would exhaust the stack of a parser that calls
    // itself for each element.
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
    } cases[] = {
        { "an instruction inside", velt::test::bytesOf (R"(<PROPERTIES><VALUE name="updates.auto" val="0"/><?x?>text</PROPERTIES>)") },
        { "200,000 nested elements", velt::test::bytesOf ("<PROPERTIES>" + juce::String::repeatedString ("<a>", 200000) + "</PROPERTIES>") },
        { "invalid UTF-8", juce::MemoryBlock (invalidUtf8, sizeof (invalidUtf8) - 1) },
        { "not XML", velt::test::bytesOf ("updates.auto = false") },
        { "another document", velt::test::bytesOf (R"(<plist><VALUE name="updates.auto" val="0"/></plist>)") },
        { "empty", {} },
    };

    const auto aside = hubFile().getSiblingFile ("Hub.settings.damaged");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removes the copy kept aside by the case before; otherwise this one would get a numbered
        // name.
        hubFile().getParentDirectory().deleteRecursively();
        hubFile().getParentDirectory().createDirectory();
        // The bytes are appended as they are, without any text conversion, and create makes the
        // file even when there are none.
        ASSERT_TRUE (hubFile().create() && hubFile().appendData (c.bytes.getData(), c.bytes.getSize()));

        {
            Settings settings;
            EXPECT_TRUE (settings.getBool ("updates.auto", true));
            settings.set ("updates.lastRunVersion", "1.0.10");
            EXPECT_TRUE (settings.flush());
        }

        juce::MemoryBlock kept;
        EXPECT_TRUE (aside.loadFileAsData (kept));
        EXPECT_TRUE (kept == c.bytes) << "the damaged file is kept as it was";
        EXPECT_EQ (Settings().getString ("updates.lastRunVersion"), "1.0.10");
    }

    // A second damaged file does not replace the first one kept aside.
    hubFile().replaceWithText ("damaged again");
    // Opening the store is enough to move the damaged file aside; nothing is set or flushed here.
    Settings settings;
    EXPECT_EQ (aside.getSiblingFile ("Hub.settings.damaged-2").loadFileAsString(), "damaged again");
    EXPECT_EQ (aside.getSize(), 0) << "the first one kept aside (the empty file) is untouched";
}

TEST_F (SettingsTest, aSaveThatCannotBeWrittenWholeLeavesTheOldFileAndKeepsTheValues)
{
    Settings settings;
    settings.set ("updates.lastRunVersion", "1.0.9");
    ASSERT_TRUE (settings.flush());
    const auto before = fileText (hubFile());

    // A disk that takes only the first kilobyte: the write falls short without an error.
    settings.set ("updates.notes.2.0", juce::String::repeatedString ("New in 2.0. ", 400));
    // The limit ends with the lambda, so it covers this one flush and neither the checks nor the
    // second save. The new value alone is 12 characters 400 times, 4800 bytes against 1024
    // allowed.
    const auto saved = [&]
    {
        const velt::test::FileSizeLimit full (1024);
        return settings.flush();
    }();

    EXPECT_FALSE (saved);
    EXPECT_EQ (fileText (hubFile()), before) << "the good file was replaced by a cut one";
    // Counts the files in the folder: the settings file and nothing beside it.
    EXPECT_EQ (hubFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left";

    EXPECT_TRUE (settings.flush()) << "the values wait for the next save";
    EXPECT_EQ (Settings().getString ("updates.notes.2.0"), juce::String::repeatedString ("New in 2.0. ", 400));
}

// A plain TEST, since the fixture's SetUp would choose the hub's file in the child process too.
TEST (SettingsFiles, theHubOpensItsOwnFileNeverTheSiblingsOne)
{
    // The selection is process-wide and one-way, so the sibling's file is checked in a
    // fresh process where it has not been made.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // In the threadsafe style the child starts the test program again and runs this test up to
    // here, so no earlier test has made the choice in it. The result comes back as the exit code,
    // 0 when the path is the expected one.
    EXPECT_EXIT (
        {
            velt::test::makeFreshHome();
            Settings sibling;
            auto expected = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                .getChildFile ("TORVALE/TORVALE.settings");
            std::exit (sibling.getFile() == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");

    velt::test::makeFreshHome();
    Settings::useHubCopy();
    Settings hub;
    hub.set ("updates.auto", true);
    hub.flush();

    EXPECT_EQ (hub.getFile(), hubFile());
    EXPECT_TRUE (hubFile().existsAsFile());
    // The sibling's file would lie one folder up, beside the hub's folder; saving the hub's
    // settings must not create it.
    EXPECT_FALSE (hubFile().getParentDirectory().getSiblingFile ("TORVALE.settings").exists());
}
