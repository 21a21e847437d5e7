#include "Bundles.h"

namespace velt::test
{
juce::String infoPlistText (const juce::String& version)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleName</key>
    <string>Example</string>
    <key>CFBundleShortVersionString</key>
    <string>)"
        + version + R"(</string>
</dict>
</plist>
)";
}

juce::File makeBundle (const juce::File& bundle, const juce::MemoryBlock& plistBytes)
{
    const auto plist = bundle.getChildFile ("Contents/Info.plist");
    plist.getParentDirectory().createDirectory();
    plist.replaceWithData (plistBytes.getData(), plistBytes.getSize());
    return bundle;
}

juce::File makeBundle (const juce::File& bundle, const juce::String& plistText)
{
    return makeBundle (bundle, juce::MemoryBlock (plistText.toRawUTF8(), plistText.getNumBytesAsUTF8()));
}

juce::File writeInfoPlist (const juce::File& bundle, const juce::String& version)
{
    return makeBundle (bundle, infoPlistText (version));
}

bool setImmutable (const juce::File& folder, bool immutable)
{
    juce::ChildProcess chattr;
    return chattr.start (juce::StringArray { "chattr", immutable ? "+i" : "-i", folder.getFullPathName() }, 0)
        && chattr.waitForProcessToFinish (10000) && chattr.getExitCode() == 0;
}
}
