#include "updater/ReleaseNotes.h"

namespace velt::updater
{
namespace
{
    // A colon this far into a line belongs to a sentence, not to a label.
    constexpr int furthestLabelColon = 44;

    bool isBullet (juce::juce_wchar c)
    {
        return c == '-' || c == '*' || c == 0x2022;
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
}

std::vector<NoteItem> noteItems (const juce::String& text)
{
    std::vector<NoteItem> items;

    for (auto line : juce::StringArray::fromLines (text))
    {
        line = line.trim();

        while (line.isNotEmpty() && isBullet (line[0]))
            line = line.substring (1).trimStart();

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
