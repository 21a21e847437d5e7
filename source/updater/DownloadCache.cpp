#include "updater/DownloadCache.h"

#include "updater/Downloader.h"
#include "updater/Versions.h"

namespace velt::updater::downloadCache
{
juce::String versionOf (const juce::File& folder, const juce::String& id)
{
    const auto name = folder.getFileName();
    const auto prefix = id + "-";

    if (! name.startsWith (prefix))
        return {};

    // Only a name that downloadFolderName gives back for this id is one of its folders:
    // the version of a plain name holds no hyphen, so "a-b-1.0" is never taken for an
    // item "a".
    const auto version = name.substring (prefix.length());
    return downloadFolderName (id, version) == name ? version : juce::String();
}

void removeOlder (const juce::File& cache, const juce::String& id, const juce::String& version,
                  const juce::StringArray& inUse)
{
    for (const auto& folder : cache.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (folder.isSymbolicLink() || inUse.contains (folder.getFullPathName()))
            continue;

        if (const auto found = versionOf (folder, id); found.isNotEmpty() && compareVersions (found, version) < 0)
            folder.deleteRecursively (false);
    }
}

juce::Array<juce::File> olderDownloads (const juce::File& cache, const juce::String& id, const juce::String& version)
{
    juce::File newest;
    juce::String newestVersion;

    for (const auto& folder : cache.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        const auto found = versionOf (folder, id);

        if (found.isNotEmpty() && ! folder.isSymbolicLink() && compareVersions (found, version) < 0
            && (newestVersion.isEmpty() || compareVersions (found, newestVersion) > 0))
        {
            newest = folder;
            newestVersion = found;
        }
    }

    juce::Array<juce::File> files;

    if (newest == juce::File())
        return files;

    // Only final names: a download gets one once it has been checked whole.
    const auto found = newest.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);

    // And no index kept beside a download of the folder.
    for (const auto& file : found)
        if (const auto name = file.getFileName();
            ! file.isSymbolicLink() && ! name.endsWith (".part") && ! name.endsWith (".part.resume")
            && ! (name.endsWith (".chunks") && found.contains (file.getSiblingFile (name.dropLastCharacters (7)))))
            files.add (file);

    files.sort();
    return files;
}
}
