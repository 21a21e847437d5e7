#pragma once

#include <juce_core/juce_core.h>

/** The system tools the installers run, each through its path in the platform layer, and
    `run`, which reduces one tool's outcome to a string. Tool output never reaches the
    user; callers keep it for a log or drop it. */
namespace velt::updater
{
/** Runs one tool (program path first, then its arguments) and answers an empty string on
    success; otherwise its output, or "failed" when it failed without output, or
    "(couldn't start)" when it could not be started. The time-out bounds the whole call:
    a tool still running then is ended and the step counts as failed. */
juce::String run (const juce::StringArray& arguments, int timeoutMs);

namespace tools
{
    /** ditto -x -k ZIP DEST (2 minutes); the outcome of `run`. */
    juce::String unpack (const juce::File& zip, const juce::File& destination);

    /** codesign --verify --deep --strict BUNDLE (2 minutes); the outcome of `run`. */
    juce::String verifySignature (const juce::File& bundle);

    /** xattr -dr com.apple.quarantine PATH (2 minutes); the result does not matter. */
    void clearQuarantine (const juce::File& path);

    /** killall -9 AudioComponentRegistrar (5 seconds), so the system sees new Audio Units. */
    void reloadAudioUnits();

    /** pgrep -f with the bundle's path + "/Contents/MacOS/" taken literally (5 seconds):
        true when a process whose command line holds it is running. */
    bool isRunning (const juce::File& bundle);

    /** The pattern for pgrep -f that matches exactly this text, however it is spelt. */
    juce::String literalPattern (const juce::String& text);
}
}
