// Built with ThreadSanitizer (see CMakeLists.txt): any data race between the writer and the
// writeback's own thread ends the run with a report and a failing exit code.

#include "platform/Writeback.h"

#include <gtest/gtest.h>

TEST (WritebackThreads, aFileWrittenWhileItIsMadeDurableKeepsEveryByte)
{
    const auto folder = juce::File::createTempFile ("writeback");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("part");

    juce::MemoryBlock data (6 * 1024 * 1024);
    juce::Random (3).fillBitsRandomly (data.getData(), data.getSize());

    {
        juce::FileOutputStream out (file, 16384);
        ASSERT_TRUE (out.openedOk());

        // Small steps, so the writer hands over many requests and the thread makes the file
        // durable many times while the writes go on; the writeback ends with requests under way.
        velt::platform::Writeback writeback (file, { 64 * 1024, 256 * 1024 });
        const auto* bytes = static_cast<const char*> (data.getData());

        for (size_t done = 0; done < data.getSize(); done += 100000)
        {
            ASSERT_TRUE (out.write (bytes + done, std::min ((size_t) 100000, data.getSize() - done)));
            writeback.startUpTo (out.getPosition() - 16384);
        }
    }

    juce::MemoryBlock back;
    EXPECT_TRUE (file.loadFileAsData (back));
    EXPECT_TRUE (back == data);
    folder.deleteRecursively();
}
