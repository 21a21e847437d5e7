#include "HttpsServer.h"
#include "TestSupport.h"
#include "platform/RangeCopy.h"

#include <gtest/gtest.h>

using velt::platform::RangeCopy;

namespace
{
struct RangeCopyTest : ::testing::Test
{
    void TearDown() override { velt::platform::setRangeCopyAvailable (true); }

    static juce::MemoryBlock contentsOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    velt::test::TempFolder temp;
    const juce::MemoryBlock bytes = velt::test::randomBytes (3 * 1024 * 1024 + 17, 41);
    juce::File from { temp / "from.bin" };
    juce::File to { temp / "to.bin" };
};
}

TEST_F (RangeCopyTest, copiesTheStretchAfterWhatTheDestinationHolds)
{
    ASSERT_TRUE (from.replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_TRUE (to.replaceWithText ("head"));
    const juce::int64 first = 1000, length = 2 * 1024 * 1024 + 5;

    {
        RangeCopy copy (from, to);
        juce::int64 done = 0;

        while (done < length)
        {
            juce::int64 copied = 0;
            const auto result = copy.copy (first + done, 4 + done, length - done, copied);

            if (result == RangeCopy::Result::unsupported)
                GTEST_SKIP() << "this system copies no ranges between files";

            ASSERT_EQ (result, RangeCopy::Result::copied);
            ASSERT_GT (copied, 0);
            ASSERT_LE (copied, length - done);
            done += copied;
        }

        // Nothing is past the source's end.
        juce::int64 copied = -1;
        EXPECT_EQ (copy.copy ((juce::int64) bytes.getSize(), 4 + length, 10, copied), RangeCopy::Result::sourceEnded);
        EXPECT_EQ (copied, 0);
    }

    juce::MemoryBlock expected ("head", 4);
    expected.append (static_cast<const char*> (bytes.getData()) + first, (size_t) length);
    EXPECT_EQ (contentsOf (to), expected);
    EXPECT_EQ (contentsOf (from), bytes) << "the source is only read";
}

TEST_F (RangeCopyTest, aFullDiskIsToldApartFromACopyThereIsNoWayFor)
{
    ASSERT_TRUE (from.replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_TRUE (to.create());

    {
        // A disk that takes files up to 1 MiB: the bytes up to there arrive, then it is full.
        const velt::test::FileSizeLimit full (1024 * 1024);
        RangeCopy copy (from, to);
        juce::int64 done = 0, copied = 0;
        auto result = RangeCopy::Result::copied;

        while ((result = copy.copy (done, done, (juce::int64) bytes.getSize() - done, copied)) == RangeCopy::Result::copied)
            done += copied;

        if (result == RangeCopy::Result::unsupported && done == 0)
            GTEST_SKIP() << "this system copies no ranges between files";

        EXPECT_EQ (result, RangeCopy::Result::full);
        EXPECT_EQ (done, 1024 * 1024);
    }

    EXPECT_EQ (contentsOf (to), juce::MemoryBlock (bytes.getData(), 1024 * 1024));

    // Turned off (or on a system without the call), every copy says so and writes nothing.
    velt::platform::setRangeCopyAvailable (false);
    RangeCopy copy (from, to);
    juce::int64 copied = -1;
    EXPECT_EQ (copy.copy (0, 0, 10, copied), RangeCopy::Result::unsupported);
    EXPECT_EQ (copied, 0);
    EXPECT_EQ (to.getSize(), 1024 * 1024);
}
