#pragma once

#include <juce_core/juce_core.h>

namespace velt::platform
{
/** Keeps a second copy of the hub of the same user from running beside the first.

    On Linux the framework's single-instance lock is one file in /var/tmp for the whole
    machine: any other user can hold it, so the hub never starts, or own it, so it cannot be
    shared and two hubs of one user overwrite each other's settings. This lock lives in the
    user's own cache folder (home/Library/Caches/TORVALE) and is held for the life of the
    object. On macOS the framework's lock is per user already and serves instead.
*/
class InstanceLock final
{
public:
    /** Tries to take the lock of that name at once; isHeld tells whether it was taken. */
    explicit InstanceLock (const juce::String& name);
    ~InstanceLock();

    bool isHeld() const noexcept { return fd >= 0; }

    /** True where the framework's own single-instance lock is per user and this one is not
        needed (macOS). */
    static constexpr bool frameworkLockIsPerUser() noexcept
    {
#if JUCE_MAC
        return true;
#else
        return false;
#endif
    }

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstanceLock)
};
}
