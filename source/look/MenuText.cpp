#include "look/MenuText.h"

namespace velt
{
namespace
{
    bool isLineBreak (juce::juce_wchar c) { return c == '\n' || c == '\r'; }

    bool isAsciiDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

    bool isAsciiLetter (juce::juce_wchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    bool hasAsciiLetter (const juce::String& s)
    {
        for (auto p = s.getCharPointer(); ! p.isEmpty();)
            if (isAsciiLetter (p.getAndAdvance()))
                return true;

        return false;
    }

    int firstLineBreak (const juce::String& text)
    {
        int index = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++index)
            if (isLineBreak (p.getAndAdvance()))
                return index;

        return -1;
    }

    /** Label above, caption below; the caption is one line however many the text had. */
    MenuText splitLines (const juce::String& text, int lineBreak)
    {
        MenuText result;
        result.label = text.substring (0, lineBreak).trim();

        // A Windows line break counts once, so "\r\n" does not leave an extra space.
        auto rest = text.substring (lineBreak + (text.substring (lineBreak, lineBreak + 2) == "\r\n" ? 2 : 1));
        result.caption = rest.replace ("\r\n", " ").replaceCharacters ("\r\n", "  ").trim();

        // Captions are written as sentences but shown as a subtitle: one closing full stop
        // goes, an ellipsis ("..") stays as written.
        if (result.caption.endsWith (".") && ! result.caption.endsWith (".."))
            result.caption = result.caption.dropLastCharacters (1);

        return result;
    }
}

MenuText MenuText::parse (const juce::String& text)
{
    if (const auto lineBreak = firstLineBreak (text); lineBreak >= 0)
        return splitLines (text, lineBreak);

    MenuText result;
    const auto s = text.trimEnd();
    result.label = s;

    const auto open = s.lastIndexOf (" (");

    // A parenthesis at the very start has no label before it, so it is the label itself.
    if (! s.endsWith (")") || open <= 0)
        return result;

    const auto inner = s.substring (open + 2, s.length() - 1).trim();
    const auto head = s.substring (0, open).trimEnd();

    // Nested or unbalanced parentheses are part of the name ("Mix (a (b))").
    if (inner.isEmpty() || head.isEmpty() || inner.containsAnyOf ("()"))
        return result;

    const auto length = inner.length();

    if (inner.containsChar ('+') || (length == 1 && ! isAsciiDigit (inner[0])))
    {
        result.shortcut = inner;
        result.label = head;
    }
    else if (length >= 4 && hasAsciiLetter (inner))
    {
        // Digits ("Track (2)") and short words ("Gain (dB)") belong to the name; a longer
        // word group is a description.
        result.caption = inner;
        result.label = head;
    }

    return result;
}
}
