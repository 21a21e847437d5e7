#include "updater/Transfer.h"

#include "platform/UncachedReader.h"
#include "platform/Writeback.h"
#include "updater/BackgroundJob.h"
#include "updater/PartialDownload.h"
#include "updater/RangeSession.h"

#include <cmath>

namespace velt::updater
{
namespace
{
    constexpr int redirectsFollowed = 8;
    constexpr size_t outputBufferSize = 16384;

    // A transfer that brings fewer bytes than this over the stall window has stalled: a
    // dead link or a server that drips. About a kilobyte a second over the default window.
    constexpr juce::int64 stallMinimumBytes = 16 * 1024;

    // Written and passed to the digest in slices of at most this size (the size of its blocks).
    constexpr int writeSlice = 1024 * 1024;

    // How far a server may overshoot the promised size before we stop reading: enough to
    // tell "too long" from "exact", small enough that a runaway server cannot fill the disk.
    constexpr juce::int64 overLengthAllowance = 1048576;

    // What one request must bring for the next failure to count as the first again.
    constexpr juce::int64 progressThatRenewsRetries = 1048576;

    const char* const cannotOpen = "Couldn't save the download (is the disk full?).";
    const char* const notWhole = "The download didn't arrive whole. Try again in a minute.";
    const char* const cancelled = "cancelled";

    float fractionOf (juce::int64 done, juce::int64 size)
    {
        return size <= 0 ? 1.0f : (float) juce::jlimit (0.0, 1.0, (double) done / (double) size);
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
}

bool isTransient (Ended ended)
{
    return ended == Ended::lost || ended == Ended::cut;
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
        case Ended::sourceUnreadable:
        case Ended::quitting: break;
    }

    return noConnectionSentence;
}

Transfer::Transfer (const FileRef& file, const juce::File& partFile, const DownloadProgress& progressCallable,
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

    progressBase = have;
    progressTotal = ref.size;
}

Transfer::~Transfer() = default;

void Transfer::countProgressOver (juce::int64 toFetch)
{
    progressBase = 0;
    progressTotal = toFetch;
    fetchedAtStart = fetched;
    shown = 0.0f;
}

void Transfer::startAgain()
{
    output.reset();
    writeback.reset();
    partialDownload::discard (part);
    digest.restart();
    have = 0;
    validator.clear();
    written = true;
    countProgressOver (ref.size);
}

bool Transfer::reportProgress()
{
    // Bytes fetched ahead that are then lost are fetched again: the bar holds still
    // meanwhile rather than step back.
    const auto ahead = arriving != nullptr ? arriving() : 0;
    shown = juce::jmax (shown, fractionOf (progressBase + fetched - fetchedAtStart + ahead, progressTotal));
    return progress == nullptr || progress (shown);
}

Ended Transfer::fetchUpTo (juce::int64 end)
{
    // One connection for the request and its retries, kept open between them.
    RangeSession session;
    return withRetries ([this, end, &session]
                        { return request (end, session); });
}

Ended Transfer::fetchRangeUpTo (juce::int64 end, RangeSession& session)
{
    return withRetries ([this, end, &session]
                        { return requestRange (end, session); });
}

Ended Transfer::withRetries (const std::function<Ended()>& attempt)
{
    for (int retry = 0;;)
    {
        const auto held = have;
        auto ended = attempt();

        if (ended == Ended::complete)
            return ended;

        // A request that brought a good share got through a hiccup: the count (and the
        // back-off) starts again, so a long transfer survives more cuts than a dead link
        // gets tries, while a server that drips a little each time still runs out of them.
        if (have - held >= progressThatRenewsRetries)
            retry = 0;

        if (! isTransient (ended) || retry >= limits.retries)
            return ended;

        if (ended = waitBeforeRetry (retry++); ended != Ended::complete)
            return ended;
    }
}

juce::String Transfer::rangeHeaders (juce::int64 end, bool rest) const
{
    auto headers = "Range: bytes=" + juce::String (have) + "-" + (rest ? juce::String() : juce::String (end - 1));

    if (validator.isNotEmpty())
        headers << "\r\nIf-Range: " << validator;

    return headers;
}

Ended Transfer::admit (int status, const juce::StringPairArray& headers, bool ranged, bool rest, juce::int64 end,
                       juce::int64& upTo)
{
    if (status >= 500)
        return Ended::lost;

    // The server has nothing past our bytes: its file is no longer than the part.
    if (status == 416 && ranged)
        return Ended::notTheFile;

    if (status >= 400 || status < 200)
        return Ended::refused;

    upTo = end;

    if (status == 206)
    {
        // Only the range asked for, of this very file, continues the part; a range that
        // starts elsewhere or a file of another size means our bytes are of no use, and a
        // range within the file that comes back as another is no use asking for again.
        const auto range = parseContentRange (headers["Content-Range"]);

        if (! ranged || range.first != have || range.total != ref.size || range.last < range.first
            || (! rest && range.last != end - 1))
        {
            startAgain();
            return rest ? Ended::lost : Ended::refused;
        }
    }
    else
    {
        // The whole file: asked for, or the server ignored the range or changed its file.
        if (have > 0)
            startAgain();
        else
            countProgressOver (ref.size);

        upTo = ref.size;
    }

    if (status != 206 || validator.isEmpty())
    {
        validator = validatorOf (headers);

        // Written before the first byte, so a part left by a crash always has it. A whole
        // file without a validator cannot be continued, so its part gets none and is not
        // kept; a range is, as the file's digest checks it in the end.
        if ((validator.isEmpty() && status != 206) || ! partialDownload::write (part, { ref.url, ref.size, ref.sha256, validator }))
            partialDownload::recordFile (part).deleteFile();
    }

    return Ended::complete;
}

Ended Transfer::request (juce::int64 end, RangeSession& session)
{
    const auto rest = end >= ref.size;

    if (have >= end)
        return Ended::complete;

    // The rest of the file is asked for only when the server can tell our bytes are of its
    // file; a range within it is checked by the file's digest in the end instead.
    if (rest && have > 0 && validator.isEmpty())
        startAgain();

    return exchange (end, session, have > 0 || ! rest, rest);
}

RangeSession::Limits Transfer::rangeLimits() const
{
    return { limits.connectionTimeoutMs, redirectsFollowed, 0, limits.stallWindowMs, stallMinimumBytes };
}

Ended Transfer::takeFetched (juce::int64 end, int status, const juce::StringPairArray& headers, const juce::MemoryBlock& body)
{
    auto upTo = end;

    if (const auto admitted = admit (status, headers, true, false, end, upTo); admitted != Ended::complete)
        return admitted;

    auto out = openAtEnd();

    if (out == nullptr)
        return Ended::unwritable;

    fetched += (juce::int64) body.getSize();

    if ((juce::int64) body.getSize() != upTo - have)
        return Ended::notTheFile;

    if (! append (static_cast<const char*> (body.getData()), (int) body.getSize(), *out))
        return Ended::unwritable;

    return reportProgress() ? Ended::complete : Ended::callerStopped;
}

Ended Transfer::requestRange (juce::int64 end, RangeSession& session)
{
    if (have >= end)
        return Ended::complete;

    return exchange (end, session, true, false);
}

// One request over the session for the bytes up to end: a range of them, the rest of the
// file, or (not ranged) the whole file. The download's job, as every member.
Ended Transfer::exchange (juce::int64 end, RangeSession& session, bool ranged, bool rest)
{
    auto admitted = Ended::complete;
    auto upTo = end;
    juce::FileOutputStream* out = nullptr;
    juce::int64 beyond = 0;
    auto stopped = Ended::complete;
    auto bodyCame = false;

    const auto ended = session.get (
        ref.url, ranged ? rangeHeaders (end, rest) : juce::String(), rangeLimits(),
        [&] (int status, const juce::StringPairArray& headers)
        {
            admitted = admit (status, headers, ranged, rest, end, upTo);

            if (admitted != Ended::complete)
                return false;

            out = openAtEnd();
            return out != nullptr;
        },
        [&] (const char* data, size_t size)
        {
            bodyCame = true;
            fetched += (juce::int64) size;

            // Bytes past what was asked for are counted, never written.
            const auto keep = (int) juce::jlimit ((juce::int64) 0, (juce::int64) size, upTo - have);
            beyond += (juce::int64) size - keep;
            append (data, keep, *out);
            return beyond <= overLengthAllowance;
        },
        [&]
        {
            // Progress is reported once the answer's bytes come (a request is always
            // sent, and what it brings before a stop is kept), and the caller is asked
            // no more once it said stop.
            if (stopped != Ended::complete)
                return false;

            if (! bodyCame || reportProgress())
                return true;

            stopped = Ended::callerStopped;
            return false;
        });

    if (admitted != Ended::complete)
        return admitted;

    // No answer to take: the quit, the caller, the part that would not open, a redirect we
    // do not follow (to plain http, or one too many), or no connection at all.
    if (out == nullptr)
        return ended != RangeSession::Ended::stoppedHere && backgroundJobs::stopping() ? Ended::quitting
            : ended == RangeSession::Ended::stoppedHere && stopped != Ended::complete  ? stopped
            : ended == RangeSession::Ended::stoppedHere                                ? Ended::unwritable
            : session.statusSeen() != 0                                                ? Ended::refused
                                                                                       : Ended::lost;

    // A write that failed is the disk's doing (full, say), not the server's.
    if (! written)
        return Ended::unwritable;

    if (beyond > 0)
        return Ended::notTheFile;

    if (stopped != Ended::complete)
        return stopped;

    if (ended == RangeSession::Ended::stalled)
        return backgroundJobs::stopping() ? Ended::quitting : Ended::lost;

    if (have == upTo)
        return Ended::complete;

    // All the answer promised came and it is short: asking again brings no more.
    return ended == RangeSession::Ended::whole ? Ended::notTheFile : Ended::cut;
}

Ended Transfer::waitBeforeRetry (int retry)
{
    // About retryDelayMs, doubled for every earlier retry and spread by a random half either
    // way, so many hubs cut off together do not all come back at the same moment.
    const auto base = (double) limits.retryDelayMs * std::pow (2.0, juce::jmin (retry, 16));
    const auto until = juce::Time::getMillisecondCounterHiRes() + base * (0.5 + juce::Random().nextDouble());

    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        if (backgroundJobs::stopping())
            return Ended::quitting;

        if (! reportProgress())
            return Ended::callerStopped;

        juce::Thread::sleep ((int) juce::jlimit (1.0, 50.0, until - juce::Time::getMillisecondCounterHiRes()));
    }

    return Ended::complete;
}

bool Transfer::arrivedWhole()
{
    // Forced to the disk before the checks and the rename, so a crash cannot leave a final
    // name on bytes that never reached it.
    return finishWriting()
        && have == ref.size
        && part.getSize() == ref.size
        && toHex (digest.finish()) == ref.sha256;
}

bool Transfer::hashKeptPart (juce::int64 kept)
{
    juce::FileInputStream in (part);
    have = hashFromPart (in, 0, kept);
    return have == kept;
}

// Passes length bytes of the part from offset to the digest, read straight into its
// blocks; answers how many it passed (fewer when the part ends or cannot be read). The
// download's job, as every member.
juce::int64 Transfer::hashFromPart (juce::FileInputStream& in, juce::int64 offset, juce::int64 length)
{
    juce::int64 hashed = 0;

    if (! in.openedOk() || ! in.setPosition (offset))
        return hashed;

    // Read straight into the digest's blocks.
    while (hashed < length)
    {
        const auto space = digest.room();
        const auto got = in.read (space.data, (int) juce::jmin ((juce::int64) space.size, length - hashed));

        if (got <= 0)
            break;

        digest.commit ((size_t) got);
        hashed += got;
    }

    return hashed;
}

juce::FileOutputStream* Transfer::openAtEnd()
{
    // One stream, kept open from write to write: its buffer is written as it fills, and it
    // is forced to the disk once, before the file is checked (each flush of the
    // framework's stream is an fsync, which a hundred ranges and copies would pay a
    // hundred times). The writeback lasts as long as the part: a new one would wait for
    // its predecessor's request to make the file durable, at every reopening.
    if (output != nullptr && output->getPosition() == have && output->getStatus().wasOk())
        return output.get();

    output.reset();
    auto out = std::make_unique<juce::FileOutputStream> (part, outputBufferSize);

    if (out->failedToOpen())
        return nullptr;

    // Appends after the bytes hashed so far, whatever an earlier attempt left past them.
    if (out->getPosition() != have && (! out->setPosition (have) || ! out->truncate().wasOk()))
        return nullptr;

    output = std::move (out);

    if (writeback == nullptr)
        writeback = std::make_unique<platform::Writeback> (part);

    return output.get();
}

bool Transfer::finishWriting()
{
    // A part kept whole from an earlier attempt has no stream open: one is opened to force
    // it to the disk all the same.
    if (output == nullptr && have > 0 && openAtEnd() == nullptr)
        written = false;

    if (output != nullptr)
    {
        output->flush();
        written = output->getStatus().wasOk() && written;
        output.reset();
        writeback.reset();
    }

    return written;
}

bool Transfer::append (const char* data, int size, juce::FileOutputStream& out)
{
    for (int done = 0; done < size; done += writeSlice)
    {
        const auto slice = (size_t) juce::jmin (writeSlice, size - done);
        written = out.write (data + done, slice) && written;
        digest.update (data + done, slice);
    }

    return advance (size);
}

// Counts size more bytes as written to the part and passed to the digest, and starts
// their way to the disk. The download's job, as every member.
bool Transfer::advance (int size)
{
    have += size;

    // What the stream still buffers is not in the file yet.
    if (writeback != nullptr)
        writeback->startUpTo (have - (juce::int64) outputBufferSize);

    return written;
}

Ended Transfer::copyUpTo (juce::int64 end, platform::UncachedReader& source, juce::int64 sourceOffset)
{
    // A part that begins with copied bytes gets its record first, so what a cut or a
    // quit leaves of it is known to be of this file and is continued.
    if (have == 0 && ! partialDownload::read (part).describes (ref))
        partialDownload::write (part, { ref.url, ref.size, ref.sha256, validator });

    auto* out = openAtEnd();

    if (out == nullptr)
        return Ended::unwritable;

    const auto first = have;

    while (have < end)
    {
        if (backgroundJobs::stopping())
            return Ended::quitting;

        const auto bytes = source.read (sourceOffset + have - first, (size_t) juce::jmin ((juce::int64) writeSlice, end - have));

        if (bytes.size == 0)
            return Ended::sourceUnreadable;

        written = out->write (bytes.data, bytes.size) && written;
        digest.update (bytes.data, bytes.size);

        if (! advance ((int) bytes.size))
            return Ended::unwritable;

        if (! reportProgress())
            return Ended::callerStopped;
    }

    return written ? Ended::complete : Ended::unwritable;
}
}
