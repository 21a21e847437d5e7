#include "updater/Downloader.h"

#include "updater/HttpsFetch.h"
#include "updater/Verification.h"

#include <cstdio>

namespace velt::updater
{
namespace
{
    constexpr int redirectsFollowed = 8;
    constexpr size_t outputBufferSize = 16384;

    // A transfer that brings fewer bytes than this over the stall window has stalled: a
    // dead link or a server that drips, which the framework's own guard (100 bytes a
    // second) lets through. About a kilobyte a second over the default window.
    constexpr juce::int64 stallMinimumBytes = 16 * 1024;

    // The framework's reader fills its buffer by about 1.6 MB per transfer step and moves
    // what a read leaves in it to the front, so reads that take it whole cost far less
    // than small ones. A read waits until its size has arrived, so the size follows the
    // speed seen (a tenth of a second's worth) to keep progress and cancel answering on a
    // slow link.
    constexpr int firstRead = 64 * 1024;
    constexpr int smallestRead = 16 * 1024;
    constexpr int largestRead = 2 * 1024 * 1024;
    constexpr double readTimeMs = 100.0;

    // Written and hashed in slices that stay in the processor's cache between the two.
    constexpr int writeSlice = 1024 * 1024;

    // How far a server may overshoot the promised size before we stop reading: enough to
    // tell "too long" from "exact", small enough that a runaway server cannot fill the disk.
    constexpr juce::int64 overLengthAllowance = 1048576;

    const char* const noConnection = noConnectionSentence;
    const char* const cannotOpen = "Couldn't save the download (is the disk full?).";
    const char* const notWhole = "The download didn't arrive whole. Try again in a minute.";
    const char* const cannotMove = "Couldn't save the download.";
    const char* const cancelled = "cancelled";

    /** Creates the folder and its parents. Downloads that start together race to create the
        same parents, and the loser of each race is told it failed although the folder is
        there; every lost race means another thread made one more level, so trying again
        settles it. */
    void makeFolder (const juce::File& folder)
    {
        for (int attempt = 0; attempt < 32 && ! folder.isDirectory(); ++attempt)
            folder.createDirectory();
    }

    /** The only gate a download passes to get its final name: true only when every write
        succeeded, the bytes read and the bytes on disk both number exactly the catalog's
        size, and the SHA-256 of the bytes as they arrived is exactly the catalog's digest
        (which the parser stores in lower case). */
    bool arrivedWhole (const FileRef& ref, bool written, juce::int64 bytesRead, const juce::File& part, Sha256& digest)
    {
        return written
            && bytesRead == ref.size
            && part.getSize() == ref.size
            && toHex (digest.finish()) == ref.sha256;
    }

    float fractionOf (juce::int64 done, juce::int64 size)
    {
        return (float) juce::jlimit (0.0, 1.0, (double) done / (double) size);
    }
}

juce::String downloadFileName (const juce::String& url)
{
    auto address = url.upToFirstOccurrenceOf ("?", false, false);

    // The path starts at the first slash after the host; "https://host" has none.
    auto afterScheme = address.fromFirstOccurrenceOf ("://", false, false);
    auto path = afterScheme.contains ("/") ? afterScheme.fromFirstOccurrenceOf ("/", true, false)
                                           : juce::String();

    auto name = juce::File::createLegalFileName (path.fromLastOccurrenceOf ("/", false, false));

    if (name.isEmpty() || name == "." || name == "..")
        return "download";

    return name;
}

juce::StringArray downloadFileNames (const std::vector<FileRef>& files)
{
    juce::StringArray names;

    for (const auto& file : files)
    {
        const auto name = downloadFileName (file.url);
        auto unique = name;

        for (int n = 2; names.contains (unique, true); ++n)
        {
            const auto extension = juce::File::createFileWithoutCheckingPath (name).getFileExtension();
            unique = name.dropLastCharacters (extension.length()) + "-" + juce::String (n) + extension;
        }

        names.add (unique);
    }

    return names;
}

juce::String downloadFolderName (const juce::String& id, const juce::String& version)
{
    const auto name = id + "-" + version;

    // Read back by splitting at the last hyphen, so two plain names never meet; none
    // holds "_", so none meets a digest name; and the cache's own files ("swap.lock",
    // "Previous", id + "-install.sh") are none of them.
    if (id.isNotEmpty() && id.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-")
        && version.isNotEmpty() && juce::CharacterFunctions::isDigit (version[0]) && version.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789.")
        && name.length() <= 128)
        return name;

    juce::MemoryOutputStream both;
    both << id;
    both.writeByte (0);
    both << version;

    const auto digest = fingerprint (both.getData(), both.getDataSize()).substring (0, 24);
    return juce::File::createLegalFileName (name).substring (0, 64) + "_" + digest;
}

juce::File download (const FileRef& ref, const juce::File& folder,
                     const DownloadProgress& progress, juce::String& error)
{
    return download (ref, folder, downloadFileName (ref.url), progress, error);
}

juce::File download (const FileRef& ref, const juce::File& folder, const juce::String& fileName,
                     const DownloadProgress& progress, juce::String& error, const DownloadLimits& limits)
{
    // A failure here shows up as a temporary file that cannot be opened below.
    makeFolder (folder);

    const auto target = folder.getChildFile (fileName);
    const auto part = folder.getChildFile (target.getFileName() + ".part");
    part.deleteFile();

    HttpsFetch fetch (ref.url, {}, { limits.connectionTimeoutMs, redirectsFollowed, 0, limits.stallWindowMs, stallMinimumBytes });

    if (! fetch.open() || fetch.getStatusCode() >= 400)
    {
        error = noConnection;
        return {};
    }

    auto out = std::make_unique<juce::FileOutputStream> (part, outputBufferSize);

    if (out->failedToOpen())
    {
        error = cannotOpen;
        return {};
    }

    // The digest is taken from the bytes as they stream past, so memory stays flat however
    // large the file is; the length on disk and every write are checked as well, so a
    // failed write cannot pass for a good file.
    Sha256 digest;
    juce::HeapBlock<char> buffer (largestRead);
    juce::int64 total = 0;
    bool written = true;

    // Progress moves in steps of at most half a percent, and no read asks for more than what
    // remains, so the bar stands where the transfer stands when a slow server pauses and
    // reaches the end with the last byte. Large files are unaffected (the step is above
    // the largest read).
    const auto step = (double) juce::jlimit ((juce::int64) smallestRead, (juce::int64) largestRead, ref.size / 200);

    auto sized = [&] (double wantedBytes)
    {
        const auto remaining = ref.size - total;
        const auto limit = remaining > 0 ? juce::jmin (step, (double) remaining) : (double) largestRead;
        return (int) juce::jlimit (1.0, limit, wantedBytes);
    };

    for (int wanted = sized (firstRead);;)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto got = fetch.read (buffer.get(), wanted);

        if (got <= 0)
            break;

        for (int done = 0; done < got; done += writeSlice)
        {
            const auto slice = (size_t) juce::jmin (writeSlice, got - done);
            written = out->write (buffer.get() + done, slice) && written;
            digest.update (buffer.get() + done, slice);
        }

        total += got;

        if (progress != nullptr && ! progress (fractionOf (total, ref.size)))
        {
            error = cancelled;
            out.reset();
            part.deleteFile();
            return {};
        }

        if (total > ref.size + overLengthAllowance)
            break;

        const auto elapsedMs = juce::jmax (1.0, juce::Time::getMillisecondCounterHiRes() - started);
        wanted = sized (juce::jmax ((double) smallestRead, got * readTimeMs / elapsedMs));
    }

    // Forced to the disk before the rename, so a crash cannot leave a final name on bytes
    // that never reached it.
    out->flush();
    written = out->getStatus().wasOk() && written;
    out.reset();
    buffer.free();

    if (fetch.wasStopped())
    {
        part.deleteFile();
        error = noConnection;
        return {};
    }

    if (! arrivedWhole (ref, written, total, part, digest))
    {
        part.deleteFile();
        error = notWhole;
        return {};
    }

    // One rename replaces an earlier file of that name, so the final name never holds
    // anything but a verified file, not even for a moment.
    if (std::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        error = cannotMove;
        return {};
    }

    return target;
}

Arrival downloadFiles (const std::vector<FileRef>& files, const juce::File& folder, const freeSpace::Request& room,
                       std::atomic<float>& progress, const std::atomic<bool>& keepGoing, const DownloadLimits& limits)
{
    Arrival result;
    const auto names = downloadFileNames (files);
    const auto count = files.size();

    // What is still to come: a file that replaces one of its name sits beside it as a
    // ".part" until it has been checked, so nothing already on disk counts as room.
    juce::int64 stillToFetch = 0;

    for (const auto& file : files)
        stillToFetch += juce::jmax ((juce::int64) 0, file.size);

    for (size_t i = 0; i < count; ++i)
    {
        if (auto tooFull = freeSpace::checkRoom (folder, stillToFetch, room); tooFull.isNotEmpty())
        {
            result.error = tooFull;
            break;
        }

        stillToFetch -= juce::jmax ((juce::int64) 0, files[i].size);

        auto reportProgress = [&progress, &keepGoing, i, count] (float fraction)
        {
            progress.store (((float) i + fraction) / (float) count);
            return keepGoing.load();
        };

        auto file = download (files[i], folder, names[(int) i], reportProgress, result.error, limits);

        if (file == juce::File())
            break;

        result.arrived.push_back (file);
    }

    return result;
}

juce::Array<juce::File> downloadedFiles (const juce::File& folder, const juce::String& pattern)
{
    auto found = folder.findChildFiles (juce::File::findFiles, false, pattern, juce::File::FollowSymlinks::no);
    found.sort();
    return found;
}
}
