/*
 * Turns raw program arguments into strings and files, and prints failures as one line.
 */
#include "ToolMessages.h"

#include <cstdio>

namespace velt::standins
{
void complain (const char* tool, const juce::String& sentence)
{
    std::fprintf (stderr, "%s: %s\n", tool, sentence.toRawUTF8());
    std::fflush (stderr);
}

juce::StringArray argumentsOf (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return arguments;
}

juce::File fileOf (const juce::String& argument)
{
    if (argument.startsWithChar ('/'))
        return juce::File (argument);

    // Joined as text because getChildFile would expand "~/a" to the home folder; from /tmp this
    // gives /tmp/~/a.
    return juce::File (juce::File::getCurrentWorkingDirectory().getFullPathName() + "/" + argument);
}
}
