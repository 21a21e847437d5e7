/*
 * Checks that FirstFrame, which draws a page ahead of time on a background job, gives the pixels
 * that painting the page directly gives, and that it hands its picture over at most once and for
 * unchanged inputs alone. start begins the drawing and isPending tells that a frame is held.
 * drawInto then either copies it into the window's context or refuses, and lets go of it both
 * ways. The tests paint onto images filled with a marker colour, so a pixel that still has it was
 * not drawn on.
 */
#include "hub/FirstFrame.h"
#include "hub/PageLayout.h"
#include "look/ThemeLibrary.h"
#include "updater/BackgroundJob.h"

#include <gtest/gtest.h>

namespace backgroundJobs = velt::updater::backgroundJobs;
using velt::hub::FirstFrame;
using velt::hub::PageView;
using velt::updater::EntryState;

namespace
{
// Has to be opaque: the images are RGB and keep no alpha, so a translucent marker would not equal
// the pixel read back.
const juce::Colour untouched { 0xff00ff00 };

/** A page view as the hub builds it: the layout of the bounds, the footer's texts, and the
    TORVALE entry in the given state. */
PageView pageView (std::optional<EntryState> state, float progress = 0.0f, juce::String message = {})
{
    PageView view;
    view.bounds = { 0.0f, 0.0f, 1180.0f, 800.0f };
    view.state = state;
    // The has_value check is needed: an empty optional compares unequal to notInstalled, so
    // without it a view with no entry would count as installed.
    view.installed = state.has_value() && state != EntryState::notInstalled;
    view.versionLine = state.has_value() ? "Installed 2.0.0" : "";
    view.progress = progress;
    view.message = message;
    view.status = "TORVALE Hub 1.0.10";
    view.supportEmail = "support@torvale.example";

    velt::hub::HeroContent hero;
    // Has to be set before layoutPage, which arranges the page with or without a message by it.
    hero.hasMessage = message.isNotEmpty();
    view.layout = velt::hub::layoutPage (view.bounds, hero);
    return view;
}

/** A window-like image of the page's pixels at the scale, filled with a colour the page
    never uses, and a context aimed at it as the window's is. */
juce::Image windowImage (float scale)
{
    // Not cleared here because the next line fills it. A scale of 1.5 gives 1770 x 1200 pixels.
    juce::Image image (juce::Image::RGB, juce::roundToInt (1180.0f * scale), juce::roundToInt (800.0f * scale), false, juce::SoftwareImageType());
    image.clear (image.getBounds(), untouched);
    return image;
}

/** How many pixels differ between two images of the same size. */
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    // Opens each image once for all its pixels. getPixelAt would do so for each one, and at 2x
    // there are 3,776,000 of them.
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (pa.getPixelColour (x, y) != pb.getPixelColour (x, y))
                ++count;

    return count;
}

struct FirstFrameTest : public ::testing::Test
{
    const velt::Theme& theme = velt::ThemeLibrary::findById ("veltGold");
    const std::vector<velt::hub::Suite> suites = velt::hub::veltSuites();
};
}

TEST_F (FirstFrameTest, copiedIntoTheWindowItIsTheDirectlyDrawnFramePixelForPixel)
{
    struct Case
    {
        const char* name;
        PageView view;
        float scale;
    };

    // At 1.5 a whole page coordinate can fall between pixels, as 5 does at 7.5, which is where two
    // ways of rounding would part.
    const Case cases[] = {
        { "no entry, 1x", pageView ({}), 1.0f },
        { "up to date, 2x", pageView (EntryState::upToDate), 2.0f },
        { "downloading, 1.5x", pageView (EntryState::downloading, 0.42f), 1.5f },
        { "failed with a message, 1x", pageView (EntryState::failed, 0.0f, "The download broke off. Try again."), 1.0f },
    };

    // The frame drawn ahead writes the backdrop and the panels directly into its image; the
    // window's drawing goes through the graphics context alone.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto phase = 1.1f;

        auto direct = windowImage (c.scale);
        {
            juce::Graphics g (direct);
            // paintPage works in the page's own units, 1180 x 800 at any scale, so the context has
            // to do the scaling.
            g.addTransform (juce::AffineTransform::scale (c.scale));
            velt::hub::paintPage (g, c.view, suites, theme, phase);
        }

        auto copied = windowImage (c.scale);
        {
            juce::Graphics g (copied);
            g.addTransform (juce::AffineTransform::scale (c.scale));
            // Calls the two steps directly, with no job in between. draw has no context to take
            // the scale from, so it is passed in, and it must be the one the context was given
            // above.
            FirstFrame::blit (g, FirstFrame::draw (c.view, suites, theme, phase, c.scale), c.view, c.scale);
        }

        EXPECT_EQ (differingPixels (direct, copied), 0);
        // Equal images could still both miss an edge, so two opposite corners must have lost the
        // marker colour.
        EXPECT_NE (copied.getPixelAt (0, 0), untouched) << "the copy covers the window";
        EXPECT_NE (copied.getPixelAt (copied.getWidth() - 1, copied.getHeight() - 1), untouched) << "the copy covers the window";
    }
}

TEST_F (FirstFrameTest, isOfferedOnlyForTheInputsItWasDrawnForAndOnlyOnce)
{
    const auto drawnFor = pageView (EntryState::upToDate);
    const auto phase = 0.0f, scale = 1.0f;

    auto hovered = drawnFor;
    hovered.hoveredCard = 2;
    auto checking = drawnFor;
    checking.status = "Checking for updates...";
    const auto& otherTheme = velt::ThemeLibrary::findById ("midnightSapphire");
    // If both ids led to the same theme, the "another theme" case would prove nothing.
    ASSERT_NE (otherTheme.id, theme.id);

    struct Case
    {
        const char* name;
        const PageView& view;
        const velt::Theme& theme;
        float phase, scale;
        bool offered;
    };

    // What drawInto is given; start gets drawnFor, theme, phase and scale each time. A refused
    // case differs from these in a single input, and a phase just 0.05 later is enough.
    const Case cases[] = {
        { "the same inputs", drawnFor, theme, phase, scale, true },
        { "a card hovered since", hovered, theme, phase, scale, false },
        { "the status changed since", checking, theme, phase, scale, false },
        { "another theme", drawnFor, otherTheme, phase, scale, false },
        { "a later phase", drawnFor, theme, phase + 0.05f, scale, false },
        { "another pixel scale", drawnFor, theme, phase, 2.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new one for each case, since a FirstFrame can be started just once.
        FirstFrame frame;
        ASSERT_TRUE (frame.start (drawnFor, suites, theme, phase, scale));
        EXPECT_FALSE (frame.start (drawnFor, suites, theme, phase, scale)) << "once per page";
        EXPECT_TRUE (frame.isPending());

        auto image = windowImage (c.scale);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (c.scale));
            // Nothing here waits for the job, so drawInto itself has to see to it that the picture
            // is finished before it answers true.
            EXPECT_EQ (frame.drawInto (g, c.view, c.theme, c.phase, c.scale), c.offered);
        }

        // Ties the answer to the pixels: the middle must change after true and keep the marker
        // after false, as a refusal may leave nothing half drawn.
        EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2) != untouched, c.offered);
        EXPECT_FALSE (frame.isPending()) << "let go either way";

        juce::Graphics g (image);
        // Refused even with the inputs that were right before, because the first call gave the
        // picture up.
        EXPECT_FALSE (frame.drawInto (g, c.view, c.theme, c.phase, c.scale)) << "offered once";
    }
}

TEST_F (FirstFrameTest, withoutAJobNothingIsPendingAndThePageDrawsItself)
{
    // While the jobs are stopped, start gets none and has to answer false instead of holding a
    // frame that would never be finished.
    ASSERT_TRUE (backgroundJobs::stopAndJoin (2000));
    FirstFrame frame;
    const auto started = frame.start (pageView ({}), suites, theme, 0.0f, 1.0f);
    // Resumed before the checks, so the stop spans just the one call to start and later tests find
    // the jobs running.
    backgroundJobs::resumeForTests();

    EXPECT_FALSE (started);
    EXPECT_FALSE (frame.isPending());

    auto image = windowImage (1.0f);
    juce::Graphics g (image);
    EXPECT_FALSE (frame.drawInto (g, pageView ({}), theme, 0.0f, 1.0f));
    // The middle of 1180 x 800 still has the marker: the refusal drew nothing and left the page to
    // the caller.
    EXPECT_EQ (image.getPixelAt (590, 400), untouched);
}
