#include "updater/InfoPlist.h"

namespace velt::updater::plist
{
namespace
{
    /*  The file as text, or an empty string when it is not text. The framework's XML reader
        steps through UTF-8 by its lead bytes and runs past the end of a buffer holding
        invalid UTF-8, so any bundle's Info.plist could otherwise crash the hub. A file
        with a UTF-16 byte-order mark is converted. */
    juce::String readText (const juce::File& file)
    {
        juce::MemoryBlock bytes;

        if (! file.loadFileAsData (bytes) || bytes.isEmpty())
            return {};

        const auto* data = static_cast<const char*> (bytes.getData());
        const auto size = (int) bytes.getSize();

        const bool utf16 = size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data));

        // As the framework reads a text file, byte-order marks dropped.
        return utf16 || juce::CharPointer_UTF8::isValidString (data, size) ? juce::String::createStringFromData (data, size)
                                                                           : juce::String();
    }

    /** A reference after its "&": one of the five named ones, or a character number that
        names a character, closed by ";". */
    bool isWellFormedReference (const juce::String& after)
    {
        for (const auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (after.startsWithIgnoreCase (name))
                return true;

        const bool hex = after[1] == 'x' || after[1] == 'X';
        const auto number = after.substring (hex ? 2 : 1);
        const auto digits = number.upToFirstOccurrenceOf (";", false, false);

        if (! after.startsWithChar ('#') || ! number.containsChar (';') || digits.isEmpty()
            || digits.length() > (hex ? 6 : 7) || ! digits.containsOnly (hex ? "0123456789abcdefABCDEF" : "0123456789"))
            return false;

        const int code = hex ? digits.getHexValue32() : digits.getIntValue();
        return code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    }

    /*  The framework's XML reader runs past the end of its text on some malformed input and
        never returns on other: a processing instruction followed by text inside an element,
        a character reference cut short or naming no character. A property list needs none
        of these: its one instruction is the XML declaration at the very start and its
        references are the named ones or character numbers. Anything else is unreadable. */
    bool safeForXmlReader (const juce::String& text)
    {
        if (const int first = text.indexOf ("<?"); first >= 0)
            if (text.substring (0, first).trim().isNotEmpty() || text.indexOf (first + 2, "<?") >= 0)
                return false;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (p.getAndAdvance() == '&' && ! isWellFormedReference (juce::String (p, (size_t) 12)))
                return false;

        return true;
    }
}

//==============================================================================
juce::String value (const juce::File& file, const juce::String& key)
{
    const auto text = readText (file);

    if (! safeForXmlReader (text))
        return {};

    const auto document = juce::XmlDocument::parse (text);

    if (document == nullptr)
        return {};

    const juce::XmlElement* dict = nullptr;

    for (auto* child : document->getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase ("dict"))
        {
            dict = child;
            break;
        }
    }

    if (dict == nullptr)
        return {};

    for (auto* child = dict->getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (! child->getTagName().equalsIgnoreCase ("key") || child->getAllSubText() != key)
            continue;

        const auto* value = child->getNextElement();
        return value != nullptr ? value->getAllSubText().trim() : juce::String();
    }

    return {};
}
}
