#pragma once

#include <juce_core/juce_core.h>

/** The names of the component properties that pick a drawing variant of a control. The code
    that creates a control sets them (`button.getProperties().set (props::plain, true)`) and
    the look-and-feel reads them while painting, so both sides spell them from here. Only
    their presence counts, except where a value is noted. */
namespace velt::props
{
// Buttons
inline const juce::Identifier plain { "plain" }; // no body; small capitals when short (luxe)
inline const juce::Identifier square { "square" }; // smaller corners, flatter body (luxe)
inline const juce::Identifier ring { "ring" }; // accent ring even without focus (luxe)

// Combo boxes
inline const juce::Identifier readout { "readout" };
inline const juce::Identifier key { "key" };

// Sliders
inline const juce::Identifier console { "console" };
inline const juce::Identifier bipolar { "bipolar" };
inline const juce::Identifier cap { "cap" };
inline const juce::Identifier bar { "bar" };
inline const juce::Identifier dot { "dot" };
inline const juce::Identifier centre { "centre" };
inline const juce::Identifier fontSize { "fontSize" }; // value: the text size of a slider's label

// Armed controls of a host product
inline const juce::Identifier tvTrack { "tvTrack" }; // value: the 64-bit track number
inline const juce::Identifier tvParam { "tvParam" }; // value: the parameter index
}
