#include "PackageInstall.h"

#include "BundleSeal.h"
#include "SafeUnzip.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace velt::standins
{
namespace
{
    namespace fs = std::filesystem;

    /** The one application at the top of the unpacked package, or a sentence saying why
        there is not exactly one. */
    juce::String findTheApp (const fs::path& unpacked, fs::path& app)
    {
        int found = 0;
        std::error_code error;

        for (const auto& item : fs::directory_iterator (unpacked, error))
        {
            if (item.path().extension() == ".app" && fs::is_directory (item.symlink_status (error)))
            {
                app = item.path();
                ++found;
            }
        }

        if (found == 0)
            return "the package holds no application.";

        if (found > 1)
            return "the package holds more than one application.";

        return {};
    }

    /** Puts app at target in one rename. An app already at target is exchanged with it in
        the same step (it then waits at app's old place, in the hidden folder); where the
        file system can't exchange, the old app is first moved aside and moved back if
        the new one can't go in. */
    juce::String moveIn (const fs::path& app, const fs::path& target, const fs::path& aside)
    {
        std::error_code error;

        if (! fs::exists (fs::symlink_status (target, error)))
        {
            if (::renameat2 (AT_FDCWD, app.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
                return {};
        }
        else
        {
            if (::renameat2 (AT_FDCWD, app.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
                return {};

            if (errno == EINVAL || errno == ENOSYS)
            {
                if (::rename (target.c_str(), aside.c_str()) != 0)
                    return "can't move the installed " + juce::String (target.filename().c_str()) + " aside (" + juce::String (std::strerror (errno)) + ").";

                if (::rename (app.c_str(), target.c_str()) == 0)
                    return {};

                const int failed = errno;
                ::rename (aside.c_str(), target.c_str());
                errno = failed;
            }
        }

        return "can't move " + juce::String (app.filename().c_str()) + " into " + juce::String (target.parent_path().c_str()) + " (" + juce::String (std::strerror (errno)) + ").";
    }
}

juce::String installPackage (const juce::File& package, const juce::File& applications)
{
    const auto couldNotInstall = [&] (const juce::String& reason)
    { return "Couldn't install " + package.getFullPathName() + ": " + reason; };

    if (! package.existsAsFile())
        return couldNotInstall ("there is no such file.");

    if (! applications.createDirectory())
        return couldNotInstall ("can't make " + applications.getFullPathName() + ".");

    auto pattern = (applications.getFullPathName() + "/.installing-XXXXXX").toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
        return couldNotInstall ("can't make a folder in " + applications.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ").");

    const fs::path unpacked (pattern);
    auto failed = unpackZip (package, juce::File (pattern));

    if (failed.isEmpty())
    {
        fs::path app;
        auto reason = findTheApp (unpacked, app);

        if (reason.isEmpty())
            if (auto broken = seal::verify (juce::File (app.string()), true, true); broken.isNotEmpty())
                reason = "its application isn't signed properly (" + broken.upToLastOccurrenceOf (".", false, false) + ").";

        if (reason.isEmpty())
            reason = moveIn (app, fs::path (applications.getFullPathName().toStdString()) / app.filename(), unpacked / ".replaced");

        if (reason.isNotEmpty())
            failed = couldNotInstall (reason);
    }

    // What is left here is the unpacked package, or the app that was replaced.
    std::error_code ignored;
    fs::remove_all (unpacked, ignored);
    return failed;
}
}
