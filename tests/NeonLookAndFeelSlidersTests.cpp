/*
 * Checks how sliders are drawn, by calling the look-and-feel's drawing methods directly and
 * reading pixels from a transparent image. The fixture holds one slider whose properties, such as
 * "bipolar", "bar" or "readout", choose the variant to draw; helpers draw it as a knob or as a
 * linear slider and find points on the knob's arc. Tests then compare single pixels or count
 * painted ones. The X server is shared by the suite and outlives it, while the look-and-feel and
 * the slider are new for each test.
 */
#include "XServer.h"
#include "look/NeonLookAndFeel.h"
#include "look/ThemeLibrary.h"

#include <gtest/gtest.h>

namespace
{
/** One slider drawn on a transparent image, so every painted pixel is the slider's. Asking
    a slider whether the mouse is over it opens the display, so the suite has its own. The
    framework keeps that connection until it shuts down after the last test, and ends the
    process when the server goes first, so the server stops only at exit. */
struct Sliders : ::testing::Test
{
    static void SetUpTestSuite()
    {
        // The set-up can run more than once in a process, for instance when the tests are
        // repeated. The first server has to stay then, because replacing it would stop the one the
        // framework is connected to.
        if (display == nullptr)
            display = std::make_unique<velt::test::XServer> (640, 480);
    }

    Sliders()
    {
        lookAndFeel.applyTheme (velt::ThemeLibrary::getDefault(), 0.8f);
        slider.setLookAndFeel (&lookAndFeel);
        slider.setRange (-1.0, 1.0);
    }

    // Lets go of the look-and-feel while both objects still exist; a look-and-feel must not be
    // destroyed while a component uses it.
    ~Sliders() override { slider.setLookAndFeel (nullptr); }

    // Draws a square knob at a value of the slider's range. The drawing method wants a proportion,
    // so with the range of -1 to 1 a value of 0.5 is passed on as 0.75.
    juce::Image drawKnob (int side, double value)
    {
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setValue (value, juce::dontSendNotification);
        const auto params = slider.getRotaryParameters();

        juce::Image image (juce::Image::ARGB, side, side, true);
        juce::Graphics g (image);
        lookAndFeel.drawRotarySlider (g, 0, 0, side, side, (float) slider.valueToProportionOfLength (value), params.startAngleRadians,
                                      params.endAngleRadians, slider);
        return image;
    }

    // Here the position is in pixels, not in the slider's range: 150 in a 200-pixel image is three
    // quarters along. The slider's own value is left as it is, and the limits are 0 and the width
    // for vertical styles too.
    juce::Image drawLinear (juce::Slider::SliderStyle style, float position, int width = 200, int height = 40)
    {
        slider.setSliderStyle (style);
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        lookAndFeel.drawLinearSlider (g, 0, 0, width, height, position, 0.0f, (float) width, style, slider);
        return image;
    }

    /** The point of a knob's value arc at a proportion of its sweep. */
    juce::Point<int> onArc (int side, float proportion)
    {
        // Repeats the geometry of the knob's drawing, so the two have to change together. For a
        // side of 80, R is 36 and the arc's radius r is 29; at an R of 16 or less the arc sits
        // closer to the rim.
        const auto params = slider.getRotaryParameters();
        const auto angle = params.startAngleRadians + proportion * (params.endAngleRadians - params.startAngleRadians);
        const auto R = (float) (side - 8) / 2.0f;
        const auto r = R > 16.0f ? R - 7.0f : R - 3.0f;
        return juce::Point<float> (side / 2.0f, side / 2.0f).getPointOnCircumference (r, angle).roundToInt();
    }

    /** Whether the value arc's colour (the knob's fill colour, brightened) covers a point. */
    bool lit (const juce::Image& image, juce::Point<int> p)
    {
        const auto c = image.getPixelAt (p.x, p.y);
        const auto arc = slider.findColour (juce::Slider::rotarySliderFillColourId).brighter (0.15f);
        // The alpha limit rules out empty and faintly covered pixels, and the 30 steps per channel
        // leave room for blending at the arc's edges.
        return c.getAlpha() > 200 && std::abs (c.getRed() - arc.getRed()) < 30 && std::abs (c.getGreen() - arc.getGreen()) < 30
            && std::abs (c.getBlue() - arc.getBlue()) < 30;
    }

    // Static, so that a lambda that captures nothing can call it. A pixel counts as painted at the
    // faintest alpha.
    static int paintedPixels (const juce::Image& image, juce::Rectangle<int> within)
    {
        int count = 0;
        for (int y = within.getY(); y < within.getBottom(); ++y)
            for (int x = within.getX(); x < within.getRight(); ++x)
                count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return count;
    }

    static std::unique_ptr<velt::test::XServer> display;
    velt::NeonLookAndFeel lookAndFeel;
    juce::Slider slider;
};

std::unique_ptr<velt::test::XServer> Sliders::display;
}

//==============================================================================
TEST_F (Sliders, theValueArcRunsFromTheStartOrFromZeroWhenBipolar)
{
    struct Case
    {
        const char* name;
        bool bipolar, console;
        double value;
        // The arc is probed at a quarter and at three quarters of its sweep, which are the values
        // -0.5 and 0.5. Filled from the start, a value of 0 covers the first point alone; a
        // bipolar knob at 1 fills from the middle and covers the second alone.
        bool quarterLit, threeQuartersLit;
    };
    // The range is -1 .. 1, so zero sits in the middle of the sweep.
    const Case cases[] = {
        { "at the start", false, false, -1.0, false, false },
        { "half way", false, false, 0.0, true, false },
        { "full", false, false, 1.0, true, true },
        { "bipolar at zero", true, false, 0.0, false, false },
        { "bipolar below zero", true, false, -1.0, true, false },
        { "bipolar above zero", true, false, 1.0, false, true },
        { "console, full", false, true, 1.0, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // All cases share the fixture's slider, so each one has to set or clear both properties,
        // or it would be drawn with those of the case before.
        slider.getProperties().set ("bipolar", c.bipolar);
        if (c.console)
            slider.getProperties().set ("console", true);
        else
            slider.getProperties().remove ("console");

        const auto image = drawKnob (80, c.value);
        EXPECT_EQ (lit (image, onArc (80, 0.25f)), c.quarterLit);
        EXPECT_EQ (lit (image, onArc (80, 0.75f)), c.threeQuartersLit);
    }
}

TEST_F (Sliders, knobsLargerThan32PixelsAcrossGetATickScale)
{
    // The middle tick stands straight up, from r + 4 to r + 7 above the centre; with R = 17
    // that is 14 to 17 pixels. The groove of a knob of R = 16 reaches 15.6, so the row 16 to
    // 17 pixels up is the tick's alone.
    auto tickBand = [] (const juce::Image& image)
    {
        // For a side of 42, c is 21, and the probe is the two pixels at x 20 and 21 in row 4,
        // which lies 16 to 17 pixels above the centre.
        const auto c = image.getWidth() / 2;
        return Sliders::paintedPixels (image, { c - 1, c - 17, 2, 1 });
    };

    // A side of 40 gives an R of exactly 16, which is still without ticks, and 42 gives 17. At -1
    // the value arc is empty and cannot reach the probe.
    EXPECT_EQ (tickBand (drawKnob (40, -1.0)), 0);
    EXPECT_GT (tickBand (drawKnob (42, -1.0)), 0);
}

TEST_F (Sliders, barStylesDrawOnlyTheirBoxAndNothingAsAReadout)
{
    const auto box = drawLinear (juce::Slider::LinearBar, 150.0f);
    EXPECT_EQ (box.getPixelAt (100, 20), lookAndFeel.getTheme().surface);
    // With the value at 150, a fill would cover x 20 but not x 180. Equal pixels at these mirrored
    // points show that there is none.
    EXPECT_EQ (box.getPixelAt (20, 20), box.getPixelAt (180, 20)) << "the value is the text box's to show";

    slider.getProperties().set ("readout", true);
    EXPECT_EQ (paintedPixels (drawLinear (juce::Slider::LinearBar, 150.0f), { 0, 0, 200, 40 }), 0);
    EXPECT_EQ (paintedPixels (drawLinear (juce::Slider::LinearBarVertical, 20.0f, 40, 200), { 0, 0, 40, 200 }), 0);
}

TEST_F (Sliders, aBarSliderAtItsMinimumStillShowsAStub)
{
    slider.getProperties().set ("bar", true);
    const auto image = drawLinear (juce::Slider::LinearHorizontal, 0.0f);
    // With the value at the left end, the middle of the track is bare groove and serves as the
    // reference.
    const auto groove = image.getPixelAt (100, 20);

    // The stub is 6 pixels of value colour over the black groove.
    EXPECT_NE (image.getPixelAt (3, 20), groove);
    EXPECT_EQ (image.getPixelAt (10, 20), groove);
}

TEST_F (Sliders, theCentreStyleGrowsFromTheMiddle)
{
    slider.getProperties().set ("centre", true);
    const auto left = drawLinear (juce::Slider::LinearHorizontal, 40.0f);
    // The value is at 40 and the middle at 100, so x 185 lies outside the filled part in either
    // style.
    const auto groove = left.getPixelAt (185, 20);

    EXPECT_NE (left.getPixelAt (70, 20), groove) << "between the value and the middle";
    EXPECT_EQ (left.getPixelAt (130, 20), groove) << "beyond the middle";

    slider.getProperties().remove ("centre");
    // Now the fill covers 0 to 40, so x 70, which was filled in the centre style, has to show the
    // groove again.
    const auto plain = drawLinear (juce::Slider::LinearHorizontal, 40.0f);
    EXPECT_EQ (plain.getPixelAt (70, 20), groove) << "a plain slider fills from the left end";
}

TEST_F (Sliders, theTextBoxIsCentredWithoutAnOutline)
{
    // The caller owns the label that is returned, so it goes straight into a smart pointer.
    std::unique_ptr<juce::Label> box (lookAndFeel.createSliderTextBox (slider));
    EXPECT_EQ (box->getJustificationType(), juce::Justification::centred);
    EXPECT_TRUE (box->findColour (juce::Label::outlineColourId).isTransparent());
}

TEST_F (Sliders, everyStyleButTheBarBoxesAsksForTheArmedHalo)
{
    struct Case
    {
        const char* name;
        juce::Slider::SliderStyle style;
        bool halo;
    };
    const Case cases[] = {
        { "knob", juce::Slider::RotaryHorizontalVerticalDrag, true },
        { "linear", juce::Slider::LinearHorizontal, true },
        { "vertical", juce::Slider::LinearVertical, true },
        { "range (the framework's drawing)", juce::Slider::TwoValueHorizontal, true },
        { "bar box", juce::Slider::LinearBar, false },
        { "vertical bar box", juce::Slider::LinearBarVertical, false },
    };

    // The halo is drawn for controls that name a track; without this property the function below
    // would not be asked.
    slider.getProperties().set ("tvTrack", juce::int64 (7));
    slider.getProperties().set ("tvParam", 2);

    auto draw = [this] (juce::Slider::SliderStyle style)
    {
        if (style == juce::Slider::RotaryHorizontalVerticalDrag)
            return drawKnob (80, 0.3);

        // A square image gives horizontal and vertical styles the same room, so the halo has space
        // around both.
        return drawLinear (style, 60.0f, 120, 120);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The two images differ in this function alone, so whatever changes between them is the
        // halo. It has to be empty for the first drawing.
        velt::NeonLookAndFeel::isArmedControl = nullptr;
        const auto plain = draw (c.style);
        velt::NeonLookAndFeel::isArmedControl = [] (juce::int64 track, int param)
        { return track == 7 && param == 2; };
        const auto armed = draw (c.style);
        // The function is static, so it is cleared before the checks and not left behind for later
        // tests.
        velt::NeonLookAndFeel::isArmedControl = nullptr;

        int differing = 0;
        for (int y = 0; y < plain.getHeight(); ++y)
            for (int x = 0; x < plain.getWidth(); ++x)
                differing += plain.getPixelAt (x, y) != armed.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (differing > 0, c.halo) << differing << " pixels differ";
    }
}
