#include "updater/ReplacementScript.h"

#include "platform/Platform.h"

namespace velt::updater
{
namespace
{
    /** A tool's path as the command word: bare when it needs no quoting (the real tools'
        paths always), else quoted. */
    juce::String command (platform::Tool tool)
    {
        const auto path = platform::toolPath (tool).getFullPathName();
        const auto bare = path.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+");
        return bare ? path : shellQuoted (path);
    }
}

//==============================================================================
juce::String shellQuoted (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''") + "'";
}

juce::File asideOf (const juce::File& app)
{
    return app.getParentDirectory().getChildFile ("." + app.getFileName() + ".previous");
}

juce::File lockHolderOf (const juce::File& lock)
{
    return lock.getChildFile ("holder");
}

juce::String swapScript (const juce::File& app, const juce::File& zip, const juce::File& previous,
                         const juce::File& lock, int pid, bool relaunch)
{
    const auto unpackTemplate = app.getParentDirectory().getChildFile (unpackPrefix + "XXXXXX");

    juce::StringArray lines;
    lines.add ("#!/bin/sh");

    // The script outlives a hub that quits while it runs (the install of another
    // application): it then writes into a pipe nobody reads, which must fail the write,
    // not end the script half way through the swap.
    lines.add ("trap '' PIPE");
    lines.add ("APP=" + shellQuoted (app.getFullPathName()));
    lines.add ("ZIP=" + shellQuoted (zip.getFullPathName()));
    lines.add ("PREV=" + shellQuoted (previous.getFullPathName()));
    lines.add ("LOCK=" + shellQuoted (lock.getFullPathName()));
    lines.add ("ASIDE=" + shellQuoted (asideOf (app).getFullPathName()));

    // Emptied before any trap can read it: a TMP inherited from the environment names a
    // folder that is not the script's to remove.
    lines.add ("TMP=");

    if (pid > 0)
        lines.add ("while kill -0 " + juce::String (pid) + " 2>/dev/null; do sleep 0.3; done");

    lines.add ("mkdir \"$LOCK\" 2>/dev/null || { sleep 2; mkdir \"$LOCK\" 2>/dev/null || exit 3; }");

    // The holder is named so that a lock left by a killed script can be told from a held
    // one; the unpack folder sits beside the app, so it goes whatever way the script ends.
    lines.add ("echo $$ > \"$LOCK/" + lockHolderOf (lock).getFileName() + "\"");
    lines.add ("trap '[ -z \"$TMP\" ] || rm -rf \"$TMP\"; rm -f \"$LOCK/" + lockHolderOf (lock).getFileName()
               + "\"; rmdir \"$LOCK\" 2>/dev/null' EXIT");
    lines.add ("echo \"start $(date)\"");

    // Unpacked on the application's own file system, so moving the new bundle in is a
    // rename, never a copy that could be cut off half way.
    lines.add ("TMP=$(mktemp -d " + shellQuoted (unpackTemplate.getFullPathName()) + ") || { echo 'step: temp folder'; exit 10; }");
    lines.add (command (platform::Tool::ditto) + " -x -k \"$ZIP\" \"$TMP\" || { echo 'step: unzip'; exit 10; }");

    // The first application by name, taken from the shell's own sorted list: a listing
    // read back line by line would cut a path that holds a line break.
    lines.add ("NEW=; for f in \"$TMP\"/*.app; do NEW=$f; break; done");
    lines.add ("[ -d \"$NEW\" ] || { echo 'step: no app in the zip'; exit 11; }");
    lines.add (command (platform::Tool::codesign) + " --verify --deep --strict \"$NEW\" || { echo 'step: codesign'; exit 12; }");
    lines.add (command (platform::Tool::spctl) + " --assess --type execute \"$NEW\" || { echo 'step: gatekeeper'; exit 13; }");
    lines.add ("rm -rf \"$PREV\"; mkdir -p \"$PREV\"");
    lines.add ("if [ -d \"$APP\" ]; then rm -rf \"$ASIDE\"; [ ! -e \"$ASIDE\" ] && mv \"$APP\" \"$ASIDE\" || { echo 'step: move the old app aside'; exit 14; }; fi");
    lines.add ("if ! mv \"$NEW\" \"$APP\"; then echo 'step: move the new app in'; [ -d \"$ASIDE\" ] && mv \"$ASIDE\" \"$APP\"; exit 15; fi");

    // Only now, with the new bundle whole in place, may the old one travel to the
    // previous folder, which may be on another file system.
    lines.add ("if [ -d \"$ASIDE\" ]; then mv \"$ASIDE\" \"$PREV/$(basename \"$APP\")\"; fi");
    lines.add (command (platform::Tool::xattr) + " -dr com.apple.quarantine \"$APP\" 2>/dev/null");
    lines.add ("rm -rf \"$TMP\"");

    if (relaunch)
        lines.add (command (platform::Tool::open) + " \"$APP\"");

    lines.add ("echo done");

    return lines.joinIntoString ("\n") + "\n";
}

bool writeScript (const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory()
        && file.replaceWithText (text, false, false, "\n")
        && file.setExecutePermission (true);
}
}
