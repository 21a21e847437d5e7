#include "platform/ReadAhead.h"

#if JUCE_LINUX || JUCE_MAC
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velt::platform
{
namespace
{
    // Asked in steps the system takes whole: a larger request may be cut short when the
    // disk is busy, and the rest of it never read.
    constexpr juce::int64 step = 8 * 1024 * 1024;
}

ReadAhead::ReadAhead (const juce::File& file)
{
#if JUCE_LINUX || JUCE_MAC
    handle = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
#else
    juce::ignoreUnused (file);
#endif
}

ReadAhead::~ReadAhead()
{
#if JUCE_LINUX || JUCE_MAC
    if (handle >= 0)
        ::close (handle);
#endif
}

void ReadAhead::ask (juce::int64 offset, juce::int64 length)
{
    for (auto at = offset; handle >= 0 && at < offset + length; at += step)
    {
        const auto size = juce::jmin (step, offset + length - at);
#if JUCE_LINUX
        ::posix_fadvise (handle, (off_t) at, (off_t) size, POSIX_FADV_WILLNEED);
#elif JUCE_MAC
        radvisory advice { (off_t) at, (int) size };
        ::fcntl (handle, F_RDADVISE, &advice);
#else
        juce::ignoreUnused (size);
#endif
    }
}
}
