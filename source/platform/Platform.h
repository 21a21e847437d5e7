#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The one place that knows where things live and how the system is reached.

    Everything that differs between the macOS product and the Linux build host goes through
    these functions: the home folder, the shared roots "/Applications" and "/Library", the
    running bundle, the system version, the paths of the system tools and opening a file
    with the system. Tests redirect the shared roots and the system version here; nothing
    else in the program builds a platform path by hand.
*/
namespace velt::platform
{
//==============================================================================
/** The user's home folder (honours $HOME). */
juce::File homeFolder();

/** "/Applications", or its stand-in below a redirected shared root or below the shared
        root of the build settings (a demo build keeps it in its own home folder). */
juce::File sharedApplications();

/** "/Library", or its stand-in below a redirected shared root. */
juce::File sharedLibrary();

/** Puts the shared roots below the given folder (root/Applications, root/Library);
        an empty file restores the real ones. For tests. */
void redirectSharedRoots (const juce::File& root);

//==============================================================================
/** home/Applications */
juce::File userApplications();

/** home/Library */
juce::File userLibrary();

/** Library/Audio/Plug-Ins below the given Library folder. */
juce::File pluginFolderIn (const juce::File& library);

/** home/Library/Caches/TORVALE/Updates: downloads, scripts and locks of the updater. */
juce::File updateCache();

/** home/Library/Logs/TORVALE Hub.log */
juce::File installLog();

//==============================================================================
/** The running application: the enclosing X.app when the executable sits at
        X.app/Contents/MacOS/..., otherwise the executable itself. */
juce::File runningBundle();

/** The version of the running system, such as "14.2.1". On macOS the text after the
        last space of the operating system's name; elsewhere a stand-in that tests may set. */
juce::String systemVersion();

/** Overrides the system version (for tests); an empty text restores the default. */
void setSystemVersion (const juce::String& version);

//==============================================================================
enum class Tool
{
    ditto,
    codesign,
    spctl,
    xattr,
    killall,
    pgrep,
    open
};

/** The executable of a system tool. On Linux, ditto, codesign, spctl, xattr and open are
        the project's own stand-ins, found in the folder given by setToolFolder or, by
        default, the folder the build put them in. */
juce::File toolPath (Tool tool);

/** Where the stand-in tools live (Linux); an empty file restores the default. */
void setToolFolder (const juce::File& folder);

/** Asks the system to open a ".pkg" or ".app"; false when it could not be started. */
bool openWithSystem (const juce::File& file);

/** Asks the system to open an address such as "mailto:..." in its default handler; false
        when it could not be handed over. */
bool openAddress (const juce::String& address);

/** Sends openAddress to this function instead of the system (for tests); an empty
        function restores the system. */
void setAddressOpener (std::function<bool (const juce::String&)> opener);
}
