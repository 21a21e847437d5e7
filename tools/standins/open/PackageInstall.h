#pragma once

#include <juce_core/juce_core.h>

namespace velt::standins
{
/** Does what a person finishing the installer does with a package: the stand-in of a
    ".pkg" is a zip holding one ".app" at its top, and the app goes into applications
    (the home Applications folder), replacing an app of the same name.

    Whole or not at all: the package is unpacked into a new hidden folder inside
    applications (the same file system, so the final step is a rename), the app must hold
    a seal that verifies, and only then is it renamed into place; an app it replaces is
    swapped out in the same step and then removed. A failure at any point leaves the
    folder as it was (apart from that hidden folder, should the process be killed).
    Answers an empty string on success, else one sentence. */
juce::String installPackage (const juce::File& package, const juce::File& applications);
}
