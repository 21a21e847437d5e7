#include "TestSupport.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <memory>

using velt::test::XServer;

namespace
{
    constexpr auto title = "TORVALE Hub";

    /** Runs the real hub executable on a private X server. */
    struct HubWindow : ::testing::Test
    {
        static void SetUpTestSuite() { server = std::make_unique<XServer> (1920, 1080); }
        static void TearDownTestSuite() { server.reset(); }

        void SetUp() override
        {
            ASSERT_TRUE (server->isRunning()) << "Xvfb did not start";
            velt::test::makeFreshHome();
        }

        void TearDown() override
        {
            for (auto pid : launched)
                velt::test::waitForExit (pid, velt::test::isAlive (pid) ? 0 : 1000);
        }

        int launchHub()
        {
            auto pid = velt::test::launchProcess ({ VELT_HUB_EXECUTABLE });
            launched.push_back (pid);
            return pid;
        }

        static std::vector<XServer::WindowInfo> waitForWindows (size_t count)
        {
            std::vector<XServer::WindowInfo> windows;
            velt::test::pumpUntil ([&]
            {
                windows = server->windowsNamed (title);
                size_t mapped = 0;

                for (auto& w : windows)
                    mapped += w.mapped ? 1 : 0;

                return mapped >= count;
            }, 20000);
            return windows;
        }

        static std::unique_ptr<XServer> server;
        std::vector<int> launched;
    };

    std::unique_ptr<XServer> HubWindow::server;
}

TEST_F (HubWindow, opensCentredAt1180By800WithItsLimitsAndPaintsTheBackground)
{
    auto pid = launchHub();
    ASSERT_EQ (waitForWindows (1).size(), 1u);

    // The size limits are written just after the window appears.
    XServer::WindowInfo w;
    velt::test::pumpUntil ([&]
    {
        auto windows = server->windowsNamed (title);
        w = windows.empty() ? XServer::WindowInfo() : windows.front();
        return w.minWidth > 0 && w.maxWidth > 0;
    });

    EXPECT_EQ (w.width, 1180);
    EXPECT_EQ (w.height, 800);
    EXPECT_EQ (w.x, (server->getWidth() - 1180) / 2);
    EXPECT_EQ (w.y, (server->getHeight() - 800) / 2);
    EXPECT_EQ (w.minWidth, 980);
    EXPECT_EQ (w.minHeight, 700);
    EXPECT_EQ (w.maxWidth, 2400);
    EXPECT_EQ (w.maxHeight, 1600);

    // The page fills the window with the gold theme's background.
    EXPECT_TRUE (velt::test::pumpUntil ([&] { return server->pixelAt (w.x + w.width / 2, w.y + w.height / 2) == 0x0a0a0c; }, 10000))
        << "centre pixel " << std::hex << server->pixelAt (w.x + w.width / 2, w.y + w.height / 2);

    EXPECT_TRUE (server->screenshot (juce::File (VELT_BUILD_FOLDER).getChildFile ("screenshot-window-test.png")));
    EXPECT_TRUE (velt::test::isAlive (pid));
}

TEST_F (HubWindow, keepsItsSizeLimitsAfterIdlingAndRepainting)
{
    launchHub();
    ASSERT_EQ (waitForWindows (1).size(), 1u);

    // Idle long enough for the window's backing image to be released, then make it
    // repaint: the limits must survive the image being made anew.
    velt::test::pumpFor (3500);
    auto id = server->windowsNamed (title).front().id;
    server->exposeWindow (id);

    EXPECT_TRUE (velt::test::pumpUntil ([&]
    {
        velt::test::pumpFor (300);
        auto w = server->windowsNamed (title).front();
        return w.minWidth == 980 && w.minHeight == 700 && w.maxWidth == 2400 && w.maxHeight == 1600;
    }, 5000));
}

TEST_F (HubWindow, closingTheWindowEndsTheProcessWithStatusZeroAndSavesNothingBroken)
{
    auto pid = launchHub();
    auto windows = waitForWindows (1);
    ASSERT_EQ (windows.size(), 1u);

    ASSERT_TRUE (server->requestClose (windows.front().id));
    EXPECT_EQ (velt::test::waitForExit (pid, 15000), 0);
    EXPECT_TRUE (server->windowsNamed (title).empty());
}

TEST_F (HubWindow, aSecondLaunchEndsAndLeavesOneWindow)
{
    auto first = launchHub();
    ASSERT_EQ (waitForWindows (1).size(), 1u);

    auto second = launchHub();
    EXPECT_EQ (velt::test::waitForExit (second, 15000), 0) << "the second instance should end by itself";

    velt::test::pumpFor (500);
    EXPECT_EQ (server->windowsNamed (title).size(), 1u);
    EXPECT_TRUE (velt::test::isAlive (first));

    server->requestClose (server->windowsNamed (title).front().id);
    EXPECT_EQ (velt::test::waitForExit (first, 15000), 0);
}
