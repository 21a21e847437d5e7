#include "platform/UncachedReader.h"

#include <gtest/gtest.h>

using velt::platform::UncachedReader;

namespace
{
struct UncachedReaderTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (folder.createDirectory());

        // Not a whole number of sectors, so the last stretch ends inside one.
        data.setSize (10 * 1024 * 1024 + 12345);
        juce::Random (11).fillBitsRandomly (data.getData(), data.getSize());
        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** Reads length bytes from offset in slices of at most `slice`, as a download copies
        them, and answers them; fewer when the reader gives up. */
    static juce::MemoryBlock readOut (UncachedReader& reader, juce::int64 offset, juce::int64 length, size_t slice)
    {
        juce::MemoryBlock out;

        for (auto at = offset; at < offset + length;)
        {
            const auto bytes = reader.read (at, (size_t) juce::jmin ((juce::int64) slice, offset + length - at));

            if (bytes.size == 0)
                break;

            out.append (bytes.data, bytes.size);
            at += (juce::int64) bytes.size;
        }

        return out;
    }

    juce::MemoryBlock expected (juce::int64 offset, juce::int64 length) const
    {
        return { static_cast<const char*> (data.getData()) + offset, (size_t) length };
    }

    const juce::File folder = juce::File::createTempFile ("uncached");
    const juce::File file = folder.getChildFile ("older.zip");
    juce::MemoryBlock data;
};
}

TEST_F (UncachedReaderTest, givesEveryStretchsBytesWhereverTheyStartAndEnd)
{
    const auto size = (juce::int64) data.getSize();

    // Unaligned starts and ends, a stretch longer than the blocks read ahead, two stretches
    // that meet, and one that ends with the file.
    const std::vector<UncachedReader::Stretch> stretches { { 1, 5000 }, { 3 * 4096 + 7, 6 * 1024 * 1024 }, { 7 * 1024 * 1024, 3 }, { 7 * 1024 * 1024 + 3, 100000 }, { size - 4097, 4097 } };

    for (const auto slice : { (size_t) 1 << 20, (size_t) 777777, (size_t) 4096 })
    {
        SCOPED_TRACE (juce::String ((int) slice) + " bytes a slice");
        UncachedReader reader (file, stretches);

        for (const auto& stretch : stretches)
            EXPECT_TRUE (readOut (reader, stretch.offset, stretch.length, slice) == expected (stretch.offset, stretch.length))
                << stretch.offset << " + " << stretch.length;
    }
}

TEST_F (UncachedReaderTest, bytesOutsideTheStretchesOrBehindThemAreReadOnTheSpot)
{
    UncachedReader reader (file, { { 2 * 1024 * 1024, 1024 * 1024 }, { 8 * 1024 * 1024, 1024 * 1024 } });

    // Before the first stretch, inside it, back behind it, between the two, and past the last.
    for (const auto& [offset, length] : { std::pair<juce::int64, juce::int64> { 100, 5000 }, { 2 * 1024 * 1024 + 10, 600000 }, { 50, 70000 }, { 5 * 1024 * 1024 + 1, 3 * 1024 * 1024 }, { 9 * 1024 * 1024 + 5, 9999 } })
        EXPECT_TRUE (readOut (reader, offset, length, 1 << 20) == expected (offset, length)) << offset << " + " << length;
}

TEST_F (UncachedReaderTest, bytesTheFileDoesNotHoldEndTheReadingAsUnreadable)
{
    const auto size = (juce::int64) data.getSize();

    // The older file is shorter than the stretches say (cut by a full disk, say): its bytes
    // come up to its end, and nothing after it.
    {
        UncachedReader reader (file, { { size - 5000, 9000 } });
        EXPECT_TRUE (readOut (reader, size - 5000, 9000, 1 << 20) == expected (size - 5000, 5000));
        EXPECT_EQ (reader.read (size, 100).size, 0u);
    }

    // A file that is not there gives nothing at all.
    UncachedReader missing (folder.getChildFile ("gone.zip"), { { 0, 1000 } });
    EXPECT_EQ (missing.read (0, 1000).size, 0u);
}
