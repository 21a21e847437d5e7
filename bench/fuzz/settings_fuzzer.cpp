// The settings reader must take any file without hanging or crashing: a file it can read
// gives values that a save and a fresh read return exactly; a file it cannot read leaves
// the store empty and is kept aside byte for byte.
#include "updater/Settings.h"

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

// A private home, so the store opens a file of ours; the save timer needs a message manager.
juce::File settingsFile()
{
    static const juce::File file = []
    {
        const auto* scratch = std::getenv ("VELT_FUZZ_SCRATCH");
        const auto base = scratch != nullptr ? juce::File (scratch) : juce::File::getSpecialLocation (juce::File::tempDirectory);
        const auto home = base.getChildFile ("settings-fuzz-" + juce::String (::getpid()));
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        juce::MessageManager::getInstance();
        velt::Settings::useHubCopy();
        return velt::Settings().getFile();
    }();

    return file;
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto file = settingsFile();
    const auto folder = file.getParentDirectory();
    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged");

    // libFuzzer hands over no pointer at all for the empty input.
    const auto bytes = size > 0 ? juce::MemoryBlock (data, size) : juce::MemoryBlock();

    folder.deleteRecursively();
    folder.createDirectory();
    file.create();
    file.appendData (bytes.getData(), bytes.getSize());

    juce::StringPairArray read;

    {
        velt::Settings settings;
        read = settings.get().getAllProperties();

        if (aside.exists())
        {
            juce::MemoryBlock kept;
            check (! file.exists() && read.size() == 0);
            check (aside.loadFileAsData (kept) && kept.getSize() == bytes.getSize());
            check (bytes.isEmpty() || std::memcmp (kept.getData(), bytes.getData(), bytes.getSize()) == 0);
        }

        settings.set ("fuzz.extra", juce::String (read.size()));
        check (settings.flush());
    }

    velt::Settings reopened;
    const auto& again = reopened.get().getAllProperties();
    check (again.size() == read.size() + (read.containsKey ("fuzz.extra") ? 0 : 1));

    for (int i = 0; i < read.size(); ++i)
        if (read.getAllKeys()[i] != "fuzz.extra")
            check (again.getAllKeys().contains (read.getAllKeys()[i]) && again[read.getAllKeys()[i]] == read.getAllValues()[i]);

    return 0;
}
