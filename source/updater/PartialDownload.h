#pragma once

#include "updater/Catalog.h"

#include <juce_core/juce_core.h>

namespace velt::updater::partialDownload
{
/** What a kept ".part" was a download of, written beside it, so a later attempt (after a
    cut, a quit or a crash) can ask the server for the rest of exactly that file and no
    other: the address, the size and digest the catalog promised, and the validator the
    server gave for it (its ETag, else its Last-Modified), which the request for the rest
    carries in If-Range (empty when no answer has given one yet). A part without a record
    that matches is never continued. */
struct Record
{
    juce::String url;
    juce::int64 size = 0;
    juce::String sha256;
    juce::String validator;

    /** True when the record is of this catalog file: the same address, size and digest. */
    bool describes (const FileRef& file) const;
};

/** The record's file beside the part: its name + ".resume". Any thread. */
juce::File recordFile (const juce::File& part);

/** Writes the record beside the part; false when it could not be written whole. Background
    job (the download's). */
bool write (const juce::File& part, const Record& record);

/** The record beside the part, or a record whose size is 0 when there is none or it cannot
    be read (a file too large, not JSON, fields missing or of the wrong kind). Background job. */
Record read (const juce::File& part);

/** The bytes a kept part already holds toward this file: its size when its record describes
    the file and it is no larger than promised, else 0 (it will be discarded). A record
    without a validator is of a part built from ranges and copies, which only a download
    that checks those ranges continues. What a check of free room can subtract from the
    file's size. Background job. */
juce::int64 keptBytes (const juce::File& part, const FileRef& file);

/** Deletes the part and its record. Background job. */
void discard (const juce::File& part);

/** Removes the kept parts (and their records) in the download folders of the cache whose
    names are not among the folder names given, the folders of items the catalog no longer
    lists; verified downloads stay. Never follows a link. Background job (the refresh's). */
void removeStrayParts (const juce::File& cache, const juce::StringArray& keptFolderNames);
}
