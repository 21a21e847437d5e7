// MenuText::parse must split any item text without failing, and what it answers must keep
// its promises: a two-line text has no shortcut and no line break left in either line; a
// one-line text is either its own label or a non-empty label plus exactly one of caption or
// shortcut taken from its closing parentheses. The menu's measure of the same text must stay
// within its bounds, whatever the text's script or length.
#include "look/MenuText.h"
#include "look/NeonLookAndFeel.h"

#include <cstdint>
#include <cstdlib>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

bool hasLineBreak (const juce::String& s) { return s.containsAnyOf ("\r\n"); }

void checkIdealSize (const juce::String& text, const velt::MenuText& parsed)
{
    // Made once and kept: both are slow to make for every input, and making menu options
    // reads the pointer's position from the display (bench/fuzz/run gives this fuzzer one).
    static auto* lookAndFeel = new velt::NeonLookAndFeel();
    static auto* options = new juce::PopupMenu::Options();

    int width = 0, height = 0;
    lookAndFeel->getIdealPopupMenuItemSizeWithOptions (text, false, 0, width, height, *options);
    check (width >= 180 && width <= 540);
    check (height == (parsed.caption.isEmpty() ? 32 : 46));
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Item texts come from the program's own strings, so always as valid UTF-8.
    const auto* bytes = reinterpret_cast<const char*> (data);
    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) size))
        return 0;

    const auto text = juce::String::fromUTF8 (bytes, (int) size);
    const auto parsed = velt::MenuText::parse (text);
    const auto again = velt::MenuText::parse (text);
    check (parsed.label == again.label && parsed.caption == again.caption && parsed.shortcut == again.shortcut);

    check (! hasLineBreak (parsed.label) && ! hasLineBreak (parsed.caption) && ! hasLineBreak (parsed.shortcut));
    checkIdealSize (text, parsed);

    if (hasLineBreak (text))
    {
        check (parsed.shortcut.isEmpty());
        check (parsed.label == parsed.label.trim());
        check (parsed.caption == parsed.caption.trimStart());
        check (! (parsed.caption.endsWith (".") && ! parsed.caption.endsWith ("..")));
        return 0;
    }

    const auto whole = text.trimEnd();

    if (parsed.caption.isEmpty() && parsed.shortcut.isEmpty())
    {
        check (parsed.label == whole);
        return 0;
    }

    // Split: one part only, from inside the final parentheses, after a real label.
    const auto& part = parsed.caption.isNotEmpty() ? parsed.caption : parsed.shortcut;
    check (parsed.caption.isEmpty() || parsed.shortcut.isEmpty());
    check (parsed.label.isNotEmpty() && parsed.label == parsed.label.trimEnd());
    check (part == part.trim() && ! part.containsAnyOf ("()"));
    check (whole.startsWith (parsed.label) && juce::CharacterFunctions::isWhitespace (whole[parsed.label.length()]));
    check (whole.endsWith (")"));
    check (whole.fromLastOccurrenceOf (" (", false, false).contains (part));

    if (parsed.shortcut.isNotEmpty())
        check (parsed.shortcut.containsChar ('+') || parsed.shortcut.length() == 1);
    else
        check (parsed.caption.length() >= 4);

    return 0;
}
