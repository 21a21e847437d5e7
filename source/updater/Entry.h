#pragma once

#include "updater/Catalog.h"
#include "updater/ReleaseNotes.h"

#include <ostream>

namespace velt::updater
{
/** Where one product stands. The numbers are the codes the install log and older builds
    use; nothing outside this file spells them. */
enum class EntryState : int
{
    upToDate = 0, // installed, and the catalog offers nothing newer (or is paused)
    notInstalled = 1, // no installed version was found
    updateAvailable = 2, // the catalog's version is newer than the installed one
    downloading = 3, // the files are being fetched; progress rises from 0 to 1
    downloaded = 4, // fetched and verified, waiting to go in (at quit, or once the app closes)
    installing = 5, // plug-ins being copied, the install script, or Apple's installer
    justInstalled = 6, // installed since the program started
    failed = 7 // the download or the install failed; the message says why
};

/** One product's row: a copy of its catalog item and what is being done about it. */
struct Entry
{
    Item item;
    juce::String installed; // empty: not installed; "0": installed, version unreadable
    EntryState state = EntryState::upToDate;
    float progress = 0.0f; // 0 to 1 while downloading
    juce::String message; // a sentence for the user, or empty
    juce::File downloadFolder; // where the downloaded files are, once they have arrived
    bool usePackage = false; // the next download of this application takes its "pkg"
    ParsedNotes notes; // item.notes parsed by the job that read the catalog; null: not parsed
};

/** True in the states from which the user (or an automatic update) can start a download:
    not installed, an update offered, or failed. Any thread. */
inline bool canStartDownload (EntryState state)
{
    return state == EntryState::notInstalled || state == EntryState::updateAvailable || state == EntryState::failed;
}

/** True in the states the page shows as up to date. Any thread. */
inline bool readsAsUpToDate (EntryState state)
{
    return state == EntryState::upToDate || state == EntryState::justInstalled;
}

/** True while an operation on the entry is under way, which a refresh of the same version
    carries over. Any thread. */
inline bool isInFlight (EntryState state)
{
    return state == EntryState::downloading || state == EntryState::downloaded || state == EntryState::installing;
}

/** The state's name as the code spells it, for logs and test reports. Any thread. */
inline const char* nameOf (EntryState state)
{
    switch (state)
    {
        case EntryState::upToDate: return "upToDate";
        case EntryState::notInstalled: return "notInstalled";
        case EntryState::updateAvailable: return "updateAvailable";
        case EntryState::downloading: return "downloading";
        case EntryState::downloaded: return "downloaded";
        case EntryState::installing: return "installing";
        case EntryState::justInstalled: return "justInstalled";
        case EntryState::failed: return "failed";
    }

    return "unknown";
}

inline std::ostream& operator<< (std::ostream& out, EntryState state)
{
    return out << nameOf (state);
}
}
