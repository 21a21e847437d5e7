#include "BundleZips.h"
#include "Bundles.h"
#include "TestSupport.h"
#include "platform/FileMoves.h"
#include "updater/PluginReplacement.h"

#include <gtest/gtest.h>

using velt::updater::pluginReplacement::WorkFolder;

namespace
{
struct PluginReplacement : ::testing::Test
{
    void TearDown() override
    {
        velt::platform::setExchangeAvailable (true);
        velt::platform::setBeforeMove ({});
    }

    velt::test::TempFolder plugins, logs;
    juce::File log = logs / "install.log";
};
}

//==============================================================================
TEST_F (PluginReplacement, recoveryLeavesTheWorkFolderOfARunningInstallAlone)
{
    // Recovery runs before every move of the install: at the worst moment, with the old
    // bundle moved aside and nothing in its place yet, among others.
    for (const bool exchange : { true, false })
    {
        SCOPED_TRACE (exchange ? "with the exchange" : "with two moves");
        velt::test::writeInfoPlist (plugins / "Delay.vst3", "1.0");
        velt::platform::setExchangeAvailable (exchange);

        {
            WorkFolder work (plugins.get(), log);
            ASSERT_TRUE (work.isValid());
            const auto bundle = velt::test::writeInfoPlist (work.unpacked().getChildFile ("Delay.vst3"), "2.0");

            velt::platform::setBeforeMove ([this]
                                           { velt::updater::pluginReplacement::recoverInterrupted ({ plugins.get() }, log); });
            EXPECT_EQ (work.replace (bundle), WorkFolder::Outcome::done);
            velt::platform::setBeforeMove ({});
        }

        EXPECT_EQ (velt::test::versionOf (plugins / "Delay.vst3"), "2.0");
        EXPECT_EQ (plugins.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no work folder left";
        EXPECT_FALSE (log.exists()) << log.loadFileAsString();
    }
}
