/*
 * Feeds strings to noteItems and compares the title, detail and fix flag of the items that come
 * back. A table pins how one line is read: bullets are stripped, a fix word or label is split off
 * at a colon, and the pieces are trimmed and capitalised. The later tests vary the line ends and
 * the length of the text instead.
 */
#include "updater/ReleaseNotes.h"

#include <gtest/gtest.h>

using velt::updater::NoteItem;
using velt::updater::noteItems;

namespace
{
struct Case
{
    const char* what;
    juce::String text;
    std::vector<NoteItem> expected;
};

// Turns a list into one string, such as "['New' / 'A'] [fix 'B' / ''] ", so that whole lists can
// be compared at once and a wrong count can be shown in full.
juce::String describe (const std::vector<NoteItem>& items)
{
    juce::String out;

    for (auto& i : items)
        out << "[" << (i.isFix ? "fix " : "") << "'" << i.title << "' / '" << i.detail << "'] ";

    return out;
}

const juce::String bullet = juce::String::charToString (0x2022);
}

TEST (ReleaseNotes, linesBecomeHeadlinesDetailsAndFixes)
{
    // The colon cases mark both limits of a label: one letter before the colon is too short, 44
    // characters still count, and 45 leave the sentence whole with an empty detail.
    const Case cases[] = {
        { "bullet and label", bullet + " New: MIDI learn for every knob", { { "New", "MIDI learn for every knob", false } } },
        { "fix word with a colon", "- fixed: crash when closing a project", { { "Crash when closing a project", "", true } } },
        { "fix words in any case", "FIXES: two leaks\nFix: one more", { { "Two leaks", "", true }, { "One more", "", true } } },
        { "fix word without a colon is a plain line", "Fixed crash on start", { { "Fixed crash on start", "", false } } },
        { "splits at the first colon", "Time: 10:30", { { "Time", "10:30", false } } },
        { "a one-letter label is no label", "x: y", { { "X: y", "", false } } },
        { "colon right at the start", ": odd", { { ": odd", "", false } } },
        { "empty lines and bare bullets give nothing", "\n  \n- \n* - " + bullet + "\n", {} },
        { "any mix of bullets goes", "-- - item", { { "Item", "", false } } },
        { "tabs around bullets go with them", "\t-\t" + bullet + "  *\tnew:\tthing\t", { { "New", "Thing", false } } },
        { "a leading minus is taken as a bullet", "-12 dB headroom", { { "12 dB headroom", "", false } } },
        { "fix word with nothing after it", "fixed:", { { "", "", true } } },
        { "label and detail are trimmed and capitalised", "  * faster:   startup  ", { { "Faster", "Startup", false } } },
        { "colon at character 44 still makes a label",
          juce::String::repeatedString ("a", 44) + ": b",
          { { "A" + juce::String::repeatedString ("a", 43), "B", false } } },
        { "a colon further in keeps the sentence whole",
          juce::String::repeatedString ("a", 45) + ": b",
          { { "A" + juce::String::repeatedString ("a", 44) + ": b", "", false } } },
        { "lines in order", "One\nTwo: three", { { "One", "", false }, { "Two", "Three", false } } },
    };

    for (auto& c : cases)
    {
        auto got = noteItems (c.text);
        // Must stop the test on a mismatch, as the loop below indexes expected by the size of got.
        ASSERT_EQ (got.size(), c.expected.size()) << c.what << ": " << describe (got);

        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ (got[i].title, c.expected[i].title) << c.what;
            EXPECT_EQ (got[i].detail, c.expected[i].detail) << c.what;
            EXPECT_EQ (got[i].isFix, c.expected[i].isFix) << c.what;
        }
    }
}

TEST (ReleaseNotes, everyKindOfLineEndSplitsAlike)
{
    // Gives New/A, the fix B and a plain C; the blank line adds nothing, hence three items. If a
    // lone "\r" did not end a line, its variant would come back as a single item labelled New.
    auto expected = describe (noteItems ("New: a\nFixed: b\n\nc"));

    EXPECT_EQ (describe (noteItems ("New: a\r\nFixed: b\r\n\r\nc")), expected);
    EXPECT_EQ (describe (noteItems ("New: a\rFixed: b\r\rc")), expected);
    EXPECT_EQ (noteItems ("New: a\nFixed: b\n\nc").size(), 3u);
}

TEST (ReleaseNotes, longNotesAreReadInOnePass)
{
    // Each bullet dropped must not copy what follows it on the line.
    const auto bullets = noteItems (juce::String::repeatedString ("- ", 50000) + "fixed: the end");
    ASSERT_EQ (bullets.size(), 1u);
    EXPECT_TRUE (bullets[0].isFix);
    EXPECT_EQ (bullets[0].title, "The end");

    juce::MemoryOutputStream text;

    // Even lines end in "\r\n" and odd ones in "\n", so the count below also shows that mixed line
    // ends neither merge lines nor add items.
    for (int i = 0; i < 100000; ++i)
        text << "* New: line " << i << (i % 2 == 0 ? "\r\n" : "\n");

    const auto lines = noteItems (text.toString());
    ASSERT_EQ (lines.size(), 100000u);
    EXPECT_EQ (lines[1].detail, "Line 1");
    EXPECT_EQ (lines.back().title, "New");
    EXPECT_EQ (lines.back().detail, "Line 99999");
}
