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
}
