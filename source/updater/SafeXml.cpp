#include "updater/SafeXml.h"

namespace velt::updater::xml
{
namespace
{
    // Property lists and the settings file nest a handful of levels. The reader recurses
    // once per level, so a file of 200,000 opening tags would exhaust the stack.
    constexpr int deepestNesting = 256;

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

    /*  The reader runs past the end of its text on some malformed input and never returns
        on other: a processing instruction followed by text inside an element, a character
        reference cut short or naming no character. None of our files needs these: the one
        instruction is the XML declaration at the very start and the references are the
        named ones or character numbers. */
    bool instructionsAndReferencesSafe (const juce::String& text)
    {
        if (const int first = text.indexOf ("<?"); first >= 0)
            if (text.substring (0, first).trim().isNotEmpty() || text.indexOf (first + 2, "<?") >= 0)
                return false;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (p.getAndAdvance() == '&' && ! isWellFormedReference (juce::String (p, (size_t) 12)))
                return false;

        return true;
    }

    /** Moves p past the next occurrence of the marker; false when there is none. */
    bool skipPast (juce::String::CharPointerType& p, const char* marker)
    {
        const int at = p.indexOf (juce::CharPointer_ASCII (marker));

        if (at < 0)
            return false;

        p += at + (int) strlen (marker);
        return true;
    }

    /*  Counts elements as the reader opens them: every start tag that does not close itself
        opens one, every end tag closes one; comments, character data, instructions and the
        document type declaration open none, and quoted attribute values are skipped whole.
        Where the count and the reader could differ (malformed tags), the count is the
        higher, so the reader never nests deeper than the limit. */
    bool nestingWithin (const juce::String& text, int limit)
    {
        int depth = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            if (p.getAndAdvance() != '<')
                continue;

            if (*p == '/')
            {
                depth = juce::jmax (0, depth - 1);
                continue;
            }

            if (*p == '?')
            {
                if (! skipPast (p, "?>"))
                    return true;

                continue;
            }

            if (*p == '!')
            {
                if (p.compareUpTo (juce::CharPointer_ASCII ("!--"), 3) == 0            ? ! skipPast (p, "-->")
                        : p.compareUpTo (juce::CharPointer_ASCII ("![CDATA["), 8) == 0 ? ! skipPast (p, "]]>")
                                                                                       : ! skipPast (p, ">"))
                    return true;

                continue;
            }

            juce::juce_wchar quote = 0, previous = 0;

            while (! p.isEmpty())
            {
                const auto c = p.getAndAdvance();

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }

                previous = c;
            }

            if (previous != '/' && ++depth > limit)
                return false;
        }

        return true;
    }
}

//==============================================================================
juce::String textOf (const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
        return {};

    // The reader steps through UTF-8 by its lead bytes and runs past the end of a buffer
    // holding invalid UTF-8, so only checked UTF-8 (or UTF-16, which is converted) passes.
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = (int) bytes.getSize();

    const bool utf16 = size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data));

    // As the framework reads a text file, byte-order marks dropped.
    return utf16 || juce::CharPointer_UTF8::isValidString (data, size) ? juce::String::createStringFromData (data, size)
                                                                       : juce::String();
}

juce::String readText (const juce::File& file)
{
    juce::MemoryBlock bytes;
    return file.loadFileAsData (bytes) ? textOf (bytes) : juce::String();
}

bool isSafeToParse (const juce::String& text)
{
    return instructionsAndReferencesSafe (text) && nestingWithin (text, deepestNesting);
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    if (text.isEmpty() || ! isSafeToParse (text))
        return nullptr;

    return juce::XmlDocument::parse (text);
}
}
