#include "updater/Downloader.h"

#include "updater/BackgroundJob.h"
#include "updater/HttpsFetch.h"
#include "updater/PartialDownload.h"
#include "updater/Verification.h"

#include <cmath>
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

    // What one request must bring for the next failure to count as the first again.
    constexpr juce::int64 progressThatRenewsRetries = 1048576;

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

    float fractionOf (juce::int64 done, juce::int64 size)
    {
        return (float) juce::jlimit (0.0, 1.0, (double) done / (double) size);
    }

    /** How one request of a download ended. */
    enum class Ended
    {
        complete, // every promised byte is in the part
        lost, // no answer, a stall or a 5xx: transient
        cut, // the body ended before the length its answer announced: transient
        refused, // a 4xx, or a redirect we do not follow
        notTheFile, // the server's file is longer or shorter than promised, or a write failed
        unwritable, // the part cannot be opened for writing
        callerStopped, // the progress callable said stop
        quitting // the background jobs are told to stop
    };

    bool isTransient (Ended ended)
    {
        return ended == Ended::lost || ended == Ended::cut;
    }

    /** A part that can never become the promised file goes; a part cut short, cancelled or
        left by the quit stays, with its record, for the next attempt to continue. */
    bool discardsThePart (Ended ended)
    {
        return ended == Ended::notTheFile;
    }

    juce::String sentenceFor (Ended ended)
    {
        switch (ended)
        {
            case Ended::cut:
            case Ended::notTheFile: return notWhole;
            case Ended::unwritable: return cannotOpen;
            case Ended::callerStopped: return cancelled;
            case Ended::complete:
            case Ended::lost:
            case Ended::refused:
            case Ended::quitting: break;
        }

        return noConnection;
    }

    /** The range a 206 answer holds: "bytes FIRST-LAST/TOTAL". Any part missing or not a
        number leaves first at -1. */
    struct ContentRange
    {
        juce::int64 first = -1, last = -1, total = -1;
    };

    ContentRange parseContentRange (const juce::String& text)
    {
        const auto value = text.trim();

        if (! value.startsWithIgnoreCase ("bytes "))
            return {};

        const auto span = value.substring (6).trim();
        const auto first = span.upToFirstOccurrenceOf ("-", false, false).trim();
        const auto last = span.fromFirstOccurrenceOf ("-", false, false).upToFirstOccurrenceOf ("/", false, false).trim();
        const auto total = span.fromFirstOccurrenceOf ("/", false, false).trim();
        const auto digits = "0123456789";

        if (first.isEmpty() || last.isEmpty() || total.isEmpty() || first.length() > 18 || last.length() > 18
            || total.length() > 18 || ! first.containsOnly (digits) || ! last.containsOnly (digits) || ! total.containsOnly (digits))
            return {};

        return { first.getLargeIntValue(), last.getLargeIntValue(), total.getLargeIntValue() };
    }

    /** What a later request may carry in If-Range: a strong ETag, else the Last-Modified
        date; empty when the server gave neither, and then a part cannot be continued. */
    juce::String validatorOf (const juce::StringPairArray& headers)
    {
        const auto etag = headers["ETag"].trim();

        if (etag.isNotEmpty() && ! etag.startsWith ("W/"))
            return etag;

        return headers["Last-Modified"].trim();
    }

    /** One catalog file on its way into its ".part": the bytes already there (hashed), the
        server's validator for them, and the requests that bring the rest. Everything runs
        on the download's background job. */
    class Transfer final
    {
    public:
        /** Continues a part left by an earlier attempt only when its record describes this
            very file and it is not longer than promised; any other part is discarded. The
            kept bytes are hashed again, so the digest still covers the whole file. */
        Transfer (const FileRef& file, const juce::File& partFile, const DownloadProgress& progressCallable,
                  const DownloadLimits& downloadLimits)
            : ref (file)
            , part (partFile)
            , progress (progressCallable)
            , limits (downloadLimits)
        {
            const auto kept = partialDownload::keptBytes (part, ref);

            if (kept > 0 && hashKeptPart (kept))
                validator = partialDownload::read (part).validator;
            else
                startAgain();
        }

        /** Asks for what the part still lacks (all of it when empty, the rest with Range
            and If-Range otherwise) and appends it. */
        Ended fetchRest()
        {
            if (have > 0 && have == ref.size)
                return Ended::complete;

            if (have > 0 && validator.isEmpty())
                startAgain(); // nothing to tell the server which file our bytes are of

            const auto resuming = have > 0;
            const auto headers = resuming ? "Range: bytes=" + juce::String (have) + "-\r\nIf-Range: " + validator
                                          : juce::String();

            HttpsFetch fetch (ref.url, headers, { limits.connectionTimeoutMs, redirectsFollowed, 0, limits.stallWindowMs, stallMinimumBytes, true });

            if (! fetch.open())
                return backgroundJobs::stopping() ? Ended::quitting
                    : fetch.getStatusCode() == 0  ? Ended::lost
                                                  : Ended::refused;

            const auto status = fetch.getStatusCode();

            if (status >= 500)
                return Ended::lost;

            // The server has nothing past our bytes: its file is no longer than the part.
            if (status == 416 && resuming)
                return Ended::notTheFile;

            if (status >= 400)
                return Ended::refused;

            if (status == 206)
            {
                // Only the rest of this very file continues the part; a range that starts
                // elsewhere or a file of another size means our bytes are of no use.
                const auto range = parseContentRange (fetch.getResponseHeaders()["Content-Range"]);

                if (! resuming || range.first != have || range.total != ref.size || range.last < range.first)
                {
                    startAgain();
                    return Ended::lost;
                }
            }
            else if (resuming)
            {
                startAgain(); // the whole file: the server ignored the range, or it changed
            }

            if (! resuming || status != 206)
            {
                validator = validatorOf (fetch.getResponseHeaders());

                // Written before the first byte, so a part left by a crash always has it.
                if (validator.isEmpty() || ! partialDownload::write (part, { ref.url, ref.size, ref.sha256, validator }))
                    partialDownload::recordFile (part).deleteFile();
            }

            return readBody (fetch);
        }

        /** Waits before the next attempt: about retryDelayMs, doubled for every earlier retry
            and spread by a random half either way, so many hubs cut off together do not all
            come back at the same moment. Answers at once to the cancel and the quit. */
        Ended waitBeforeRetry (int retry)
        {
            const auto base = (double) limits.retryDelayMs * std::pow (2.0, juce::jmin (retry, 16));
            const auto until = juce::Time::getMillisecondCounterHiRes() + base * (0.5 + juce::Random().nextDouble());

            while (juce::Time::getMillisecondCounterHiRes() < until)
            {
                if (backgroundJobs::stopping())
                    return Ended::quitting;

                if (progress != nullptr && ! progress (fractionOf (have, ref.size)))
                    return Ended::callerStopped;

                juce::Thread::sleep ((int) juce::jlimit (1.0, 50.0, until - juce::Time::getMillisecondCounterHiRes()));
            }

            return Ended::complete;
        }

        juce::int64 bytesHeld() const noexcept { return have; }

        /** The only gate a download passes to get its final name: true only when every
            write succeeded, exactly the catalog's size arrived and is on disk, and the
            SHA-256 of the bytes, kept ones included, is exactly the catalog's digest (which
            the parser stores in lower case). */
        bool arrivedWhole()
        {
            return written
                && have == ref.size
                && part.getSize() == ref.size
                && toHex (digest.finish()) == ref.sha256;
        }

    private:
        void startAgain()
        {
            partialDownload::discard (part);
            digest.finish();
            have = 0;
            validator.clear();
        }

        bool hashKeptPart (juce::int64 kept)
        {
            juce::FileInputStream in (part);
            juce::HeapBlock<char> buffer (writeSlice);
            juce::int64 hashed = 0;

            while (in.openedOk() && hashed < kept)
            {
                const auto got = in.read (buffer.get(), (int) juce::jmin ((juce::int64) writeSlice, kept - hashed));

                if (got <= 0)
                    break;

                digest.update (buffer.get(), (size_t) got);
                hashed += got;
            }

            have = hashed;
            return hashed == kept;
        }

        Ended readBody (HttpsFetch& fetch)
        {
            auto out = std::make_unique<juce::FileOutputStream> (part, outputBufferSize);

            if (out->failedToOpen())
                return Ended::unwritable;

            // Appends after the bytes hashed so far, whatever an earlier attempt left past them.
            if (out->getPosition() != have && (! out->setPosition (have) || ! out->truncate().wasOk()))
                return Ended::unwritable;

            juce::HeapBlock<char> buffer (largestRead);
            juce::int64 received = 0;
            juce::int64 beyond = 0;

            // Progress moves in steps of at most half a percent, and no read asks for more than
            // what remains, so the bar stands where the transfer stands when a slow server
            // pauses and reaches the end with the last byte. Large files are unaffected (the
            // step is above the largest read).
            const auto step = (double) juce::jlimit ((juce::int64) smallestRead, (juce::int64) largestRead, ref.size / 200);

            auto sized = [&] (double wantedBytes)
            {
                const auto remaining = ref.size - have;
                const auto limit = remaining > 0 ? juce::jmin (step, (double) remaining) : (double) largestRead;
                return (int) juce::jlimit (1.0, limit, wantedBytes);
            };

            for (int wanted = sized (firstRead);;)
            {
                const auto started = juce::Time::getMillisecondCounterHiRes();
                const auto got = fetch.read (buffer.get(), wanted);

                if (got <= 0)
                    break;

                received += got;

                // Bytes past the promised size are counted, never written: a part is never
                // larger than the file it is of.
                const auto keep = (int) juce::jlimit ((juce::int64) 0, (juce::int64) got, ref.size - have);
                beyond += got - keep;

                for (int done = 0; done < keep; done += writeSlice)
                {
                    const auto slice = (size_t) juce::jmin (writeSlice, keep - done);
                    written = out->write (buffer.get() + done, slice) && written;
                    digest.update (buffer.get() + done, slice);
                }

                have += keep;

                if (progress != nullptr && ! progress (fractionOf (have, ref.size)))
                {
                    out->flush();
                    return Ended::callerStopped;
                }

                if (beyond > overLengthAllowance)
                    break;

                const auto elapsedMs = juce::jmax (1.0, juce::Time::getMillisecondCounterHiRes() - started);
                wanted = sized (juce::jmax ((double) smallestRead, got * readTimeMs / elapsedMs));
            }

            // Forced to the disk before the rename, so a crash cannot leave a final name on
            // bytes that never reached it.
            out->flush();
            written = out->getStatus().wasOk() && written;
            out.reset();

            if (! written || beyond > 0)
                return Ended::notTheFile;

            if (fetch.wasStopped())
                return backgroundJobs::stopping() ? Ended::quitting : Ended::lost;

            if (have == ref.size)
                return Ended::complete;

            // All the answer promised came and it is short: the server's file is not the
            // catalog's, and asking again brings no more.
            if (fetch.getBodyLength() >= 0 && received >= fetch.getBodyLength())
                return Ended::notTheFile;

            return Ended::cut;
        }

        const FileRef& ref;
        const juce::File part;
        const DownloadProgress& progress;
        const DownloadLimits& limits;

        Sha256 digest;
        juce::int64 have = 0; // bytes in the part, all of them hashed
        juce::String validator;
        bool written = true;

        JUCE_DECLARE_NON_COPYABLE (Transfer)
    };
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

    Transfer transfer (ref, part, progress, limits);

    for (int retry = 0;;)
    {
        const auto held = transfer.bytesHeld();
        auto ended = transfer.fetchRest();

        if (ended == Ended::complete)
            break;

        // A request that brought a good share got through a hiccup: the count (and the
        // back-off) starts again, so a long transfer survives more cuts than a dead link
        // gets tries, while a server that drips a little each time still runs out of them.
        if (transfer.bytesHeld() - held >= progressThatRenewsRetries)
            retry = 0;

        if (isTransient (ended) && retry < limits.retries)
            ended = transfer.waitBeforeRetry (retry++);

        if (ended != Ended::complete)
        {
            if (discardsThePart (ended))
                partialDownload::discard (part);

            error = sentenceFor (ended);
            return {};
        }
    }

    if (! transfer.arrivedWhole())
    {
        partialDownload::discard (part);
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

    partialDownload::recordFile (part).deleteFile();
    return target;
}

Arrival downloadFiles (const std::vector<FileRef>& files, const juce::File& folder, const freeSpace::Request& room,
                       std::atomic<float>& progress, const std::atomic<bool>& keepGoing, const DownloadLimits& limits)
{
    Arrival result;
    const auto names = downloadFileNames (files);
    const auto count = files.size();

    // What is still to come: a file that replaces one of its name sits beside it as a
    // ".part" until it has been checked, so nothing already on disk counts as room, except
    // what a part kept from an earlier attempt already holds of the same file.
    std::vector<juce::int64> toFetch;
    juce::int64 stillToFetch = 0;

    for (size_t i = 0; i < count; ++i)
    {
        const auto part = folder.getChildFile (names[(int) i] + ".part");
        toFetch.push_back (juce::jmax ((juce::int64) 0, files[i].size - partialDownload::keptBytes (part, files[i])));
        stillToFetch += toFetch.back();
    }

    for (size_t i = 0; i < count; ++i)
    {
        if (auto tooFull = freeSpace::checkRoom (folder, stillToFetch, room); tooFull.isNotEmpty())
        {
            result.error = tooFull;
            break;
        }

        stillToFetch -= toFetch[i];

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
