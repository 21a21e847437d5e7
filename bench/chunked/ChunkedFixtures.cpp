/*
 * Builds the benchmark's zips from nothing but fixed seeds. The version functions make lists of
 * path, size and seed; publish hands a list to writeZip, where each entry becomes a stream that
 * computes its bytes as the zip builder reads them. The finished zip is then indexed from disk,
 * and readBack fills the caller's Published from that index. All numbers come from Sequence in a
 * fixed order of draws, so adding or moving a draw changes the sizes that follow it and makes data
 * folders already written out of date.
 */
#include "ChunkedFixtures.h"

#include "updater/ChunkIndex.h"
#include "updater/Verification.h"

#include <cmath>
#include <cstring>
#include <set>

namespace velt::bench::chunkedFixtures
{
namespace
{
    constexpr int entryCount = 2000;
    constexpr juce::int64 totalSize = (juce::int64) 1 << 30;
    constexpr juce::int64 mebibyte = 1 << 20;

    // Every eighth of the zip begins with a large sound file; the rest are small.
    constexpr int largeEvery = 250;
    // With 2,000 entries the large ones are 3, 253, 503 and so on up to 1753, eight in all.
    constexpr int firstLarge = 3;

    /** SplitMix64's finaliser: a well-mixed 64-bit value for each input. */
    juce::uint64 mix (juce::uint64 x) noexcept
    {
        // Every step can be undone (an addition, xor-shifts, odd multipliers), so different inputs
        // never give the same output.
        x += 0x9e3779b97f4a7c15ULL;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    }

    /** A fixed sequence of pseudo-random numbers, the same on every machine (juce::Random's
        sequence is JUCE's to change). */
    struct Sequence
    {
        juce::uint64 state;

        juce::uint64 next() noexcept { return mix (state++); }
        // Dropping 11 bits leaves 53, which a double holds exactly, so the result can be 0 but
        // never rounds up to 1.
        double unit() noexcept { return (double) (next() >> 11) / (double) (1ULL << 53); }
    };

    /** An entry's bytes, drawn from its seed as they are read. Each 8-byte word depends on
        the seed and the word's place only, so the stream can be read from anywhere, and
        two seeds never share a run of words (which would let a changed entry match the
        old one by accident). */
    class PseudoRandomStream final : public juce::InputStream
    {
    public:
        // The seed is mixed first because read() xors the key with a word number. Raw neighbouring
        // seeds would collide: 1000 ^ 1 equals 1001 ^ 0.
        PseudoRandomStream (juce::uint64 seed, juce::int64 length)
            : key { mix (seed) }
            , total { length }
        {
        }

        juce::int64 getTotalLength() override { return total; }
        bool isExhausted() override { return position >= total; }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            // Clamping keeps total - position from going negative, which read() relies on for its
            // count.
            position = juce::jlimit ((juce::int64) 0, total, newPosition);
            return true;
        }

        int read (void* destination, int maxBytes) override
        {
            // The minimum is taken in 64 bits, before the cast, and is 0 at the end of the stream.
            const auto count = (int) juce::jmin ((juce::int64) maxBytes, total - position);
            auto* out = static_cast<char*> (destination);

            for (int done = 0; done < count;)
            {
                // From position 5, a read of 10 bytes takes the last 3 of word 0, then the first 7
                // of word 1.
                const auto at = position + done;
                const auto word = mix (key ^ (juce::uint64) (at / 8));
                const auto skip = (int) (at % 8);
                const auto take = juce::jmin (8 - skip, count - done);
                std::memcpy (out + done, reinterpret_cast<const char*> (&word) + skip, (size_t) take);
                done += take;
            }

            position += count;
            return count;
        }

    private:
        const juce::uint64 key;
        const juce::int64 total;
        juce::int64 position = 0;
    };

    bool isLarge (int index) noexcept { return index % largeEvery == firstLarge; }

    juce::String smallPath (int index)
    {
        static const char* const folders[] = { "Resources/Presets/Factory", "Resources/Presets/Artists", "Resources/Images",
                                               "Resources/Samples/Clicks", "Frameworks/Engine.framework/Resources", "Resources/Help" };
        static const char* const extensions[] = { ".preset", ".preset", ".png", ".wav", ".bin", ".html" };
        // One number picks from both tables, so they must keep six items each, in matching order:
        // index 7 gives kind 1, an Artists preset named item-0007.preset.
        const auto kind = index % 6;
        return juce::String ("TORVALE.app/Contents/") + folders[kind] + "/item-" + juce::String (index).paddedLeft ('0', 4) + extensions[kind];
    }

    bool writeZip (const std::vector<Entry>& entries, const juce::File& zip, juce::String& error)
    {
        const auto writing = zip.getSiblingFile (zip.getFileName() + ".writing");
        // juce::Time counts months from 0, so 10 is November. The date goes into every entry's
        // header, so it has to be the same for all versions.
        const juce::Time date (2026, 10, 1, 12, 0);
        juce::ZipFile::Builder builder;

        // The builder owns the streams. Level 0 stores the bytes uncompressed.
        for (const auto& entry : entries)
            builder.addEntry (new PseudoRandomStream (entry.seed, entry.size), 0, entry.path, date);

        // FileOutputStream appends to a file that exists, so what an interrupted run left must go
        // first.
        writing.deleteFile();
        {
            juce::FileOutputStream out (writing, 1 << 20);
            auto written = out.openedOk() && builder.writeToStream (out, nullptr);
            // Pushes out the buffered tail, so that the status checked next covers the last write
            // too. The block then closes the file before it is renamed.
            out.flush();

            if (! written || ! out.getStatus().wasOk())
            {
                error = "Couldn't write " + writing.getFullPathName() + ".";
                return false;
            }
        }

        if (! writing.moveFileTo (zip))
        {
            error = "Couldn't rename " + writing.getFullPathName() + ".";
            return false;
        }

        return true;
    }

    bool readBack (const juce::File& zip, const juce::File& index, Published& published, juce::String& error)
    {
        juce::MemoryBlock bytes;
        updater::ChunkIndex chunks;

        // The order matters: fileSize means something only once the index has loaded and parsed.
        // The zip is compared by size alone, and its SHA-256 below is the one the index records.
        if (! index.loadFileAsData (bytes) || ! updater::readChunkIndex (bytes, chunks, error)
            || (juce::int64) chunks.fileSize != zip.getSize())
        {
            error = "The fixture " + zip.getFullPathName() + " does not match its index; delete the data folder and run again.";
            return false;
        }

        published = { zip, index, updater::toHex (chunks.fileSha256), (juce::int64) chunks.fileSize,
                      updater::fingerprint (bytes.getData(), bytes.getSize()), (juce::int64) bytes.getSize() };
        return true;
    }
}

std::vector<Entry> firstVersion()
{
    Sequence sequence { 2026 };
    std::vector<Entry> entries ((size_t) entryCount);
    juce::int64 largeTotal = 0;
    double smallTotal = 0.0;
    std::vector<double> smallSizes ((size_t) entryCount, 0.0);

    for (int i = 0; i < entryCount; ++i)
    {
        auto& entry = entries[(size_t) i];
        entry.seed = 1000 + (juce::uint64) i;

        if (isLarge (i))
        {
            entry.path = "TORVALE.app/Contents/Resources/Sounds/Library-" + juce::String (i / largeEvery + 1) + ".wav";
            // From 40 up to just under 88 MiB each, so the eight take less than 704 MiB and leave
            // at least 320 MiB for the small entries.
            entry.size = 40 * mebibyte + (juce::int64) (sequence.next() % (juce::uint64) (48 * mebibyte));
            largeTotal += entry.size;
        }
        else
        {
            // Spread evenly over the orders of magnitude from 256 bytes to 4 MiB.
            entry.path = smallPath (i);
            // A draw of 0.5 gives 32 KiB, the geometric middle of the range, before scaling.
            smallSizes[(size_t) i] = std::exp (std::log (256.0) + sequence.unit() * (std::log (4.0 * mebibyte) - std::log (256.0)));
            smallTotal += smallSizes[(size_t) i];
        }
    }

    // The small ones, scaled together, fill what the sound files leave of 1 GiB.
    const auto scale = (double) (totalSize - largeTotal) / smallTotal;

    // Rounding down loses less than a byte per entry, so the sum ends within 2 KiB of 1 GiB.
    for (int i = 0; i < entryCount; ++i)
        if (! isLarge (i))
            entries[(size_t) i].size = juce::jmax ((juce::int64) 1, (juce::int64) (smallSizes[(size_t) i] * scale));

    return entries;
}

std::vector<Entry> withChangedEntries (const std::vector<Entry>& entries, int count)
{
    Sequence sequence { 7 };
    std::set<size_t> chosen;
    auto changed = entries;

    // Ends only when count entries are found, so count must not exceed the number of entries under
    // 32 MiB. For the same list, a larger count changes the same entries as a smaller one, and
    // more.
    while ((int) chosen.size() < count)
    {
        const auto index = (size_t) (sequence.next() % entries.size());

        // Sound files have at least 40 MiB, so this bound skips them; a repeated pick is drawn
        // again.
        if (entries[index].size >= 32 * mebibyte || ! chosen.insert (index).second)
            continue;

        auto& entry = changed[index];
        // Seeds start out as 1000 to 2999, so the raised ones meet neither those nor the inserted
        // file's 5000000.
        entry.seed += 1000000;
        entry.size = juce::jmax ((juce::int64) 1, (juce::int64) ((double) entry.size * (0.9 + 0.2 * sequence.unit())));
    }

    return changed;
}

std::vector<Entry> withInsertedFile (const std::vector<Entry>& entries, juce::int64 size)
{
    auto inserted = entries;
    // Needs at least one entry in the list. Every entry after the first moves to a later offset in
    // the zip.
    inserted.insert (inserted.begin() + 1, Entry { "TORVALE.app/Contents/Resources/Sounds/Library-Extended.wav", size, 5000000 });
    return inserted;
}

bool publish (const std::vector<Entry>& entries, const juce::File& zip, Published& published, juce::String& error)
{
    const auto index = zip.getSiblingFile (zip.getFileName() + ".chunks");

    // The entries are not compared with what is on disk, so a path must stand for one list only.
    if (zip.existsAsFile() && index.existsAsFile())
        return readBack (zip, index, published, error);

    // An old index must go before the new zip arrives, or a run stopped between the two would
    // leave them looking like a finished pair.
    index.deleteFile();

    if (! zip.getParentDirectory().createDirectory() || ! writeZip (entries, zip, error))
        return false;

    updater::ChunkIndex chunks;

    if (! updater::indexFile (zip, chunks, error))
        return false;

    const auto text = updater::writeChunkIndex (chunks);
    const auto writing = index.getSiblingFile (index.getFileName() + ".writing");

    if (! writing.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()) || ! writing.moveFileTo (index))
    {
        error = "Couldn't write " + index.getFullPathName() + ".";
        return false;
    }

    // A fresh zip is described from its files just as a reused one is, so both runs report the
    // same values.
    return readBack (zip, index, published, error);
}
}
