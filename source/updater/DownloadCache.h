#pragma once

#include <juce_core/juce_core.h>

/** The download folders in the update cache, one per item and version
    (downloadFolderName). The cache keeps the last verified download of each item and
    nothing older, so it does not grow with every version ever fetched. */
namespace velt::updater::downloadCache
{
/** The version whose download folder of the item this is, or empty when the folder is no
    download folder of that item (another item's, a script, the lock, the previous folder,
    or a name made with a digest, which can't be read back). Any thread. */
juce::String versionOf (const juce::File& folder, const juce::String& id);

/** Removes the item's download folders of versions older than version, once a download
    of version has arrived whole and verified; newer ones stay (a download of an older
    version that finishes late must not remove a newer one), and so do version's own and
    the folders named in inUse (full paths). The cache is the user's own folder; links in
    it are removed, never followed. Reads and writes the disk: a background job only. */
void removeOlder (const juce::File& cache, const juce::String& id, const juce::String& version,
                  const juce::StringArray& inUse);

/** The verified downloads in the item's newest download folder of a version older than
    version, in name order (no parts, no links): what a download of version can take
    unchanged chunks from. Reads the disk: a background job only. */
juce::Array<juce::File> olderDownloads (const juce::File& cache, const juce::String& id, const juce::String& version);
}
