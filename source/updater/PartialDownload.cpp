/*
 * Decides how much of an interrupted download can be reused, by way of a small JSON record stored
 * next to it. write and read are the two ends of that record, and keptBytes checks it against the
 * wanted file. Whatever is missing or malformed reads as size 0, which matches no file, so the
 * count falls to 0.
 */
#include "updater/PartialDownload.h"

namespace velt::updater::partialDownload
{
namespace
{
    // A record is a few hundred bytes; anything much larger was not written by us.
    constexpr juce::int64 largestRecord = 64 * 1024;

    const char* const partSuffix = ".part";
    const char* const recordSuffix = ".resume";
}

bool Record::describes (const FileRef& file) const
{
    // The size test turns down the empty record read gives on failure, even for a file whose own
    // fields are empty.
    return size > 0 && url == file.url && size == file.size && sha256 == file.sha256;
}

juce::File recordFile (const juce::File& part)
{
    return part.getSiblingFile (part.getFileName() + recordSuffix);
}

bool write (const juce::File& part, const Record& record)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("url", record.url);
    object->setProperty ("size", record.size);
    object->setProperty ("sha256", record.sha256);
    object->setProperty ("validator", record.validator);

    // The var takes ownership of the object, so nothing here deletes it.
    return recordFile (part).replaceWithText (juce::JSON::toString (juce::var (object), true));
}

Record read (const juce::File& part)
{
    const auto file = recordFile (part);

    // Checked before loading, so an oversized file is never pulled into memory.
    if (! file.existsAsFile() || file.getSize() > largestRecord)
        return {};

    const auto json = juce::JSON::parse (file.loadFileAsString());
    const auto size = json["size"];

    // The parser gives an int for small numbers and an int64 for those past its range, such as
    // 3000000000, so both are accepted.
    if (! json.isObject() || ! (size.isInt() || size.isInt64()) || ! json["url"].isString()
        || ! json["sha256"].isString() || ! json["validator"].isString())
        return {};

    return { json["url"].toString(), juce::jmax ((juce::int64) 0, (juce::int64) size), json["sha256"].toString(),
             json["validator"].toString() };
}

juce::int64 keptBytes (const juce::File& part, const FileRef& file)
{
    const auto record = read (part);
    const auto size = part.getSize();

    // For a file of 1000 bytes with a matching record, a part of 600 counts as 600, one of 1000 as
    // 1000 and one of 1001 as 0.
    return part.existsAsFile() && record.describes (file) && size <= file.size ? size : 0;
}

void discard (const juce::File& part)
{
    part.deleteFile();
    recordFile (part).deleteFile();
}

void removeStrayParts (const juce::File& cache, const juce::StringArray& keptFolderNames)
{
    for (const auto& folder : cache.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        if (folder.isSymbolicLink() || keptFolderNames.contains (folder.getFileName()))
            continue;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        {
            const auto name = file.getFileName();

            if (name.endsWith (partSuffix) || name.endsWith (juce::String (partSuffix) + recordSuffix))
                file.deleteFile();
        }
    }
}
}
