#include "updater/StrictJson.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace velt::updater::strictJson
{
namespace
{
    /*  Walks the bytes for the library's reader and notes how far it has read, so a refusal
        of ours (a repeated name, too deep a nesting), which the library does not place,
        gets a place in the text too. */
    class CountingIterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        CountingIterator (const char* start, size_t* readSoFar, const char* origin)
            : p (start)
            , read (readSoFar)
            , base (origin)
        {
        }

        reference operator*() const { return *p; }

        CountingIterator& operator++()
        {
            ++p;
            *read = (size_t) (p - base);
            return *this;
        }

        bool operator== (const CountingIterator& other) const { return p == other.p; }
        bool operator!= (const CountingIterator& other) const { return p != other.p; }

    private:
        const char* p;
        size_t* read;
        const char* base;
    };

    /** The line and column (from 1, columns in characters) of a byte offset. */
    void locate (const char* text, size_t offset, int& line, int& column)
    {
        line = 1;
        column = 1;

        for (size_t i = 0; i < offset; ++i)
        {
            const auto byte = (unsigned char) text[i];

            if (byte == '\n')
            {
                ++line;
                column = 1;
            }
            else if ((byte & 0xc0) != 0x80) // not a continuation byte of a UTF-8 sequence
            {
                ++column;
            }
        }
    }

    /** The offset of the quote that opens the string whose closing quote ends just before
        `end`. */
    size_t openingQuote (const char* text, size_t end)
    {
        for (size_t i = end >= 2 ? end - 2 : 0; i > 0; --i)
        {
            if (text[i] != '"')
                continue;

            size_t backslashes = 0;

            while (backslashes < i && text[i - 1 - backslashes] == '\\')
                ++backslashes;

            if (backslashes % 2 == 0)
                return i;
        }

        return 0;
    }

    /*  The library says "[json.exception.parse_error.101] parse error at line 1, column 9:
        syntax error while parsing value - invalid literal; last read: '...'". Its place is
        in bytes and is replaced by ours in characters; the token it last read can be a
        whole string of megabytes, so it is kept only when short. */
    juce::String reasonOf (const nlohmann::detail::exception& error, const std::string& lastToken)
    {
        std::string message = error.what();

        if (const auto colon = message.find (": "); message.rfind ("[json.exception.", 0) == 0 && colon != std::string::npos)
            message = message.substr (colon + 2);

        const auto lastRead = "; last read: '" + lastToken + "'";

        if (const auto at = message.find (lastRead); at != std::string::npos && lastToken.size() > 40)
            message.erase (at, lastRead.size());

        if (message.rfind ("syntax error ", 0) == 0)
            message = message.substr (13);

        return juce::String::fromUTF8 (message.data(), (int) message.size());
    }

    /** The bytes as text with each NUL shown as the given replacement. */
    juce::String nulShown (const std::string& bytes, const juce::String& replacement)
    {
        juce::String shown;
        size_t start = 0;

        for (auto nul = bytes.find ('\0'); nul != std::string::npos; nul = bytes.find ('\0', start))
        {
            shown << juce::String::fromUTF8 (bytes.data() + start, (int) (nul - start)) << replacement;
            start = nul + 1;
        }

        return shown + juce::String::fromUTF8 (bytes.data() + start, (int) (bytes.size() - start));
    }

    juce::var stringValue (const std::string& bytes)
    {
        // A juce::String ends at its first NUL, so "torvale\u0000x" would read as "torvale".
        if (bytes.find ('\0') != std::string::npos)
            return juce::MemoryBlock (bytes.data(), bytes.size());

        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    }

    /** Builds the juce::var as the library reads the text, and refuses what JSON leaves
        open. One level per open object or array; a value goes to the level that is open. */
    class Builder final : public nlohmann::json_sax<nlohmann::json>
    {
    public:
        Builder (const char* textStart, const size_t& readSoFar, int deepestNesting)
            : text (textStart)
            , read (readSoFar)
            , deepest (deepestNesting)
        {
        }

        bool null() override { return add ({}); }
        bool boolean (bool value) override { return add (value); }

        bool number_integer (number_integer_t value) override
        {
            if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                return add ((int) value);

            return add ((juce::int64) value);
        }

        bool number_unsigned (number_unsigned_t value) override
        {
            if (value <= (number_unsigned_t) std::numeric_limits<juce::int64>::max())
                return number_integer ((number_integer_t) value);

            return add ((double) value);
        }

        bool number_float (number_float_t value, const string_t&) override { return add (value); }
        bool string (string_t& value) override { return add (stringValue (value)); }
        bool binary (binary_t&) override { return false; } // never in a JSON text

        bool start_object (std::size_t) override { return open (true); }
        bool start_array (std::size_t) override { return open (false); }
        bool end_object() override { return close(); }
        bool end_array() override { return close(); }

        bool key (string_t& name) override
        {
            auto& level = levels.back();

            if (! level.names.insert (name).second)
                return refuse (openingQuote (text, read), "the member name \"" + nulShown (name, "\\u0000") + "\" appears twice in one object");

            // The name stays distinct from every shorter one: "id\u0000" never reads as "id".
            auto shown = juce::String::fromUTF8 (name.data(), (int) name.size());

            if (name.find ('\0') != std::string::npos)
                shown = nulShown (name, juce::String::charToString ((juce::juce_wchar) 0xfffd));

            level.name = shown.isEmpty() ? juce::Identifier() : juce::Identifier (shown);
            return true;
        }

        bool parse_error (std::size_t position, const std::string& lastToken, const nlohmann::detail::exception& error) override
        {
            // The library counts from 1 and points at the last byte it read.
            return refuse (position > 0 ? position - 1 : 0, reasonOf (error, lastToken));
        }

        juce::var result;
        juce::String problem;
        size_t problemAt = 0;

    private:
        struct Level
        {
            juce::var value;
            bool isObject = false;
            juce::Identifier name; // of the member whose value comes next
            std::unordered_set<std::string> names;
        };

        bool open (bool isObject)
        {
            if ((int) levels.size() >= deepest)
                return refuse (read > 0 ? read - 1 : 0, "the text nests deeper than " + juce::String (deepest) + " levels");

            levels.push_back ({ isObject ? juce::var (new juce::DynamicObject()) : juce::var (juce::Array<juce::var>()), isObject, {}, {} });
            return true;
        }

        bool close()
        {
            auto finished = std::move (levels.back().value);
            levels.pop_back();
            return add (std::move (finished));
        }

        bool add (juce::var value)
        {
            if (levels.empty())
                result = std::move (value);
            else if (levels.back().isObject)
                levels.back().value.getDynamicObject()->setProperty (levels.back().name, std::move (value));
            else
                levels.back().value.append (std::move (value));

            return true;
        }

        bool refuse (size_t offset, const juce::String& reason)
        {
            if (problem.isEmpty())
            {
                problem = reason;
                problemAt = offset;
            }

            return false;
        }

        const char* text;
        const size_t& read;
        int deepest;
        std::vector<Level> levels;
    };
}

//==============================================================================
juce::String Reading::where() const
{
    return isJson() ? juce::String() : "line " + juce::String (line) + ", column " + juce::String (column) + ": " + problem;
}

Reading read (const void* data, size_t size, int deepest)
{
    const auto* bytes = static_cast<const char*> (data);
    Reading reading;

    const auto refuse = [&] (size_t offset, const juce::String& reason)
    {
        reading.value = juce::var();
        reading.problem = reason;
        locate (bytes, offset, reading.line, reading.column);
        return reading;
    };

    // Allowed to be skipped by a reader, but never sent: one reader skipping it and another
    // refusing it is the kind of difference this reader exists to rule out.
    if (size >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
        return refuse (0, "the text begins with a byte order mark, which JSON sent over a network must not");

    // The library takes a NUL byte for the end of the text, so "{}" NUL "anything" would
    // pass: it reads only up to the first NUL, and a NUL is refused wherever it stands.
    const auto* nul = size > 0 ? static_cast<const char*> (std::memchr (bytes, 0, size)) : nullptr;
    const auto readable = nul != nullptr ? (size_t) (nul - bytes) : size;
    const auto nulProblem = "a NUL byte, which JSON allows nowhere (a string writes it as \\u0000)";

    size_t readSoFar = 0;
    Builder builder (bytes, readSoFar, deepest);
    bool accepted = false;

    try
    {
        accepted = nlohmann::json::sax_parse (CountingIterator (bytes, &readSoFar, bytes),
                                              CountingIterator (bytes + readable, &readSoFar, bytes), &builder);
    }
    catch (const std::exception&)
    {
        return refuse (readSoFar, "the text could not be read whole");
    }

    if (! accepted)
    {
        if (nul != nullptr && builder.problemAt >= readable)
            return refuse (readable, nulProblem);

        return refuse (std::min (builder.problemAt, size), builder.problem.isNotEmpty() ? builder.problem : "the text is not JSON");
    }

    if (nul != nullptr)
        return refuse (readable, nulProblem);

    reading.value = std::move (builder.result);
    return reading;
}

bool holdsNul (const juce::var& value)
{
    return value.isBinaryData();
}

juce::String text (const juce::var& value)
{
    if (const auto* block = value.getBinaryData())
        return nulShown (std::string (static_cast<const char*> (block->getData()), block->getSize()), "\\u0000");

    return value.toString();
}
}
