#include "TestSupport.h"
#include "updater/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

using velt::Settings;

namespace
{
juce::String fileText (const juce::File& f) { return f.loadFileAsString(); }

juce::File hubFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("TORVALE/Hub/Hub.settings");
}

struct SettingsTest : ::testing::Test
{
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

TEST_F (SettingsTest, aChangeWithoutFlushReachesTheDiskAfterTheSaveDelay)
{
    Settings settings;
    settings.set ("updates.lastRunVersion", "1.0.9");

    EXPECT_FALSE (fileText (hubFile()).contains ("1.0.9")) << "saved before the delay";

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (velt::test::pumpUntil ([]
                                        { return fileText (hubFile()).contains ("1.0.9"); },
                                        6000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 1000u) << "saved long before the 1500 ms delay";
}

TEST_F (SettingsTest, destroyingTheStoreSavesPendingChanges)
{
    {
        Settings settings;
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
    EXPECT_FALSE (settings.get().containsKey ("updates.notes.2.0"));
}

TEST (SettingsFiles, theHubOpensItsOwnFileNeverTheSiblingsOne)
{
    // The selection is process-wide and one-way, so the sibling's file is checked in a
    // fresh process where it has not been made.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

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
    EXPECT_FALSE (hubFile().getParentDirectory().getSiblingFile ("TORVALE.settings").exists());
}
