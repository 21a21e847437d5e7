/*
 * Checks the look-and-feel's theme colours, fonts, buttons, toggles, armed halo, tooltips and
 * call-out shadow. Colours, fonts and rectangles are compared as values; drawing is checked by
 * painting a component into an image and reading its pixels or comparing whole images. Most tests
 * apply a theme first, often one made here with colours that differ from one another. Luxe
 * lettering, the armed-control function and the tooltip's owner area are shared by the whole
 * process, so the fixture resets them after each test.
 */
#include "Images.h"
#include "look/ComponentProperties.h"
#include "look/Fonts.h"
#include "look/NeonLookAndFeel.h"
#include "look/ThemeLibrary.h"

#include <gtest/gtest.h>

using velt::NeonLookAndFeel;
using velt::Theme;
namespace props = velt::props;

using velt::test::isBlank;
using velt::test::samePixels;

namespace
{
/** A theme whose colours are all different, so a colour set from the wrong field shows. */
Theme distinctTheme (bool light)
{
    // Starts from the default theme, so fields not set below, such as the glow, the lettering and
    // the spectrum, keep usable values. A test that depends on one of them sets it itself.
    auto t = velt::ThemeLibrary::getDefault();
    t.id = "testTheme";
    t.isLight = light;
    t.background = juce::Colour (0xff101112);
    t.surface = juce::Colour (0xff202224);
    t.raised = juce::Colour (0xff303336);
    t.outline = juce::Colour (0xff404448);
    t.text = juce::Colour (0xffe0e2e4);
    t.textDim = juce::Colour (0xff909294);
    t.accent = juce::Colour (0xffff8000);
    t.accent2 = juce::Colour (0xff8000ff);
    t.amber = juce::Colour (0xffffb000);
    return t;
}

/** Restores the process-wide switches a test changes. */
struct LookAndFeel : ::testing::Test
{
    void TearDown() override
    {
        // Making a look-and-feel already turns this on, since the default theme it wears has luxe
        // lettering.
        velt::luxeLettering.store (false);
        NeonLookAndFeel::isArmedControl = nullptr;
        // An empty rectangle stands for no owner area.
        NeonLookAndFeel::setTipOwnerArea ({});
    }

    /** Paints a component with the look-and-feel, as its window would. */
    juce::Image paint (juce::Component& component)
    {
        // The look-and-feel is lent for the snapshot alone and taken back afterwards, so the
        // component holds no pointer to it. Children without one of their own use their parent's,
        // which is how the toggle inside a holder gets it. At a scale of 1, one image pixel is one
        // component pixel.
        component.setLookAndFeel (&look);
        auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
        component.setLookAndFeel (nullptr);
        return image;
    }

    NeonLookAndFeel look;
};

// Joins family and style, because the faces of one family share their name and differ in style. A
// missing face becomes a text of its own, so a check fails with a readable message instead of a
// crash.
juce::String faceName (const juce::Typeface::Ptr& face)
{
    return face == nullptr ? juce::String ("(none)") : face->getName() + " " + face->getStyle();
}
}

//==============================================================================
TEST_F (LookAndFeel, applyThemeSetsEveryColourOfTheTable)
{
    using namespace juce;
    using Rule = std::function<Colour (const Theme&)>;

    // One rule and the colour ids that must follow it. The rule is a function of the theme, not a
    // fixed colour, so the same table serves the light and the dark pass.
    struct Row
    {
        Rule colour;
        std::vector<std::pair<int, const char*>> ids;
    };

// Keeps the id's source text beside its number, so that a failure names the colour and not just a
// hexadecimal id.
#define ID(x) \
    std::pair<int, const char*> { x, #x }
    const Row table[] = {
        { [] (auto& t)
          { return t.background; },
          { ID (ResizableWindow::backgroundColourId) } },
        { [] (auto& t)
          { return t.raised; },
          { ID (TextButton::buttonColourId), ID (Label::backgroundWhenEditingColourId), ID (ComboBox::backgroundColourId),
            ID (TooltipWindow::backgroundColourId) } },
        { [] (auto& t)
          { return t.accent; },
          { ID (TextButton::buttonOnColourId), ID (ToggleButton::tickColourId), ID (Label::outlineWhenEditingColourId),
            ID (ComboBox::focusedOutlineColourId), ID (Slider::trackColourId), ID (Slider::rotarySliderFillColourId),
            ID (TextEditor::focusedOutlineColourId), ID (CaretComponent::caretColourId), ID (AlertWindow::outlineColourId),
            ID (HyperlinkButton::textColourId) } },
        { [] (auto& t)
          { return t.text; },
          { ID (TextButton::textColourOffId), ID (TextButton::textColourOnId), ID (ToggleButton::textColourId),
            ID (Label::textColourId), ID (Label::textWhenEditingColourId), ID (ComboBox::textColourId),
            ID (PopupMenu::textColourId), ID (PopupMenu::highlightedTextColourId), ID (Slider::thumbColourId),
            ID (Slider::textBoxTextColourId), ID (TextEditor::textColourId), ID (TextEditor::highlightedTextColourId),
            ID (ListBox::textColourId), ID (TooltipWindow::textColourId), ID (AlertWindow::textColourId),
            ID (DrawableButton::textColourId) } },
        { [] (auto& t)
          { return t.outline; },
          { ID (ToggleButton::tickDisabledColourId), ID (ComboBox::outlineColourId), ID (Slider::backgroundColourId),
            ID (Slider::rotarySliderOutlineColourId), ID (Slider::textBoxOutlineColourId), ID (TextEditor::outlineColourId),
            ID (ListBox::outlineColourId), ID (GroupComponent::outlineColourId) } },
        { [] (auto& t)
          { return t.textDim; },
          { ID (ComboBox::arrowColourId), ID (PopupMenu::headerTextColourId), ID (GroupComponent::textColourId) } },
        { [] (auto& t)
          { return t.surface; },
          { ID (Slider::textBoxBackgroundColourId), ID (TextEditor::backgroundColourId), ID (ListBox::backgroundColourId),
            ID (ScrollBar::trackColourId), ID (AlertWindow::backgroundColourId) } },
        { [] (auto& t)
          { return t.background.interpolatedWith (t.surface, 0.45f).withAlpha (0.995f); },
          { ID (PopupMenu::backgroundColourId) } },
        { [] (auto& t)
          { return t.isLight ? Colours::black.withAlpha (0.07f) : Colours::white.withAlpha (0.09f); },
          { ID (PopupMenu::highlightedBackgroundColourId) } },
        { [] (auto& t)
          { return t.accent.withAlpha (0.35f); },
          { ID (Slider::textBoxHighlightColourId), ID (TextEditor::highlightColourId) } },
        { [] (auto& t)
          { return t.textDim.withAlpha (0.5f); },
          { ID (ScrollBar::thumbColourId) } },
        { [] (auto& t)
          { return t.accent.withAlpha (0.6f); },
          { ID (TooltipWindow::outlineColourId) } },
    };
#undef ID

    for (auto light : { false, true })
    {
        // Both passes use the same colours. In the table the light flag changes just the menu
        // highlight, so the second pass also shows that applying a theme replaces what an earlier
        // one set.
        auto theme = distinctTheme (light);
        look.applyTheme (theme, 0.8f);
        EXPECT_EQ (look.getTheme().id, "testTheme");

        for (auto& row : table)
            for (auto [id, name] : row.ids)
                EXPECT_EQ (look.findColour (id), row.colour (theme)) << name << (light ? " (light)" : " (dark)");

        // The scheme gives every other control its colours.
        using UI = LookAndFeel_V4::ColourScheme::UIColour;
        auto scheme = look.getCurrentColourScheme();
        // These colours reach controls that have no row in the table above. The text on highlights
        // is chosen by the theme to go with the accent, so it is asked for and not written out
        // here.
        const std::pair<UI, Colour> schemeColours[] = { { UI::windowBackground, theme.background },
                                                        { UI::widgetBackground, theme.raised },
                                                        { UI::menuBackground, theme.surface },
                                                        { UI::outline, theme.outline },
                                                        { UI::defaultText, theme.text },
                                                        { UI::defaultFill, theme.accent },
                                                        { UI::highlightedText, theme.textOn (theme.accent) },
                                                        { UI::highlightedFill, theme.accent.withAlpha (0.25f) },
                                                        { UI::menuText, theme.text } };

        for (auto [which, colour] : schemeColours)
            EXPECT_EQ (scheme.getUIColour (which), colour) << "scheme colour " << int (which);
    }
}

TEST_F (LookAndFeel, glowLevelAndLetteringFollowTheAppliedTheme)
{
    // A new look-and-feel wears the default theme, whose glow of 0 leaves no glow level.
    EXPECT_EQ (look.getTheme().id, "veltGold");
    // Compared exactly, not within a tolerance: even a tiny level left over would count as some
    // glow.
    EXPECT_EQ (look.getGlowLevel(), 0.0f);
    EXPECT_TRUE (velt::luxeLettering.load());

    struct Case
    {
        float glow, scale, level;
        bool lettering;
    };
    // The level is glow times scale, held between 0 and 1. A glow of 2 gives 1.6 and so 1, which
    // shows that the limit comes after the multiplication (limiting first would give 0.8); 0.5
    // gives 0.4, and -1 gives 0.
    const Case cases[] = { { 2.0f, 0.8f, 1.0f, false }, { 0.0f, 0.8f, 0.0f, true }, { 0.5f, 0.8f, 0.4f, true }, { -1.0f, 0.8f, 0.0f, false } };

    for (auto c : cases)
    {
        auto theme = distinctTheme (false);
        theme.glow = c.glow;
        theme.luxeLettering = c.lettering;
        look.applyTheme (theme, c.scale);
        EXPECT_FLOAT_EQ (look.getGlowLevel(), c.level) << "glow " << c.glow;
        EXPECT_EQ (velt::luxeLettering.load(), c.lettering);
    }

    // Applying the look-and-feel's own copy again keeps it whole.
    auto spectrumSize = look.getTheme().spectrum.size();
    // The argument can be the very theme the call writes to. Emptying the target before copying
    // would lose the spectrum, hence the check of its size.
    look.applyTheme (look.getTheme(), 1.0f);
    EXPECT_EQ (look.getTheme().spectrum.size(), spectrumSize);
    EXPECT_EQ (look.getTheme().id, "testTheme");
}

TEST_F (LookAndFeel, fontsThatNameNoTypefaceAreSetInSpaceGrotesk)
{
    juce::Font plain (14.0f), bold (14.0f, juce::Font::bold);
    // A font made without a name carries the framework's placeholder for the default sans serif.
    // The look-and-feel can tell such fonts by it, so the rest of the test makes sense only while
    // this holds.
    ASSERT_EQ (plain.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

    EXPECT_EQ (faceName (look.getTypefaceForFont (plain)), "Space Grotesk Medium");
    EXPECT_EQ (faceName (look.getTypefaceForFont (bold)), "Space Grotesk Bold");

    // Fonts naming any other typeface get the framework's own choice.
    juce::LookAndFeel_V4 framework;

    for (auto name : { juce::Font::getDefaultSerifFontName(), juce::Font::getDefaultMonospacedFontName(), juce::String ("DejaVu Sans") })
    {
        juce::Font named (name, 14.0f, juce::Font::plain);
        auto ours = look.getTypefaceForFont (named);
        // Compared with what the framework picks itself, not with fixed names, so the result does
        // not depend on which fonts the machine has.
        EXPECT_EQ (faceName (ours), faceName (framework.getTypefaceForFont (named))) << name;
        EXPECT_FALSE (faceName (ours).startsWith ("Space Grotesk")) << name;
    }
}

//==============================================================================
TEST_F (LookAndFeel, textButtonFontGrowsWithTheButtonWithinLimits)
{
    juce::TextButton button;
    // The middle case is 0.42 of the height. At that rate a height of 20 would give 8.4 and one of
    // 50 would give 21, so these two show the limits of 12 and 16.
    const std::pair<int, float> cases[] = { { 20, 12.0f }, { 30, 12.6f }, { 50, 16.0f } };

    for (auto [height, size] : cases)
        EXPECT_FLOAT_EQ (look.getTextButtonFont (button, height).getHeight(), size) << height;
}

TEST_F (LookAndFeel, plainButtonsDrawTheirTextButNoBody)
{
    for (auto luxe : { true, false })
    {
        SCOPED_TRACE (luxe ? "luxe" : "neon");
        auto theme = distinctTheme (false);
        theme.luxeLettering = luxe;
        theme.glow = 1.0f;
        look.applyTheme (theme, 1.0f);

        juce::TextButton button;
        button.getProperties().set (props::plain, true);
        // Switched on and with full glow, a button has the most to draw. With no text set yet, a
        // blank image shows that "plain" leaves out both body and glow.
        button.setToggleState (true, juce::dontSendNotification);
        button.setSize (120, 20);
        EXPECT_TRUE (isBlank (paint (button)));

        button.setButtonText ("Details");
        auto image = paint (button);
        EXPECT_FALSE (isBlank (image));

        // Luxe themes set short plain buttons in small capitals from the left edge.
        auto firstInk = image.getWidth();

        // The outer loop ends after the first column with ink. The inner one runs on to the
        // bottom, but stores the same x again.
        for (int x = 0; x < image.getWidth() && firstInk == image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    firstInk = x;

        // Neon themes centre the text instead, so in a button 120 pixels wide the short word
        // starts well away from the edge.
        if (luxe)
            EXPECT_LT (firstInk, 3);
        else
            EXPECT_GT (firstInk, 20);
    }
}

TEST_F (LookAndFeel, squareAndRingChangeOnlyLuxeButtons)
{
    for (auto luxe : { true, false })
    {
        auto theme = distinctTheme (false);
        theme.luxeLettering = luxe;
        look.applyTheme (theme, 0.8f);

        // Same text and same size, so a difference in the pixels can only come from the property.
        juce::TextButton plainButton ("Go"), squareButton ("Go"), ringButton ("Go");
        squareButton.getProperties().set (props::square, true);
        ringButton.getProperties().set (props::ring, true);

        for (auto* b : { &plainButton, &squareButton, &ringButton })
            b->setSize (100, 30);

        auto reference = paint (plainButton);
        // With a luxe theme the images must differ, and with a neon theme they must be identical;
        // comparing with the flag checks both.
        EXPECT_EQ (! samePixels (reference, paint (squareButton)), luxe) << (luxe ? "luxe" : "neon");
        EXPECT_EQ (! samePixels (reference, paint (ringButton)), luxe) << (luxe ? "luxe" : "neon");
    }
}

TEST_F (LookAndFeel, neonButtonsGlowOnlyWhenOnAndEnabled)
{
    auto theme = distinctTheme (false);
    theme.luxeLettering = false;
    theme.glow = 1.0f;
    look.applyTheme (theme, 1.0f);

    juce::TextButton button ("Go");
    button.setSize (100, 30);

    // The glow shows in the corner, outside the rounded body.
    auto margin = [this, &button]
    { return paint (button).getPixelAt (0, 0).getAlpha(); };

    EXPECT_EQ (margin(), 0);
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_GT (margin(), 0);
    // The button stays switched on, so the glow goes away because of the disabling alone.
    button.setEnabled (false);
    EXPECT_EQ (margin(), 0);

    // With the built-in themes the glow level is 0: no glow at all.
    look.applyTheme (velt::ThemeLibrary::getDefault(), 0.8f);
    // Turns lettering off in a copy of the default theme, so the buttons are drawn in the neon way
    // while the glow of 0 stays.
    theme = look.getTheme();
    theme.luxeLettering = false;
    look.applyTheme (theme, 0.8f);
    // Needed for the last check: a button that is still disabled has no glow in any case, and the
    // theme would not be tested.
    button.setEnabled (true);
    EXPECT_EQ (margin(), 0);
}

TEST_F (LookAndFeel, toggleDrawsItsFullTrackCentredOnShortBounds)
{
    look.applyTheme (distinctTheme (false), 0.8f);
    juce::ToggleButton toggle;
    toggle.setSize (60, 12); // the 20-pixel track reaches 4 pixels past both edges
    toggle.setToggleState (true, juce::dontSendNotification);

    // The holder gives the track room above and below. Placed at y 14, the 12-pixel toggle has its
    // middle at row 20, so the 20-pixel track covers rows 10 to 30.
    juce::Component holder;
    holder.setSize (60, 40);
    holder.addAndMakeVisible (toggle);
    toggle.setTopLeftPosition (0, 14);
    // Without this, the toggle's own bounds would clip the track to rows 14 to 26, and the checks
    // at rows 12 and 28 would find nothing.
    toggle.setPaintingIsUnclipped (true);

    auto image = paint (holder);
    // Track rows 10..30 of the holder, filled with the accent; the knob sits on the right.
    EXPECT_GT (image.getPixelAt (12, 12).getAlpha(), 200);
    EXPECT_GT (image.getPixelAt (12, 28).getAlpha(), 200);
    EXPECT_EQ (image.getPixelAt (12, 8).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (30, 20).getRed(), 240); // white knob
    // Blue tells the knob from the track: the accent also has full red, but no blue.
    EXPECT_GT (image.getPixelAt (30, 20).getBlue(), 240);
}

TEST_F (LookAndFeel, armedHaloAsksTheHostAndDrawsOnlyWhenArmed)
{
    look.applyTheme (distinctTheme (false), 0.8f);
    juce::Component control;
    auto halo = [this, &control]
    {
        // Asks for a software image, so the pixels lie in memory and can be read back in the same
        // way on every platform.
        auto image = juce::Image (juce::Image::ARGB, 80, 80, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        look.drawArmedGlow (g, { 30.0f, 30.0f, 20.0f, 20.0f }, true, control);
        return image;
    };

    // No host function, or no track: nothing, and nobody is asked.
    EXPECT_TRUE (isBlank (halo()));

    std::vector<std::pair<juce::int64, int>> asked;
    // The function refers to the local list, so it must not be called once the test has ended; the
    // fixture clears it after the test.
    NeonLookAndFeel::isArmedControl = [&asked] (juce::int64 track, int param)
    {
        asked.emplace_back (track, param);
        // The id is larger than 32 bits can hold, so it matches only if it is passed through
        // whole.
        return track == 5'000'000'000LL;
    };
    EXPECT_TRUE (isBlank (halo()));
    EXPECT_TRUE (asked.empty());

    // A track without a parameter index asks for parameter 0.
    control.getProperties().set (props::tvTrack, juce::int64 (5'000'000'000LL));
    auto armed = halo();
    // Stops the test here if nothing was asked, because the next line reads the first entry.
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked[0], std::make_pair (juce::int64 (5'000'000'000LL), 0));
    // The control's top edge is at row 30 and the outermost layer reaches 8.8 pixels further, up
    // to 21.2. Row 22 is therefore inside the halo and row 18 is outside it.
    auto outer = armed.getPixelAt (40, 22).getAlpha(); // the outermost layer only
    EXPECT_GT (outer, 0);
    EXPECT_EQ (armed.getPixelAt (40, 18).getAlpha(), 0); // beyond 8.8 pixels
    EXPECT_GT (armed.getPixelAt (40, 40).getAlpha(), 4 * outer); // four layers over the middle

    control.getProperties().set (props::tvTrack, juce::int64 (7));
    control.getProperties().set (props::tvParam, 3);
    // For this track the answer is no, so nothing is drawn, but the question still has to carry
    // both the track and the parameter.
    EXPECT_TRUE (isBlank (halo()));
    EXPECT_EQ (asked.back(), std::make_pair (juce::int64 (7), 3));
}

//==============================================================================
TEST_F (LookAndFeel, tooltipsSitBesideThePointerInsideTheirArea)
{
    auto word = look.getTooltipBounds ("Update", { 100, 100 }, { 0, 0, 1000, 800 });
    auto textWidth = std::ceil (velt::Fonts::ui (13.5f).getStringWidthFloat ("Update"));
    // The tip is its text with 15 pixels on the left and right and 10 above and below; the slack
    // of one pixel is for rounding.
    EXPECT_NEAR (word.getWidth(), textWidth + 30, 1.0);
    EXPECT_NEAR (word.getHeight(), std::ceil (velt::Fonts::ui (13.5f).getHeight()) + 20, 1.0);

    struct Case
    {
        juce::Point<int> mouse;
        juce::Rectangle<int> area;
        int x, y; // -1: the edge rule, checked below
    };
    const auto w = word.getWidth(), h = word.getHeight();
    // To the right of the pointer the tip starts 24 pixels on, to the left it ends 12 pixels
    // before; vertically the distance is 6 both ways. The side is chosen by which half of the area
    // the pointer is in. In the last case 50 is left of the middle at 60, so the tip wants to
    // start at 74 and is moved back until it ends at 120.
    const Case cases[] = {
        { { 100, 100 }, { 0, 0, 1000, 800 }, 124, 106 }, // top-left quarter: right of and below
        { { 900, 700 }, { 0, 0, 1000, 800 }, 900 - w - 12, 700 - h - 6 }, // bottom-right: above-left
        { { 500, 400 }, { 0, 0, 1000, 800 }, 524, 406 }, // the centre counts as top-left
        { { 50, 100 }, { 0, 0, 120, 800 }, 120 - w, 106 }, // pushed back from the right edge
    };

    for (auto c : cases)
    {
        auto tip = look.getTooltipBounds ("Update", c.mouse, c.area);
        EXPECT_EQ (tip.getPosition(), juce::Point<int> (c.x, c.y)) << "mouse " << c.mouse.toString();
        EXPECT_EQ (tip.getWidth(), w);
    }

    // Wider than its area: the area's width, from its left edge.
    auto squeezed = look.getTooltipBounds ("Update", { 30, 30 }, { 10, 0, 40, 800 });
    EXPECT_EQ (squeezed.getX(), 10);
    EXPECT_EQ (squeezed.getWidth(), 40);
}

TEST_F (LookAndFeel, anOwnerAreaWithRoomKeepsTheTipInside)
{
    // The pointer at x 600 is in the right half of the whole area, where the tip would go to its
    // left. In the owner's area the middle is at 700, so the same pointer puts the tip on the
    // right, at 624.
    NeonLookAndFeel::setTipOwnerArea ({ 500, 0, 400, 300 });
    auto tip = look.getTooltipBounds ("Update", { 600, 50 }, { 0, 0, 1000, 800 });
    // Allowed area (504, 4, 392, 292): the mouse is left of its centre and above it.
    EXPECT_EQ (tip.getPosition(), juce::Point<int> (624, 56));
    EXPECT_TRUE (juce::Rectangle<int> (504, 4, 392, 292).contains (tip));

    // Too small for the tip: the whole parent area is used, as with no owner area.
    NeonLookAndFeel::setTipOwnerArea ({ 500, 0, 40, 20 });
    auto unconfined = look.getTooltipBounds ("Update", { 600, 50 }, { 0, 0, 1000, 800 });
    // Cleared before the next call, so that the comparison is with a tip placed without an owner
    // area.
    NeonLookAndFeel::setTipOwnerArea ({});
    EXPECT_EQ (unconfined, look.getTooltipBounds ("Update", { 600, 50 }, { 0, 0, 1000, 800 }));
    EXPECT_EQ (unconfined.getPosition(), juce::Point<int> (600 - unconfined.getWidth() - 12, 56));
}

TEST_F (LookAndFeel, sliderLabelsUseTheMonospacedFont)
{
    juce::Slider slider;
    juce::Label value, other;
    // This label is not put into a slider and has to keep the font it was given, whatever the
    // slider's properties say.
    other.setFont (juce::Font (17.0f));
    slider.addAndMakeVisible (value);

    auto font = look.getLabelFont (value);
    EXPECT_EQ (font.getTypefacePtr()->getName(), "JetBrains Mono");
    EXPECT_FLOAT_EQ (font.getHeight(), 13.0f);

    // The size is read from the slider, not from the label, and replaces the 13 used when the
    // property is not set.
    slider.getProperties().set (props::fontSize, 18);
    EXPECT_FLOAT_EQ (look.getLabelFont (value).getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (look.getLabelFont (other).getHeight(), 17.0f);
}

TEST_F (LookAndFeel, callOutShadowIsMadeOncePerSize)
{
    juce::Component parent, content;
    parent.setSize (500, 400);
    content.setSize (200, 100);
    // The box refers to its content and does not own it, so the content is declared first and
    // outlives it.
    juce::CallOutBox box (content, { 20, 20, 40, 20 }, &parent);

    // The panel is 20 pixels in from the box on each side, which leaves room for the shadow. The
    // row 14 pixels from the bottom, checked below, is therefore 6 pixels under the panel.
    juce::Path outline;
    outline.addRoundedRectangle (box.getLocalBounds().toFloat().reduced (20.0f), 16.0f);

    auto target = juce::Image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    juce::Graphics g (target);
    // Starts out invalid, so the first drawing has to fill it. The caller keeps it between
    // drawings, as the box would.
    juce::Image shadow;
    look.drawCallOutBoxBackground (box, g, outline, shadow);
    ASSERT_TRUE (shadow.isValid());
    EXPECT_EQ (shadow.getBounds(), box.getLocalBounds());
    // The same pixel data after the second drawing means that the image was reused; a shadow made
    // again would come with data of its own.
    auto* made = shadow.getPixelData();

    look.drawCallOutBoxBackground (box, g, outline, shadow);
    EXPECT_EQ (shadow.getPixelData(), made);

    // The shadow lies outside the panel; the panel itself is opaque glass.
    EXPECT_GT (shadow.getPixelAt (box.getWidth() / 2, box.getHeight() - 14).getAlpha(), 0);
    EXPECT_EQ (target.getPixelAt (box.getWidth() / 2, box.getHeight() / 2).getAlpha(), 255);
}
