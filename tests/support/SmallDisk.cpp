/*
 * Mounts a size-limited tmpfs for the object's lifetime, keeping the reason in why when a step of
 * the constructor fails, so that mounted is true only after mount has succeeded and the destructor
 * unmounts nothing else.
 */
#include "SmallDisk.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velt::test
{
SmallDisk::SmallDisk (const juce::File& folder, int megabytes)
    : where (folder)
{
    if (::geteuid() != 0)
    {
        why = "mounting a small tmpfs needs root, and this test runs as user " + juce::String ((int) ::geteuid());
        return;
    }

    if (! where.createDirectory())
    {
        why = "can't make " + where.getFullPathName();
        return;
    }

    const auto options = "size=" + juce::String (megabytes) + "m,mode=0755";

    if (::mount ("tmpfs", where.getFullPathName().toRawUTF8(), "tmpfs", 0, options.toRawUTF8()) != 0)
    {
        why = "can't mount a tmpfs on " + where.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")";
        return;
    }

    mounted = true;
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH takes the mount out of the folder tree at once even if files on it are still
    // open, where a plain unmount would fail as busy.
    if (mounted)
        ::umount2 (where.getFullPathName().toRawUTF8(), MNT_DETACH);
}

juce::int64 SmallDisk::available() const
{
    struct statvfs status;

    if (::statvfs (where.getFullPathName().toRawUTF8(), &status) != 0)
        return -1;

    return (juce::int64) status.f_bavail * (juce::int64) status.f_frsize;
}
}
