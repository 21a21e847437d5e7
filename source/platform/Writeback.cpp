#include "platform/Writeback.h"

#include <fcntl.h>
#include <unistd.h>

namespace velt::platform
{
namespace
{
    // Large enough that asking costs nothing next to the writing, small enough that the
    // disk is kept busy from the start.
    constexpr juce::int64 step = 32 * 1024 * 1024;
    constexpr juce::int64 pageSize = 4096;
}

Writeback::Writeback (const juce::File& file)
{
#if JUCE_LINUX
    handle = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
#else
    juce::ignoreUnused (file);
#endif
}

Writeback::~Writeback()
{
    if (handle >= 0)
        ::close (handle);
}

void Writeback::startUpTo (juce::int64 upTo)
{
    const auto end = upTo / pageSize * pageSize;

    if (handle < 0 || end - asked < step)
        return;

#if JUCE_LINUX
    ::sync_file_range (handle, asked, end - asked, SYNC_FILE_RANGE_WRITE);
#endif
    asked = end;
}
}
