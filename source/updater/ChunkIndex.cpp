/*
 * Writes a chunk index as text, reads one back under strict rules, and makes one by cutting a file
 * on disk. Reading runs from readChunkIndex into readLines, which splits the bytes into views,
 * parses each with the small field readers and checks that every chunk continues the one before. A
 * failure at any point becomes a sentence in error, and the half-filled index is emptied before
 * the caller sees it. indexFile passes each block it reads to the chunker and, when asked, to the
 * whole file's digest, then compares the bytes read with the size the file had at the start.
 */
#include "updater/ChunkIndex.h"

#include "platform/UncachedReader.h"

#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace velt::updater
{
namespace
{
    constexpr const char* formatLine = "velt-chunks 1";

    // About 90 bytes a chunk: room for the index of a file of some 40 GiB.
    constexpr size_t maximumIndexBytes = 64 * 1024 * 1024;

    // Built from the chunker's own constants, so changing one of them changes what is written and
    // makes the reader refuse every index cut with the old values.
    juce::String parametersLine()
    {
        return "gear " + juce::String (chunker::minimumSize) + " " + juce::String (chunker::averageSize) + " "
            + juce::String (chunker::maximumSize);
    }

    juce::String numberText (std::uint64_t value) { return juce::String ((juce::uint64) value); }

    /** A stretch of the index's text: a line or a field of one. */
    struct Text
    {
        // Points into the block being read, without owning it or ending in a NUL: a Text is good
        // only while that block lives unchanged.
        const char* data = nullptr;
        size_t size = 0;

        // The lengths are compared first, so memcmp stays inside the view and a mere prefix does
        // not match: "files" is not "file".
        bool operator== (const char* other) const { return std::strlen (other) == size && std::memcmp (data, other, size) == 0; }
        juce::String toString() const { return juce::String::fromUTF8 (data, (int) size); }
    };

    /** A decimal number as the writer writes it: digits only, no leading zero, at most 18 of
        them, so it cannot overflow. */
    bool readNumber (Text text, std::uint64_t& value)
    {
        // A lone "0" passes, "007" does not. The largest 18-digit number is below 2^63, so a value
        // read here also survives a cast to juce::int64.
        if (text.size == 0 || text.size > 18 || (text.size > 1 && text.data[0] == '0'))
            return false;

        value = 0;

        for (size_t i = 0; i < text.size; ++i)
        {
            const auto c = text.data[i];

            if (c < '0' || c > '9')
                return false;

            // "120" goes 1, 12, 120.
            value = value * 10 + (std::uint64_t) (c - '0');
        }

        return true;
    }

    int hexValue (char c)
    {
        // Capital letters give -1 too, which leaves each digest a single accepted spelling.
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                     : -1;
    }

    bool readDigest (Text text, Digest& digest)
    {
        // The loop below indexes two characters per digest byte without looking at the size again,
        // so it relies on this check.
        if (text.size != digest.size() * 2)
            return false;

        for (size_t i = 0; i < digest.size(); ++i)
        {
            const auto high = hexValue (text.data[i * 2]);
            const auto low = hexValue (text.data[i * 2 + 1]);

            if (high < 0 || low < 0)
                return false;

            // "a7" becomes 10 * 16 + 7 = 167.
            digest[i] = (std::uint8_t) (high * 16 + low);
        }

        return true;
    }

    /** The three fields of a line split at single spaces; false for any other count, or an
        empty field (a doubled, leading or trailing space). */
    bool threeFieldsOf (Text line, Text (&fields)[3])
    {
        const auto* at = line.data;
        const auto* end = line.data + line.size;

        for (int i = 0; i < 3; ++i)
        {
            // The first two fields end at the next space, the third takes the rest of the line. No
            // space found, or one right at the field's start, refuses the line.
            const auto* space = i < 2 ? static_cast<const char*> (std::memchr (at, ' ', (size_t) (end - at))) : end;

            if (space == nullptr || space == at)
                return false;

            fields[i] = { at, (size_t) (space - at) };
            at = space + 1;
        }

        // A fourth field would be caught up in the third: "0 5 ab cd" leaves "ab cd" there, and
        // the space gives it away.
        return std::memchr (fields[2].data, ' ', fields[2].size) == nullptr;
    }

    bool refuse (juce::String& error, const juce::String& sentence)
    {
        // The false returned below lets a caller set the sentence and give up in one statement.
        error = "The chunk index is damaged: " + sentence;
        return false;
    }

    /** The text's lines, the last newline ending the last line. */
    std::vector<Text> linesOf (const char* data, size_t size)
    {
        std::vector<Text> lines;
        // Only an estimate from the usual line length; the vector grows if the lines are shorter.
        lines.reserve (size / 80 + 4);

        for (const auto* at = data; at < data + size;)
        {
            // Never null, because readLines has made sure that the last byte is a newline before
            // it calls this.
            const auto* newline = static_cast<const char*> (std::memchr (at, '\n', (size_t) (data + size - at)));
            lines.push_back ({ at, (size_t) (newline - at) });
            at = newline + 1;
        }

        return lines;
    }

    bool readLines (const juce::MemoryBlock& bytes, ChunkIndex& index, juce::String& error)
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto size = bytes.getSize();

        if (size == 0)
            return refuse (error, "it is empty.");

        if (size > maximumIndexBytes)
            return refuse (error, "it is larger than " + numberText (maximumIndexBytes) + " bytes.");

        // linesOf depends on this: without a final newline its search would come back null.
        if (data[size - 1] != '\n')
            return refuse (error, "its last line is cut off.");

        // The cast to int fits because larger sizes were refused above. A NUL is valid UTF-8, so
        // it needs a search of its own.
        if (! juce::CharPointer_UTF8::isValidString (data, (int) size) || std::memchr (data, 0, size) != nullptr)
            return refuse (error, "it is not text.");

        const auto lines = linesOf (data, size);

        if (lines.size() < 3 || ! (lines[0] == formatLine))
            return refuse (error, "it does not start with the line \"" + juce::String (formatLine) + "\".");

        if (! (lines[1] == parametersLine().toRawUTF8()))
            return refuse (error, "its chunks were cut with other parameters (\"" + lines[1].toString().substring (0, 60) + "\" where this hub uses \"" + parametersLine() + "\").");

        Text fields[3];

        if (! threeFieldsOf (lines[2], fields) || ! (fields[0] == "file") || ! readNumber (fields[1], index.fileSize) || ! readDigest (fields[2], index.fileSha256))
            return refuse (error, "line 3 is not \"file SIZE SHA256\".");

        // Where the last accepted chunk ends. It starts at 0, so the first chunk must too, and it
        // never passes index.fileSize.
        std::uint64_t covered = 0;
        index.chunks.reserve (lines.size() - 3);

        for (size_t i = 3; i < lines.size(); ++i)
        {
            const auto lineName = [i]
            { return "line " + juce::String ((int) i + 1); };
            chunker::Chunk chunk;
            std::uint64_t length = 0;

            if (! threeFieldsOf (lines[i], fields) || ! readNumber (fields[0], chunk.offset) || ! readNumber (fields[1], length)
                || ! readDigest (fields[2], chunk.sha256))
                return refuse (error, lineName() + " is not \"OFFSET LENGTH SHA256\".");

            // Equality rules out gaps, overlaps, repeated chunks and any other order at once.
            if (chunk.offset != covered)
                return refuse (error, lineName() + " starts at " + numberText (chunk.offset) + " where the chunk before ends at " + numberText (covered) + ".");

            if (length == 0 || length > chunker::maximumSize)
                return refuse (error, lineName() + " has a length of " + numberText (length) + " bytes, outside 1 to " + numberText (chunker::maximumSize) + ".");

            // Subtracting cannot wrap, as covered is at most the file's size, while adding the
            // length to covered is never needed. With 100000 bytes and 65536 covered, a length of
            // 34464 passes and 34465 is refused.
            if (length > index.fileSize - covered)
                return refuse (error, lineName() + " reaches past the end of the file.");

            // Nothing is lost in narrowing: the length was held in 64 bits until it passed the
            // maximum.
            chunk.length = (std::uint32_t) length;
            covered += length;
            index.chunks.push_back (chunk);
        }

        // Catches an index whose last lines are missing. An empty file needs no chunk lines, since
        // 0 equals 0.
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
    // readLines appends to the chunks, so whatever the caller's index held has to go first.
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

    // stat follows symbolic links, so a link to a regular file passes.
    if (! S_ISREG (info.st_mode))
    {
        error = "Couldn't read " + path + ": it is not a regular file.";
        return false;
    }

    // Opened here only to say why it cannot be read; the reader below reads it.
    if (juce::FileInputStream stream (file); ! stream.openedOk())
    {
        error = "Couldn't read " + path + ": " + stream.getStatus().getErrorMessage() + ".";
        return false;
    }

    const auto sizeAtStart = (std::uint64_t) info.st_size;
    chunker::Chunker chunker ([&index] (const chunker::Chunk& chunk)
                              { index.chunks.push_back (chunk); });
    Sha256 whole;

    // Read once from front to back, so past the system's cache and ahead of the cutting on
    // a thread of its own. Bytes past the size it had are read too, and refused below.
    platform::UncachedReader reader (file, { { 0, (juce::int64) sizeAtStart } });
    juce::int64 at = 0;

    for (;;)
    {
        // At most 1 MiB a turn. An empty answer ends the loop whatever its cause; the size checks
        // after it tell a complete read from a short one.
        const auto bytes = reader.read (at, 1 << 20);

        if (bytes.size == 0)
            break;

        // Asked once per block, before the block is used; an unset function means carry on.
        if (options.keepGoing != nullptr && ! options.keepGoing())
        {
            error = "Stopped reading " + path + ".";
            index = {};
            return false;
        }

        chunker.feed (bytes.data, bytes.size);

        if (options.wholeDigest)
            whole.update (bytes.data, bytes.size);

        at += (juce::int64) bytes.size;
    }

    // Short of its size while it still has it: the disk failed to give the rest.
    if ((std::uint64_t) at < sizeAtStart && (std::uint64_t) file.getSize() == sizeAtStart)
    {
        error = "Couldn't read " + path + ".";
        index = {};
        return false;
    }

    index.fileSize = chunker.bytesFed();
    chunker.finish();
    index.fileSha256 = whole.finish();

    // Both counts are needed: the first catches a file that gave more or fewer bytes than
    // expected, the second one that grew or shrank after its bytes were read.
    if (index.fileSize != sizeAtStart || (std::uint64_t) file.getSize() != sizeAtStart)
    {
        error = "Couldn't read " + path + ": it changed size while it was read.";
        index = {};
        return false;
    }

    return true;
}
}
