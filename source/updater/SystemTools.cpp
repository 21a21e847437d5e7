/*
 * Turns each installer step into one command line for a system tool and reduces what came of it to
 * a string, where empty means success. The helpers build an argument list with the tool's full
 * path first and hand it to `run`, which blocks until the tool ends or its time-out passes. No
 * state is kept between calls.
 */
#include "updater/SystemTools.h"

#include "platform/Platform.h"
#include "platform/Process.h"

namespace velt::updater
{
namespace
{
    constexpr int longToolTimeoutMs = 120000;
    constexpr int shortToolTimeoutMs = 5000;

    juce::String path (platform::Tool tool)
    {
        return platform::toolPath (tool).getFullPathName();
    }
}

//==============================================================================
juce::String run (const juce::StringArray& arguments, int timeoutMs)
{
    const auto outcome = platform::runProcess (arguments, timeoutMs);

    if (! outcome.started)
        return "(couldn't start)";

    if (! outcome.timedOut && outcome.exitCode == 0)
        return {};

    auto text = outcome.output.trimEnd();

    // A tool that printed nothing leaves the note with a leading line break, which trimStart takes
    // off.
    if (outcome.timedOut)
        text = (text + "\n(ended after " + juce::String (timeoutMs) + " ms)").trimStart();

    return text.isNotEmpty() ? text : juce::String ("failed");
}

namespace tools
{
    juce::String unpack (const juce::File& zip, const juce::File& destination)
    {
        return run ({ path (platform::Tool::ditto), "-x", "-k", zip.getFullPathName(), destination.getFullPathName() },
                    longToolTimeoutMs);
    }

    juce::String verifySignature (const juce::File& bundle)
    {
        return run ({ path (platform::Tool::codesign), "--verify", "--deep", "--strict", bundle.getFullPathName() },
                    longToolTimeoutMs);
    }

    void clearQuarantine (const juce::File& target)
    {
        run ({ path (platform::Tool::xattr), "-dr", "com.apple.quarantine", target.getFullPathName() }, longToolTimeoutMs);
    }

    void reloadAudioUnits()
    {
        run ({ path (platform::Tool::killall), "-9", "AudioComponentRegistrar" }, shortToolTimeoutMs);
    }

    juce::String literalPattern (const juce::String& text)
    {
        // pgrep reads its pattern as an extended regular expression; each of these
        // characters is taken as itself once a backslash precedes it.
        juce::String pattern;

        for (auto c : text)
        {
            // For example, "/My+App.app/" becomes "/My\+App\.app/", so the plus and the dots no
            // longer act as operators.
            if (juce::String ("\\.[]()*+?{}|^$").containsChar (c))
                pattern << '\\';

            pattern << juce::String::charToString (c);
        }

        return pattern;
    }

    bool isRunning (const juce::File& bundle)
    {
        const auto pattern = literalPattern (bundle.getFullPathName() + "/Contents/MacOS/");
        // pgrep exits with 0 when a process matched, which `run` answers with an empty string; no
        // match is exit code 1 without output, so it arrives as "failed" and gives false.
        return run ({ path (platform::Tool::pgrep), "-f", pattern }, shortToolTimeoutMs).isEmpty();
    }
}
}
