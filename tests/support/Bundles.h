#pragma once

#include <juce_core/juce_core.h>

/** Bundles on disk as the installers and the version look-ups meet them. */
namespace velt::test
{
/** An XML Info.plist with this CFBundleShortVersionString, a bundle name and, when given, a
    CFBundleExecutable. */
juce::String infoPlistText (const juce::String& version, const juce::String& name = "Example",
                            const juce::String& executable = {});

/** Writes bundle/Contents/Info.plist with these bytes (creating the folders); answers the bundle. */
juce::File makeBundle (const juce::File& bundle, const juce::MemoryBlock& plistBytes);

/** Writes bundle/Contents/Info.plist with this text (creating the folders); answers the bundle. */
juce::File makeBundle (const juce::File& bundle, const juce::String& plistText);

/** Writes a bundle whose Info.plist gives this version; answers the bundle. */
juce::File writeInfoPlist (const juce::File& bundle, const juce::String& version);

/** Makes a folder unwritable even for root (the immutable flag), or writable again.
    Answers false where the file system has no such flag. */
bool setImmutable (const juce::File& folder, bool immutable);
}
