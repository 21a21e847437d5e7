#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Nothing a test does may touch the real home folder.
    auto home = velt::test::makeFreshHome();

    // Without DISPLAY the framework connects to ":0", which may be the private X server of
    // another test running beside this one; when that server goes, this process would die
    // with it. A display that never exists keeps such a test headless, as it is meant to be.
    // Tests that need a display start their own (XServer), which sets DISPLAY.
    ::setenv ("DISPLAY", ":65535", 0);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
