// open, as the hub and the replacement script call it: "open PATH".
//   - an ".app" folder: starts the program its Info.plist names (CFBundleExecutable, in
//     Contents/MacOS) as a detached process and returns at once;
//   - a ".pkg" file (here a zip holding one ".app"): installs that app into the home
//     Applications folder, as a person finishing the installer would (PackageInstall.h).
// Exit 0 on success; 1 with one line on stderr otherwise, as the real tool does.

#include "DetachedLaunch.h"
#include "PackageInstall.h"
#include "ToolMessages.h"

#include "platform/Platform.h"
#include "updater/InfoPlist.h"

#include <unistd.h>

namespace
{
using namespace velt;

// The program an application bundle starts, or a sentence saying why it has none. The
// name comes from the bundle, so it must be one plain file name inside Contents/MacOS.
juce::String programOf (const juce::File& app, juce::File& program)
{
    const auto name = updater::plist::value (app.getChildFile ("Contents/Info.plist"), "CFBundleExecutable");

    if (name.isEmpty() || name == "." || name == ".." || name.containsChar ('/'))
        return "The application " + app.getFullPathName() + " names no program to start.";

    program = app.getChildFile ("Contents/MacOS").getChildFile (name);

    if (! program.existsAsFile() || ::access (program.getFullPathName().toRawUTF8(), X_OK) != 0)
        return "The application " + app.getFullPathName() + " can't be opened: " + name + " is missing or not executable.";

    return {};
}
}

int main (int argc, char* argv[])
{
    using namespace velt::standins;

    const auto arguments = argumentsOf (argc, argv);

    if (arguments.size() != 1 || arguments[0].startsWithChar ('-'))
    {
        complain ("open", "Usage: open PATH (an .app folder or a .pkg file).");
        return 1;
    }

    const auto target = fileOf (arguments[0]);
    juce::String failed;

    if (! target.exists())
    {
        failed = "The file " + target.getFullPathName() + " does not exist.";
    }
    else if (target.isDirectory() && target.getFileExtension().equalsIgnoreCase (".app"))
    {
        juce::File program;
        failed = programOf (target, program);

        if (failed.isEmpty())
            if (auto notStarted = launchDetached (program); notStarted.isNotEmpty())
                failed = "The application " + target.getFullPathName() + " can't be opened: " + notStarted;
    }
    else if (target.existsAsFile() && target.getFileExtension().equalsIgnoreCase (".pkg"))
    {
        failed = installPackage (target, velt::platform::userApplications());
    }
    else
    {
        failed = "No application knows how to open " + target.getFullPathName() + ".";
    }

    if (failed.isNotEmpty())
    {
        complain ("open", failed);
        return 1;
    }

    return 0;
}
