#include "updater/Versions.h"

#include "platform/Platform.h"
#include "updater/InfoPlist.h"
#include "updater/Vocabulary.h"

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

    /** The number a piece starts with, as its digits without leading zeros: leading
        white space is skipped and the first other character ends the number, so "5b"
        reads "5" and "x" or "" read "" (zero). Kept as text, so no length overflows. Any
        thread. */
    juce::String numberOf (const juce::String& piece)
    {
        const auto digits = piece.trimStart().initialSectionContainingOnly ("0123456789");
        const auto firstNonZero = digits.indexOfAnyOf ("123456789");
        return firstNonZero < 0 ? juce::String() : digits.substring (firstNonZero);
    }

    /** Compares two numbers written as numberOf writes them: the longer is larger, and
        among equal lengths the digits decide. Answers 1, -1 or 0 like compareVersions. Any
        thread. */
    int compareNumbers (const juce::String& x, const juce::String& y)
    {
        if (x.length() != y.length())
            return x.length() > y.length() ? 1 : -1;

        const int order = x.compare (y);
        return order > 0 ? 1 : (order < 0 ? -1 : 0);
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
        if (const auto order = compareNumbers (numberOf (left[i]), numberOf (right[i])); order != 0)
            return order;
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

    const bool audioUnit = format == fileType::au;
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

    if (item.kind == kind::app)
    {
        // The hub's own item is the running program; copies of it on disk say nothing.
        if (item.id == selfId)
            return selfVersion;

        bundle = appBundle (item);
    }
    else
    {
        bundle = pluginBundle (item, fileType::vst3);

        if (! bundle.exists())
            bundle = pluginBundle (item, fileType::au);
    }

    if (! bundle.exists())
        return {};

    const auto version = plist::value (bundle.getChildFile ("Contents/Info.plist"), "CFBundleShortVersionString");
    return version.isEmpty() ? juce::String ("0") : version;
}
}
