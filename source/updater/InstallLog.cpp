/*
 * Formats records and appends them to a log file.
 */
#include "updater/InstallLog.h"

namespace velt::updater::installLog
{
juce::String header (const juce::String& what)
{
    return "---- " + juce::Time::getCurrentTime().toString (true, true, true, false) + "  " + what;
}

bool append (const juce::File& log, const juce::String& headerLine, const juce::String& text)
{
    if (! log.getParentDirectory().createDirectory())
        return false;

    if (log.getSize() > sizeLimit && ! log.replaceWithData ("", 0))
        return false;

    // Folding CR LF to LF first keeps an existing pair from becoming CR CR LF.
    const auto record = (headerLine + "\n" + text.trimEnd() + "\n").replace ("\r\n", "\n").replace ("\n", "\r\n");

    juce::FileOutputStream out (log);
    // Buffered text may fail only at the flush, so the status is read after it.
    return out.openedOk() && out.writeText (record, false, false, nullptr) && (out.flush(), out.getStatus().wasOk());
}
}
