#include "updater/Downloader.h"

#include "updater/BackgroundJob.h"
#include "updater/ChunkedDownload.h"
#include "updater/IndexAlongside.h"
#include "updater/PartialDownload.h"
#include "updater/Transfer.h"
#include "updater/Verification.h"

#include <cstdio>
#include <optional>

namespace velt::updater
{
namespace
{
    const char* const cannotMove = "Couldn't save the download.";

    /** Creates the folder and its parents. Downloads that start together race to create the
        same parents, and the loser of each race is told it failed although the folder is
        there; every lost race means another thread made one more level, so trying again
        settles it. */
    void makeFolder (const juce::File& folder)
    {
        for (int attempt = 0; attempt < 32 && ! folder.isDirectory(); ++attempt)
            folder.createDirectory();
    }

    /** A part that can never become the promised file goes; a part cut short, cancelled or
        left by the quit stays, with its record, for the next attempt to continue. */
    bool discardsThePart (Ended ended)
    {
        return ended == Ended::notTheFile;
    }

    /** Whether the whole file should still be fetched after the chunks' way ended so: when
        something in that way failed, not when the network is gone or the user stopped.
        Pure; any thread. */
    bool fallsBackToTheWholeFile (Ended ended)
    {
        return ended == Ended::refused || ended == Ended::notTheFile || ended == Ended::sourceUnreadable;
    }

    /** The older download a file takes its chunks from: the one of its name, else the
        largest with its extension (names often carry the version). Reads the disk: the
        download's background job. */
    juce::File olderFileFor (const juce::String& name, const juce::Array<juce::File>& olderFiles)
    {
        juce::File best;
        const auto extension = juce::File::createFileWithoutCheckingPath (name).getFileExtension();

        for (const auto& file : olderFiles)
        {
            if (file.getFileName().equalsIgnoreCase (name))
                return file;

            if (file.getFileExtension().equalsIgnoreCase (extension) && (best == juce::File() || file.getSize() > best.getSize()))
                best = file;
        }

        return best;
    }

    juce::String sizeText (juce::int64 bytes)
    {
        return juce::File::descriptionOfSizeInBytes (bytes);
    }

    /** Fills the part through the chunks the older file shares with the new one, when the
        catalog names an index and an older file is at hand; answers whether it tried, and
        how it ended in ended, with the file's index in index when it came and was good.
        Background job. */
    bool fillFromChunks (const FileRef& ref, const juce::File& older, Transfer& transfer, const DownloadProgress& progress,
                         const DownloadLimits& limits, Ended& ended, DownloadReport& report, juce::MemoryBlock& index)
    {
        if (ref.chunks.url.isEmpty() || older == juce::File() || transfer.bytesHeld() >= ref.size)
            return false;

        juce::String why;
        RangeSession session;
        const auto plan = chunkedDownload::prepare (
            ref, older, limits, session, [&progress]
            { return progress == nullptr || progress (0.0f); },
            why);

        index = plan.index;

        if (plan.pieces.empty())
        {
            // Stopped while the older file was being read: the download ends here too.
            if (backgroundJobs::stopping() || (progress != nullptr && ! progress (0.0f)))
            {
                ended = backgroundJobs::stopping() ? Ended::quitting : Ended::callerStopped;
                return true;
            }

            report.notes.add ("fetched whole: " + why.trimCharactersAtEnd (".") + ".");
            return false;
        }

        ended = chunkedDownload::build (transfer, plan, session);

        if (ended == Ended::complete)
            report.notes.add ("fetched " + sizeText (transfer.bytesFetched()) + " of " + sizeText (ref.size)
                              + "; the rest came from " + older.getParentDirectory().getFileName() + "/" + older.getFileName() + ".");
        else if (fallsBackToTheWholeFile (ended))
            report.notes.add ("fetched whole: taking the chunks ended in \"" + sentenceFor (ended) + "\".");

        return true;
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
                     const DownloadProgress& progress, juce::String& error, const DownloadLimits& limits,
                     const juce::File& older, DownloadReport* report)
{
    DownloadReport unused;
    auto& told = report != nullptr ? *report : unused;

    // A failure here shows up as a temporary file that cannot be opened below.
    makeFolder (folder);

    const auto target = folder.getChildFile (fileName);
    const auto part = folder.getChildFile (target.getFileName() + ".part");

    Transfer transfer (ref, part, progress, limits);
    auto ended = Ended::complete;
    juce::MemoryBlock index;
    const auto fromChunks = fillFromChunks (ref, older, transfer, progress, limits, ended, told, index);

    // A file that comes whole with no older file to take chunks from fetches its index
    // beside it; the chunks' way has fetched it already (and brought it when it was good).
    std::optional<IndexAlongside> alongside;

    if (! fromChunks || fallsBackToTheWholeFile (ended))
    {
        if (older == juce::File() && ref.chunks.url.isNotEmpty() && transfer.bytesHeld() < ref.size)
            alongside.emplace (ref, limits);

        ended = transfer.fetchUpTo (ref.size);
    }

    auto whole = ended == Ended::complete && transfer.arrivedWhole();

    // Bytes built from chunks that do not make the file (a wrong range from the server, a
    // changed older file) are not worth a second look: the whole file follows, unless it
    // was the disk that failed.
    if (fromChunks && ended == Ended::complete && ! whole && ! transfer.writeFailed())
    {
        told.notes.add ("fetched whole: the file built from chunks did not match its digest.");
        transfer.startAgain();
        ended = transfer.fetchUpTo (ref.size);
        whole = ended == Ended::complete && transfer.arrivedWhole();
    }

    told.fetched += transfer.bytesFetched();

    if (ended != Ended::complete)
    {
        if (discardsThePart (ended))
            partialDownload::discard (part);

        error = sentenceFor (ended);
        return {};
    }

    if (! whole)
    {
        partialDownload::discard (part);
        error = sentenceFor (transfer.writeFailed() ? Ended::unwritable : Ended::notTheFile);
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

    if (alongside.has_value())
    {
        juce::String why;
        index = alongside->take (why);

        if (index.isEmpty())
            told.notes.add ("kept no chunk index: " + why + ".");
    }

    // A file that may feed a later update keeps the index that describes it; one that
    // replaced an earlier download of its name never keeps that one's.
    if (whole && ! index.isEmpty())
        chunkedDownload::keepIndex (target, index);
    else
        chunkedDownload::keptIndexOf (target).deleteFile();

    return target;
}

Arrival downloadFiles (const std::vector<FileRef>& files, const juce::File& folder, const freeSpace::Request& room,
                       std::atomic<float>& progress, const std::atomic<bool>& keepGoing, const DownloadLimits& limits,
                       const juce::Array<juce::File>& olderFiles)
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

        DownloadReport report;
        auto file = download (files[i], folder, names[(int) i], reportProgress, result.error, limits,
                              olderFileFor (names[(int) i], olderFiles), &report);

        result.report.fetched += report.fetched;

        for (const auto& note : report.notes)
            result.report.notes.add (names[(int) i] + ": " + note);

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
