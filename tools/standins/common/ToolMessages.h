#pragma once

#include <juce_core/juce_core.h>

/** How the stand-ins speak: like the real tools, they say nothing on success and one
    finished line on standard error when something fails. */
namespace velt::standins
{
/** Writes "tool: sentence" and a line end to standard error. */
void complain (const char* tool, const juce::String& sentence);

/** The program arguments after the program name, as UTF-8 strings. */
juce::StringArray argumentsOf (int argc, char* argv[]);

/** The file a path argument names: an absolute path as it stands, any other relative to
    the working folder, taken literally (the shell has already expanded "~"). */
juce::File fileOf (const juce::String& argument);
}
