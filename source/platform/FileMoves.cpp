#include "platform/FileMoves.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if JUCE_LINUX
#include <sys/syscall.h>
#endif

namespace velt::platform
{
namespace
{
#if JUCE_LINUX
    // The flags of renameat2, spelt out so that the call works with a C library that has
    // no wrapper for it (it is called through syscall).
    constexpr unsigned int renameNoReplace = 1u << 0;
    constexpr unsigned int renameExchange = 1u << 1;

    int renameWithFlags (const juce::File& from, const juce::File& to, unsigned int flags)
    {
        return (int) ::syscall (SYS_renameat2, AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD,
                                to.getFullPathName().toRawUTF8(), flags);
    }
#endif

    std::atomic<bool>& exchangeAvailable()
    {
        static std::atomic<bool> available { true };
        return available;
    }

    std::function<void()>& beforeMove()
    {
        static std::function<void()> hook;
        return hook;
    }

    void aboutToMove()
    {
        if (auto& hook = beforeMove(); hook != nullptr)
            hook();
    }

    bool isSomethingAt (const juce::File& path)
    {
        struct stat info;
        return ::lstat (path.getFullPathName().toRawUTF8(), &info) == 0 || errno != ENOENT;
    }
}

bool exchangePaths (const juce::File& a, const juce::File& b)
{
    if (! exchangeAvailable())
        return false;

    aboutToMove();

#if JUCE_LINUX
    return renameWithFlags (a, b, renameExchange) == 0;
#elif JUCE_MAC
    return ::renamex_np (a.getFullPathName().toRawUTF8(), b.getFullPathName().toRawUTF8(), RENAME_SWAP) == 0;
#else
    juce::ignoreUnused (a, b);
    return false;
#endif
}

bool moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    aboutToMove();

#if JUCE_LINUX
    if (renameWithFlags (from, to, renameNoReplace) == 0)
        return true;

    // Only a kernel or file system without the flag goes on to the plain rename below.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#elif JUCE_MAC
    if (::renamex_np (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8(), RENAME_EXCL) == 0)
        return true;

    if (errno != ENOTSUP && errno != EINVAL)
        return false;
#endif

    // Checked, then renamed: nothing else writes into the folders these moves are used in
    // while they run, so the gap between the two is not a way in.
    return ! isSomethingAt (to) && ::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

void setExchangeAvailable (bool available)
{
    exchangeAvailable() = available;
}

void setBeforeMove (std::function<void()> hook)
{
    beforeMove() = std::move (hook);
}
}
