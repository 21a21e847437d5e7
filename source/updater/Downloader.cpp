#include "updater/Downloader.h"

#include "updater/Verification.h"

namespace velt::updater
{
namespace
{
    constexpr int connectionTimeoutMs = 20000;
    constexpr int redirectsFollowed = 8;
    constexpr int readChunk = 65536;
    constexpr size_t outputBufferSize = 16384;

    // How far a server may overshoot the promised size before we stop reading: enough to
    // tell "too long" from "exact", small enough that a runaway server cannot fill the disk.
    constexpr juce::int64 overLengthAllowance = 1048576;

    const char* const noConnection = "Couldn't download it. Check your internet and try again.";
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

juce::File download (const FileRef& ref, const juce::File& folder,
                     const DownloadProgress& progress, juce::String& error)
{
    // A failure here shows up as a temporary file that cannot be opened below.
    makeFolder (folder);

    const auto target = folder.getChildFile (downloadFileName (ref.url));
    const auto part = folder.getChildFile (target.getFileName() + ".part");
    part.deleteFile();

    int status = 0;
    auto stream = juce::URL::createWithoutParsing (ref.url)
                      .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                              .withConnectionTimeoutMs (connectionTimeoutMs)
                                              .withNumRedirectsToFollow (redirectsFollowed)
                                              .withStatusCode (&status));

    if (stream == nullptr || status >= 400)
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
    // large the file is; the length on disk and the write status are checked as well, so a
    // failed write cannot pass for a good file.
    Sha256 digest;
    juce::HeapBlock<char> buffer (readChunk);
    juce::int64 total = 0;

    for (;;)
    {
        const auto got = stream->read (buffer.get(), readChunk);

        if (got <= 0)
            break;

        out->write (buffer.get(), (size_t) got);
        digest.update (buffer.get(), (size_t) got);
        total += got;

        if (total > ref.size + overLengthAllowance)
            break;

        if (progress != nullptr && ! progress (fractionOf (total, ref.size)))
        {
            error = cancelled;
            out->flush();
            out.reset();
            part.deleteFile();
            return {};
        }
    }

    out->flush();
    const auto written = out->getStatus().wasOk();
    out.reset();
    buffer.free();
    stream.reset();

    if (! arrivedWhole (ref, written, total, part, digest))
    {
        part.deleteFile();
        error = notWhole;
        return {};
    }

    target.deleteFile();

    if (! part.moveFileTo (target))
    {
        error = cannotMove;
        return {};
    }

    return target;
}
}
