#include "updater/FreeSpace.h"

#include <zip.h>

#include <sys/statvfs.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>

namespace velt::updater::freeSpace
{
namespace
{
    constexpr double megabyte = 1048576.0;

    juce::int64 wholeBlocks (juce::int64 bytes, juce::int64 blockSize)
    {
        return (bytes + blockSize - 1) / blockSize * blockSize;
    }
}

//==============================================================================
Disk diskOf (const juce::File& folder)
{
    // The folder itself may not exist yet; what it will be made in decides the disk.
    for (auto place = folder;; place = place.getParentDirectory())
    {
        struct statvfs status;

        if (::statvfs (place.getFullPathName().toRawUTF8(), &status) == 0)
        {
            const auto unit = (juce::int64) (status.f_frsize > 0 ? status.f_frsize : status.f_bsize);
            return { true, (juce::int64) status.f_bavail * unit, (juce::int64) status.f_blocks * unit,
                     juce::jmax ((juce::int64) 512, unit) };
        }

        if (place == place.getParentDirectory())
            return {};
    }
}

juce::int64 marginOn (const Disk& disk, const Margin& margin)
{
    return juce::jmax (margin.least, (juce::int64) std::ceil ((double) disk.size * margin.shareOfDisk));
}

juce::int64 unpackedSize (const juce::File& zip, juce::int64 blockSize)
{
    // The same reading as the unpacker's: libzip's table of entries, checked the same way.
    int openError = 0;
    auto* archive = zip_open (zip.getFullPathName().toRawUTF8(), ZIP_RDONLY | ZIP_CHECKCONS, &openError);

    if (archive == nullptr)
        return -1;

    blockSize = juce::jmax ((juce::int64) 1, blockSize);
    const auto count = zip_get_num_entries (archive, 0);

    // Far beyond any disk, and far from overflowing however many entries add to it.
    constexpr juce::int64 beyondAnyDisk = (juce::int64) 1 << 60;

    // Names as a tree of steps, each folder counted once however many entries pass
    // through it, at a cost that grows with the names' length however deep they go.
    std::map<std::pair<size_t, std::string>, size_t> names;
    juce::int64 total = count < 0 ? -1 : 0;

    for (zip_int64_t i = 0; i < count && total < beyondAnyDisk; ++i)
    {
        zip_stat_t stat;
        zip_stat_init (&stat);

        if (zip_stat_index (archive, (zip_uint64_t) i, 0, &stat) != 0
            || (stat.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE))
        {
            total = -1;
            break;
        }

        size_t node = 0;

        for (const auto& step : juce::StringArray::fromTokens (juce::String::fromUTF8 (stat.name), "/", {}))
        {
            if (step.isEmpty())
                continue;

            const auto [where, added] = names.try_emplace ({ node, step.toStdString() }, names.size() + 1);
            node = where->second;

            if (added)
                total += blockSize;
        }

        total += stat.size >= (zip_uint64_t) beyondAnyDisk ? beyondAnyDisk
                                                           : wholeBlocks ((juce::int64) stat.size, blockSize);
    }

    zip_discard (archive);
    return total < 0 ? -1 : juce::jmin (total, beyondAnyDisk);
}

juce::String amountText (juce::int64 bytes)
{
    // Rounded as the page rounds its sizes: to the nearest, halves to even.
    const auto megabytes = std::nearbyint ((double) bytes / megabyte);

    if (megabytes < 1024.0)
        return juce::String ((juce::int64) megabytes) + " MB";

    return juce::String (std::nearbyint ((double) bytes / (megabyte * 1024.0) * 10.0) / 10.0, 1) + " GB";
}

juce::String notEnoughSpace (const juce::String& name, const juce::String& version, juce::int64 needed)
{
    return "There isn't enough free space for " + name + " " + version + ": it needs " + amountText (needed) + ".";
}

juce::String checkRoom (const juce::File& folder, juce::int64 bytes, const Request& request)
{
    const auto disk = diskOf (folder);

    if (! disk.known)
        return {};

    const auto needed = juce::jmax ((juce::int64) 0, bytes) + marginOn (disk, request.margin);
    return needed <= disk.available ? juce::String() : notEnoughSpace (request.name, request.version, needed);
}

juce::String checkRoomToUnpack (const juce::File& zip, const juce::File& folder, const Request& request)
{
    const auto size = unpackedSize (zip, diskOf (folder).blockSize);
    return size < 0 ? juce::String() : checkRoom (folder, size, request);
}
}
