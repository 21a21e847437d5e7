/*
 * Feeds whole texts to the strict JSON reader and checks its verdict, the place and reason it
 * gives for a refusal, and the values it hands back. One table fixes which texts count as JSON, a
 * second fixes line, column and wording, and the last test reads a single object and looks into
 * the resulting juce::var. The tests share no state; they meet only in readText, which turns a
 * text into a Reading.
 */
#include "updater/StrictJson.h"

#include <gtest/gtest.h>

#include <string>

namespace strictJson = velt::updater::strictJson;

namespace
{
// Hands over the length along with the pointer, so a NUL byte inside the text is input for the
// reader to judge and not the end of it.
strictJson::Reading readText (const std::string& text)
{
    return strictJson::read (text.data(), text.size());
}

// Gives that many opening brackets, then as many closing ones: 2 makes "[[]]". The count must not
// be negative, because the cast to size_t would turn it into a huge one.
std::string nested (int levels)
{
    return std::string ((size_t) levels, '[') + std::string ((size_t) levels, ']');
}
}

//==============================================================================
TEST (StrictJson, takesJsonAndNothingElse)
{
    using namespace std::string_literals;

    const struct
    {
        const char* what;
        // A std::string, because the cases with a NUL byte are written as s-literals, which keep
        // their full length; converted from a plain literal they would end at the NUL.
        std::string text;
        bool json;
    } cases[] = {
        // What JSON is, including what a lenient reader tends to trip over.
        { "object with white space around", " \t\r\n{\"a\": [1, -0, 2.5e-3, 1E+2, true, false, null]}\n ", true },
        { "a bare value", "\"text\"", true },
        { "empty member name", R"({"": 1})", true },
        { "escaped NUL in a name", R"({"a\u0000b": 1})", true },
        { "escaped NUL in a value", R"({"a": "x\u0000y"})", true },
        { "escaped and raw UTF-8", "{\"a\": \"\\u00e9 \xc3\xa9 \\ud83c\\udfb9\"}", true },
        { "escapes JSON knows", R"(["\" \\ \/ \b \f \n \r \t"])", true },
        { "an integer beyond 64 bits", "[18446744073709551616]", true },
        { "nesting as deep as allowed", nested (strictJson::deepestNesting), true },

        // What it is not: what the framework's reader takes.
        { "trailing comma in an array", "[1, 2,]", false },
        { "trailing comma in an object", R"({"a": 1,})", false },
        { "block comment", "{\"a\": 1 /* note */}", false },
        { "line comment", "{\"a\": 1} // note", false },
        { "leading zero", "[01]", false },
        { "no digit after the point", "[1.]", false },
        { "no digit before the point", "[.5]", false },
        { "plus sign", "[+1]", false },
        { "hexadecimal number", "[0x10]", false },
        { "NaN", "[NaN]", false },
        { "Infinity", "[-Infinity]", false },
        { "second value after the first", "{}{}", false },
        { "text after the value", "{\"format\": 1} trailing", false },
        { "NUL byte after the value", "{\"format\": 1}\0{\"format\": 2}"s, false },
        { "NUL byte inside a string", "[\"a\0b\"]"s, false },
        { "raw tab inside a string", "[\"a\tb\"]", false },
        { "raw line break inside a string", "[\"a\nb\"]", false },
        { "single quotes", "{'a': 1}", false },
        { "unquoted name", "{a: 1}", false },
        { "\\x escape", R"(["\x41"])", false },
        { "unknown escape", R"(["\q"])", false },
        { "short \\u escape", R"(["\u12"])", false },
        { "ill-formed UTF-8", "[\"\xff\xfe\"]", false },
        { "overlong UTF-8", "[\"\xc0\xaf\"]", false },
        { "UTF-8 outside a string", "[1]\xc3\xa9", false },
        { "byte order mark", "\xef\xbb\xbf{}", false },
        { "repeated member name", R"({"id": "a", "id": "b"})", false },
        { "repeated name, written apart", R"({"id": "a", "i\u0064": "b"})", false },
        { "empty text", "", false },
        { "only white space", " \n ", false },
        { "unclosed object", R"({"a": 1)", false },
        { "nesting one level too deep", nested (strictJson::deepestNesting + 1), false },
        { "nesting of a hostile body", std::string (200000, '['), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reading = readText (c.text);
        EXPECT_EQ (reading.isJson(), c.json) << reading.where();

        if (c.json)
        {
            EXPECT_EQ (reading.line, 0);
        }
        else
        {
            // A refusal hands back no partial value, even where the start was good, as in "{}{}".
            EXPECT_TRUE (reading.value.isVoid());
            EXPECT_GE (reading.line, 1);
            EXPECT_GE (reading.column, 1);
            EXPECT_TRUE (reading.problem.isNotEmpty());
        }
    }
}

TEST (StrictJson, aRefusalSaysWhereInLinesAndCharactersAndWhy)
{
    const struct
    {
        std::string text;
        int line, column;
        // A piece the reason must contain. The empty string is found in any text, so "" leaves the
        // wording open and checks only the place.
        const char* reasonHolds;
    } cases[] = {
        { "{\"a\": 1,}", 1, 9, "" },
        { "{\n  \"a\": 1,\n  \"a\": 2\n}", 3, 3, "\"a\" appears twice" },
        { "{\"\xc3\xa9\": 1, \"\xc3\xa9\": 2}", 1, 10, "appears twice" }, // columns count characters, not bytes
        { "[1]\n  x", 2, 3, "" },
        { std::string ("{\"a\": 1}\0", 9), 1, 9, "NUL" },
        { "\xef\xbb\xbf{}", 1, 1, "byte order mark" },
        { nested (strictJson::deepestNesting + 1), 1, strictJson::deepestNesting + 1, "deeper than 64" },
        { "{\"a\": ", 1, 7, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto reading = readText (c.text);
        ASSERT_FALSE (reading.isJson());
        // The column is that of the character that can't be accepted: in {"a": 1,} it is the brace
        // at 9, not the comma at 8. A repeated name is placed at its opening quote, and a text
        // that breaks off is placed one past its end, so six characters give column 7.
        EXPECT_EQ (reading.line, c.line) << reading.where();
        EXPECT_EQ (reading.column, c.column) << reading.where();
        EXPECT_TRUE (reading.problem.contains (c.reasonHolds)) << reading.problem;
        EXPECT_TRUE (reading.where().startsWith ("line " + juce::String (c.line) + ", column " + juce::String (c.column) + ": "));
    }

    // A bad byte at the end of a long string is placed without quoting megabytes back.
    const auto longText = "[\"" + std::string (1000000, 'a') + "\t\"]";
    EXPECT_LT (readText (longText).problem.length(), 400);
}

TEST (StrictJson, valuesArriveAsTheFrameworksVarAndNulNeverShortensAText)
{
    const auto reading = readText (R"({"id": "torvale\u0000x", "id\u0000": "shadow", "name": "Comp", "": "empty",
                                       "size": 123456789012, "small": 7, "ratio": 0.5, "items": [true, null]})");
    ASSERT_TRUE (reading.isJson()) << reading.where();
    const auto& v = reading.value;

    // A juce::String ends at a NUL: the text stays whole as bytes and says it holds one.
    EXPECT_TRUE (strictJson::holdsNul (v["id"]));
    // The NUL comes back spelt out as a backslash and u0000, so "torvale" followed by a NUL can't
    // pass for "torvale".
    EXPECT_EQ (strictJson::text (v["id"]), "torvale\\u0000x");
    EXPECT_FALSE (strictJson::holdsNul (v["name"]));
    EXPECT_EQ (strictJson::text (v["name"]), "Comp");

    // "id\u0000" is a member of its own, never a second "id".
    EXPECT_EQ (v.getDynamicObject()->getProperties().size(), 8);
    // The eight members are id, id with a NUL, name, the empty name, size, small, ratio and items.
    EXPECT_EQ (v[""].toString(), "empty");

    // 123456789012 is beyond the largest 32-bit int, 2147483647, so it has to arrive as an int64,
    // while 7 stays an int.
    EXPECT_TRUE (v["size"].isInt64());
    EXPECT_EQ ((juce::int64) v["size"], 123456789012);
    EXPECT_TRUE (v["small"].isInt());
    EXPECT_EQ (strictJson::text (v["small"]), "7");
    EXPECT_DOUBLE_EQ ((double) v["ratio"], 0.5);
    ASSERT_EQ (v["items"].size(), 2);
    EXPECT_TRUE ((bool) v["items"][0]);
    // JSON null becomes a void var, which is also what a refused reading holds. Ask isJson(), not
    // the value, whether a text was accepted.
    EXPECT_TRUE (v["items"][1].isVoid());

    // Names that differ only after a NUL are two names, not a repeat.
    EXPECT_TRUE (readText (R"({"a\u0000b": 1, "a\u0000c": 2})").isJson());
}
