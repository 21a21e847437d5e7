#pragma once

#include <juce_core/juce_core.h>

namespace velt::standins
{
/** Starts the program as a process of its own, as the system starts an application: in a
    new session, with "/" as its working folder, standard input and output on /dev/null,
    no other descriptor of ours, and signals as a fresh process has them. The caller is
    not its parent (it is started from a child that ends at once and is reaped here), so
    no zombie is left behind and the call returns as soon as the program has started.
    Answers an empty string when the program was executed, else one sentence. */
juce::String launchDetached (const juce::File& program);
}
