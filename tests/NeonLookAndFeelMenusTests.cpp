/*
 * Checks how popup menu items, section headers and combo box texts are measured and drawn. The
 * tests call the look-and-feel's methods directly, without opening a menu: sizes come back as
 * numbers, and drawing goes into a transparent image whose pixels are then read. Expected text
 * widths are worked out from fonts at run time, so they follow whatever the text measures on the
 * machine. The text scale is state shared by the whole process, so a test sets it before measuring
 * and the fixture puts it back afterwards.
 */
#include "look/Fonts.h"
#include "look/NeonLookAndFeel.h"
#include "look/ThemeLibrary.h"

#include <gtest/gtest.h>

#include <cmath>

using velt::Fonts;

namespace
{
struct Menus : ::testing::Test
{
    Menus() { lookAndFeel.applyTheme (velt::ThemeLibrary::getDefault(), 0.8f); }

    // The look-and-feel goes away with the fixture, but the text scale is static and would stay
    // for the next test.
    void TearDown() override { Fonts::setTextScale (1.0f); }

    // Returns the size the look-and-feel asks for, with a standard height of 0, meaning that the
    // caller sets none. Section headers are measured with -1 in their own test.
    juce::Point<int> idealSize (const juce::String& text, bool separator = false)
    {
        int width = 0, height = 0;
        lookAndFeel.getIdealPopupMenuItemSizeWithOptions (text, separator, 0, width, height, {});
        return { width, height };
    }

    /** Draws one item on a transparent image, so every painted pixel is the item's. */
    juce::Image drawItem (const juce::PopupMenu::Item& item, bool highlighted, int width = 240, int height = 32)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        lookAndFeel.drawPopupMenuItemWithOptions (g, { 0, 0, width, height }, highlighted, item, {});
        return image;
    }

    velt::NeonLookAndFeel lookAndFeel;
    // Must stay below the look-and-feel, since members are initialised in the order they are
    // declared. The reference is taken before the constructor's body applies the theme; it shows
    // the applied one because it refers to the look-and-feel's own object.
    const velt::Theme& theme = lookAndFeel.getTheme();
};

// Rounds up to whole pixels, so a text of 41.2 pixels counts as 42. The exact width checks below
// depend on this rounding being the same as the measured code's.
int widthOf (const juce::Font& font, const juce::String& text)
{
    return (int) std::ceil (font.getStringWidthFloat (text));
}

/** The most opaque pixel of an image: the middle of a glyph stroke, in the text's own colour. */
juce::Colour strongestPixel (const juce::Image& image, juce::Rectangle<int> within)
{
    // Stays transparent black when nothing was painted, so an empty image fails the colour check
    // instead of passing by chance.
    juce::Colour best = juce::Colours::transparentBlack;

    // The comparison is strict, so among equally opaque pixels the first one wins, row by row from
    // the top.
    for (int y = within.getY(); y < within.getBottom(); ++y)
        for (int x = within.getX(); x < within.getRight(); ++x)
            if (auto c = image.getPixelAt (x, y); c.getAlpha() > best.getAlpha())
                best = c;

    return best;
}

// Compares channel by channel with some slack, because ARGB images store premultiplied colours and
// lose precision as alpha falls. At an alpha of 0.4 (102 of 255) one stored step is 2.5 steps of
// the colour read back, which is why disabled items get a wider tolerance.
void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance = 6)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true);
    EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), tolerance) << actual.toDisplayString (true) << " vs " << expected.toDisplayString (true);
}
}

//==============================================================================
TEST_F (Menus, itemHeightsFollowTheTextScaleFromOneUpTo1Point4)
{
    struct Case
    {
        float scale;
        // The heights are 32 and 46 times the scale, rounded: at 1.2 they are 38.4 and 55.2, so 38
        // and 55; at 1.4 they are 44.8 and 64.4, so 45 and 64.
        int oneLine, twoLines;
    };
    // Below 1 the text shrinks but the rows do not: a row never gets harder to hit.
    const Case cases[] = { { 0.9f, 32, 46 }, { 1.0f, 32, 46 }, { 1.2f, 38, 55 }, { 1.4f, 45, 64 } };

    for (auto c : cases)
    {
        SCOPED_TRACE ("text scale " + juce::String (c.scale));
        Fonts::setTextScale (c.scale);

        EXPECT_EQ (idealSize ("Open").y, c.oneLine);
        // A shortcut shares the label's line. A caption, whether it came from parentheses or from
        // a second line, takes a line of its own.
        EXPECT_EQ (idealSize ("Save (Cmd+S)").y, c.oneLine);
        EXPECT_EQ (idealSize ("Reverb (large hall)").y, c.twoLines);
        EXPECT_EQ (idealSize ("Open\nRecent files.").y, c.twoLines);
        // A separator has no text to scale, so its size is the same in all four cases.
        EXPECT_EQ (idealSize ({}, true), juce::Point<int> (60, 11));
    }
}

TEST_F (Menus, itemWidthsStayBetween180And540AtEveryTextScale)
{
    // Forty times 16 characters make 640, far too wide for 540 pixels even at the smallest scale.
    const auto longName = juce::String::repeatedString ("Automation lane ", 40);

    for (auto scale : { 0.9f, 1.2f, 1.4f })
    {
        SCOPED_TRACE ("text scale " + juce::String (scale));
        Fonts::setTextScale (scale);

        EXPECT_EQ (idealSize ("Cut").x, 180);
        EXPECT_EQ (idealSize ("").x, 180);
        EXPECT_EQ (idealSize ("Solo (S)").x, 180);
        // The upper limit holds wherever the long text ends up: as the label, as a caption in
        // parentheses, as a second line, or as a label beside a shortcut.
        EXPECT_EQ (idealSize (longName).x, 540);
        EXPECT_EQ (idealSize ("Render (" + longName.trim() + ")").x, 540);
        EXPECT_EQ (idealSize ("Open\n" + longName).x, 540);
        EXPECT_EQ (idealSize (longName + " (Cmd+Shift+Alt+E)").x, 540);
    }
}

TEST_F (Menus, itemWidthCountsTheLongerLineAndTheShortcut)
{
    for (auto scale : { 0.9f, 1.2f, 1.4f })
    {
        SCOPED_TRACE ("text scale " + juce::String (scale));
        Fonts::setTextScale (scale);

        // The fonts are asked for inside the loop, after the scale was set, so that the expected
        // widths grow along with the measured ones.
        const auto label = widthOf (Fonts::ui (14.5f), "Consolidate selected clips");
        const auto shortcut = widthOf (Fonts::mono (11.5f), "Cmd+Shift+J");
        // An item is its text plus 70 pixels, but at least 180, so a text under 110 would meet the
        // floor and the exact sums would fail. A label of 150 gives 220; with a shortcut of 80 and
        // the gap of 18 it gives 318.
        ASSERT_GE (label, 110);
        EXPECT_EQ (idealSize ("Consolidate selected clips").x, label + 70);
        EXPECT_EQ (idealSize ("Consolidate selected clips (Cmd+Shift+J)").x, label + shortcut + 18 + 70);

        // A shortcut alone can lift a short label over the 180 floor.
        const auto shortLabel = widthOf (Fonts::ui (14.5f), "Bounce");
        const auto longShortcut = widthOf (Fonts::mono (11.5f), "Cmd+Alt+Shift+B");
        // Together these two guards make sure that the label alone would stay at the floor and
        // that the shortcut is what lifts the item over it.
        ASSERT_LT (shortLabel, 110);
        ASSERT_GE (shortLabel + longShortcut + 18, 110);
        EXPECT_EQ (idealSize ("Bounce (Cmd+Alt+Shift+B)").x, shortLabel + longShortcut + 18 + 70);

        // The caption is set smaller, so only a caption longer than the label widens the item.
        const auto caption = widthOf (Fonts::ui (12.0f), "the long tail of a cathedral with stone walls");
        // The caption decides the width here, being longer than "Hall"; the 110 stands in when a
        // caption is short enough to meet the 180 floor.
        EXPECT_EQ (idealSize ("Hall\nthe long tail of a cathedral with stone walls").x, juce::jmax (caption, 110) + 70);
    }
}

TEST_F (Menus, sectionHeadersEndUp28HighThroughTheFrameworksItemMeasure)
{
    // The framework sizes a header by asking for an item size with a standard height of -1
    // and then adding half the height and a quarter of the width.
    for (auto name : { "Recent", "Effects and instruments", "I" })
    {
        SCOPED_TRACE (name);
        int width = 0, height = 0;
        lookAndFeel.getIdealPopupMenuItemSizeWithOptions (name, false, -1, width, height, {});

        // The measured text is the name in bold, spaced capitals. Even the one-letter name gets
        // just its text plus 28, so the 180 floor of ordinary items does not hold for headers.
        const auto wanted = widthOf (Fonts::ui (11.5f, true).withExtraKerningFactor (0.12f), juce::String (name).toUpperCase()) + 28;
        // A measured height of 19 satisfies this: 19 + 9 = 28. The width may end up one pixel too
        // large because the whole-number division skips some sums: 83 gives 103 and 84 gives 105,
        // so a wanted 104 becomes 105.
        EXPECT_EQ (height + height / 2, 28);
        EXPECT_GE (width + width / 4, wanted);
        EXPECT_LE (width + width / 4, wanted + 1);
    }
}

//==============================================================================
TEST_F (Menus, destructiveLabelsAreDrawnInTheDangerColourUnlessTheItemHasItsOwn)
{
    // Destructive labels are not in the pure danger colour but a quarter of the way towards the
    // text colour.
    const auto danger = theme.danger.interpolatedWith (theme.text, 0.25f);

    struct Case
    {
        const char* text;
        // A default colour is transparent and stands for an item without a colour of its own.
        juce::Colour own;
        bool enabled;
        juce::Colour expected;
    };
    // The label has to begin with the capitalised verb; a shortcut after it changes nothing. An
    // item with its own colour goes back to the theme's text colour, not to its own, and a
    // disabled item keeps the danger colour at 0.4 of its opacity.
    const Case cases[] = {
        { "Delete track", {}, true, danger },
        { "Remove plug-in", {}, true, danger },
        { "Delete track (Cmd+Backspace)", {}, true, danger },
        { "delete track", {}, true, theme.text },
        { "Undo delete", {}, true, theme.text },
        { "Delete track", juce::Colours::green, true, theme.text },
        { "Delete track", {}, false, danger.withMultipliedAlpha (0.4f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::PopupMenu::Item item (c.text);
        item.colour = c.own;
        item.isEnabled = c.enabled;

        // The label sits right of the 30-pixel icon column; look at its first letters only.
        expectColourNear (strongestPixel (drawItem (item, false), { 34, 0, 40, 32 }), c.expected, c.enabled ? 6 : 12);
    }
}

TEST_F (Menus, onlyEnabledItemsShowTheHighlight)
{
    juce::PopupMenu::Item item ("Export");
    // Near the right end and the top of the 240 by 32 item, clear of the label, and "Export" has
    // no shortcut there. What is painted at this point is the item's background.
    const juce::Point<int> emptyCorner (230, 4);

    EXPECT_EQ (drawItem (item, false).getPixelAt (emptyCorner.x, emptyCorner.y).getAlpha(), 0);
    expectColourNear (drawItem (item, true).getPixelAt (emptyCorner.x, emptyCorner.y), juce::Colours::white.withAlpha (0.09f), 2);

    item.isEnabled = false;
    EXPECT_EQ (drawItem (item, true).getPixelAt (emptyCorner.x, emptyCorner.y).getAlpha(), 0);
}

TEST_F (Menus, aParsedShortcutWinsOverTheItemsKeyDescription)
{
    juce::PopupMenu::Item parsed ("Save (Cmd+S)");
    parsed.shortcutKeyDescription = "Ctrl+Alt+Shift+S";
    juce::PopupMenu::Item described ("Save");
    described.shortcutKeyDescription = "Ctrl+Alt+Shift+S";

    // The shortcut column is right-aligned, so a longer key text reaches further left.
    auto leftmostInk = [] (const juce::Image& image)
    {
        // Goes column by column, so the first hit is the leftmost one. It starts at 120 to pass
        // over the label, and the limit of 40 skips faint glyph edges.
        for (int x = 120; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y).getAlpha() > 40)
                    return x;
        // With no key text drawn, the start counts as the image's right edge.
        return image.getWidth();
    };

    const auto parsedStart = leftmostInk (drawItem (parsed, false));
    const auto describedStart = leftmostInk (drawItem (described, false));
    // Both key texts end at the same place, so their starts are as far apart as their widths. If
    // the item's own description won, the two starts would be equal.
    const auto difference = widthOf (Fonts::mono (11.5f), "Ctrl+Alt+Shift+S") - widthOf (Fonts::mono (11.5f), "Cmd+S");
    EXPECT_NEAR (parsedStart - describedStart, difference, 3);
}

//==============================================================================
TEST_F (Menus, comboTextIsPlacedByStyleAndKeyWinsOverReadout)
{
    struct Case
    {
        bool key, readout;
        juce::Rectangle<int> bounds;
        bool centred;
        juce::Font font;
    };
    // For the box of 200 by 32, a plain text is inset and ends 22 pixels before the right edge, a
    // readout ends 18 before it, and a key takes the full width. The plain font's 15.36 is 0.48 of
    // the height of 32.
    const Case cases[] = {
        { false, false, { 8, 1, 170, 30 }, false, Fonts::ui (15.36f) },
        { true, false, { 0, 0, 200, 32 }, true, Fonts::ui (13.5f, true) },
        { false, true, { 0, 0, 182, 32 }, false, Fonts::mono (24.0f) },
        { true, true, { 0, 0, 200, 32 }, true, Fonts::ui (13.5f, true) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("key ") + (c.key ? "on" : "off") + ", readout " + (c.readout ? "on" : "off"));
        juce::ComboBox box;
        box.setSize (200, 32);
        if (c.key)
            box.getProperties().set ("key", true);
        if (c.readout)
            box.getProperties().set ("readout", true);

        juce::Label label;
        // Starts out left-aligned, so a centred label afterwards can only come from the call being
        // tested.
        label.setJustificationType (juce::Justification::centredLeft);
        lookAndFeel.positionComboBoxText (box, label);

        EXPECT_EQ (label.getBounds(), c.bounds);
        EXPECT_EQ (label.getJustificationType() == juce::Justification::centred, c.centred);
        EXPECT_EQ (label.getFont().getTypefaceName(), c.font.getTypefaceName());
        EXPECT_EQ (label.getFont().getTypefaceStyle(), c.font.getTypefaceStyle());
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), c.font.getHeight());

        // The box's own font follows the body's style, where readout wins.
        EXPECT_FLOAT_EQ (lookAndFeel.getComboBoxFont (box).getHeight(), c.readout ? 24.0f : 15.36f);
    }
}
