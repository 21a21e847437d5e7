/*
 * Checks two operations of velt::platform on folders: exchangePaths, which swaps two paths, and
 * moveWithoutReplacing, which moves to a free place on the same disk and otherwise refuses. Each
 * folder carries a small text that folderSaying writes and saying reads back, so the tests see
 * what lies where after a success and after a refusal. The cases of one test share the same paths
 * and therefore clean up after themselves.
 */
#include "TestSupport.h"
#include "platform/FileMoves.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{
/** Two folders a and b, each with a file telling which it is; the checks read them back. */
struct FileMoves : ::testing::Test
{
    // Runs even when a test ends early, so a case that switched the exchange off cannot leave it
    // off for the tests that follow.
    void TearDown() override { velt::platform::setExchangeAvailable (true); }

    static juce::File folderSaying (const juce::File& folder, const juce::String& text)
    {
        // create also makes the missing folder around the file, which the text needs to be written
        // into.
        folder.getChildFile ("which").create();
        folder.getChildFile ("which").replaceWithText (text);
        return folder;
    }

    // Gives an empty text when there is no such folder, which the checks for a missing b rely on.
    static juce::String saying (const juce::File& folder) { return folder.getChildFile ("which").loadFileAsString(); }

    /** Where b goes: beside a, or on another disk when that is asked for and there is one. */
    juce::File placeForB (bool otherDisk)
    {
        if (! otherDisk)
            return here / "b";

        // Call lacksTheOtherDisk first: without another disk anotherDisk() answers an empty File.
        // A folder from an earlier case is let go by this assignment.
        elsewhere = std::make_unique<velt::test::TempFolder> (velt::test::anotherDisk());
        return *elsewhere / "b";
    }

    /** True, with a line saying so, when the case needs another disk and there is none. */
    static bool lacksTheOtherDisk (const char* what, bool otherDisk)
    {
        if (! otherDisk || velt::test::anotherDisk() != juce::File())
            return false;

        std::cout << "skipped \"" << what << "\": /dev/shm is on the same file system as the temporary folder\n";
        return true;
    }

    velt::test::TempFolder here;
    std::unique_ptr<velt::test::TempFolder> elsewhere;
};
}

//==============================================================================
TEST_F (FileMoves, anExchangeSwapsInOneStepOrAnswersFalseAndTouchesNothing)
{
    struct Case
    {
        const char* what;
        bool available, otherDisk, bMissing;
        bool swapped;
    };

    const Case cases[] = {
        { "two folders on one disk", true, false, false, true },
        { "the system has no exchange", false, false, false, false },
        { "one of them missing", true, false, true, false },
        { "on two disks", true, true, false, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (lacksTheOtherDisk (c.what, c.otherDisk))
            continue;

        const auto a = folderSaying (here / "a", "a");
        const auto b = placeForB (c.otherDisk);

        if (! c.bMissing)
            folderSaying (b, "b");

        // Set anew for each case, as the second one switches it off and the third needs it on
        // again.
        velt::platform::setExchangeAvailable (c.available);
        EXPECT_EQ (velt::platform::exchangePaths (a, b), c.swapped);

        EXPECT_EQ (saying (a), c.swapped ? "b" : "a");
        EXPECT_EQ (saying (b), c.swapped ? "a" : (c.bMissing ? "" : "b"));

        // The next case may need the place empty: "one of them missing" follows a case that leaves
        // its b behind.
        a.deleteRecursively();
        b.deleteRecursively();
    }
}

TEST_F (FileMoves, aMoveNeitherReplacesNorCrossesDisks)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& to)> prepare;
        bool otherDisk;
        bool moved;
    };

    // The dangling link points at a sibling that is never made. exists() follows links and would
    // call that place free, yet the move must refuse and leave the link alone.
    const Case cases[] = {
        { "nothing there", [] (const juce::File&) {}, false, true },
        { "a folder there", [] (const juce::File& to)
          { folderSaying (to, "there before"); },
          false, false },
        { "a dangling link there", [] (const juce::File& to)
          { ASSERT_TRUE (to.getSiblingFile ("nowhere").createSymbolicLink (to, true)); },
          false, false },
        { "on another disk", [] (const juce::File&) {}, true, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (lacksTheOtherDisk (c.what, c.otherDisk))
            continue;

        const auto from = folderSaying (here / "from", "moved");
        const auto to = placeForB (c.otherDisk);
        c.prepare (to);
        // Reading through a dangling link gives the same empty text as a free place, so a link is
        // noted by a word of its own.
        const auto before = to.isSymbolicLink() ? juce::String ("link") : saying (to);

        EXPECT_EQ (velt::platform::moveWithoutReplacing (from, to), c.moved);

        EXPECT_EQ (from.exists(), ! c.moved);
        EXPECT_EQ (to.isSymbolicLink() ? juce::String ("link") : saying (to), c.moved ? "moved" : before);

        from.deleteRecursively();
        // Removes a link or a lone file but not a folder with something in it, which the next line
        // takes away.
        to.deleteFile();
        to.deleteRecursively();
    }
}
