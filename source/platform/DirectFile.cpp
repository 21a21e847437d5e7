#include "platform/DirectFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velt::platform
{
namespace
{
#if JUCE_LINUX
    bool aligned (juce::int64 offset, const char* data, size_t size)
    {
        constexpr auto grid = DirectFile::alignment;
        return size > 0 && offset % (juce::int64) grid == 0 && size % grid == 0 && reinterpret_cast<uintptr_t> (data) % grid == 0;
    }
#endif

    bool writeAll (int handle, juce::int64 offset, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto done = ::pwrite (handle, data, size, (off_t) offset);

            if (done < 0 && errno == EINTR)
                continue;

            if (done <= 0)
                return false;

            data += done;
            offset += done;
            size -= (size_t) done;
        }

        return true;
    }
}

// Runs on the owner's thread.
DirectFile::DirectFile (const juce::File& file)
{
    const auto path = file.getFullPathName().toRawUTF8();
    constexpr int flags = O_WRONLY | O_CREAT | O_CLOEXEC;

#if JUCE_LINUX
    // Where the file system has no direct path the open says so, and the file is opened as usual.
    handle = ::open (path, flags | O_DIRECT, 0644);
    direct = handle >= 0;
#endif

    if (handle < 0)
        handle = ::open (path, flags, 0644);

#if JUCE_MAC
    // The same path on the other system is a setting of the open file.
    direct = handle >= 0 && ::fcntl (handle, F_NOCACHE, 1) == 0;
#endif
}

DirectFile::~DirectFile()
{
    if (handle >= 0)
        ::close (handle);
}

// Runs on whichever thread holds the file at the time (see the class).
bool DirectFile::writeAt (juce::int64 offset, const char* data, size_t size)
{
    if (handle < 0)
        return false;

    if (size == 0)
        return true;

#if JUCE_LINUX
    if (direct && aligned (offset, data, size))
    {
        if (writeAll (handle, offset, data, size))
            return true;

        // A disk whose grid is coarser than ours refuses the block: from now on everything
        // goes through the cache. Any other failure (a full disk) is the write's.
        if (errno != EINVAL || ! setDirect (false))
            return false;

        direct = false;
        return writeAll (handle, offset, data, size);
    }

    if (direct)
    {
        // The rare unaligned write (the last bytes of a file) goes through the cache, which
        // the next aligned block over the same bytes leaves behind.
        const auto wrote = setDirect (false) && writeAll (handle, offset, data, size);
        return setDirect (true) && wrote;
    }
#endif

    return writeAll (handle, offset, data, size);
}

// Runs on whichever thread holds the file at the time.
bool DirectFile::truncate (juce::int64 newSize)
{
    return handle >= 0 && ::ftruncate (handle, (off_t) newSize) == 0;
}

// Runs on whichever thread holds the file at the time.
juce::int64 DirectFile::size() const
{
    struct stat status
    {
    };
    return handle >= 0 && ::fstat (handle, &status) == 0 ? (juce::int64) status.st_size : -1;
}

// Runs on whichever thread holds the file at the time.
bool DirectFile::flush()
{
#if JUCE_LINUX
    return handle >= 0 && ::fdatasync (handle) == 0;
#else
    return handle >= 0 && ::fsync (handle) == 0;
#endif
}

// Runs on whichever thread holds the file at the time.
bool DirectFile::setDirect (bool on)
{
#if JUCE_LINUX
    const auto flags = ::fcntl (handle, F_GETFL);
    return flags >= 0 && ::fcntl (handle, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0;
#else
    juce::ignoreUnused (on);
    return true;
#endif
}
}
