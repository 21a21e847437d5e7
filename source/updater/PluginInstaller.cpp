#include "updater/PluginInstaller.h"

#include "platform/Platform.h"
#include "updater/SystemTools.h"
#include "updater/Versions.h"

namespace velt::updater
{
namespace
{
    /** The matching entries at the top of a folder, in name order, so an install goes the
        same way on every file system. Symbolic links are no bundles of ours. */
    juce::Array<juce::File> listed (const juce::File& folder, int what, const juce::String& patterns)
    {
        auto found = folder.findChildFiles (what, false, patterns, juce::File::FollowSymlinks::no);
        found.removeIf ([] (const juce::File& f)
                        { return f.isSymbolicLink(); });
        found.sort();
        return found;
    }

    juce::File unpackFolderOf (const juce::File& zip, const juce::File& downloadFolder)
    {
        return downloadFolder.getChildFile ("unpacked-" + zip.getFileNameWithoutExtension());
    }

    /** Installs the bundles of one zip; answers the error sentence, empty when all went in. */
    juce::String installZip (const juce::File& zip, const juce::File& downloadFolder, const juce::File& pluginRoot,
                             const freeSpace::Request& room)
    {
        const auto unpacked = unpackFolderOf (zip, downloadFolder);
        unpacked.deleteRecursively();

        if (auto tooFull = freeSpace::checkRoomToUnpack (zip, downloadFolder, room); tooFull.isNotEmpty())
            return tooFull;

        unpacked.createDirectory();

        if (tools::unpack (zip, unpacked).isNotEmpty())
            return "Couldn't unpack " + zip.getFileName() + ".";

        const auto bundles = listed (unpacked, juce::File::findDirectories, "*.vst3;*.component");

        // An install that put nothing in place must not read as done.
        if (bundles.isEmpty())
            return zip.getFileName() + " holds no plug-in, so nothing was installed.";

        for (auto& bundle : bundles)
        {
            const auto name = bundle.getFileName();

            if (tools::verifySignature (bundle).isNotEmpty())
                return name + " isn't signed properly, so it wasn't installed.";

            const auto target = pluginRoot.getChildFile (bundle.getFileExtension() == ".component" ? "Components" : "VST3")
                                    .getChildFile (name);
            target.getParentDirectory().createDirectory();

            const auto backup = downloadFolder.getChildFile ("previous-" + name);
            backup.deleteRecursively();

            if (target.exists() && ! target.moveFileTo (backup))
                return "Couldn't replace " + target.getFileName() + ". Close any app using it and try again.";

            if (! bundle.moveFileTo (target))
            {
                if (backup.exists())
                    backup.moveFileTo (target);

                return "Couldn't install " + name + ".";
            }

            tools::clearQuarantine (target);
        }

        return {};
    }
}

InstallOutcome installPluginBundles (const juce::File& downloadFolder, const juce::File& pluginRoot,
                                     const freeSpace::Request& room)
{
    for (auto& zip : listed (downloadFolder, juce::File::findFiles, "*.zip"))
    {
        if (auto error = installZip (zip, downloadFolder, pluginRoot, room); error.isNotEmpty())
        {
            // Whatever was left unpacked is of no use and may be large.
            unpackFolderOf (zip, downloadFolder).deleteRecursively();
            return { EntryState::failed, error };
        }
    }

    tools::reloadAudioUnits();
    return { EntryState::justInstalled, {} };
}

InstallOutcome installPluginJob (const Entry& entry, const juce::String& selfVersion, const juce::String& selfId,
                                 const freeSpace::Margin& space)
{
    auto outcome = installPluginBundles (entry.downloadFolder, platform::pluginFolderIn (platform::userLibrary()),
                                         { entry.item.name, entry.item.version, space });
    outcome.installed = installedVersion (entry.item, selfVersion, selfId);
    return outcome;
}
}
