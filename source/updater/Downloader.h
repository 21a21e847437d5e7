#pragma once

#include "updater/Catalog.h"
#include "updater/FreeSpace.h"

#include <atomic>
#include <functional>
#include <vector>

namespace velt::updater
{
/** Called on the download's thread after every chunk with the fraction done, in [0, 1];
        answering false cancels the transfer. Must be cheap and thread-safe. */
using DownloadProgress = std::function<bool (float)>;

/** How long a download waits for the server, how long a transfer may bring less than
    16 KiB before it counts as stalled (a dead link, or a server that drips), and how often a
    transient failure (no answer, a stall, a 5xx, a body cut short) is tried again, each time
    continuing the part: at most `retries` times in a row without a mebibyte gained, the first
    wait about retryDelayMs and each further one twice as long. */
struct DownloadLimits
{
    int connectionTimeoutMs = 20000;
    int stallWindowMs = 15000;
    int retries = 4;
    int retryDelayMs = 1000;
};

/** What a download tells beside its file: the bytes it brought from the server, and lines
    for the install log on how it went (what it could take from an older download, or why
    it fetched the whole file after all). */
struct DownloadReport
{
    juce::int64 fetched = 0;
    juce::StringArray notes;
};

/** The sentence for a download that found no connection (or whose server refused it). */
inline constexpr const char* noConnectionSentence = "Couldn't download it. Check your internet and try again.";

/** Fetches one catalog file over HTTPS into the folder and accepts it only when its
        length and SHA-256 digest are exactly what the catalog states.

        The bytes are written to the file's name + ".part" and hashed as they arrive; only a
        checked file is moved to its final name, so a final-named file in the folder is always
        complete and verified. A part left by an earlier attempt whose record describes this
        file is continued with a range request (and hashed again first); a transient failure is
        retried as DownloadLimits says, each retry continuing the part. A part cut short,
        cancelled or left by the quit stays for the next attempt; one that can never become
        the file (too long, a wrong digest, a server whose file is short) is deleted. Blocks the
        calling thread for the whole transfer: a background job only, never the message
        thread. Answers the final file, or an empty File with the sentence to show in error
        ("cancelled" when the progress callable said stop).
    */
juce::File download (const FileRef& file, const juce::File& folder,
                     const DownloadProgress& progress, juce::String& error);

/** The same, saving the file under the given name (a single legal file name). When the
        catalog names an index of the file's chunks and older is a verified download of an
        older version of the item, the chunks the two share are copied from older and only
        the rest is fetched, in ranges; the file is checked whole all the same, and when that
        way fails (an index that is not the catalog's, a server without ranges, a wrong range,
        an unreadable older file) the whole file is fetched instead, said only in the report's
        notes. Progress then counts the bytes fetched over those to fetch. A verified file
        keeps its checked index beside it, also when it came whole with no older file (the
        index is then fetched beside it), so the next update need not cut it into chunks. */
juce::File download (const FileRef& file, const juce::File& folder, const juce::String& fileName,
                     const DownloadProgress& progress, juce::String& error, const DownloadLimits& limits = {},
                     const juce::File& older = {}, DownloadReport* report = nullptr);

/** What downloadFiles brought: the verified files in order, and the sentence of the first
    failure (empty when every file arrived). */
struct Arrival
{
    std::vector<juce::File> arrived;
    juce::String error;
    DownloadReport report; // of all the files together, each note starting with its file's name
};

/** Downloads an entry's files one after the other into the folder, under their
    downloadFileNames, and stops at the first failure. Before each file, the files still to
    fetch plus the request's margin must be available on the folder's disk; when they are
    not, nothing more is fetched and the error is the sentence naming the request's item.
    Each file fills its own share of progress (two files fill it half and half); the
    transfer is cancelled as soon as keepGoing reads false. olderFiles are verified downloads
    of older versions of the item: each file takes its chunks from the one of the same name,
    else from the largest of the same extension. Blocks: a background thread only. */
Arrival downloadFiles (const std::vector<FileRef>& files, const juce::File& folder, const freeSpace::Request& room,
                       std::atomic<float>& progress, const std::atomic<bool>& keepGoing,
                       const DownloadLimits& limits = {}, const juce::Array<juce::File>& olderFiles = {});

/** The name a download from this address is saved under in its folder: the address's last
        path segment (without its query) made a legal file name, or "download" when that
        leaves nothing usable ("", "." or ".."), so nothing lands outside the folder. */
juce::String downloadFileName (const juce::String& url);

/** The names the files of one entry are saved under, in order: each file's
        downloadFileName, with "-2", "-3", ... before its extension when an earlier file of
        the entry took that name (ignoring case, as the Mac's disks do), so no file of an
        entry overwrites another. */
juce::StringArray downloadFileNames (const std::vector<FileRef>& files);

/** The files of a download folder that match the pattern ("*.zip", "*.pkg"), top level only
        and in name order, so an install goes the same way on every file system. */
juce::Array<juce::File> downloadedFiles (const juce::File& folder, const juce::String& pattern);

/** The name of an entry's download folder in the cache, one per id and version and never
        the same for two of them: id + "-" + version when that can be read back (an id of
        lower-case letters, digits and hyphens, a version of lower-case letters, digits and
        dots that starts with a digit, 128 characters at most), else a legal, shortened
        form of it followed by "_" and a digest of both. */
juce::String downloadFolderName (const juce::String& id, const juce::String& version);
}
