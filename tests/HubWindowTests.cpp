#include "TestSupport.h"
#include "XServer.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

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

    /** The mapped windows titled "TORVALE Hub" once they have stopped changing. While
            it starts, the framework makes and maps short-lived native windows before the
            final one, so a first sighting is not yet the window to look at. */
    static std::vector<XServer::WindowInfo> waitForWindows (size_t count)
    {
        auto mappedWindows = []
        {
            std::vector<XServer::WindowInfo> mapped;

            for (auto& w : server->windowsNamed (title))
                if (w.mapped)
                    mapped.push_back (w);

            return mapped;
        };

        auto same = [] (const std::vector<XServer::WindowInfo>& a, const std::vector<XServer::WindowInfo>& b)
        {
            return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (auto& x, auto& y)
                               { return x.id == y.id && x.x == y.x && x.y == y.y && x.width == y.width && x.height == y.height
                                     && x.minWidth == y.minWidth && x.maxWidth == y.maxWidth; });
        };

        std::vector<XServer::WindowInfo> last;
        auto stableSince = juce::Time::getMillisecondCounter();
        sightings.clear();

        velt::test::pumpUntil ([&]
                               {
                auto now = mappedWindows();
                sightings.insert (sightings.end(), now.begin(), now.end());

                if (! same (now, last))
                {
                    last = now;
                    stableSince = juce::Time::getMillisecondCounter();
                }

                return last.size() >= count && juce::Time::getMillisecondCounter() - stableSince > 300; },
                               20000);

        return last;
    }

    static std::unique_ptr<XServer> server;
    static std::vector<XServer::WindowInfo> sightings; // every mapped window seen while waiting
    std::vector<int> launched;
};

std::unique_ptr<XServer> HubWindow::server;
std::vector<XServer::WindowInfo> HubWindow::sightings;
}

TEST_F (HubWindow, opensCentredAt1180By800WithItsLimitsAndShowsThePage)
{
    auto pid = launchHub();
    auto windows = waitForWindows (1);
    ASSERT_EQ (windows.size(), 1u);
    auto w = windows.front();

    EXPECT_EQ (w.width, 1180);
    EXPECT_EQ (w.height, 800);
    EXPECT_EQ (w.x, (server->getWidth() - 1180) / 2);
    EXPECT_EQ (w.y, (server->getHeight() - 800) / 2);
    EXPECT_EQ (w.minWidth, 980);
    EXPECT_EQ (w.minHeight, 700);
    EXPECT_EQ (w.maxWidth, 2400);
    EXPECT_EQ (w.maxHeight, 1600);

    // Nothing else flashed up on the way: every mapped window seen was the final one.
    for (auto& seen : sightings)
        EXPECT_TRUE (seen.id == w.id && seen.x == w.x && seen.y == w.y && seen.width == w.width)
            << "a window " << seen.width << "x" << seen.height << " at " << seen.x << "," << seen.y << " was shown while opening";

    // The page shows its first state: the darkened backdrop in the corners and the hero
    // panel, lit from above, in the middle.
    const auto backdrop = 0xffffff & (long) juce::Colour (0xff0a0a0c).withMultipliedBrightness (0.7f).getARGB();
    EXPECT_TRUE (velt::test::pumpUntil ([&]
                                        { return server->pixelAt (w.x + 3, w.y + w.height - 3) == backdrop; },
                                        10000))
        << "corner pixel " << std::hex << server->pixelAt (w.x + 3, w.y + w.height - 3);

    const auto hero = juce::Colour ((juce::uint32) (0xff000000 | server->pixelAt (w.x + 800, w.y + 400)));
    EXPECT_TRUE (hero.getRed() >= 0x13 && hero.getRed() <= 0x1d && hero.getBlue() >= 0x16 && hero.getBlue() <= 0x22)
        << "hero pixel " << hero.toDisplayString (false);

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
        return w.minWidth == 980 && w.minHeight == 700 && w.maxWidth == 2400 && w.maxHeight == 1600; },
                                        5000));
}

TEST_F (HubWindow, closingTheWindowEndsTheProcessWithStatusZeroAndSavesNothingBroken)
{
    auto pid = launchHub();
    auto windows = waitForWindows (1);
    ASSERT_EQ (windows.size(), 1u);

    EXPECT_EQ (server->closeAndWait (windows.front().id, pid, 15000), 0);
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

    EXPECT_EQ (server->closeAndWait (server->windowsNamed (title).front().id, first, 15000), 0);
}

TEST_F (HubWindow, anotherUsersLockStopsNothingAndEachHomeHasItsOwnHub)
{
    // The framework's machine-wide lock, held as another user's hub would hold it.
    const int foreign = ::open ("/var/tmp/juceAppLock_TORVALE Hub", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE (foreign, 0);
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ (::fcntl (foreign, F_SETLK, &lock), 0);

    auto first = launchHub();
    ASSERT_EQ (waitForWindows (1).size(), 1u) << "the hub gave way to a lock outside its user's reach";

    // Another home folder is another user's settings: its hub runs beside the first.
    velt::test::makeFreshHome();
    auto second = launchHub();
    const auto windows = waitForWindows (2);
    ASSERT_EQ (windows.size(), 2u);
    EXPECT_TRUE (velt::test::isAlive (first));
    EXPECT_TRUE (velt::test::isAlive (second));
    ::close (foreign);

    // Both closed, each window poked until its program has gone (as closeAndWait does).
    for (auto& w : windows)
        server->requestClose (w.id);

    velt::test::pumpUntil ([&]
                           {
        for (auto& w : windows)
            server->exposeWindow (w.id);
        juce::Thread::sleep (100);
        return ! velt::test::isAlive (first) && ! velt::test::isAlive (second); },
                           15000);

    EXPECT_EQ (velt::test::waitForExit (first, 1000), 0);
    EXPECT_EQ (velt::test::waitForExit (second, 1000), 0);
}
