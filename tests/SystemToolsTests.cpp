/*
 * Runs real system tools to pin down how a child process's result, time limit and leftovers are
 * handled. The function run reduces an outcome to one string, empty for success, while runProcess
 * gives its parts: started, timed out, exit code and output. Three tests end by checking that the
 * test process has no child left, which also requires that nothing else in the process has one at
 * that moment.
 */
#include "TestSupport.h"
#include "platform/Process.h"
#include "updater/SystemTools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>
#include <thread>

using velt::updater::run;

namespace
{
/** True when this process has no child left, not even a zombie. */
bool noChildrenLeft()
{
    int status = 0;
    // With WNOHANG the answer is 0 while a child still runs and a positive id for a zombie, which
    // this call then reaps. Only -1 with ECHILD means there is none.
    return ::waitpid (-1, &status, WNOHANG) == -1 && errno == ECHILD;
}
}

//==============================================================================
TEST (SystemToolsRun, reducesEachOutcomeToAString)
{
    velt::test::TempFolder folder;
    const auto notExecutable = folder / "tool";
    // A valid script that lacks only the permission to execute.
    notExecutable.replaceWithText ("#!/bin/sh\nexit 0\n", false, false, "\n");

    // Success drops the output, and a failure gives stdout and stderr together without the last
    // line break, or "failed" if there was none. In the last case sh takes "sh" as $0, which
    // leaves the empty string and x to be counted: 2 [] [x].
    const std::pair<juce::StringArray, juce::String> cases[] = {
        { { "/bin/true" }, "" },
        { { "/bin/false" }, "failed" },
        { { "/bin/sh", "-c", "echo out; echo err >&2; exit 2" }, "out\nerr" },
        { { "/bin/sh", "-c", "echo fine; exit 0" }, "" },
        { { "/no/such/tool" }, "(couldn't start)" },
        { { notExecutable.getFullPathName() }, "(couldn't start)" },
        { { folder.get().getFullPathName() }, "(couldn't start)" },
        // Empty arguments reach the tool as they are.
        { { "/bin/sh", "-c", "echo \"$# [$1] [$2]\"; exit 1", "sh", "", "x" }, "2 [] [x]" },
    };

    for (auto& [arguments, expected] : cases)
        EXPECT_EQ (run (arguments, 10000), expected) << arguments.joinIntoString (" ");

    EXPECT_TRUE (noChildrenLeft());
}

TEST (SystemToolsRun, theTimeOutBoundsTheWholeCallAndEndsWhatTheToolStarted)
{
    // A tool that hangs with its output open, and one that started another that hangs.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto hung = run ({ "/bin/sleep", "60" }, 300);
    // The shell prints the id of its background sleep before it waits, so the id is in the output
    // although the call times out.
    const auto outcome = velt::platform::runProcess ({ "/bin/sh", "-c", "sleep 60 & echo $!; wait" }, 300);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    EXPECT_NE (hung, "");
    // The two limits add up to 0.6 seconds. The bound leaves room for a slow machine and is still
    // half of what one sleep takes.
    EXPECT_LT (seconds, 30.0) << "it must not wait for the tools to end";
    EXPECT_TRUE (outcome.started);
    EXPECT_TRUE (outcome.timedOut);

    const auto grandchild = outcome.output.trim().getIntValue();
    ASSERT_GT (grandchild, 0) << outcome.output;
    // The sleep is not a child of this process, so another process has to reap it and its id may
    // linger for a moment after it is killed.
    EXPECT_TRUE (velt::test::pumpUntil ([&]
                                        { return ! velt::platform::processExists (grandchild); },
                                        5000));
    EXPECT_TRUE (noChildrenLeft());
}

TEST (SystemToolsRun, aToolThatLeavesAChildWithItsOutputOpenIsNotWaitedFor)
{
    // The shell ends at once, but its sleep keeps the output open for 20 seconds. Waiting for the
    // output to close would run into the 15-second limit and report a time-out.
    const auto outcome = velt::platform::runProcess ({ "/bin/sh", "-c", "echo started; sleep 20 & exit 0" }, 15000);

    EXPECT_FALSE (outcome.timedOut);
    EXPECT_EQ (outcome.exitCode, 0);
    EXPECT_EQ (outcome.output.trim(), "started");
    EXPECT_TRUE (noChildrenLeft());
}

TEST (SystemToolsRun, isRunningTakesTheBundlePathLiterally)
{
    velt::test::TempFolder folder;
    // Read as a pattern, the dot would match any character (TxR), the parentheses would form a
    // group (2), the plus would repeat the space before it, and [x] would match a plain x. The
    // look-alikes below try these one by one.
    const auto bundle = folder / "T.R (2) + [x] ^$|{1}*?.app";
    const auto executable = bundle.getChildFile ("Contents/MacOS/run");
    executable.getParentDirectory().createDirectory();
    // Keeps LF line ends: a CR at the end of the #! line would become part of the interpreter's
    // name.
    executable.replaceWithText ("#!/bin/sh\nsleep 3\n", false, false, "\n");
    executable.setExecutePermission (true);

    // Paths that the same text read as a pattern would also match.
    const juce::File lookAlikes[] = { folder / "TxR (2) + [x] ^$|{1}*?.app", folder / "T.R 2 + [x] ^$|{1}*?.app",
                                      folder / "T.R (2)  [x] ^$|{1}*?.app", folder / "T.R (2) + x ^$|{1}*?.app" };

    EXPECT_FALSE (velt::updater::tools::isRunning (bundle));

    // runProcess returns only when the script ends, so it needs a thread of its own while this one
    // watches.
    std::thread session ([&]
                         { velt::platform::runProcess ({ executable.getFullPathName() }, 10000); });
    // The script sleeps for 3 seconds and this wait gives up after 2, so the look-alikes are tried
    // while it still runs.
    EXPECT_TRUE (velt::test::pumpUntil ([&]
                                        { return velt::updater::tools::isRunning (bundle); },
                                        2000));

    for (auto& other : lookAlikes)
        EXPECT_FALSE (velt::updater::tools::isRunning (other)) << other.getFileName();

    // Once joined, the script has ended, which the last check relies on. A std::thread destroyed
    // without a join would also end the program.
    session.join();
    EXPECT_FALSE (velt::updater::tools::isRunning (bundle));
}
