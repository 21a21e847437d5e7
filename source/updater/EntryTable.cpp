/*
 * Turns a catalog, the versions found on disk and the previous table into a new table of entries,
 * and picks the files a download of one entry takes. Installed versions and parsed notes are
 * matched to catalog items by index alone, so both lists must come from the same catalog. States
 * are first worked out from scratch, then operations in flight are laid over them; the reverse
 * order would lose a running download. Nothing is kept between calls.
 */
#include "updater/EntryTable.h"

#include "updater/Versions.h"
#include "updater/Vocabulary.h"

#include <algorithm>
#include <unordered_map>

namespace velt::updater::entryTable
{
std::vector<Entry> fresh (const Catalog& catalog, const juce::String& selfId, const std::vector<juce::String>& installedVersions,
                          const std::vector<ParsedNotes>& notes)
{
    std::vector<Entry> entries;

    for (size_t i = 0; i < catalog.items.size(); ++i)
    {
        const auto& item = catalog.items[i];

        // A skipped item still uses up its index, so the items after it keep their own version and
        // notes.
        if (! runsHere (item))
            continue;

        // Inside the sibling application the manager looks after that application only.
        if (selfId == ids::sibling && item.id != selfId)
            continue;

        Entry e;
        e.item = item;
        e.installed = i < installedVersions.size() ? installedVersions[i] : juce::String();
        e.notes = i < notes.size() ? notes[i] : nullptr;

        // Tested before the pause, so a paused catalog still shows a missing product as not
        // installed; pausing only holds back updates.
        if (e.installed.isEmpty())
            e.state = EntryState::notInstalled;
        else if (! catalog.paused && compareVersions (item.version, e.installed) > 0)
            e.state = EntryState::updateAvailable;
        else
            e.state = EntryState::upToDate;

        entries.push_back (std::move (e));
    }

    return entries;
}

void carryOver (std::vector<Entry>& freshEntries, const std::vector<Entry>& old)
{
    if (std::none_of (old.begin(), old.end(), [] (const Entry& o)
                      { return isInFlight (o.state); }))
        return;

    // The first old entry of each id, found in one pass rather than one search per entry.
    std::unordered_map<juce::String, const Entry*> previous;

    // emplace leaves an existing key alone, so the first entry of a repeated id wins. The pointers
    // stay good because old isn't changed during the call.
    for (auto& o : old)
        previous.emplace (o.item.id, &o);

    for (auto& e : freshEntries)
    {
        const auto found = previous.find (e.item.id);
        const auto* o = found != previous.end() ? found->second : nullptr;

        // If 1.2 is downloading and the new catalog offers 1.3, the versions differ and the entry
        // keeps its fresh state. The installed version and notes always stay those of the new
        // reading.
        if (o != nullptr && o->item.version == e.item.version && isInFlight (o->state))
        {
            e.state = o->state;
            e.progress = o->progress;
            e.downloadFolder = o->downloadFolder;
            e.message = o->message;
            e.usePackage = o->usePackage;
        }
    }
}

std::vector<Entry> build (const Catalog& catalog, const std::vector<Entry>& old, const juce::String& selfId,
                          const std::vector<juce::String>& installedVersions, const std::vector<ParsedNotes>& notes)
{
    auto entries = fresh (catalog, selfId, installedVersions, notes);
    carryOver (entries, old);
    return entries;
}

std::vector<ParsedNotes> parsedNotes (const Catalog& catalog)
{
    std::vector<ParsedNotes> parsed;
    parsed.reserve (catalog.items.size());

    for (auto& item : catalog.items)
        parsed.push_back (item.notes.isEmpty() ? nullptr : std::make_shared<const std::vector<NoteItem>> (noteItems (item.notes)));

    return parsed;
}

std::vector<juce::String> installedVersions (const Catalog& catalog, const juce::String& selfVersion,
                                             const juce::String& selfId)
{
    std::vector<juce::String> versions;

    // An item for another machine gets an empty string rather than no element, which keeps the
    // list in step with the catalog.
    for (auto& item : catalog.items)
        versions.push_back (runsHere (item) ? installedVersion (item, selfVersion, selfId) : juce::String());

    return versions;
}

std::vector<FileRef> filesToFetch (const Entry& e, bool replaceableInPlace)
{
    std::vector<FileRef> files;

    if (e.item.kind == kind::app)
    {
        const auto type = ! e.usePackage && replaceableInPlace ? fileType::app : fileType::pkg;
        auto file = e.item.file (type);

        if (! file.has_value())
            file = e.item.file (fileType::pkg);

        if (file.has_value())
            files.push_back (*file);
    }
    else
    {
        // Every kind but the application lands here, and a format the item lacks is passed over.
        for (auto* type : { fileType::vst3, fileType::au })
            if (auto file = e.item.file (type))
                files.push_back (*file);
    }

    return files;
}

// The pointer leads into the caller's vector, so it dangles once that vector reallocates or is
// destroyed.
const Entry* find (const std::vector<Entry>& entries, const juce::String& id)
{
    for (auto& e : entries)
        if (e.item.id == id)
            return &e;

    return nullptr;
}
}
