#pragma once

#include <juce_core/juce_core.h>

/** Unpacking a zip archive that comes from outside. */
namespace velt::standins
{
/** Unpacks every entry of the zip into destination (made, with its parents, when missing),
    keeping symbolic links as links and each file's permission bits and time (the
    executable bit above all; set-user-id, set-group-id and sticky bits are dropped). A
    file's bits are taken under the process's umask and never let group or others write.
    Folders are made with 0755 less the umask, whatever the archive says, so a folder the
    archive marks unwritable can't stop the rest of it. Entries under a top-level
    "__MACOSX" folder hold Finder metadata, not files, and are skipped.

    What it guarantees: nothing is created, changed or removed outside destination. Before
    anything is written, every entry is checked, and the whole archive is refused when a
    name is absolute, holds a ".." step, a NUL or a control character, or leads through a
    symbolic link the archive itself holds, and when entries overlap in the archive (the
    way a zip bomb makes a small archive unpack to gigabytes). While writing, each folder on
    an entry's way is opened without following symbolic links, so a link that was already
    inside destination is not followed either. The work grows with the length of the names,
    however deep they go. No entry writes more than the size the table of entries declares
    for it, so the whole never takes more than the table's total, the figure the hub makes
    room for before it unpacks.

    Answers an empty string when every entry was unpacked with its CRC checked, otherwise
    one sentence. A refused archive writes nothing; when an entry fails half way, everything
    this call made is removed again (by folder handles, however deep), destination too when
    it made it. Runs on the calling thread (a stand-in's only one: ditto's, open's). */
juce::String unpackZip (const juce::File& zip, const juce::File& destination);
}
