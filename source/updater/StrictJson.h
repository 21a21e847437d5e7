#pragma once

#include <juce_core/juce_core.h>

/** The one JSON reader of signed documents: a text either is JSON (RFC 8259, in UTF-8) and
    means one thing, or it is refused with the place where it stops being JSON and why.

    The framework's own reader is lenient (it takes comments, trailing commas, single quotes,
    leading zeros and whatever follows the value), and a signed document that two readers
    read differently is how a parser-differential attack starts. This reader takes nothing
    but JSON, and refuses two things JSON leaves open: a member name repeated in one object
    (which of the two would count?) and nesting deeper than any catalog needs. The result is
    the juce::var the rest of the code reads, with two faithful exceptions: a string that
    holds U+0000, which a juce::String cannot, arrives as binary data (its UTF-8 bytes; see
    holdsNul and text), and in a member name each U+0000 is turned into U+FFFD, so the name
    never reads as a shorter one.
*/
namespace velt::updater::strictJson
{
/** Documents nest a handful of levels (envelope; catalog, items, item, files, file). */
inline constexpr int deepestNesting = 64;

/** What a reading brought: the value, or where and why the text is refused. */
struct Reading
{
    juce::var value; // void when refused
    juce::String problem; // empty when the text is JSON
    int line = 0; // where it stops being JSON, from 1; 0 when it is JSON
    int column = 0; // in characters from 1; just past the end when the text ends too early

    bool isJson() const noexcept { return problem.isEmpty(); }

    /** "line L, column C: " + problem, or an empty string. */
    juce::String where() const;
};

/** Reads the bytes as one JSON text. Never throws. Any thread. */
Reading read (const void* data, size_t size, int deepest = deepestNesting);

/** True for a string value that held U+0000. Any thread. */
bool holdsNul (const juce::var& value);

/** A value as text: strings as they are, numbers and booleans as the framework writes them,
    a string that held U+0000 with each one shown as the six characters \u0000. Any thread. */
juce::String text (const juce::var& value);
}
