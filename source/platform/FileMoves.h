#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Moves of files and folders that never lose what they move: each is one rename on one
    file system, so a kill leaves either the state before or the state after. A move that
    would cross file systems (or replace something) answers false and changes nothing;
    there is no copying fallback, because a copy cut off halfway is exactly what these
    moves exist to avoid. */
namespace velt::platform
{
/** Swaps what two existing paths name, in one step, where the system can: Linux's
    renameat2 with RENAME_EXCHANGE, macOS's renamex_np with RENAME_SWAP. False when it
    cannot (no such call, a file system without it, the paths on different file systems,
    a path held or missing); then nothing was changed. Any thread. */
bool exchangePaths (const juce::File& a, const juce::File& b);

/** Renames from to to when nothing is at to (a dangling link counts as something); false
    when something is there or the rename fails, and then nothing was changed. Any thread. */
bool moveWithoutReplacing (const juce::File& from, const juce::File& to);

/** Makes exchangePaths answer false as on a system without the call, or restores it (for
    tests and benchmarks of the path taken without it). Any thread, before the background
    jobs that move start. */
void setExchangeAvailable (bool available);

/** A function run before every rename that these moves make (benchmarks slow the moves
    down with it; tests run a step at the worst moment with it); an empty function removes
    it. Any thread, before the background jobs that move start; the function runs on the
    thread that moves. */
void setBeforeMove (std::function<void()> hook);
}
