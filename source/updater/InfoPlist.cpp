/*
 * Finds a key in the first dict directly under the document's root by walking that dict's children
 * in order, so keys in nested dictionaries are not found.
 */
#include "updater/InfoPlist.h"

#include "updater/SafeXml.h"

namespace velt::updater::plist
{
juce::String value (const juce::File& file, const juce::String& key)
{
    const auto document = xml::parse (xml::readText (file));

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

        // The value is the element right after its key: key A followed by a string " 1.2 " gives
        // "1.2", and a key with nothing after it gives an empty string.
        const auto* value = child->getNextElement();
        return value != nullptr ? value->getAllSubText().trim() : juce::String();
    }

    return {};
}
}
