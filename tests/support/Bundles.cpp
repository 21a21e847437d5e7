/*
 * Writes small bundles that hold just a Contents/Info.plist, and switches a folder's immutable
 * flag. writeInfoPlist gets its XML from infoPlistText and passes it to the text overload of
 * makeBundle, which turns it into UTF-8 bytes for the byte overload, where the file is written.
 */
#include "Bundles.h"

namespace velt::test
{
juce::String infoPlistText (const juce::String& version, const juce::String& name, const juce::String& executable)
{
    // Without an executable the whole key is left out, rather than written with an empty string.
    const auto executableKey = executable.isEmpty() ? juce::String()
                                                    : "    <key>CFBundleExecutable</key>\n    <string>" + executable + "</string>\n";

    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "    <key>CFBundleName</key>\n    <string>"
        + name + "</string>\n" + executableKey
        + "    <key>CFBundleShortVersionString</key>\n    <string>" + version + "</string>\n</dict>\n</plist>\n";
}

juce::File makeBundle (const juce::File& bundle, const juce::MemoryBlock& plistBytes)
{
    const auto plist = bundle.getChildFile ("Contents/Info.plist");
    plist.getParentDirectory().createDirectory();
    // The bytes go in unchanged, so a test can also store a plist that is binary or malformed.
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
    // While the flag is set, nothing can be added to or removed from the folder, so clear it
    // before deleting the folder.
    return chattr.start (juce::StringArray { "chattr", immutable ? "+i" : "-i", folder.getFullPathName() }, 0)
        && chattr.waitForProcessToFinish (10000) && chattr.getExitCode() == 0;
}
}
