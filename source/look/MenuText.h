#pragma once

#include <juce_core/juce_core.h>

namespace velt
{
/** A menu item's text split into what the menu draws: the main label, a smaller second
    line under it, and a key combination shown on the right. Menus are built from plain
    strings, so the split follows the text's own shape ("Save (Cmd+S)", "Reverb (large
    hall)", or a line break before the second line) rather than extra item fields. */
struct MenuText
{
    juce::String label;
    juce::String caption;
    juce::String shortcut;

    /** Splits one item text. Never fails: text it cannot split is the label. */
    static MenuText parse (const juce::String& text);
};
}
