/*
 * Holds one descriptor per file for the object's life and lets the kernel copy between them;
 * either one left at -1 makes each copy answer unsupported.
 */
#include "platform/RangeCopy.h"

#include <atomic>
#include <cerrno>

#if JUCE_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velt::platform
{
namespace
{
    std::atomic<bool> available { true };
}

void setRangeCopyAvailable (bool isAvailable)
{
    available = isAvailable;
}

RangeCopy::RangeCopy (const juce::File& from, const juce::File& to)
{
#if JUCE_LINUX
    // Read only here, so a later switch does not affect objects already built.
    if (! available)
        return;

    source = ::open (from.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    // Without O_TRUNC the existing bytes stay; a symbolic link as the last path component fails to
    // open.
    destination = ::open (to.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
#else
    juce::ignoreUnused (from, to);
#endif
}

RangeCopy::~RangeCopy()
{
#if JUCE_LINUX
    if (source >= 0)
        ::close (source);

    if (destination >= 0)
        ::close (destination);
#endif
}

RangeCopy::Result RangeCopy::copy (juce::int64 fromOffset, juce::int64 toOffset, juce::int64 length, juce::int64& copied)
{
    copied = 0;

#if JUCE_LINUX
    if (source < 0 || destination < 0 || length <= 0)
        return Result::unsupported;

    // The call advances these locals, not the descriptors' own positions. It may stop short: if 60
    // of 100 bytes are done, the rest needs another call with both offsets 60 higher.
    loff_t in = fromOffset, out = toOffset;
    const auto done = ::copy_file_range (source, &in, destination, &out, (size_t) length, 0);

    if (done > 0)
    {
        copied = (juce::int64) done;
        return Result::copied;
    }

    if (done == 0)
        return Result::sourceEnded;

    if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)
        return Result::full;
#else
    juce::ignoreUnused (fromOffset, toOffset, length);
#endif

    return Result::unsupported;
}
}
