#pragma once

#include <juce_core/juce_core.h>

/** Whether a download or an unpack fits on its disk with room to spare.

    An update must never fill the disk: on a music machine a full disk stops a recording,
    and the hub's own settings could no longer be saved. So before anything is written the
    bytes it will take, plus a margin that stays free, are compared with what the disk
    holding the target folder has available; when they don't fit, nothing is started and
    the user gets one sentence saying what the update needs. Whatever reads the file system
    here runs in a background job (a download's or an install's), never on the message
    thread; the rest are plain arithmetic and text, fine on any thread. */
namespace velt::updater::freeSpace
{
/** What an update leaves free on the disk it writes to: the larger of a fixed amount and a
    share of the disk's size. Tests make it small so a tiny disk can stand in for a full one. */
struct Margin
{
    juce::int64 least = 256 * 1048576;
    double shareOfDisk = 0.02;
};

/** The disk (file system) that holds a folder, as statvfs tells it. */
struct Disk
{
    bool known = false; // false when nothing on the way up to the root could be asked
    juce::int64 available = 0; // bytes an ordinary user may still write
    juce::int64 size = 0; // bytes of the whole file system
    juce::int64 blockSize = 4096; // its unit of allocation
};

/** The disk holding folder, or the nearest existing folder above it when it doesn't exist
    yet (a download folder is made by the download itself). A background job only. */
Disk diskOf (const juce::File& folder);

/** The bytes that must stay free on this disk. Any thread. */
juce::int64 marginOn (const Disk& disk, const Margin& margin);

/** The room unpacking the zip takes on a disk of this block size, from the sizes its
    table of entries declares (the unpacker refuses an entry that unpacks to more than it
    declares, so this figure bounds what it writes): every file's data in whole blocks,
    and one block for each name or folder on the way, counted once. -1 when the zip's
    table can't be read, in which case the unpacker refuses it too. A background job only. */
juce::int64 unpackedSize (const juce::File& zip, juce::int64 blockSize);

/** A byte count the way the page shows sizes: whole megabytes ("340 MB"), or gigabytes
    with one decimal from 1,024 MB on ("2.3 GB"). Any thread. */
juce::String amountText (juce::int64 bytes);

/** "There isn't enough free space for " + name + " " + version + ": it needs " + amount + ".".
    Any thread. */
juce::String notEnoughSpace (const juce::String& name, const juce::String& version, juce::int64 needed);

/** An update asking for room on a disk: the item a sentence names, and the margin to leave. */
struct Request
{
    juce::String name;
    juce::String version;
    Margin margin;
};

/** Empty when bytes plus the margin are available on the disk holding folder; otherwise the
    sentence naming the item and what it needs (bytes plus the margin). A disk that can't be
    asked counts as roomy: the write itself then tells. A background job only. */
juce::String checkRoom (const juce::File& folder, juce::int64 bytes, const Request& request);

/** checkRoom for unpacking the zip into folder (or beside it, on the same disk). A zip
    whose table can't be read is let through to the unpacker, which refuses it with its
    own sentence. A background job only. */
juce::String checkRoomToUnpack (const juce::File& zip, const juce::File& folder, const Request& request);
}
