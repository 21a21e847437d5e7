// compareVersions must order any two texts consistently; installedVersion must read any
// Info.plist bytes (through the property-list reader) without failing. The input is split
// at its first zero byte: two version texts before it, Info.plist bytes after it.
#include "platform/Platform.h"
#include "updater/Versions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

// A private home and shared root, so nothing real is read and the bundle is ours.
juce::File sharedRoot()
{
    static const juce::File root = []
    {
        const auto* scratch = std::getenv ("VELT_FUZZ_SCRATCH");
        const auto base = scratch != nullptr ? juce::File (scratch) : juce::File::getSpecialLocation (juce::File::tempDirectory);
        const auto folder = base.getChildFile ("versions-fuzz-" + juce::String (::getpid()));
        folder.getChildFile ("Applications/Fuzz.app/Contents").createDirectory();
        folder.getChildFile ("home").createDirectory();
        ::setenv ("HOME", folder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        velt::platform::redirectSharedRoots (folder);
        return folder;
    }();

    return root;
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, size));
    const auto versionBytes = zero != nullptr ? (size_t) (zero - text) : size;
    // Version texts reach the hub as JSON strings or property-list values, so always as
    // valid UTF-8; the framework's strings assume it.
    if (! juce::CharPointer_UTF8::isValidString (text, (int) versionBytes))
        return 0;

    const auto versions = juce::String::fromUTF8 (text, (int) versionBytes);

    const auto a = versions.upToFirstOccurrenceOf ("\n", false, false);
    const auto b = versions.fromFirstOccurrenceOf ("\n", false, false);

    const int ab = velt::updater::compareVersions (a, b);
    check (ab >= -1 && ab <= 1);
    check (ab == -velt::updater::compareVersions (b, a));
    check (velt::updater::compareVersions (a, a) == 0);
    check (velt::updater::compareVersions (a, " " + a + " ") == 0);

    velt::updater::Item item;
    item.id = "fuzz";
    item.kind = "app";
    item.name = "Fuzz";
    item.minimumMacOS = a;
    velt::updater::runsHere (item);

    if (zero != nullptr)
    {
        const auto plist = sharedRoot().getChildFile ("Applications/Fuzz.app/Contents/Info.plist");
        plist.replaceWithData (zero + 1, size - versionBytes - 1);

        const auto installed = velt::updater::installedVersion (item, "1.0.10", "torvale-hub");
        check (installed.isNotEmpty() && installed == installed.trim());
    }

    return 0;
}
