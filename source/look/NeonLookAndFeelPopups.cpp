/*
 * Draws the surfaces that float above the main window: call-outs, alerts and tooltips, and picks
 * the fonts for alerts and labels. All three surfaces get their look from imaxGlass, so a change
 * there shows in each. A tooltip takes two steps that must agree: getTooltipBounds measures the
 * text and places the window, then drawTooltip lays the text out again through the same tipLayout.
 * The area set by setTipOwnerArea is shared by all instances and affects only the placing.
 */
#include "look/ComponentProperties.h"
#include "look/DropShadows.h"
#include "look/Fonts.h"
#include "look/NeonLookAndFeel.h"

namespace velt
{
namespace
{
    // Where the host product wants its tooltips kept; empty (the hub never sets it) means
    // the whole parent area. Read and written on the message thread only.
    juce::Rectangle<int> tipOwnerArea;

    /** The glass panel every floating surface shares: a dark body, a soft accent light from
        above, an accent hairline along the top and a two-accent outline. */
    void imaxGlass (juce::Graphics& g, const juce::Path& panel, juce::Rectangle<float> area, const Theme& t, float light)
    {
        auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

        g.setGradientFill (juce::ColourGradient (t.surface.interpolatedWith (t.raised, 0.35f), 0.0f, y,
                                                 t.background.interpolatedWith (t.surface, 0.25f), 0.0f, y + h, false));
        g.fillPath (panel);

        {
            // The clip keeps the light and the hairline inside rounded corners. It ends with this
            // block, because the outline below is stroked half outside the panel and would lose
            // that half.
            juce::Graphics::ScopedSaveState clipped (g);
            g.reduceClipRegion (panel);

            // A panel 100 px high gets 60 px of light; from about 234 px up it stays at 140.
            auto glowHeight = juce::jmin (0.6f * h, 140.0f);
            // A radial gradient centred above the panel. For a light of 60 px the centre is 21 px
            // above the top edge and the radius 81, so straight down the light reaches zero just
            // where the filled strip ends and leaves no seam.
            g.setGradientFill (juce::ColourGradient (t.accent.withAlpha (light), x + w / 2.0f, y - 0.35f * glowHeight,
                                                     t.accent.withAlpha (0.0f), x + w / 2.0f, y + glowHeight, true));
            g.fillRect (juce::Rectangle<float> (x, y, w, juce::jmax (0.0f, glowHeight)));

            juce::ColourGradient hairline (t.accent.withAlpha (0.0f), x + 10.0f, 0.0f, t.accent2.withAlpha (0.0f),
                                           x + w - 10.0f, 0.0f, false);
            hairline.addColour (0.3, t.accent.withAlpha (0.8f));
            hairline.addColour (0.7, t.accent2.withAlpha (0.8f));
            g.setGradientFill (hairline);
            g.fillRect (juce::Rectangle<float> (x, y + 1.0f, w, 1.2f));
        }

        juce::ColourGradient rim (t.accent.withAlpha (0.75f), x, y, t.accent2.withAlpha (0.55f), x + w, y + h, false);
        rim.addColour (0.5, t.outline.brighter (0.25f));
        g.setGradientFill (rim);
        g.strokePath (panel, juce::PathStrokeType (1.3f));
    }

    // Measuring and drawing both come through here, so font and line breaking can't drift apart.
    // Lines are balanced in length, so the result may be narrower than the width given.
    juce::TextLayout tipLayout (const juce::String& text, const Theme& t, float width)
    {
        juce::AttributedString run;
        run.setJustification (juce::Justification::centredLeft);
        run.append (keysForThisComputer (text), Fonts::ui (13.5f), t.text);

        juce::TextLayout layout;
        layout.createLayoutWithBalancedLineLengths (run, width);
        return layout;
    }
}

// The text is returned unchanged. Tooltips pass through here inside tipLayout, so whatever this
// returns is both measured and drawn.
juce::String keysForThisComputer (const juce::String& text)
{
    return text;
}

//==============================================================================
void NeonLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                                juce::Image& cachedImage)
{
    // The shadow is the costly part; the framework keeps the image with the box and clears it
    // whenever the outline changes, so it is made once per size, by the faster blur that
    // gives the framework's shadow pixel for pixel. Message thread.
    if (! cachedImage.isValid() && box.getWidth() > 0 && box.getHeight() > 0)
    {
        // The image starts out fully transparent and both shadows are painted into it. Theme
        // colours and glowLevel are baked in, so a change to them shows only once the image has
        // been cleared.
        cachedImage = juce::Image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
        juce::Graphics shadow (cachedImage);
        dropShadows::drawForPath (shadow, juce::DropShadow (juce::Colours::black.withAlpha (0.55f), 16, { 0, 4 }), path);
        // The accent glow never fades out completely: a glowLevel of 0 counts as 0.4 and gives an
        // alpha of 0.14, while 1 gives 0.35.
        dropShadows::drawForPath (shadow, juce::DropShadow (theme.accent.withAlpha (0.35f * juce::jmax (glowLevel, 0.4f)), 12, {}), path);
    }

    if (cachedImage.isValid())
    {
        // Images are drawn with the opacity of the current colour, so an opaque one is set first.
        g.setColour (juce::Colours::black);
        g.drawImageAt (cachedImage, 0, 0);
    }

    imaxGlass (g, path, path.getBounds(), theme, theme.isLight ? 0.1f : 0.18f);
}

//==============================================================================
void NeonLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                    juce::TextLayout& layout)
{
    auto bounds = alert.getLocalBounds().toFloat();
    g.fillAll (theme.background);

    juce::Path panel;
    panel.addRectangle (bounds);
    imaxGlass (g, panel, bounds, theme, theme.isLight ? 0.12f : 0.24f);

    auto icon = alert.getAlertType();
    // Alerts that are neither a warning nor a question, including those without an icon, get the
    // plain accent.
    auto stripe = icon == juce::MessageBoxIconType::WarningIcon ? theme.amber
        : icon == juce::MessageBoxIconType::QuestionIcon        ? theme.accent2
                                                                : theme.accent;
    g.setGradientFill (juce::ColourGradient (stripe.withAlpha (0.9f), 0.0f, 0.0f, stripe.withAlpha (0.0f), 0.0f,
                                             bounds.getHeight(), false));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, 4.0f, bounds.getHeight()));

    g.setColour (theme.text);
    // The 6 px trimmed on the left hold the text away from the stripe.
    layout.draw (g, textArea.withTrimmedLeft (6).toFloat());
}

juce::Font NeonLookAndFeel::getAlertWindowTitleFont()
{
    return Fonts::ui (20.0f, true);
}

juce::Font NeonLookAndFeel::getAlertWindowMessageFont()
{
    return Fonts::ui (15.0f);
}

juce::Font NeonLookAndFeel::getAlertWindowFont()
{
    return Fonts::ui (14.0f);
}

//==============================================================================
juce::Font NeonLookAndFeel::getLabelFont (juce::Label& label)
{
    // A label inside a slider is its value box, so it gets a monospaced font in the size stored on
    // the slider, or 13 if there is none. The cast yields null for another parent or none, and the
    // label then keeps its own font.
    if (auto* slider = dynamic_cast<juce::Slider*> (label.getParentComponent()))
    {
        auto& properties = slider->getProperties();
        return Fonts::mono (properties.contains (props::fontSize) ? float (properties[props::fontSize]) : 13.0f);
    }

    return label.getFont();
}

//==============================================================================
void NeonLookAndFeel::setTipOwnerArea (juce::Rectangle<int> area)
{
    // Stays in force until the next call; an empty rectangle goes back to the whole parent area.
    tipOwnerArea = area;
}

juce::Rectangle<int> NeonLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                        juce::Rectangle<int> parentArea)
{
    auto layout = tipLayout (tipText, theme, 340.0f);
    auto tw = int (std::ceil (layout.getWidth()));
    auto th = int (std::ceil (layout.getHeight()));

    auto area = parentArea;
    auto owned = parentArea.getIntersection (tipOwnerArea);

    // The owner's area is used only if the whole tip fits: 30 px of padding plus 4 px of margin on
    // both sides make 38, and 20 plus 8 make 28. Text of 200 by 18 thus needs at least 238 by 46.
    if (! owned.isEmpty() && owned.getWidth() >= tw + 38 && owned.getHeight() >= th + 28)
        area = owned.reduced (4);

    auto width = juce::jmin (tw + 30, area.getWidth());
    auto height = juce::jmin (th + 20, area.getHeight());
    // The tip goes to the side of the pointer with more room. With text 200 wide and the pointer
    // at 900 in an area from 0 to 1000, x is 658 and the tip ends at 888, 12 px short of the
    // pointer.
    auto x = screenPos.x <= area.getCentreX() ? screenPos.x + 24 : screenPos.x - (tw + 30) - 12;
    auto y = screenPos.y <= area.getCentreY() ? screenPos.y + 6 : screenPos.y - (th + 20) - 6;

    // Width and height were capped to the area above, so the upper limits here can't fall below
    // the lower ones, which jlimit requires.
    return { juce::jlimit (area.getX(), area.getRight() - width, x), juce::jlimit (area.getY(), area.getBottom() - height, y),
             width, height };
}

void NeonLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (juce::Desktop::canUseSemiTransparentWindows() ? juce::Colours::transparentBlack : theme.background);

    juce::Path panel;
    juce::Rectangle<float> area { 1.0f, 1.0f, float (juce::jmax (0, width - 2)), float (juce::jmax (0, height - 2)) };
    panel.addRoundedRectangle (area, 10.0f);
    imaxGlass (g, panel, area, theme, 0.14f);

    // A text measured at 200 makes a tip of 230, so it is laid out here in 202. The two spare
    // pixels, across and down, allow for rounding.
    tipLayout (text, theme, float (width - 28))
        .draw (g, juce::Rectangle<float> (14.0f, 9.0f, float (juce::jmax (0, width - 28)), float (juce::jmax (0, height - 18))));
}
}
