#pragma once

#include <juce_core/juce_core.h>

namespace velt::test
{
/** A tmpfs of a few megabytes mounted on a folder for one test, so a full disk can be
    tried without filling the machine's. Mounting needs root (tests run inside their own
    mount namespace, so the mount is theirs alone); where it can't be made, problem() says
    why and the test skips. Unmounted, with everything on it, when it goes. */
class SmallDisk final
{
public:
    /** Makes folder (it must be empty or missing) and mounts the disk on it. */
    SmallDisk (const juce::File& folder, int megabytes);
    ~SmallDisk();

    /** Why the disk isn't there; empty when it is. */
    juce::String problem() const { return why; }

    /** The bytes an ordinary user may still write on it, as statvfs tells. */
    juce::int64 available() const;

    const juce::File& folder() const noexcept { return where; }

private:
    juce::File where;
    juce::String why;
    bool mounted = false;

    JUCE_DECLARE_NON_COPYABLE (SmallDisk)
};
}
