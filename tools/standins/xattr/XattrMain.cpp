// xattr, as the installers call it: "xattr -dr com.apple.quarantine PATH" removes that
// attribute (user.com.apple.quarantine on Linux) from PATH and, with -r, from everything
// below it, without following symbolic links. An item that doesn't carry the attribute,
// or a file system without user attributes, is nothing to remove: exit 0. Exit 1 only
// when PATH is missing or a removal that was due failed, with one line on stderr; the
// callers ignore the result either way.

#include "ToolMessages.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace
{
namespace fs = std::filesystem;

// Linux keeps attributes of ordinary programs in the "user." name space.
std::string linuxName (const juce::String& name)
{
    return (name.startsWith ("user.") ? name : "user." + name).toStdString();
}

// Answers an empty string when the item no longer carries the attribute.
juce::String removeFrom (const fs::path& item, const std::string& name)
{
    if (::lremovexattr (item.c_str(), name.c_str()) == 0)
        return {};

    // ENODATA: not there; ENOTSUP: no user attributes here; EPERM on a symbolic link:
    // Linux allows user attributes on files and folders only, so a link can't hold one.
    if (errno == ENODATA || errno == ENOTSUP || (errno == EPERM && fs::is_symlink (fs::symlink_status (item))))
        return {};

    return juce::String (item.c_str()) + ": [Errno " + juce::String (errno) + "] " + juce::String (std::strerror (errno)) + ".";
}
}

int main (int argc, char* argv[])
{
    using namespace velt::standins;

    auto arguments = argumentsOf (argc, argv);
    bool remove = false, recursive = false;

    while (! arguments.isEmpty() && arguments[0].startsWithChar ('-') && arguments[0].length() > 1)
    {
        for (auto letter : arguments[0].substring (1))
        {
            if (letter == 'd')
                remove = true;
            else if (letter == 'r')
                recursive = true;
            else
            {
                complain ("xattr", "This xattr knows only -d [-r] NAME PATH..., not " + arguments[0] + ".");
                return 2;
            }
        }

        arguments.remove (0);
    }

    if (! remove || arguments.size() < 2)
    {
        complain ("xattr", "Usage: xattr -d [-r] NAME PATH....");
        return 2;
    }

    const auto name = linuxName (arguments[0]);
    int exitCode = 0;

    for (int i = 1; i < arguments.size(); ++i)
    {
        const fs::path path (arguments[i].toStdString());
        std::error_code error;

        if (! fs::exists (fs::symlink_status (path, error)))
        {
            complain ("xattr", "No such file: " + arguments[i] + ".");
            exitCode = 1;
            continue;
        }

        juce::String failed = removeFrom (path, name);

        if (recursive && fs::is_directory (fs::symlink_status (path, error)))
        {
            for (fs::recursive_directory_iterator walk (path, fs::directory_options::skip_permission_denied, error), end;
                 ! error && walk != end;
                 walk.increment (error))
                if (auto one = removeFrom (walk->path(), name); one.isNotEmpty() && failed.isEmpty())
                    failed = one;

            if (error && failed.isEmpty())
                failed = arguments[i] + ": can't list everything below it (" + juce::String (error.message()) + ").";
        }

        if (failed.isNotEmpty())
        {
            complain ("xattr", failed);
            exitCode = 1;
        }
    }

    return exitCode;
}
