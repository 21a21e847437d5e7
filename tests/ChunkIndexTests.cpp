/*
 * Checks the chunk index in both directions: a file is cut and hashed into a ChunkIndex, written
 * as text, and read back to the same values. The expected chunks come from running the Chunker
 * directly over the same bytes, so indexing and chunking must agree. The remaining tests cover
 * refusal: damaged text, paths that are not regular files, and a file resized during reading must
 * give false, an exact reason and a cleared index. To prove the clearing, those tests put a
 * non-zero size in the index before a call that has to fail.
 */
#include "TestSupport.h"
#include "updater/ChunkIndex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using velt::updater::ChunkIndex;
using velt::updater::indexFile;
using velt::updater::readChunkIndex;
using velt::updater::writeChunkIndex;

namespace
{
// The seed fixes the content, so a failing run can be repeated with the same bytes and the same
// cuts.
juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::MemoryBlock bytes (size);
    juce::Random random (seed);
    random.fillBitsRandomly (bytes.getData(), size);
    return bytes;
}

// The size leaves out the terminating NUL, which matters because the reader refuses text that
// holds a NUL byte.
juce::MemoryBlock bytesOf (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

// Compares field by field with EXPECT, so one run reports which of the three differ instead of
// ending at the first.
void expectSame (const ChunkIndex& a, const ChunkIndex& b)
{
    EXPECT_EQ (a.fileSize, b.fileSize);
    EXPECT_EQ (a.fileSha256, b.fileSha256);
    EXPECT_EQ (a.chunks, b.chunks);
}

/** A small, valid index: a 40000-byte file in two chunks. */
const juce::String goodIndex = "velt-chunks 1\n"
                               "gear 16384 65536 262144\n"
                               "file 40000 "
    + juce::String::repeatedString ("ab", 32) + "\n"
                                                "0 20000 "
    + juce::String::repeatedString ("01", 32) + "\n"
                                                "20000 20000 "
    + juce::String::repeatedString ("23", 32) + "\n";
}

//==============================================================================
TEST (ChunkIndex, aFileIsIndexedAsItsChunksAndTheIndexReadsBackUnchanged)
{
    velt::test::TempFolder folder;
    // The odd 17 bytes keep the size off a round block boundary, so a short last read is covered
    // too.
    const auto bytes = randomBytes (3 * 1024 * 1024 + 17, 11);
    const auto file = folder / "TORVALE-2.1.0.zip";
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    ChunkIndex index;
    juce::String error;
    ASSERT_TRUE (indexFile (file, index, error)) << error;
    EXPECT_EQ (index.fileSize, bytes.getSize());
    EXPECT_EQ (index.fileSha256, velt::updater::sha256 (bytes.getData(), bytes.getSize()));

    // Feeds the whole content in a single call, while indexFile reads from disk. Equal lists show
    // that the way the file is read does not move the cuts. Without finish the last chunk would be
    // missing from the expected list.
    std::vector<velt::updater::chunker::Chunk> expected;
    velt::updater::chunker::Chunker chunker ([&expected] (const auto& chunk)
                                             { expected.push_back (chunk); });
    chunker.feed (bytes.getData(), bytes.getSize());
    chunker.finish();
    EXPECT_EQ (index.chunks, expected);
    // Cutting only at the 262144-byte maximum would give 13 chunks for this size, so more than 20
    // shows that the content decides the cuts.
    EXPECT_GT (index.chunks.size(), 20u);

    // A default ChunkIndex makes the round trip as well, so an index without chunk lines must be
    // readable.
    for (const auto& original : { index, ChunkIndex {} })
    {
        const auto text = writeChunkIndex (original);
        ChunkIndex read;
        ASSERT_TRUE (readChunkIndex (bytesOf (text), read, error)) << error << "\n"
                                                                   << text;
        expectSame (read, original);
    }

    // An empty file has an index with no chunks.
    const auto empty = folder / "empty.zip";
    ASSERT_TRUE (empty.create());
    ASSERT_TRUE (indexFile (empty, index, error)) << error;
    EXPECT_EQ (index.fileSize, 0u);
    EXPECT_TRUE (index.chunks.empty());
    // This is the well-known SHA-256 of zero bytes, so an empty file still gets a real digest.
    EXPECT_EQ (velt::updater::toHex (index.fileSha256), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST (ChunkIndex, aMalformedIndexIsRefusedWithItsReasonAndLeavesNothing)
{
    ChunkIndex index;
    juce::String error;
    // The unedited text must be accepted first; otherwise the refusals below could come from a
    // fault in goodIndex itself.
    ASSERT_TRUE (readChunkIndex (bytesOf (goodIndex), index, error)) << error;
    ASSERT_EQ (index.chunks.size(), 2u);

    // Where a number is edited, the others are adjusted so that only the rule under test is
    // broken. With "19999 20001" the last chunk still ends at 40000, so only its start is wrong.
    // With a file of 400000 and a chunk of 380000 at 20000 the sum still fits, so only the length
    // limit can refuse it.
    const struct
    {
        // The reason is searched for inside the message, so a case may give just a fragment. The
        // last case has a size of twenty nines, more than 64 bits can hold, and must be refused as
        // a malformed line rather than wrap to a small number.
        juce::String text, reason;
    } cases[] = {
        { "", "it is empty." },
        { goodIndex.dropLastCharacters (1), "its last line is cut off." },
        { goodIndex.replace ("velt-chunks 1", "velt-chunks 2"), "it does not start with the line \"velt-chunks 1\"." },
        { "velt-chunks 1\n", "it does not start with" },
        { goodIndex.replace ("gear 16384 65536", "gear 8192 65536"), "cut with other parameters" },
        { goodIndex.replace ("file 40000", "file 040000"), "line 3 is not \"file SIZE SHA256\"." },
        { goodIndex.replace ("file 40000", "file  40000"), "line 3 is not" },
        { goodIndex.replace ("file 40000 ab", "file 40000 AB"), "line 3 is not" },
        { goodIndex.replace ("20000 20000 2323", "20000 20000 232"), "line 5 is not \"OFFSET LENGTH SHA256\"." },
        { goodIndex.replace ("20000 20000 ", "20000 -20000 "), "line 5 is not" },
        { goodIndex.replace ("20000 20000 ", "20000 20000 x"), "line 5 is not" },
        { goodIndex + "\n", "line 6 is not" },
        { goodIndex.replace ("20000 20000 ", "19999 20001 "), "line 5 starts at 19999 where the chunk before ends at 20000." },
        { goodIndex.replace ("0 20000 01", "0 0 01").replace ("20000 20000", "0 40000"), "line 4 has a length of 0 bytes" },
        { goodIndex.replace ("file 40000", "file 400000").replace ("20000 20000", "20000 380000"),
          "line 5 has a length of 380000 bytes, outside 1 to 262144." },
        { goodIndex.replace ("20000 20000", "20000 20001"), "line 5 reaches past the end of the file." },
        { goodIndex.replace ("file 40000", "file 50000"), "its chunks cover 40000 of the file's 50000 bytes." },
        { goodIndex.replace ("file 40000", "file 99999999999999999999"), "line 3 is not" },
    };

    for (const auto& c : cases)
    {
        // A non-zero size makes the check below meaningful: a reader that returned false without
        // touching its output would leave the 1 behind. On the first pass the index also still
        // holds the two chunks read above.
        index.fileSize = 1;
        // Cleared so that a message left from the case before cannot satisfy the checks.
        error = {};
        const auto bytes = bytesOf (c.text);
        EXPECT_FALSE (readChunkIndex (bytes, index, error)) << c.text;
        EXPECT_TRUE (error.startsWith ("The chunk index is damaged: ")) << error;
        EXPECT_TRUE (error.contains (c.reason)) << error;
        EXPECT_TRUE (error.endsWith (".")) << error;
        EXPECT_EQ (index.fileSize, 0u) << c.text;
        EXPECT_TRUE (index.chunks.empty()) << c.text;
    }

    // A NUL or a byte that is not UTF-8 is not text; nor is anything of 64 MiB an index.
    for (const auto badByte : { 0x00, 0xff })
    {
        // A fresh copy is damaged on each pass, in the fourth byte, the "t" of "velt". The message
        // must be about the text, not about the first line that no longer matches.
        auto bytes = bytesOf (goodIndex);
        static_cast<char*> (bytes.getData())[3] = (char) badByte;
        EXPECT_FALSE (readChunkIndex (bytes, index, error));
        EXPECT_EQ (error, "The chunk index is damaged: it is not text.") << badByte;
    }

    // One byte over the limit of 67108864. Newlines are valid text, so the size is the reason that
    // must be given.
    juce::MemoryBlock huge (64 * 1024 * 1024 + 1);
    huge.fillWith ('\n');
    EXPECT_FALSE (readChunkIndex (huge, index, error));
    EXPECT_EQ (error, "The chunk index is damaged: it is larger than 67108864 bytes.");
}

TEST (ChunkIndex, onlyARegularFileIsIndexed)
{
    velt::test::TempFolder folder;
    const auto fifo = folder / "pipe";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // Code that opened the path before checking its type would hang this test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const struct
    {
        juce::File file;
        const char* reason;
    } cases[] = {
        { folder.get(), "it is not a regular file." },
        { fifo, "it is not a regular file." },
        { folder / "missing.zip", "there is no such file." },
    };

    for (const auto& [file, reason] : cases)
    {
        ChunkIndex index;
        index.fileSize = 1;
        juce::String error;
        EXPECT_FALSE (indexFile (file, index, error)) << file.getFullPathName();
        // The whole message is compared, path included, so rewording it in the updater means
        // changing it here.
        EXPECT_EQ (error, "Couldn't read " + file.getFullPathName() + ": " + reason);
        EXPECT_EQ (index.fileSize, 0u);
    }
}

TEST (ChunkIndex, aFileThatChangesSizeWhileItIsReadHasNoIndex)
{
    velt::test::TempFolder folder;
    const auto file = folder / "TORVALE-2.1.0.zip";
    const auto bytes = randomBytes (20 * 1024 * 1024, 5);

    // Cut to a quarter, or grown by a mebibyte, once the reading has begun.
    for (const auto grows : { false, true })
    {
        SCOPED_TRACE (grows ? "grows" : "shrinks");
        // Written anew on each pass, because the shrinking pass leaves only 5 MiB of the 20
        // behind.
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        velt::updater::IndexingOptions options;
        // Declared inside the loop so that the second pass makes its own change.
        auto changed = false;
        options.keepGoing = [&]
        {
            // exchange returns the old value, so the body runs on the first call only. Otherwise
            // the growing pass would add another mebibyte at each call.
            if (! std::exchange (changed, true))
            {
                if (grows)
                    EXPECT_TRUE (file.appendData (bytes.getData(), 1024 * 1024));
                else
                    EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) bytes.getSize() / 4), 0);
            }

            // Reading is told to continue, so the refusal can only come from the changed size, not
            // from a cancellation.
            return true;
        };

        ChunkIndex index;
        juce::String error;
        EXPECT_FALSE (indexFile (file, index, error, options));
        EXPECT_EQ (error, "Couldn't read " + file.getFullPathName() + ": it changed size while it was read.");
        EXPECT_EQ (index.fileSize, 0u);
    }
}
