#include "look/MenuText.h"

#include <gtest/gtest.h>

using velt::MenuText;

namespace
{
struct Case
{
    const char* text;
    const char* label;
    const char* caption;
    const char* shortcut;
};

// Texts are UTF-8; the expected fields are what a menu shows for them.
const Case cases[] = {
    // Key combinations and one-character keys become the shortcut.
    { "Save (Cmd+S)", "Save", "", "Cmd+S" },
    { "Zoom in (+)", "Zoom in", "", "+" },
    { "Solo (S)", "Solo", "", "S" },
    { "Solo  ( S )  ", "Solo", "", "S" },
    { "Record (\xe2\x97\x8f)", "Record", "", "\xe2\x97\x8f" },
    // Digits and short inner texts belong to the name.
    { "Track (2)", "Track (2)", "", "" },
    { "Gain (dB)", "Gain (dB)", "", "" },
    { "Pan (L/R)", "Pan (L/R)", "", "" },
    { "Take (2024)", "Take (2024)", "", "" },
    // Four or more characters with a letter describe the item.
    { "Reverb (large hall)", "Reverb", "large hall", "" },
    { "Delay (1/8 dotted)", "Delay", "1/8 dotted", "" },
    { "Reverb (hall)  ", "Reverb", "hall", "" },
    // Two-line texts: both lines trimmed, one closing full stop dropped, an ellipsis kept.
    { "Open\nRecent files.", "Open", "Recent files", "" },
    { "Wait\nLoading..", "Wait", "Loading..", "" },
    { "  Open  \n  Recent\nfiles  \n", "Open", "Recent files", "" },
    { "Open\r\nRecent files", "Open", "Recent files", "" },
    { "Save (Cmd+S)\nTo disk.", "Save (Cmd+S)", "To disk", "" },
    { "Open\n.", "Open", "", "" },
    { "\n", "", "", "" },
    // No label before the parenthesis, or one made of it, and nothing is split.
    { "(Cmd+S)", "(Cmd+S)", "", "" },
    { " (Cmd+S)", " (Cmd+S)", "", "" },
    { "  Leading space", "  Leading space", "", "" },
    // Nested and unbalanced parentheses are part of the name.
    { "Mix (a (b))", "Mix (a (b))", "", "" },
    { "Mix (a) b)", "Mix (a) b)", "", "" },
    { "Mix (Cmd+S", "Mix (Cmd+S", "", "" },
    { "Mix ()", "Mix ()", "", "" },
    { "Mix (   )", "Mix (   )", "", "" },
    // Nothing to show.
    { "", "", "", "" },
    { "   ", "", "", "" },
};
}

TEST (MenuText, splitsItemTextsIntoLabelCaptionAndShortcut)
{
    for (const auto& c : cases)
    {
        const auto text = juce::String::fromUTF8 (c.text);
        SCOPED_TRACE ("text \"" + text.replace ("\n", "\\n").replace ("\r", "\\r") + "\"");

        const auto parsed = MenuText::parse (text);
        EXPECT_EQ (parsed.label, juce::String::fromUTF8 (c.label));
        EXPECT_EQ (parsed.caption, juce::String::fromUTF8 (c.caption));
        EXPECT_EQ (parsed.shortcut, juce::String::fromUTF8 (c.shortcut));
    }
}

TEST (MenuText, veryLongTextStaysWhole)
{
    const auto name = juce::String::repeatedString ("Track ", 20000).trimEnd();
    const auto parsed = MenuText::parse (name + " (" + juce::String::repeatedString ("x", 50000) + ")");

    EXPECT_EQ (parsed.label, name);
    EXPECT_EQ (parsed.caption.length(), 50000);
    EXPECT_TRUE (parsed.shortcut.isEmpty());
}
