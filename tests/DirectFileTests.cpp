#include "HttpsServer.h"
#include "TestSupport.h"
#include "platform/DirectFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using velt::platform::DirectFile;

namespace
{
constexpr size_t mebibyte = 1024 * 1024;

struct Aligned
{
    void operator() (char* block) const noexcept { std::free (block); }
};

/** A copy of the bytes in memory aligned to the disk's grid, plus one byte, so that
    data() + 1 is a block that is not. */
std::unique_ptr<char, Aligned> alignedCopy (const juce::MemoryBlock& bytes)
{
    std::unique_ptr<char, Aligned> copy (static_cast<char*> (std::aligned_alloc (DirectFile::alignment, 4 * mebibyte + DirectFile::alignment)));
    std::memcpy (copy.get(), bytes.getData(), bytes.getSize());
    return copy;
}
}

TEST (DirectFile, everyWriteLandsWhereItWasAskedWhateverItsAlignmentAndWhateverTheDisk)
{
    const auto source = velt::test::randomBytes (4 * mebibyte, 31);
    const auto bytes = alignedCopy (source);

    // The temporary folder (a memory file system here) and the build folder (a disk).
    for (const auto& parent : { juce::File::getSpecialLocation (juce::File::tempDirectory), juce::File::getCurrentWorkingDirectory() })
    {
        velt::test::TempFolder temp (parent);
        const auto path = temp / "file.part";
        path.replaceWithText ("kept from before, overwritten below");

        DirectFile file (path);
        ASSERT_TRUE (file.openedOk());
        SCOPED_TRACE (parent.getFullPathName() + (file.bypassesCache() ? ", past the cache" : ", through the cache"));

        // As a download writes: a whole block, the last bytes of the next one (through the
        // cache), that block again whole over them (past it), a block whose memory is off
        // the grid, and a file cut back and written on from there.
        const auto* from = bytes.get();
        EXPECT_TRUE (file.writeAt (0, from, mebibyte));
        EXPECT_TRUE (file.writeAt ((juce::int64) mebibyte, from + mebibyte, 12345));
        EXPECT_EQ (file.size(), (juce::int64) mebibyte + 12345);
        EXPECT_TRUE (file.writeAt ((juce::int64) mebibyte, from + mebibyte, mebibyte));
        EXPECT_TRUE (file.writeAt (2 * (juce::int64) mebibyte, from + 2 * mebibyte, mebibyte));
        EXPECT_TRUE (file.truncate (2 * (juce::int64) mebibyte + 777));
        EXPECT_TRUE (file.writeAt (2 * (juce::int64) mebibyte + 777, from + 2 * mebibyte + 777, 2 * mebibyte - 777));
        EXPECT_TRUE (file.flush());
        EXPECT_EQ (file.size(), 4 * (juce::int64) mebibyte);

        juce::MemoryBlock read;
        ASSERT_TRUE (path.loadFileAsData (read));
        EXPECT_TRUE (read == source);

        // Memory off the grid, at a place on it.
        EXPECT_TRUE (file.truncate (0));
        EXPECT_TRUE (file.writeAt (0, from + 1, mebibyte));
        juce::MemoryBlock again;
        ASSERT_TRUE (path.loadFileAsData (again));
        EXPECT_TRUE (again == juce::MemoryBlock (from + 1, mebibyte));
    }
}

TEST (DirectFile, opensWithoutTouchingTheBytesAndRefusesAFolder)
{
    velt::test::TempFolder temp;
    const auto path = temp / "file.part";
    path.replaceWithText ("kept");

    {
        DirectFile file (path);
        ASSERT_TRUE (file.openedOk());
        EXPECT_EQ (file.size(), 4);
    }

    EXPECT_EQ (path.loadFileAsString(), "kept");

    DirectFile folder (temp.get());
    EXPECT_FALSE (folder.openedOk());
    EXPECT_FALSE (folder.writeAt (0, "x", 1));
    EXPECT_EQ (folder.size(), -1);
}
