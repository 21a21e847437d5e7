/*
 * Builds the paths the program uses and hands files and addresses to the system, with the
 * differences between macOS and other builds settled inside each function. Paths are put together
 * afresh on each call, so an override counts from the next call on, while a juce::File obtained
 * earlier keeps its old path. Four overrides live in function-local statics that the setters write
 * and the lookups read without a lock, so they have to be set before other threads start asking.
 * An empty or null override means the default.
 */
#include "platform/Platform.h"

#include "BuildSettings.h"
#include "platform/Process.h"

#include <atomic>

namespace velt::platform
{
namespace
{
    // Two minutes in milliseconds; used only outside macOS, hence the attribute.
    [[maybe_unused]] constexpr int openTimeoutMs = 120000;

    // Redirections are set by tests before any background job starts and read afterwards;
    // they are never changed while the program runs.
    juce::File& sharedRootOverride()
    {
        static juce::File root;
        return root;
    }

    juce::String& systemVersionOverride()
    {
        static juce::String version;
        return version;
    }

    juce::File& toolFolderOverride()
    {
        static juce::File folder;
        return folder;
    }

    std::function<bool (const juce::String&)>& addressOpener()
    {
        static std::function<bool (const juce::String&)> opener;
        return opener;
    }

    // The override wins over the build setting. A relative setting is taken below the home folder:
    // "Demo/Root" makes sharedApplications() answer home/Demo/Root/Applications.
    juce::File sharedRoot()
    {
        if (auto& root = sharedRootOverride(); root != juce::File())
            return root;

        const auto built = juce::String::fromUTF8 (velt::build::sharedRoot).trim();

        if (built.isEmpty())
            return juce::File ("/");

        return juce::File::isAbsolutePath (built) ? juce::File (built) : homeFolder().getChildFile (built);
    }

    juce::File defaultToolFolder()
    {
#ifdef VELT_TOOL_FOLDER
        return juce::File (VELT_TOOL_FOLDER);
#else
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
#endif
    }

    // The switch has no default, so a compiler can warn when a new Tool has no name here.
    const char* toolName (Tool tool)
    {
        switch (tool)
        {
            case Tool::ditto: return "ditto";
            case Tool::codesign: return "codesign";
            case Tool::spctl: return "spctl";
            case Tool::xattr: return "xattr";
            case Tool::killall: return "killall";
            case Tool::pgrep: return "pgrep";
            case Tool::open: return "open";
        }

        return "";
    }
}

//==============================================================================
juce::File homeFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File sharedApplications() { return sharedRoot().getChildFile ("Applications"); }
juce::File sharedLibrary() { return sharedRoot().getChildFile ("Library"); }

void redirectSharedRoots (const juce::File& root)
{
    sharedRootOverride() = root;
}

// These hang off the home folder, so redirectSharedRoots does not move them.
juce::File userApplications() { return homeFolder().getChildFile ("Applications"); }
juce::File userLibrary() { return homeFolder().getChildFile ("Library"); }

juce::File pluginFolderIn (const juce::File& library)
{
    return library.getChildFile ("Audio/Plug-Ins");
}

// Only names the folder; whoever writes there has to create it.
juce::File updateCache()
{
    return userLibrary().getChildFile ("Caches").getChildFile ("TORVALE").getChildFile ("Updates");
}

juce::File installLog()
{
    return userLibrary().getChildFile ("Logs").getChildFile ("TORVALE Hub.log");
}

//==============================================================================
juce::File runningBundle()
{
#if JUCE_MAC
    return juce::File::getSpecialLocation (juce::File::currentApplicationFile);
#else
    auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    auto macOSFolder = exe.getParentDirectory();
    auto contents = macOSFolder.getParentDirectory();
    auto bundle = contents.getParentDirectory();

    // All three levels must match: /x/Hub.app/Contents/MacOS/hub gives /x/Hub.app, while
    // /x/build/hub gives the executable itself.
    if (macOSFolder.getFileName() == "MacOS" && contents.getFileName() == "Contents"
        && bundle.getFileExtension() == ".app")
        return bundle;

    return exe;
#endif
}

juce::String systemVersion()
{
    if (auto& forced = systemVersionOverride(); forced.isNotEmpty())
        return forced;

#if JUCE_MAC
    // Keeps what follows the last space, so a name ending in " 14.2.1" gives "14.2.1"; a name
    // without a space comes back whole.
    return juce::SystemStats::getOperatingSystemName().fromLastOccurrenceOf (" ", false, false);
#else
    // The Linux build stands in for a current Mac, so no item is dropped for its system.
    return "15.0";
#endif
}

void setSystemVersion (const juce::String& version)
{
    systemVersionOverride() = version;
}

//==============================================================================
juce::File toolPath (Tool tool)
{
    const juce::String name (toolName (tool));

#if JUCE_MAC
    if (tool == Tool::spctl)
        return juce::File ("/usr/sbin/spctl");

    return juce::File ("/usr/bin").getChildFile (name);
#else
    // These two come from /usr/bin whatever setToolFolder was given.
    if (tool == Tool::pgrep || tool == Tool::killall)
        return juce::File ("/usr/bin").getChildFile (name);

    auto folder = toolFolderOverride();
    return (folder == juce::File() ? defaultToolFolder() : folder).getChildFile (name);
#endif
}

void setToolFolder (const juce::File& folder)
{
    toolFolderOverride() = folder;
}

// Outside macOS this blocks the calling thread until the tool ends or the timeout passes.
bool openWithSystem (const juce::File& file)
{
#if JUCE_MAC
    return file.startAsProcess();
#else
    // The open stand-in hands an application off and returns, or finishes a package the
    // way a person would; it is waited for, so a tool that cannot run is told from one
    // that accepted the request, and nothing is left behind as a zombie.
    const auto outcome = runProcess ({ toolPath (Tool::open).getFullPathName(), file.getFullPathName() }, openTimeoutMs);
    // The exit code counts only for a process that started and ended in time.
    return outcome.started && ! outcome.timedOut && outcome.exitCode == 0;
#endif
}

bool openAddress (const juce::String& address)
{
    // The opener's own answer becomes the result, so a test can also play a failed hand-over.
    if (auto& opener = addressOpener(); opener != nullptr)
        return opener (address);

    return juce::URL (address).launchInDefaultBrowser();
}

void setAddressOpener (std::function<bool (const juce::String&)> opener)
{
    addressOpener() = std::move (opener);
}
}
