#include "TestSupport.h"
#include "updater/InstallLog.h"

#include <gtest/gtest.h>

namespace installLog = velt::updater::installLog;

TEST (InstallLog, recordsEndEveryLineWithCrLfAndTrimTheOutput)
{
    velt::test::TempFolder folder;
    const auto log = folder / "Logs/TORVALE Hub.log";

    ASSERT_TRUE (installLog::append (log, "---- first", "start\nstep: unzip\r\n\n  \n"));
    ASSERT_TRUE (installLog::append (log, "---- second", ""));

    EXPECT_EQ (log.loadFileAsString(), "---- first\r\nstart\r\nstep: unzip\r\n---- second\r\n\r\n");
}

TEST (InstallLog, aLogPastItsLimitIsEmptiedBeforeTheNextRecord)
{
    velt::test::TempFolder folder;
    const auto log = folder / "TORVALE Hub.log";

    for (auto [size, kept] : { std::pair { installLog::sizeLimit, true }, { installLog::sizeLimit + 1, false } })
    {
        log.replaceWithText (juce::String::repeatedString ("x", (int) size));
        ASSERT_TRUE (installLog::append (log, "---- new", "done"));

        const auto text = log.loadFileAsString();
        EXPECT_EQ (text.startsWithChar ('x'), kept) << size;
        EXPECT_TRUE (text.endsWith ("---- new\r\ndone\r\n"));
        EXPECT_EQ (text.length(), (kept ? size : 0) + 16) << size;
    }
}

TEST (InstallLog, theHeaderCarriesTheLocalTimeOnATwelveHourClock)
{
    const auto before = juce::Time::getCurrentTime().toString (true, true, true, false);
    const auto header = installLog::header ("torvale 2.1  exit 0");
    const auto after = juce::Time::getCurrentTime().toString (true, true, true, false);
    const auto stamp = header.fromFirstOccurrenceOf ("---- ", false, false).upToFirstOccurrenceOf ("  ", false, false);

    EXPECT_TRUE (header.startsWith ("---- "));
    EXPECT_TRUE (header.endsWith ("  torvale 2.1  exit 0"));
    EXPECT_TRUE (stamp == before || stamp == after) << stamp;
    EXPECT_TRUE (stamp.endsWith ("am") || stamp.endsWith ("pm")) << stamp;
}
