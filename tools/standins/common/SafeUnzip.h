#pragma once

#include <juce_core/juce_core.h>

/** Unpacking a zip archive that comes from outside. */
namespace velt::standins
{
/** Unpacks every entry of the zip into destination (made, with its parents, when missing),
    keeping symbolic links as links and each file's permission bits and time (the
    executable bit above all; set-user-id, set-group-id and sticky bits are dropped).
    Folders are made with 0755 less the umask, whatever the archive says, so a folder the
    archive marks unwritable can't stop the rest of it. Entries under a top-level
    "__MACOSX" folder hold Finder metadata, not files, and are skipped.

    What it guarantees: nothing is created, changed or removed outside destination. Before
    anything is written, every entry name is checked, and the whole archive is refused
    when one is absolute, holds a ".." step, or leads through a symbolic link the archive
    itself holds. While writing, each folder on an entry's way is opened without following
    symbolic links, so a link that was already inside destination is not followed either.

    Answers an empty string when every entry was unpacked with its CRC checked, otherwise
    one sentence; a refused archive writes nothing, while a damaged one may leave the
    entries before the damage in destination. */
juce::String unpackZip (const juce::File& zip, const juce::File& destination);
}
