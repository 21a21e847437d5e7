#include "updater/ChunkIndex.h"

#include <cstring>
#include <sys/stat.h>

namespace velt::updater
{
namespace
{
    constexpr const char* formatLine = "velt-chunks 1";

    // About 90 bytes a chunk: room for the index of a file of some 40 GiB.
    constexpr size_t maximumIndexBytes = 64 * 1024 * 1024;

    juce::String parametersLine()
    {
        return "gear " + juce::String (chunker::minimumSize) + " " + juce::String (chunker::averageSize) + " "
            + juce::String (chunker::maximumSize);
    }

    juce::String numberText (std::uint64_t value) { return juce::String ((juce::uint64) value); }

    /** A decimal number as the writer writes it: digits only, no leading zero, at most 18 of
    them, so it cannot overflow. */
    bool readNumber (const juce::String& text, std::uint64_t& value)
    {
        if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789") || (text.length() > 1 && text[0] == '0'))
            return false;

        value = (std::uint64_t) text.getLargeIntValue();
        return true;
    }

    bool readDigest (const juce::String& text, Digest& digest)
    {
        if (text.length() != 64 || ! text.containsOnly ("0123456789abcdef"))
            return false;

        for (size_t i = 0; i < digest.size(); ++i)
            digest[i] = (std::uint8_t) text.substring ((int) i * 2, (int) i * 2 + 2).getHexValue32();

        return true;
    }

    /** The fields of a line split at single spaces; an empty field (a doubled, leading or
    trailing space) stays in, so the caller's count check refuses it. */
    juce::StringArray fieldsOf (const juce::String& line)
    {
        juce::StringArray fields;
        fields.addTokens (line, " ", "");
        return fields;
    }

    bool refuse (juce::String& error, const juce::String& sentence)
    {
        error = "The chunk index is damaged: " + sentence;
        return false;
    }

    bool readLines (const juce::MemoryBlock& bytes, ChunkIndex& index, juce::String& error)
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto size = bytes.getSize();

        if (size == 0)
            return refuse (error, "it is empty.");

        if (size > maximumIndexBytes)
            return refuse (error, "it is larger than " + numberText (maximumIndexBytes) + " bytes.");

        if (data[size - 1] != '\n')
            return refuse (error, "its last line is cut off.");

        if (! juce::CharPointer_UTF8::isValidString (data, (int) size) || std::memchr (data, 0, size) != nullptr)
            return refuse (error, "it is not text.");

        juce::StringArray lines;
        lines.addTokens (juce::String::fromUTF8 (data, (int) size - 1), "\n", "");

        if (lines.size() < 3 || lines[0] != formatLine)
            return refuse (error, "it does not start with the line \"" + juce::String (formatLine) + "\".");

        if (lines[1] != parametersLine())
            return refuse (error, "its chunks were cut with other parameters (\"" + lines[1].substring (0, 60) + "\" where this hub uses \"" + parametersLine() + "\").");

        const auto file = fieldsOf (lines[2]);

        if (file.size() != 3 || file[0] != "file" || ! readNumber (file[1], index.fileSize) || ! readDigest (file[2], index.fileSha256))
            return refuse (error, "line 3 is not \"file SIZE SHA256\".");

        std::uint64_t covered = 0;

        for (int i = 3; i < lines.size(); ++i)
        {
            const auto fields = fieldsOf (lines[i]);
            const auto lineName = "line " + juce::String (i + 1);
            chunker::Chunk chunk;
            std::uint64_t length = 0;

            if (fields.size() != 3 || ! readNumber (fields[0], chunk.offset) || ! readNumber (fields[1], length)
                || ! readDigest (fields[2], chunk.sha256))
                return refuse (error, lineName + " is not \"OFFSET LENGTH SHA256\".");

            if (chunk.offset != covered)
                return refuse (error, lineName + " starts at " + numberText (chunk.offset) + " where the chunk before ends at " + numberText (covered) + ".");

            if (length == 0 || length > chunker::maximumSize)
                return refuse (error, lineName + " has a length of " + numberText (length) + " bytes, outside 1 to " + numberText (chunker::maximumSize) + ".");

            if (length > index.fileSize - covered)
                return refuse (error, lineName + " reaches past the end of the file.");

            chunk.length = (std::uint32_t) length;
            covered += length;
            index.chunks.push_back (chunk);
        }

        if (covered != index.fileSize)
            return refuse (error, "its chunks cover " + numberText (covered) + " of the file's " + numberText (index.fileSize) + " bytes.");

        return true;
    }
}

juce::String writeChunkIndex (const ChunkIndex& index)
{
    juce::String text;
    text.preallocateBytes (100 + index.chunks.size() * 90);
    text << formatLine << "\n"
         << parametersLine() << "\n";
    text << "file " << numberText (index.fileSize) << " " << toHex (index.fileSha256) << "\n";

    for (const auto& chunk : index.chunks)
        text << numberText (chunk.offset) << " " << numberText (chunk.length) << " " << toHex (chunk.sha256) << "\n";

    return text;
}

bool readChunkIndex (const juce::MemoryBlock& bytes, ChunkIndex& index, juce::String& error)
{
    index = {};

    if (readLines (bytes, index, error))
        return true;

    index = {};
    return false;
}

bool indexFile (const juce::File& file, ChunkIndex& index, juce::String& error, const IndexingOptions& options)
{
    index = {};
    const auto path = file.getFullPathName();
    struct stat info
    {
    };

    // A FIFO or a device would block or read as something other than a file's bytes.
    if (::stat (path.toRawUTF8(), &info) != 0)
    {
        error = "Couldn't read " + path + ": there is no such file.";
        return false;
    }

    if (! S_ISREG (info.st_mode))
    {
        error = "Couldn't read " + path + ": it is not a regular file.";
        return false;
    }

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
    {
        error = "Couldn't read " + path + ": " + stream.getStatus().getErrorMessage() + ".";
        return false;
    }

    const auto sizeAtStart = (std::uint64_t) info.st_size;
    chunker::Chunker chunker ([&index] (const chunker::Chunk& chunk)
                              { index.chunks.push_back (chunk); });
    Sha256 whole;
    juce::HeapBlock<char> block (1 << 20);

    for (;;)
    {
        const auto read = stream.read (block.get(), 1 << 20);

        if (read < 0 || stream.getStatus().failed())
        {
            error = "Couldn't read " + path + ".";
            index = {};
            return false;
        }

        if (read == 0)
            break;

        if (options.keepGoing != nullptr && ! options.keepGoing())
        {
            error = "Stopped reading " + path + ".";
            index = {};
            return false;
        }

        chunker.feed (block.get(), (size_t) read);

        if (options.wholeDigest)
            whole.update (block.get(), (size_t) read);
    }

    index.fileSize = chunker.bytesFed();
    chunker.finish();
    index.fileSha256 = whole.finish();

    if (index.fileSize != sizeAtStart || (std::uint64_t) file.getSize() != sizeAtStart)
    {
        error = "Couldn't read " + path + ": it changed size while it was read.";
        index = {};
        return false;
    }

    return true;
}
}
