#pragma once

#include "updater/BackgroundSha256.h"
#include "updater/Downloader.h"
#include "updater/RangeSession.h"
#include "updater/Verification.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace velt::platform
{
class UncachedReader;
class Writeback;
}

namespace velt::updater
{
/** How one step of a download ended. */
enum class Ended
{
    complete, // every byte asked for is in the part
    lost, // no answer, a stall or a 5xx: transient
    cut, // the body ended before the length its answer announced: transient
    refused, // a 4xx, or a redirect we do not follow
    notTheFile, // the server's file is longer or shorter than promised
    unwritable, // the part cannot be opened or written
    sourceUnreadable, // a local copy to take bytes from could not be read
    callerStopped, // the progress callable said stop
    quitting // the background jobs are told to stop
};

/** Whether a later request may still bring what this one did not: a lost answer or a cut body. */
bool isTransient (Ended ended);

/** The sentence a download that ended so shows ("cancelled" when the caller stopped it). */
juce::String sentenceFor (Ended ended);

/** One catalog file on its way into its ".part", always filled from the front: the bytes
    already there (all of them passed to the digest, in order), the server's validator for
    them, and the steps that bring more, from the server (the rest, or a range of it) or
    copied from a local file. Everything runs on the download's background job. */
class Transfer final
{
public:
    /** Continues a part left by an earlier attempt only when its record describes this
        very file and it is not longer than promised; any other part is discarded. The
        kept bytes are hashed again, so the digest still covers the whole file. */
    Transfer (const FileRef& file, const juce::File& part, const DownloadProgress& progress,
              const DownloadLimits& limits);
    ~Transfer();

    /** Brings the part up to byte end from the server, retrying transient failures as the
        limits say (each retry continuing where the last stopped). end == the file's size
        asks for all that is missing, "Range: bytes=HAVE-" with If-Range (none when the part
        is empty); a smaller end asks for "bytes=HAVE-(END-1)" only. When the server answers
        a range with the whole file (it ignores ranges, or its file changed since the
        validator), the part starts again and the whole file is taken from that answer. */
    Ended fetchUpTo (juce::int64 end);

    /** Brings the part up to byte end with "bytes=HAVE-(END-1)", over the session's
        connection, with the same retries and the same answers to a whole file; end may be
        the file's size (a range, all the same, so a part of copied bytes with no validator
        yet is continued). */
    Ended fetchRangeUpTo (juce::int64 end, RangeSession& session);

    /** Appends a range fetched ahead of its turn, up to byte end, admitted exactly as an
        answer of fetchRangeUpTo would be (its status, range and validator), and counts it
        as fetched. */
    Ended takeFetched (juce::int64 end, int status, const juce::StringPairArray& headers, const juce::MemoryBlock& body);

    /** The rules a range request of this transfer runs under (time-outs, stall rule,
        redirects), for requests made on its behalf. */
    RangeSession::Limits rangeLimits() const;

    /** Appends a local file's bytes from sourceOffset on, as the reader gives them, until
        the part holds end bytes: each slice written and passed to the digest from the
        reader's block, then progress reported (and so asked whether to go on). */
    Ended copyUpTo (juce::int64 end, platform::UncachedReader& source, juce::int64 sourceOffset);

    /** From now on progress reports (bytes fetched from the server from here on) over
        toFetch, so a download that copies most of its bytes moves its bar with what it
        brings over the network; toFetch 0 reports every step as done. */
    void countProgressOver (juce::int64 toFetch);

    /** Discards the part (and its record) and starts again from the first byte, its
        progress again over the whole file. */
    void startAgain();

    juce::int64 bytesHeld() const noexcept { return have; }

    /** True once a write to the part failed (a full disk, say), until it starts again. */
    bool writeFailed() const noexcept { return ! written; }

    /** The file's address. */
    const juce::String& url() const noexcept { return ref.url; }

    /** Reports progress as it stands; false when the caller wants the download stopped. */
    bool stillWanted() { return reportProgress(); }

    /** Counts, in the progress reported from now on, the bytes this callable answers:
        bytes fetched on the transfer's behalf that have not reached the part yet. The
        callable is asked on the transfer's own thread. */
    void countArriving (std::function<juce::int64()> bytesArriving) { arriving = std::move (bytesArriving); }

    /** The bytes that came from the server since the transfer began (its kept part not
        included), whatever became of them; bytes fetched ahead on its behalf count once
        they are taken. */
    juce::int64 bytesFetched() const noexcept { return fetched; }

    /** The only gate a download passes to get its final name: true only when every
        write succeeded, exactly the catalog's size arrived and is on disk, and the
        SHA-256 of the bytes, kept ones included, is exactly the catalog's digest (which
        the parser stores in lower case). Ends the digest: startAgain before any more. */
    bool arrivedWhole();

private:
    Ended withRetries (const std::function<Ended()>& attempt);
    Ended request (juce::int64 end, RangeSession& session);
    Ended requestRange (juce::int64 end, RangeSession& session);
    Ended exchange (juce::int64 end, RangeSession& session, bool ranged, bool rest);
    juce::String rangeHeaders (juce::int64 end, bool rest) const;
    Ended admit (int status, const juce::StringPairArray& headers, bool ranged, bool rest, juce::int64 end,
                 juce::int64& upTo);
    Ended waitBeforeRetry (int retry);
    bool hashKeptPart (juce::int64 kept);
    juce::int64 hashFromPart (juce::FileInputStream& in, juce::int64 offset, juce::int64 length);
    bool reportProgress();
    bool append (const char* data, int size, juce::FileOutputStream& out);
    bool advance (int size);
    juce::FileOutputStream* openAtEnd();
    bool finishWriting();

    const FileRef& ref;
    const juce::File part;
    const DownloadProgress& progress;
    const DownloadLimits& limits;

    BackgroundSha256 digest; // hashes behind the writes, on a thread of its own
    std::unique_ptr<juce::FileOutputStream> output; // open from the first byte written
    std::unique_ptr<platform::Writeback> writeback; // beside the output
    juce::int64 have = 0; // bytes in the part, all of them passed to the digest
    juce::String validator;
    bool written = true;

    juce::int64 fetched = 0;
    juce::int64 progressBase = 0; // progress counts progressBase + (fetched - fetchedAtStart)
    juce::int64 progressTotal = 0; // ... over progressTotal
    juce::int64 fetchedAtStart = 0;
    std::function<juce::int64()> arriving;
    float shown = 0.0f; // the fraction reported last, over the current total

    JUCE_DECLARE_NON_COPYABLE (Transfer)
};
}
