#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Reading XML from disk without trusting it. The framework's XML reader crashes or never
    returns on some malformed texts (invalid UTF-8, a processing instruction inside an
    element, a reference cut short, elements nested thousands deep), and every file the hub
    reads (a bundle's Info.plist, its own settings) may be damaged or planted. These checks
    let through only texts the reader handles safely; anything else reads as unreadable. */
namespace velt::updater::xml
{
/** The bytes as text: UTF-8, or UTF-16 with a byte-order mark (byte-order marks dropped);
        an empty string when they are neither. */
juce::String textOf (const juce::MemoryBlock& bytes);

/** The file's bytes as text, as textOf reads them; empty when the file cannot be read. */
juce::String readText (const juce::File& file);

/** True when the framework's XML reader can be given the text: its only processing
        instruction is a declaration at the very start, its references are the five named
        ones or character numbers that name a character, and its elements nest at most 256
        deep. */
bool isSafeToParse (const juce::String& text);

/** The text's document element, or nullptr when the text is not safe to parse or not XML. */
std::unique_ptr<juce::XmlElement> parse (const juce::String& text);
}
