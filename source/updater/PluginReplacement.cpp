#include "updater/PluginReplacement.h"

#include "platform/FileMoves.h"
#include "updater/InstallLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velt::updater::pluginReplacement
{
namespace
{
    const juce::String workPrefix = ".velt-";
    const char* const previousName = "previous";
    const char* const unpackedName = "unpacked";

    /** An open handle of the plug-in folder with a lock of this kind on it, or -1. */
    int lockFolder (const juce::File& pluginFolder, int operation)
    {
        const auto handle = ::open (pluginFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (handle >= 0 && ::flock (handle, operation) != 0)
        {
            ::close (handle);
            return -1;
        }

        return handle;
    }

    /** True when something, even a dangling link, is at the path. */
    bool isSomethingAt (const juce::File& path)
    {
        struct stat info;
        return ::lstat (path.getFullPathName().toRawUTF8(), &info) == 0;
    }

    /** Work folders only: hidden ".velt-XXXXXX" folders (not links) of this user. */
    bool isWorkFolder (const juce::File& f)
    {
        struct stat info;

        return f.getFileName().startsWith (workPrefix) && f.getFileName().length() == workPrefix.length() + 6
            && ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::getuid();
    }

    /** Puts back whatever the work folder kept whose plug-in is missing, then removes the
        folder; leaves it when a kept bundle could not be put back. */
    void settle (const juce::File& work, const juce::File& pluginFolder, const juce::File& log, const juce::String& why)
    {
        bool onlyCopyLeft = false;

        for (auto& kept : work.getChildFile (previousName).findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            const auto target = pluginFolder.getChildFile (kept.getFileName());

            if (isSomethingAt (target))
                continue;

            const auto back = platform::moveWithoutReplacing (kept, target);
            installLog::append (log, installLog::header (back ? "put back " : "couldn't put back ") + target.getFullPathName(), why);
            onlyCopyLeft = onlyCopyLeft || ! back;
        }

        if (! onlyCopyLeft)
            work.deleteRecursively (false);
    }
}

//==============================================================================
WorkFolder::WorkFolder (const juce::File& where, const juce::File& logFile)
    : pluginFolder (where)
    , log (logFile)
{
    // Shared: installs of other zips may work in the same plug-in folder at once.
    lockHandle = lockFolder (pluginFolder, LOCK_SH);

    if (lockHandle < 0)
        return;

    auto name = (pluginFolder.getChildFile (workPrefix + "XXXXXX").getFullPathName()).toStdString();

    // mkdtemp makes it 0700 under a name no other run can have.
    if (::mkdtemp (name.data()) == nullptr)
        return;

    const juce::File made (juce::String::fromUTF8 (name.c_str()));

    if (made.getChildFile (unpackedName).createDirectory() && made.getChildFile (previousName).createDirectory())
        folder = made;
    else
        made.deleteRecursively (false);
}

WorkFolder::~WorkFolder()
{
    if (isValid())
        settle (folder, pluginFolder, log, "the old bundle was moved aside and the new one could not be moved in");

    if (lockHandle >= 0)
        ::close (lockHandle);
}

juce::File WorkFolder::unpacked() const
{
    return folder.getChildFile (unpackedName);
}

WorkFolder::Outcome WorkFolder::replace (const juce::File& bundle)
{
    const auto target = pluginFolder.getChildFile (bundle.getFileName());

    if (! isSomethingAt (target))
        return platform::moveWithoutReplacing (bundle, target) ? Outcome::done : Outcome::notMovedIn;

    // One step: the old bundle ends where the new one was, and goes with the work folder.
    if (platform::exchangePaths (bundle, target))
        return Outcome::done;

    // Two steps, the old bundle kept under its own name in the work folder in between, so
    // that a run cut off here is put right by recoverInterrupted.
    const auto backup = folder.getChildFile (previousName).getChildFile (target.getFileName());

    if (! platform::moveWithoutReplacing (target, backup))
        return Outcome::notMovedAside;

    if (platform::moveWithoutReplacing (bundle, target))
        return Outcome::done;

    // Should this fail too, the destructor tries again and, failing, keeps the work folder.
    platform::moveWithoutReplacing (backup, target);
    return Outcome::notMovedIn;
}

//==============================================================================
void recoverInterrupted (const juce::Array<juce::File>& pluginFolders, const juce::File& log)
{
    for (auto& pluginFolder : pluginFolders)
    {
        if (! pluginFolder.isDirectory())
            continue;

        // Not now when an install is working in this folder; the next start or install
        // comes back to it.
        const auto handle = lockFolder (pluginFolder, LOCK_EX | LOCK_NB);

        if (handle < 0)
            continue;

        for (auto& f : pluginFolder.findChildFiles (juce::File::findDirectories, false, workPrefix + "*", juce::File::FollowSymlinks::no))
            if (isWorkFolder (f))
                settle (f, pluginFolder, log, "a plug-in replacement was cut off after the old bundle was moved aside");

        ::close (handle);
    }
}
}
