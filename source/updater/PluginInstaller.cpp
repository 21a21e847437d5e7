#include "updater/PluginInstaller.h"

#include "platform/Platform.h"
#include "updater/PluginReplacement.h"
#include "updater/SystemTools.h"
#include "updater/Versions.h"

#include <map>
#include <memory>

namespace velt::updater
{
namespace
{
    using pluginReplacement::WorkFolder;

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

    juce::File pluginFolderFor (const juce::String& bundleName, const juce::File& pluginRoot)
    {
        return pluginRoot.getChildFile (bundleName.endsWith (".component") ? "Components" : "VST3");
    }

    /** The zip's first bundle by the names in its directory, so that the zip is usually
        unpacked once, right where it is needed; empty when it names none. */
    juce::String likelyFirstBundle (const juce::File& zip)
    {
        juce::ZipFile archive (zip);
        juce::StringArray tops;

        for (int i = 0; i < archive.getNumEntries(); ++i)
            if (auto* entry = archive.getEntry (i))
                tops.addIfNotAlreadyThere (entry->filename.upToFirstOccurrenceOf ("/", false, false));

        tops.sort (false);

        for (auto& name : tops)
            if (name.endsWith (".vst3") || name.endsWith (".component"))
                return name;

        return {};
    }

    /** One zip unpacked in the work folder of each plug-in folder it has bundles for (a
        zip holding both kinds is unpacked twice, as the two folders can be on different
        disks); the work folders go with it. */
    class UnpackedZip final
    {
    public:
        UnpackedZip (const juce::File& zipFile, const juce::File& logFile, const freeSpace::Request& roomNeeded)
            : zip (zipFile)
            , log (logFile)
            , room (roomNeeded)
        {
        }

        /** The work folder inside this plug-in folder holding the unpacked zip, made on
            first use; nullptr when it could not be made, the zip does not fit on that disk
            with the margin to spare, or it was not unpacked there. */
        WorkFolder* in (const juce::File& pluginFolder)
        {
            auto& place = places[pluginFolder.getFullPathName()];

            if (place.work == nullptr)
            {
                pluginFolder.createDirectory();
                place.tooFull = freeSpace::checkRoomToUnpack (zip, pluginFolder, room);

                if (place.tooFull.isNotEmpty())
                    return nullptr;

                place.work = std::make_unique<WorkFolder> (pluginFolder, log);
                place.unpacked = place.work->isValid() && tools::unpack (zip, place.work->unpacked()).isEmpty();
            }

            return place.unpacked ? place.work.get() : nullptr;
        }

        /** Why in() answered nullptr, as the sentence for the user: a plug-in folder that
            takes no work folder is one the bundle cannot be put in. */
        juce::String failureIn (const juce::File& pluginFolder, const juce::String& bundleName) const
        {
            const auto& place = places.at (pluginFolder.getFullPathName());

            if (place.tooFull.isNotEmpty())
                return place.tooFull;

            if (place.work->isValid() || bundleName.isEmpty())
                return "Couldn't unpack " + zip.getFileName() + ".";

            if (pluginFolder.getChildFile (bundleName).exists())
                return "Couldn't replace " + bundleName + ". Close any app using it and try again.";

            return "Couldn't install " + bundleName + ".";
        }

    private:
        struct Place
        {
            std::unique_ptr<WorkFolder> work;
            bool unpacked = false;
            juce::String tooFull; // the sentence when the zip does not fit on this disk
        };

        juce::File zip, log;
        freeSpace::Request room;
        std::map<juce::String, Place> places;
    };

    /** Installs the bundles of one zip; answers the error sentence, empty when all went in. */
    juce::String installZip (const juce::File& zip, const juce::File& pluginRoot, const juce::File& log,
                             const freeSpace::Request& room)
    {
        UnpackedZip unpacked (zip, log, room);
        const auto guess = likelyFirstBundle (zip);
        const auto firstFolder = pluginFolderFor (guess, pluginRoot);
        auto* first = unpacked.in (firstFolder);

        if (first == nullptr)
            return unpacked.failureIn (firstFolder, guess);

        const auto bundles = listed (first->unpacked(), juce::File::findDirectories, "*.vst3;*.component");

        // An install that put nothing in place must not read as done.
        if (bundles.isEmpty())
            return zip.getFileName() + " holds no plug-in, so nothing was installed.";

        for (auto& listedBundle : bundles)
        {
            const auto name = listedBundle.getFileName();
            const auto folder = pluginFolderFor (name, pluginRoot);
            auto* work = unpacked.in (folder);

            if (work == nullptr)
                return unpacked.failureIn (folder, name);

            const auto bundle = work->unpacked().getChildFile (name);

            if (tools::verifySignature (bundle).isNotEmpty())
                return name + " isn't signed properly, so it wasn't installed.";

            switch (work->replace (bundle))
            {
                case WorkFolder::Outcome::notMovedAside:
                    return "Couldn't replace " + name + ". Close any app using it and try again.";
                case WorkFolder::Outcome::notMovedIn:
                    return "Couldn't install " + name + ".";
                case WorkFolder::Outcome::done:
                    break;
            }

            tools::clearQuarantine (folder.getChildFile (name));
        }

        return {};
    }
}

juce::Array<juce::File> pluginFoldersIn (const juce::File& pluginRoot)
{
    return { pluginRoot.getChildFile ("VST3"), pluginRoot.getChildFile ("Components") };
}

InstallOutcome installPluginBundles (const juce::File& downloadFolder, const juce::File& pluginRoot, const juce::File& log,
                                     const freeSpace::Request& room)
{
    pluginReplacement::recoverInterrupted (pluginFoldersIn (pluginRoot), log);

    for (auto& zip : listed (downloadFolder, juce::File::findFiles, "*.zip"))
        if (auto error = installZip (zip, pluginRoot, log, room); error.isNotEmpty())
            return { EntryState::failed, error };

    tools::reloadAudioUnits();
    return { EntryState::justInstalled, {} };
}

InstallOutcome installPluginJob (const Entry& entry, const juce::String& selfVersion, const juce::String& selfId,
                                 const freeSpace::Margin& space)
{
    auto outcome = installPluginBundles (entry.downloadFolder, platform::pluginFolderIn (platform::userLibrary()),
                                         platform::installLog(), { entry.item.name, entry.item.version, space });
    outcome.installed = installedVersion (entry.item, selfVersion, selfId);
    return outcome;
}
}
