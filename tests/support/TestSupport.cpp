/*
 * Gives tests throwaway folders, a message loop they can pump and a temporary cap on file size.
 * TempFolder and FileSizeLimit undo their effect in their destructors, while makeFreshHome leaves
 * the deleting to its caller. anotherDisk relies on onOneDisk to tell that /dev/shm differs from
 * the temporary folder.
 */
#include "TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

namespace velt::test
{
juce::File makeFreshHome()
{
    auto home = juce::File::createTempFile ("home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    return home;
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        // The clock is read only between slices of the loop, so a slow callback can overrun the
        // time-out.
        if (juce::Time::getMillisecondCounter() > deadline)
            return condition();

        mm->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

TempFolder::TempFolder()
    : folder (juce::File::createTempFile ("velt-test"))
{
    folder.createDirectory();
}

TempFolder::TempFolder (const juce::File& parent)
    : folder (parent.getNonexistentChildFile ("velt-test", {}, false))
{
    folder.createDirectory();
}

juce::File anotherDisk()
{
    const juce::File memory ("/dev/shm");
    return memory.isDirectory() && memory.hasWriteAccess() && ! onOneDisk (memory, juce::File::getSpecialLocation (juce::File::tempDirectory))
        ? memory
        : juce::File();
}

bool onOneDisk (const juce::File& a, const juce::File& b)
{
    struct stat first, second;
    // A path that stat can't read gives false, just as two file systems do.
    return ::stat (a.getFullPathName().toRawUTF8(), &first) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0
        && first.st_dev == second.st_dev;
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

FileSizeLimit::FileSizeLimit (juce::int64 bytes)
    : oldHandler (std::signal (SIGXFSZ, SIG_IGN))
{
    rlimit limit {};
    ::getrlimit (RLIMIT_FSIZE, &limit);
    oldLimit = (juce::int64) limit.rlim_cur;
    // Only the soft limit moves; the hard one is written back as read, so the destructor can raise
    // the soft limit again without privileges.
    limit.rlim_cur = (rlim_t) bytes;
    ::setrlimit (RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit {};
    ::getrlimit (RLIMIT_FSIZE, &limit);
    limit.rlim_cur = (rlim_t) oldLimit;
    ::setrlimit (RLIMIT_FSIZE, &limit);
    // The handler comes back after the limit, so no write meets the lowered limit with SIGXFSZ no
    // longer ignored.
    std::signal (SIGXFSZ, oldHandler);
}
}
