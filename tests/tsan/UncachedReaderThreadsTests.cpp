// Built with ThreadSanitizer (see CMakeLists.txt): any data race between the reader's own
// thread and the one taking its bytes ends the run with a report and a failing exit code.

#include "platform/UncachedReader.h"

#include <gtest/gtest.h>

TEST (UncachedReaderThreads, bytesTakenWhileTheReadingGoesOnAreTheFilesAndAReaderEndsMidWay)
{
    const auto folder = juce::File::createTempFile ("uncached");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("older.zip");

    juce::MemoryBlock data (20 * 1024 * 1024);
    juce::Random (5).fillBitsRandomly (data.getData(), data.getSize());
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));

    // Many stretches with gaps between them, so blocks pass back and forth all the time.
    std::vector<velt::platform::UncachedReader::Stretch> stretches;

    for (juce::int64 offset = 0; offset + 300000 <= (juce::int64) data.getSize(); offset += 310000)
        stretches.push_back ({ offset, 300000 });

    {
        velt::platform::UncachedReader reader (file, stretches);
        const auto* bytes = static_cast<const char*> (data.getData());

        for (const auto& stretch : stretches)
            for (auto at = stretch.offset; at < stretch.offset + stretch.length;)
            {
                const auto got = reader.read (at, 65536);
                ASSERT_GT (got.size, 0u);
                ASSERT_EQ (std::memcmp (got.data, bytes + at, got.size), 0);
                at += (juce::int64) got.size;
            }
    }

    // Ended after a few reads, with its own thread still reading ahead.
    {
        velt::platform::UncachedReader reader (file, stretches);
        EXPECT_GT (reader.read (stretches[1].offset, 1000).size, 0u);
    }

    folder.deleteRecursively();
}
