#include "platform/InstanceLock.h"

#include "platform/Platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velt::platform
{
InstanceLock::InstanceLock (const juce::String& name)
{
    const auto folder = userLibrary().getChildFile ("Caches/TORVALE");

    if (! folder.createDirectory().wasOk())
        return;

    // Never follows a link planted in its place; not inherited by the tools and scripts
    // the hub starts, which would otherwise keep holding it after the hub has gone.
    const auto path = folder.getChildFile (juce::File::createLegalFileName (name) + ".lock").getFullPathName();
    const int opened = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (opened < 0)
        return;

    if (::flock (opened, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (opened);
        return;
    }

    fd = opened;
}

InstanceLock::~InstanceLock()
{
    if (fd >= 0)
        ::close (fd);
}
}
