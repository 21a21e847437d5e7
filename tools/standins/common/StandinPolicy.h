#pragma once

#include <juce_core/juce_core.h>

/** The stand-in of the system's execution policy. On the Mac, Gatekeeper may refuse an
    application whose signature is fine; the spctl stand-in refuses every assessment while
    this file exists. It lives in the home folder, so each test (which runs with a fresh
    $HOME) sets its own policy without touching any other, and a developer's own home is
    never affected by a test. Its content does not matter. */
namespace velt::standins
{
/** $HOME/Library/VeltStandins/assessment-refused */
juce::File assessmentRefusalFile();
}
