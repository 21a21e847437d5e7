#pragma once

#include <juce_core/juce_core.h>

/** The install log, home/Library/Logs/TORVALE Hub.log: one record per run of an install
    script (and one per bundle put back after an interrupted swap). */
namespace velt::updater::installLog
{
/** Records larger than this empty the log before the next record is appended. */
inline constexpr juce::int64 sizeLimit = 524288;

/** "---- " + the local date and time + "  " + what, e.g. "---- 15 Dec 2026 1:39:24am  torvale 2.1  exit 0". */
juce::String header (const juce::String& what);

/** Appends the header line and the text (trailing white space removed, then a line end),
    every line feed written as CR LF; a log larger than sizeLimit is emptied first and
    the Logs folder is made when missing. False when it could not be written. */
bool append (const juce::File& log, const juce::String& headerLine, const juce::String& text);
}
