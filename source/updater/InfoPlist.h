#pragma once

#include <juce_core/juce_core.h>

/** Reading a bundle's Info.plist. Every bundle on disk is outside input: the reader takes
    only UTF-8 or UTF-16 text that the framework's XML reader handles safely, and anything
    else (a binary property list, a damaged file) reads as missing. */
namespace velt::updater::plist
{
/** One string value of an XML property list, trimmed, or an empty string when the file
    cannot be read, is not XML (a binary property list) or lacks the key. */
juce::String value (const juce::File& file, const juce::String& key);
}
