#include "Versions.h"

#include "Platform.h"

namespace velt::updater
{
namespace
{
    /** The numeric pieces of a version text: pre-release ("-beta") and build ("+45") tails
        are ignored, the rest is split at every dot. Empty pieces are kept, so "1..3" has
        three; an empty rest has none. */
    juce::StringArray parts (const juce::String& text)
    {
        const auto rest = text.trim()
                              .upToFirstOccurrenceOf ("-", false, false)
                              .upToFirstOccurrenceOf ("+", false, false);

        juce::StringArray pieces;

        if (rest.isNotEmpty())
            pieces.addTokens (rest, ".", "");

        return pieces;
    }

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

        const bool utf16 = size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)
                                         || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data));

        // As the framework reads a text file, byte-order marks dropped.
        return utf16 || juce::CharPointer_UTF8::isValidString (data, size) ? juce::String::createStringFromData (data, size)
                                                                           : juce::String();
    }

    /*  The framework's XML reader never returns from a processing instruction ("<?...?>")
        followed by text inside an element. A property list carries one only as its XML
        declaration at the very start, so a document with any other is taken as unreadable. */
    bool declarationOnlyAtStart (const juce::String& text)
    {
        const int first = text.indexOf ("<?");

        if (first < 0)
            return true;

        return text.substring (0, first).trim().isEmpty() && text.indexOf (first + 2, "<?") < 0;
    }

    /** One value of an XML property list, or an empty string when the file cannot be read,
        is not XML (a binary property list) or lacks the key. */
    juce::String plistValue (const juce::File& file, const juce::String& key)
    {
        const auto text = readText (file);

        if (! declarationOnlyAtStart (text))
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

//==============================================================================
int compareVersions (const juce::String& a, const juce::String& b)
{
    const auto left = parts (a);
    const auto right = parts (b);
    const int count = juce::jmax (left.size(), right.size());

    for (int i = 0; i < count; ++i)
    {
        // A missing piece reads "" and so counts 0, like a piece without a leading number.
        const int x = left[i].getIntValue();
        const int y = right[i].getIntValue();

        if (x != y)
            return x > y ? 1 : -1;
    }

    return 0;
}

bool runsHere (const Item& item)
{
    return item.minimumMacOS.isEmpty()
        || compareVersions (velt::platform::systemVersion(), item.minimumMacOS) >= 0;
}

juce::File pluginBundle (const Item& item, const juce::String& format)
{
    if (item.bundleName.isEmpty())
        return {};

    const bool audioUnit = format == "au";
    const auto folder = audioUnit ? "Components" : "VST3";
    const auto name = item.bundleName + (audioUnit ? ".component" : ".vst3");

    for (const auto& library : { velt::platform::userLibrary(), velt::platform::sharedLibrary() })
    {
        const auto bundle = velt::platform::pluginFolderIn (library).getChildFile (folder).getChildFile (name);

        if (bundle.exists())
            return bundle;
    }

    return {};
}

juce::File appBundle (const Item& item)
{
    const auto name = (item.bundleName.isNotEmpty() ? item.bundleName : item.name) + ".app";
    const auto inHome = velt::platform::userApplications().getChildFile (name);

    return inHome.exists() ? inHome : velt::platform::sharedApplications().getChildFile (name);
}

juce::String installedVersion (const Item& item, const juce::String& selfVersion, const juce::String& selfId)
{
    juce::File bundle;

    if (item.kind == "app")
    {
        // The hub's own item is the running program; copies of it on disk say nothing.
        if (item.id == selfId)
            return selfVersion;

        bundle = appBundle (item);
    }
    else
    {
        bundle = pluginBundle (item, "vst3");

        if (! bundle.exists())
            bundle = pluginBundle (item, "au");
    }

    if (! bundle.exists())
        return {};

    const auto version = plistValue (bundle.getChildFile ("Contents/Info.plist"), "CFBundleShortVersionString");
    return version.isEmpty() ? juce::String ("0") : version;
}
}
