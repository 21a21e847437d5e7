#pragma once

#include <juce_core/juce_core.h>

/** The stand-in of a code signature: a manifest inside the bundle, at
    Contents/_CodeSignature/CodeResources, that records every item below the bundle's
    folder. It is a JSON document {"format": "velt-seal", "version": 1, "resources":
    {relative path: record}} where a record reads

    - "file <sha256>" or "file <sha256> executable" for a regular file: its SHA-256 and
      whether its owner may execute it (an install that loses the executable bit breaks
      the bundle as surely as a changed byte);
    - "link <target>" for a symbolic link: the link's own target text, never what it points
      at, so retargeting a link breaks the seal and nothing outside the bundle is read;
    - "nested <sha256>" for a nested bundle (a folder below the bundle named *.app, *.appex,
      *.bundle, *.component, *.framework, *.plugin, *.vst3 or *.xpc): the SHA-256 of that
      bundle's own manifest. Its content is covered by its own manifest, not listed here.

    Folders themselves are not recorded (an empty folder may come and go), only what is in
    them. The manifest itself is the one file left out. Any other kind of file (a device, a
    pipe, a socket) cannot be sealed. */
namespace velt::standins::seal
{
/** The manifest's place, relative to the bundle. */
inline const char* const manifestPath = "Contents/_CodeSignature/CodeResources";

/** Seals the bundle ad hoc: signs every nested bundle first, innermost first, then writes
    this bundle's manifest, replacing any earlier one. Answers an empty string on success,
    else one sentence. */
juce::String sign (const juce::File& bundle);

/** Checks the bundle against its manifest: every recorded item present and unchanged and
    nothing unrecorded present. With deep, every nested bundle is checked against its own
    manifest as well. With strict, a symbolic link whose target is absolute or leads out
    of the bundle fails too. Answers an empty string when the bundle verifies, else one
    sentence naming the first fault found. */
juce::String verify (const juce::File& bundle, bool deep, bool strict);
}
