// Combo boxes and popup menus. A combo box is a rounded field with a round arrow button,
// or, through the properties "key" and "readout", a flat key-cap or a bare monospaced value.
// Menu items are plain strings that MenuText splits into label, caption and shortcut.
#include "look/ComponentProperties.h"
#include "look/Fonts.h"
#include "look/MenuText.h"
#include "look/NeonLookAndFeel.h"

#include <cmath>

namespace velt
{
namespace
{
    using juce::Colour;
    using juce::Rectangle;

    // Only presence is tested: a box whose "key" is set to false is still drawn as a key-cap.
    bool has (const juce::Component& c, const juce::Identifier& property) { return c.getProperties().contains (property); }

    // Strokes an open line from a through b to c in whatever fill is current, so the caller has to
    // set the colour first. Menu ticks are drawn with it too, as a lopsided chevron.
    void strokeChevron (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, float width)
    {
        juce::Path p;
        p.startNewSubPath (a);
        p.lineTo (b);
        p.lineTo (c);
        g.strokePath (p, { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });
    }

    int widthOf (const juce::Font& font, const juce::String& text)
    {
        // Rounded up, so that 40.2 becomes 41 and the text is not cut for want of a fraction of a
        // pixel.
        return (int) std::ceil (font.getStringWidthFloat (text));
    }

    juce::Font comboFont (int height)
    {
        // 48% of the height, held between 13 and 16: a 30 px box gets 14.4, one of 24 px gets 13
        // and one of 40 px gets 16.
        return Fonts::ui (juce::jlimit (13.0f, 16.0f, 0.48f * (float) height));
    }

    // This font and the three below are used both to measure menu rows and to draw them. Keep it
    // so: a row measured in one font and drawn in another would cut its text short or leave a gap.
    juce::Font sectionHeaderFont() { return Fonts::ui (11.5f, true).withExtraKerningFactor (0.12f); }

    juce::Font itemFont() { return Fonts::ui (14.5f); }

    juce::Font captionFont() { return Fonts::ui (12.0f); }

    juce::Font shortcutFont() { return Fonts::mono (11.5f); }

    /** The colour of a menu's panel, a little lighter than the window behind it. */
    Colour panelColour (const Theme& theme)
    {
        return theme.background.interpolatedWith (theme.surface, theme.isLight ? 0.35f : 0.7f);
    }

    // A case-sensitive test of how the label starts, on English words, so a translated label is
    // drawn like any other item.
    bool isDestructive (const juce::String& label) { return label.startsWith ("Delete") || label.startsWith ("Remove"); }

    // The framework of this build has no hook of its own for a section header's size: it
    // asks for an item size with a standard height of -1 and grows the answer by half its
    // height and a quarter of its width. These undo that growth, so a header ends up the
    // size we mean (to within a pixel of width).
    constexpr int headerMeasureHeight = -1;

    // Finds the smallest n with n + n / 2 of at least the wanted size. The first guess is rounded
    // down, so it can't overshoot, and the loop makes up the shortfall: 28 starts at 18, which
    // grows to 27, then 19 grows to exactly 28.
    int beforeHalfGrowth (int wanted)
    {
        int n = (2 * wanted) / 3;
        while (n + n / 2 < wanted)
            ++n;
        return n;
    }

    // The same search for a quarter. Whole-number division skips some sizes: for 104, n = 83 grows
    // to 103 and n = 84 to 105, so 84 is returned and the header comes out one pixel wider.
    int beforeQuarterGrowth (int wanted)
    {
        int n = (4 * wanted) / 5;
        while (n + n / 4 < wanted)
            ++n;
        return n;
    }
}

//==============================================================================
void NeonLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                    juce::ComboBox& box)
{
    const auto W = (float) width, H = (float) height;
    // The mouse test includes child components, because the box's label lies over it and would
    // otherwise end the hover. The focus test is for the box alone. A disabled box is never
    // active.
    const auto active = box.isEnabled() && (box.isMouseOver (true) || box.hasKeyboardFocus (false) || isButtonDown);

    // A readout has no body, and its chevron shows only while the box is active. It fits in the 18
    // px that positionComboBoxText keeps free of text on the right.
    if (has (box, props::readout))
    {
        if (active)
        {
            g.setColour (theme.accent);
            strokeChevron (g, { W - 12.6f, H / 2.0f - 0.6f }, { W - 9.0f, H / 2.0f + 3.2f }, { W - 5.4f, H / 2.0f - 0.6f }, 1.6f);
        }
        return;
    }

    // The inset, corner rule, rim and highlight are those of a switched-off luxe button that isn't
    // square, so the two match side by side. A change here needs the same change in
    // drawButtonBackground.
    if (has (box, props::key))
    {
        const Rectangle<float> cap (1.5f, 1.5f, juce::jmax (0.0f, W - 3.0f), juce::jmax (0.0f, H - 3.0f));
        const auto K = cap.getHeight();
        const auto corner = juce::jmin (0.32f * K, 9.0f);

        g.setGradientFill ({ theme.raised.brighter (active ? 0.19f : 0.07f), 0.0f, cap.getY(),
                             active ? theme.surface.brighter (0.12f) : theme.surface, 0.0f, K + 1.5f, false });
        g.fillRoundedRectangle (cap, corner);
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.drawRoundedRectangle (cap, corner, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.fillRect (1.5f + corner, 2.5f, juce::jmax (0.0f, W - 3.0f - 2.0f * corner), 1.0f);
        return;
    }

    const Rectangle<float> field (1.0f, 1.0f, juce::jmax (0.0f, W - 2.0f), juce::jmax (0.0f, H - 2.0f));
    // Capped at half the height: a 20 px box has a field of 18 and fully round ends of 9, while a
    // 30 px box stops at 10.
    const auto corner = juce::jmin (field.getHeight() / 2.0f, 10.0f);
    const auto background = box.findColour (juce::ComboBox::backgroundColourId);

    g.setGradientFill ({ background.brighter (theme.isLight ? 0.02f : 0.12f), 0.0f, field.getY(), background.darker (0.12f), 0.0f,
                         field.getBottom(), false });
    g.fillRoundedRectangle (field, corner);

    // The accent wash is translucent and lies over the background gradient, so it has to come
    // after it.
    if (active)
    {
        g.setGradientFill ({ theme.accent.withAlpha (0.16f), field.getX(), 0.0f, theme.accent2.withAlpha (0.06f), field.getRight(), 0.0f, false });
        g.fillRoundedRectangle (field, corner);
    }

    // Half a pixel inside the field, so that a 1 px line covers whole pixels and isn't smeared
    // over two.
    const Rectangle<float> edge (1.5f, 1.5f, field.getWidth() - 1.0f, field.getHeight() - 1.0f);
    if (active)
        g.setGradientFill ({ theme.accent, edge.getX(), 0.0f, theme.accent2, edge.getRight(), 0.0f, false });
    else
        g.setGradientFill ({ theme.outline.brighter (0.2f), edge.getX(), 0.0f, theme.outline, edge.getRight(), 0.0f, false });
    g.drawRoundedRectangle (edge, corner, active ? 1.4f : 1.0f);

    g.setColour (theme.accent.withAlpha (active ? 0.3f : 0.14f));
    // The disc spans W - 24 to W - 6. The chevron inside it starts at W - 18.6, clear of the
    // label, which ends at W - 22.
    g.fillEllipse (Rectangle<float> (18.0f, 18.0f).withCentre ({ W - 15.0f, H / 2.0f }));

    const auto arrow = active ? theme.text : box.findColour (juce::ComboBox::arrowColourId);
    g.setColour (box.isEnabled() ? arrow : arrow.withMultipliedAlpha (0.4f));
    strokeChevron (g, { W - 18.6f, H / 2.0f - 1.6f }, { W - 15.0f, H / 2.0f + 2.2f }, { W - 11.4f, H / 2.0f - 1.6f }, 1.8f);
}

juce::Font NeonLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // positionComboBoxText sets the label's font itself and doesn't ask here. The readout size of
    // 24 is therefore written in both places and has to be changed in both.
    return has (box, props::readout) ? Fonts::mono (24.0f) : comboFont (box.getHeight());
}

void NeonLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const auto W = box.getWidth(), H = box.getHeight();

    // "key" wins over "readout" here while the body follows "readout": a box that is both
    // shows a bare value centred like a key.
    if (has (box, props::key))
    {
        // A key-cap has no arrow, so its text is centred over the full width.
        label.setBounds (0, 0, W, H);
        label.setJustificationType (juce::Justification::centred);
        label.setFont (Fonts::ui (13.5f, true));
    }
    else if (has (box, props::readout))
    {
        label.setBounds (0, 0, W - 18, H);
        label.setFont (Fonts::mono (24.0f));
    }
    else
    {
        // The label starts at 8 and ends at W - 22, which leaves the right-hand side to the arrow.
        // The justification is not touched in this branch, so the label keeps the one it has.
        label.setBounds (8, 1, W - 30, H - 2);
        label.setFont (comboFont (H));
    }
}

//==============================================================================
void NeonLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height, const juce::PopupMenu::Options&)
{
    const auto panel = panelColour (theme);

    // Where windows cannot be see-through the corners outside the rounded panel would be
    // black, so they take the panel's colour instead.
    g.fillAll (juce::Desktop::canUseSemiTransparentWindows() ? juce::Colours::transparentBlack : panel);

    g.setColour (panel);
    g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (0.0f, width - 2.0f), juce::jmax (0.0f, height - 2.0f), 10.0f);
    g.setColour (theme.outline.withAlpha (theme.isLight ? 0.6f : 0.9f));
    g.drawRoundedRectangle (1.5f, 1.5f, juce::jmax (0.0f, width - 3.0f), juce::jmax (0.0f, height - 3.0f), 10.0f, 1.0f);
}

void NeonLookAndFeel::drawPopupMenuUpDownArrowWithOptions (juce::Graphics& g, int width, int height, bool isScrollUpArrow,
                                                           const juce::PopupMenu::Options&)
{
    // Filled solid, because the arrow strip lies over the items and they would show through as
    // they scroll beneath it.
    g.fillAll (panelColour (theme));

    const auto cx = width / 2.0f, cy = height / 2.0f;
    const auto tipY = isScrollUpArrow ? cy - 3.0f : cy + 3.0f;
    const auto endY = isScrollUpArrow ? cy + 3.0f : cy - 3.0f;
    g.setColour (theme.textDim);
    strokeChevron (g, { cx - 6.0f, endY }, { cx, tipY }, { cx + 6.0f, endY }, 2.0f);
}

void NeonLookAndFeel::drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                             const juce::String& sectionName, const juce::PopupMenu::Options&)
{
    // The text area leaves 12 px on the left, 10 on the right and 8 at the top; the space at the
    // top sets the header apart from the items before it.
    g.setFont (sectionHeaderFont());
    g.setColour (theme.textDim);
    g.drawText (sectionName.toUpperCase(),
                Rectangle<int> (area.getX() + 12, area.getY() + 8, juce::jmax (0, area.getWidth() - 22), juce::jmax (0, area.getHeight() - 8)),
                juce::Justification::centredLeft, true);
}

void NeonLookAndFeel::getIdealPopupMenuSectionHeaderSizeWithOptions (const juce::String& sectionName, int& idealWidth,
                                                                     int& idealHeight, const juce::PopupMenu::Options&)
{
    // Measured in capitals because it is drawn in capitals. Drawing takes 22 of the 28 px for its
    // margins, which leaves 6 to spare.
    idealWidth = widthOf (sectionHeaderFont(), sectionName.toUpperCase()) + 28;
    idealHeight = 28;
}

juce::Font NeonLookAndFeel::getPopupMenuFont()
{
    // The rows in this look are measured and drawn with itemFont(), so changing this size does not
    // change them.
    return Fonts::ui (15.5f);
}

int NeonLookAndFeel::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&)
{
    return 6;
}

void NeonLookAndFeel::getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                            int& idealWidth, int& idealHeight, const juce::PopupMenu::Options& options)
{
    // This has to come before the parsing below: a header is drawn as one string, so it is
    // measured whole. A separator may arrive with the same height of -1 and must not be taken for
    // a header.
    if (standardMenuItemHeight == headerMeasureHeight && ! isSeparator)
    {
        int width = 0, height = 0;
        getIdealPopupMenuSectionHeaderSizeWithOptions (text, width, height, options);
        idealWidth = beforeQuarterGrowth (width);
        idealHeight = beforeHalfGrowth (height);
        return;
    }

    if (isSeparator)
    {
        idealWidth = 60;
        idealHeight = 11;
        return;
    }

    const auto parsed = MenuText::parse (text);
    auto textWidth = widthOf (itemFont(), parsed.label);

    // Label and caption stand one above the other, so the wider one counts. The shortcut stands
    // beside them and is added, with 18 px for the gap of 14 and the 2 px of slack used in
    // drawing.
    if (parsed.caption.isNotEmpty())
        textWidth = juce::jmax (textWidth, widthOf (captionFont(), parsed.caption));

    if (parsed.shortcut.isNotEmpty())
        textWidth += widthOf (shortcutFont(), parsed.shortcut) + 18;

    // The 70 px cover what drawing takes off the row: 8 for the edges, 30 for the icon, 8 before
    // the text and 18 for a sub-menu chevron, 64 in all. A text of 110 gives 180, the same as the
    // minimum, so widths don't jump there; text beyond 470 is cut with an ellipsis.
    idealWidth = textWidth < 110 ? 180 : juce::jmin (textWidth, 470) + 70;

    const auto oneLine = parsed.caption.isEmpty();
    // Rows grow with the text scale but never shrink below their normal height: at 1.25 a single
    // line gets 40 px, and at 0.8 it still gets 32.
    idealHeight = (int) std::round ((oneLine ? 32.0f : 46.0f) * juce::jlimit (1.0f, 1.4f, Fonts::textScale()));
}

void NeonLookAndFeel::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted,
                                                    const juce::PopupMenu::Item& item, const juce::PopupMenu::Options&)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (item.isSeparator)
    {
        g.setColour (theme.outline.withAlpha (theme.isLight ? 0.5f : 0.8f));
        // In the 11 px row asked for above, the line falls at y + 5, with 5 px free on either
        // side.
        g.fillRect (x + 10, y + (h - 1) / 2, w - 20, 1);
        return;
    }

    // An item without an id is only a way into its sub-menu, so it shows the chevron even
    // when that sub-menu is still empty.
    const auto hasSubMenu = item.subMenu != nullptr && (item.itemID == 0 || item.subMenu->getNumItems() > 0);
    const auto alpha = item.isEnabled ? 1.0f : 0.4f;

    // A disabled item shows no highlight even while it is the current one.
    if (isHighlighted && item.isEnabled)
    {
        g.setColour (theme.isLight ? juce::Colours::black.withAlpha (0.07f) : juce::Colours::white.withAlpha (0.09f));
        g.fillRoundedRectangle (Rectangle<int> (x + 2, y + 1, juce::jmax (0, w - 4), juce::jmax (0, h - 2)).toFloat(), 6.0f);
    }

    const auto innerX = x + 4;
    const auto innerWidth = juce::jmax (0, w - 8);
    // The icon column is kept even when there is neither icon nor tick, so that the labels of a
    // menu line up.
    const auto iconColumn = juce::jmin (30, innerWidth);
    const auto iconBox = Rectangle<float> (18.0f, 18.0f).withCentre ({ (float) innerX + (float) iconColumn / 2.0f, (float) y + (float) h / 2.0f });

    // An image takes the place of the tick, so a ticked item with an image shows only the image.
    // Small images are not enlarged.
    if (item.image != nullptr)
    {
        item.image->drawWithin (g, iconBox, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, alpha);
    }
    else if (item.isTicked)
    {
        g.setColour (theme.text.withMultipliedAlpha (alpha));
        strokeChevron (g, { iconBox.getX() + 3.0f, iconBox.getY() + 9.5f }, { iconBox.getX() + 7.5f, iconBox.getY() + 14.5f },
                       { iconBox.getX() + 15.5f, iconBox.getY() + 4.0f }, 2.0f);
    }

    // The width still free for text. The parts below take their share from its right end, limited
    // to what is left, so it can't go negative in a narrow row. A row of 200 gives 162; a chevron
    // takes 18 and the gap 8, which leaves 136.
    auto remaining = innerWidth - iconColumn;

    if (hasSubMenu)
    {
        const auto side = juce::jmin (18, remaining);
        const juce::Point<float> c ((float) (innerX + innerWidth) - (float) side / 2.0f, (float) y + (float) h / 2.0f);
        g.setColour (theme.textDim.withMultipliedAlpha (alpha));
        strokeChevron (g, { c.x - 2.0f, c.y - 4.5f }, { c.x + 2.5f, c.y }, { c.x - 2.0f, c.y + 4.5f }, 1.6f);
        remaining -= side;
    }

    const auto textX = innerX + iconColumn;
    remaining -= juce::jmin (8, remaining);

    const auto parsed = MenuText::parse (item.text);
    // A shortcut written in the item's text wins over the one the framework supplies.
    const auto shortcut = parsed.shortcut.isNotEmpty() ? parsed.shortcut : item.shortcutKeyDescription;

    if (shortcut.isNotEmpty())
    {
        const auto font = shortcutFont();
        // The 2 px of slack keep the shortcut from being cut short by rounding. With 136 left and
        // a shortcut of 40 px, it takes 42 and the gap 14, so the label gets 80.
        const auto shortcutWidth = juce::jmin (remaining, widthOf (font, shortcut) + 2);
        g.setFont (font);
        g.setColour (theme.textDim.withMultipliedAlpha (alpha));
        g.drawText (shortcut, textX + remaining - shortcutWidth, y, shortcutWidth, h, juce::Justification::centredRight, true);
        remaining -= shortcutWidth;
        remaining -= juce::jmin (14, remaining);
    }

    // Destructive commands stand out, unless the menu's author chose the item's colour.
    auto labelColour = theme.text;
    // A default Colour() is what an item holds when no colour was chosen for it.
    if (isDestructive (parsed.label) && item.colour == Colour())
        labelColour = theme.danger.interpolatedWith (theme.text, theme.isLight ? 0.1f : 0.25f);

    g.setColour (labelColour.withMultipliedAlpha (alpha));
    g.setFont (itemFont());

    if (parsed.caption.isEmpty())
    {
        g.drawText (parsed.label, textX, y, remaining, h, juce::Justification::centredLeft, true);
        return;
    }

    // Label and caption are centred as one block. At a scale of 1 the block is 34 px, so in a row
    // of 46 it starts 6 px down: 18 for the label, 2 for the gap and 14 for the caption.
    const auto block = (int) std::round (34.0f * Fonts::textScale());
    const auto top = y + (h - block) / 2;
    const auto labelHeight = juce::jmin (block, block / 2 + 1);
    g.drawText (parsed.label, textX, top, remaining, labelHeight, juce::Justification::bottomLeft, true);

    const auto gap = juce::jmin (2, block - labelHeight);
    g.setFont (captionFont());
    g.setColour (theme.textDim.withMultipliedAlpha (alpha));
    g.drawText (parsed.caption, textX, top + labelHeight + gap, remaining, block - labelHeight - gap, juce::Justification::topLeft, true);
}
}
