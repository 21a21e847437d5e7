#include "HttpsServer.h"
#include "TestSupport.h"
#include "platform/ReadAhead.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
constexpr juce::int64 megabyte = 1024 * 1024;

/** The file's pages that are in the system's cache, one flag per 4 KiB page. */
std::vector<bool> residentPages (const juce::File& file)
{
    const auto size = (size_t) file.getSize();
    const auto handle = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    auto* mapped = ::mmap (nullptr, size, PROT_READ, MAP_SHARED, handle, 0);
    ::close (handle);

    if (mapped == MAP_FAILED)
        return {};

    std::vector<unsigned char> flags ((size + 4095) / 4096);
    const auto asked = ::mincore (mapped, size, flags.data());
    ::munmap (mapped, size);

    std::vector<bool> resident;

    if (asked == 0)
        for (auto flag : flags)
            resident.push_back ((flag & 1) != 0);

    return resident;
}

/** How many of the pages from first to end (in bytes) are resident. */
size_t residentBetween (const std::vector<bool>& pages, juce::int64 first, juce::int64 end)
{
    size_t count = 0;

    for (auto page = (size_t) (first / 4096); page < (size_t) (end / 4096) && page < pages.size(); ++page)
        count += pages[page] ? 1u : 0u;

    return count;
}
}

TEST (ReadAhead, theStretchAskedForComesIntoTheCacheAndNothingElse)
{
    velt::test::TempFolder temp;
    const auto file = temp / "older.zip";
    const auto bytes = velt::test::randomBytes ((size_t) (24 * megabyte), 5);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    // Written to the disk and dropped from the cache, as a file not read for days.
    {
        const auto handle = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE (handle, 0);
        ::fsync (handle);
        ::posix_fadvise (handle, 0, 0, POSIX_FADV_DONTNEED);
        ::close (handle);
    }

    if (residentBetween (residentPages (file), 0, 24 * megabyte) > 0)
        GTEST_SKIP() << "this system keeps the file's pages in its cache whatever it is told";

    // Asked for 10 MiB from the fifth: the reads run on without the caller.
    velt::platform::ReadAhead (file).ask (5 * megabyte, 10 * megabyte);

    constexpr size_t askedPages = 10 * megabyte / 4096;
    auto pages = residentPages (file);

    for (int wait = 0; wait < 500 && residentBetween (pages, 5 * megabyte, 15 * megabyte) < askedPages; ++wait)
    {
        juce::Thread::sleep (10);
        pages = residentPages (file);
    }

    EXPECT_EQ (residentBetween (pages, 5 * megabyte, 15 * megabyte), askedPages);
    EXPECT_EQ (residentBetween (pages, 0, 4 * megabyte), 0u) << "nothing before the stretch is read";
    EXPECT_EQ (residentBetween (pages, 16 * megabyte, 24 * megabyte), 0u) << "nothing after it";
}
