#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace velt::platform
{
/** What became of one child process. */
struct ProcessOutcome
{
    bool started = false; // false: the program could not be executed at all
    bool timedOut = false; // true: it was still running at the time-out and was ended
    int exitCode = -1; // the exit status when it ended by itself; -1 otherwise
    juce::String output; // standard output and standard error together
};

/** Runs a program with these arguments (taken as they are, empty ones included), its
    standard output and standard error captured together, and waits for it.

    The time-out bounds the whole call: a program still running when it passes is ended,
    together with anything it started in its own process group, and counts as timed out.
    Output written after the program itself has ended (by a child it left behind with the
    pipe open) is not waited for. A program that cannot be executed answers started
    false, not an exit code. Nothing is left behind as a zombie. Captured output is
    capped at one megabyte. */
ProcessOutcome runProcess (const juce::StringArray& arguments, int timeoutMs);

/** What keeps a child running under runProcessWhileActive: it is ended once it has gone
    idleLimitMs without writing any output and without a change of the progress mark. */
struct ActivityWatch
{
    int idleLimitMs = 180000;

    /** A short text that changes whenever the child's work moves on where it can be seen
        (the size of what it writes, say); asked on the calling thread every probeEveryMs.
        Empty: output alone counts. */
    std::function<juce::String()> progress;
    int probeEveryMs = 1000;
};

/** runProcess bounded by inactivity instead of by the whole run: a child that keeps
    writing output or moving its progress mark runs as long as it needs; one that goes
    quiet for the watch's limit is ended like a timed-out one (timedOut true). Blocks:
    a background thread. */
ProcessOutcome runProcessWhileActive (const juce::StringArray& arguments, const ActivityWatch& watch);

/** True while a process with this id exists (it may belong to another user). Any thread. */
bool processExists (int pid);

/** When the process with this id started, to the system clock's precision; a null time
    when there is no such process or its start cannot be read. A process id can be reused
    (after a reboot at the latest); its start time tells the processes apart. Any thread. */
juce::Time processStartTime (int pid);
}
