#include "updater/ReleaseNotes.h"

namespace velt::updater
{
namespace
{
    // A colon this far into a line belongs to a sentence, not to a label.
    constexpr int furthestLabelColon = 44;

    using Cursor = juce::String::CharPointerType;

    bool isBullet (juce::juce_wchar c)
    {
        return c == '-' || c == '*' || c == 0x2022;
    }

    bool isLineEnd (juce::juce_wchar c)
    {
        return c == '\n' || c == '\r' || c == 0;
    }

    bool isFixWord (const juce::String& label)
    {
        return label.equalsIgnoreCase ("fixed") || label.equalsIgnoreCase ("fix") || label.equalsIgnoreCase ("fixes");
    }

    juce::String capitalised (const juce::String& text)
    {
        if (text.isEmpty())
            return text;

        return juce::String::charToString (juce::CharacterFunctions::toUpperCase (text[0])) + text.substring (1);
    }

    /** The text of the line that starts at `p` without its surrounding white space and
        leading bullets; leaves `p` at the start of the next line (or at the end). One pass
        over the line, and one copy of what is kept. */
    juce::String nextLine (Cursor& p)
    {
        auto start = p;
        auto end = p;
        auto seenText = false;

        for (;;)
        {
            const auto here = p;
            const auto c = p.getAndAdvance();

            if (isLineEnd (c))
            {
                if (c == 0)
                    p = here; // stay on the terminator
                else if (c == '\r' && *p == '\n')
                    ++p;

                break;
            }

            if (juce::CharacterFunctions::isWhitespace (c))
                continue;

            if (! seenText)
                start = here;

            seenText = true;
            end = p;
        }

        if (! seenText)
            return {};

        // Bullets, each with the white space after it, however many precede the text.
        while (start != end && isBullet (*start))
        {
            ++start;

            while (start != end && juce::CharacterFunctions::isWhitespace (*start))
                ++start;
        }

        return juce::String (start, end);
    }
}

std::vector<NoteItem> noteItems (const juce::String& text)
{
    std::vector<NoteItem> items;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto line = nextLine (p);

        if (line.isEmpty())
            continue;

        const auto colon = line.indexOfChar (':');
        const auto label = colon >= 2 ? line.substring (0, colon).trim() : juce::String();

        NoteItem item;

        if (isFixWord (label))
        {
            item.isFix = true;
            item.title = line.substring (colon + 1).trim();
        }
        else if (colon < 2 || colon > furthestLabelColon)
        {
            item.title = line;
        }
        else
        {
            item.title = label;
            item.detail = line.substring (colon + 1).trim();
        }

        item.title = capitalised (item.title);
        item.detail = capitalised (item.detail);
        items.push_back (std::move (item));
    }

    return items;
}
}
