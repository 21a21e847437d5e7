/*
 * Paints text buttons, toggle switches and the glow round an armed control. A text button is drawn
 * in two passes: drawButtonBackground fills the body, then drawButtonText sets the lettering on
 * it. Both read theme.luxeLettering, the toggle state and the "plain" property for themselves, so
 * a change to one of these rules has to be made in both. drawArmedGlow stands apart: it takes two
 * numbers from a control's properties and asks the shared isArmedControl callback whether to
 * paint.
 */
#include "look/ComponentProperties.h"
#include "look/Fonts.h"
#include "look/NeonLookAndFeel.h"

namespace velt
{
// One callback serves all instances. It is empty until someone assigns it, and calling an empty
// std::function throws, so drawArmedGlow tests it first.
std::function<bool (juce::int64, int)> NeonLookAndFeel::isArmedControl;

namespace
{
    // Only the presence of the property counts, so one that is set to false still switches its
    // style on.
    bool has (const juce::Component& component, const juce::Identifier& property)
    {
        return component.getProperties().contains (property);
    }

    float textButtonFontSize (int buttonHeight)
    {
        // 42% of the height, held between 12 and 16: a 30 px button gets 12.6, one of 24 px gets
        // 12 and one of 40 px gets 16.
        return juce::jlimit (12.0f, 16.0f, 0.42f * float (buttonHeight));
    }

    /** The three body colours of a switched-on luxe button, warm at the top. Golden hues keep
        a slightly redder, brighter foot; every other hue just gets darker towards the foot. */
    struct LuxeOn
    {
        juce::Colour top, middle, bottom;
    };

    LuxeOn luxeOnColours (juce::Colour on)
    {
        auto hue = on.getHue();
        // JUCE hues run from 0 to 1, so this spans roughly 14 to 65 degrees, orange to yellow. A
        // hue of 0.1 gets a foot at 0.058; one just above 0.04 gets a foot slightly below 0, which
        // JUCE wraps round to the far side of red.
        auto golden = hue > 0.04f && hue < 0.18f;
        auto bottomHue = golden ? hue - 0.042f : hue;
        auto brightness = golden ? 0.96f : 0.84f;

        // The foot's saturation is raised and capped at 1: 0.5 becomes 0.62, while 0.9 would reach
        // 1.068 and stops at 1. Its alpha is 1 whatever the alpha of the colour passed in.
        return { on.interpolatedWith (juce::Colour (0xfffff0c8), 0.36f), on,
                 juce::Colour::fromHSV (bottomHue, juce::jmin (1.0f, 1.12f * on.getSaturation() + 0.06f),
                                        brightness * on.getBrightness(), 1.0f) };
    }
}

//==============================================================================
void NeonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                            bool highlighted, bool down)
{
    auto bounds = button.getLocalBounds().toFloat();
    // The inset leaves room for the outline, half of which is stroked outside the body. A button
    // under 3 px wide or high gets an empty body, not a negative one.
    juce::Rectangle<float> body { bounds.getX() + 1.5f, bounds.getY() + 1.5f, juce::jmax (0.0f, bounds.getWidth() - 3.0f),
                                  juce::jmax (0.0f, bounds.getHeight() - 3.0f) };
    auto luxe = theme.luxeLettering;
    auto square = has (button, props::square);
    // A body 25 px high gets a corner of 8; from about 28 px up it stays at 9.
    auto corner = luxe && square ? 4.5f : juce::jmin (0.32f * body.getHeight(), 9.0f);
    auto on = button.getToggleState();
    auto enabled = button.isEnabled();
    auto focused = button.hasKeyboardFocus (false);
    auto onColour = button.findColour (juce::TextButton::buttonOnColourId);

    // Nothing is painted for a plain button, not even a focus outline; its label still comes from
    // drawButtonText.
    if (has (button, props::plain))
        return;

    if (luxe)
    {
        auto top = square ? theme.raised.interpolatedWith (juce::Colours::white, 0.15f) : theme.raised.brighter (0.07f);
        auto bottom = square ? theme.raised.interpolatedWith (juce::Colours::white, 0.08f) : theme.surface;
        auto middle = onColour;

        if (on)
        {
            auto warm = luxeOnColours (onColour);
            top = warm.top;
            middle = warm.middle;
            bottom = warm.bottom;
        }

        // Hover and press change only the two end colours, so a switched-on button keeps its
        // middle colour. With both set, the press darkens the already lightened colours.
        if (highlighted)
        {
            top = top.brighter (0.12f);
            bottom = bottom.brighter (0.12f);
        }

        if (down)
        {
            top = top.darker (0.2f);
            bottom = bottom.darker (0.2f);
        }

        juce::ColourGradient fill (top, 0.0f, body.getY(), bottom, 0.0f, body.getBottom(), false);

        if (on)
            fill.addColour (0.4, middle);

        g.setGradientFill (fill);
        // This must follow setGradientFill, as it changes the opacity of the current fill and a
        // new fill would replace it. The setColour calls below do replace it, so the rim and
        // highlight are not dimmed on a disabled button.
        g.setOpacity (enabled ? 1.0f : 0.5f);
        g.fillRoundedRectangle (body, corner);

        g.setColour (square && ! on ? juce::Colours::white.withAlpha (0.11f) : juce::Colours::black.withAlpha (0.7f));
        g.drawRoundedRectangle (body, corner, 1.0f);

        // The highlight is shortened by the corner radius at both ends to stay off the curves. A
        // square button that is off gets alpha 0 and so shows none.
        g.setColour (on ? juce::Colour (0xfffff6e0).withAlpha (0.6f) : juce::Colours::white.withAlpha (square ? 0.0f : 0.08f));
        g.fillRect (juce::Rectangle<float> (body.getX() + corner, body.getY() + 1.0f,
                                            juce::jmax (0.0f, body.getWidth() - 2.0f * corner), 1.0f));

        // The ring property gives the focus outline without the focus, a little fainter. It lies
        // over the dark rim, so it has to be drawn after it.
        if (focused || has (button, props::ring))
        {
            g.setColour (theme.accent.withAlpha (focused ? 1.0f : 0.75f));
            g.drawRoundedRectangle (body, corner, 1.3f);
        }

        return;
    }

    auto dark = ! theme.isLight;

    // The glow goes down before the body, whose fill then covers the part inside the outline.
    if (on && enabled)
    {
        juce::Path shape;
        shape.addRoundedRectangle (body, corner);
        drawGlow (g, shape, onColour, 10.0f, glowLevel * 0.7f);
    }

    auto f = button.findColour (juce::TextButton::buttonColourId);

    if (on)
        f = f.interpolatedWith (onColour, dark ? 0.34f : 0.25f);

    // The changes build on each other in order: tint for on, then hover, then press. Hover
    // brightens in a dark theme but darkens slightly in a light one.
    if (highlighted)
        f = dark ? f.brighter (0.14f) : f.darker (0.04f);

    if (down)
        f = f.darker (0.18f);

    g.setGradientFill (juce::ColourGradient (f.brighter (dark ? 0.1f : 0.02f), 0.0f, body.getY(),
                                             f.darker (dark ? 0.25f : 0.03f), 0.0f, body.getBottom(), false));
    g.fillRoundedRectangle (body, corner);

    if (dark && body.getHeight() > 12.0f)
    {
        auto shine = on ? onColour.brighter (0.5f) : juce::Colours::white;
        auto alpha = on ? 0.55f : (highlighted ? 0.22f : 0.12f);
        juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.0f), body.getX() + corner, 0.0f,
                                    juce::Colours::white.withAlpha (0.0f), body.getX() + body.getWidth() - corner, 0.0f,
                                    false);
        sheen.addColour (0.5, shine.withAlpha (alpha));
        g.setGradientFill (sheen);
        // The strip runs half a corner past the gradient at both ends, where the sheen is already
        // fully transparent, so no hard ends show.
        g.fillRect (juce::Rectangle<float> (body.getX() + corner / 2.0f, body.getY() + 0.8f, body.getWidth() - corner, 1.0f));
    }

    auto edge = on ? onColour
                   : (highlighted ? onColour.interpolatedWith (theme.textDim, 0.5f) : theme.outline.brighter (0.15f));

    if (focused)
        edge = theme.accent;

    // Disabled is tested first, so a button that is on but disabled gets 0.4 and not the full
    // alpha.
    g.setColour (edge.withMultipliedAlpha (! enabled ? 0.4f : (on ? 1.0f : 0.85f)));
    g.drawRoundedRectangle (body, corner, on || focused ? 1.5f : 1.0f);
}

juce::Font NeonLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return Fonts::ui (textButtonFontSize (buttonHeight), false);
}

void NeonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    auto on = button.getToggleState();
    auto luxe = theme.luxeLettering;
    auto colour = button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);

    // The lettering must suit the luxe fill, so its colour is worked out from the on colour and
    // replaces the button's own textColourOnId.
    if (luxe && on)
        colour = theme.textOn (button.findColour (juce::TextButton::buttonOnColourId));

    g.setColour (colour.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.45f));

    // A plain luxe button up to 20 px high becomes a small caption in spaced capitals, flush left.
    // A taller one falls through to the normal centred lettering.
    if (has (button, props::plain) && luxe && button.getHeight() <= 20)
    {
        g.setFont (Fonts::ui (9.0f, true).withExtraKerningFactor (0.2f));
        g.drawText (button.getButtonText().toUpperCase(), button.getLocalBounds(), juce::Justification::centredLeft, false);
        return;
    }

    g.setFont (getTextButtonFont (button, button.getHeight()));
    // reduced() never leaves a negative size.
    auto area = button.getLocalBounds().reduced (juce::jmin (8, button.getWidth() / 6), juce::jmin (2, button.getHeight() / 8));
    // A 60 by 24 button leaves an area of 44 by 20. The text stays on one line and may be squeezed
    // to 90% of its width before it is cut short.
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1, 0.9f);
}

void NeonLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    auto bounds = button.getLocalBounds().toFloat();
    auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    auto on = button.getToggleState();
    // The track keeps its size of 38 by 20 however large the button is, and is only centred on its
    // height.
    juce::Rectangle<float> track { x + 2.0f, y + h / 2.0f - 10.0f, 38.0f, 20.0f };
    juce::Path trackShape;
    trackShape.addRoundedRectangle (track, 10.0f);

    if (on)
    {
        if (button.isEnabled())
            drawGlow (g, trackShape, theme.accent, 9.0f, glowLevel * 0.6f);

        g.setGradientFill (juce::ColourGradient (theme.accent.brighter (0.2f), 0.0f, track.getY(), theme.accent.darker (0.35f),
                                                 0.0f, track.getBottom(), false));
    }
    else
    {
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (theme.isLight ? 0.12f : 0.55f), 0.0f,
                                                 track.getY(), theme.raised, 0.0f, track.getBottom(), false));
    }

    g.fillPath (trackShape);

    // The first match wins, so focus hides the on and hover colours.
    auto edge = button.hasKeyboardFocus (false) ? theme.accent
        : on                                    ? theme.accent.brighter (0.4f)
        : highlighted                           ? theme.textDim
                                                : theme.outline;
    g.setColour (edge);
    g.strokePath (trackShape, juce::PathStrokeType (1.0f));

    // The knob keeps a gap of 3 px from the end it rests at: off, it starts at 5 in a track that
    // starts at 2; on, it ends at 37 in a track that ends at 40.
    juce::Rectangle<float> knob { x + 2.0f + (on ? 21.0f : 3.0f), track.getY() + 3.0f, 14.0f, 14.0f };
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.fillEllipse (knob.translated (0.0f, 1.0f));
    g.setGradientFill (juce::ColourGradient (juce::Colours::white, 0.0f, knob.getY(),
                                             on ? juce::Colours::white.darker (0.1f) : theme.textDim, 0.0f,
                                             knob.getBottom(), false));
    g.fillEllipse (knob);

    g.setColour (theme.text.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.45f));
    g.setFont (Fonts::ui (14.0f));
    // The label starts 8 px after the track, which ends at 40, and may wrap to two lines.
    g.drawFittedText (button.getButtonText(), juce::Rectangle<float> (x + 48.0f, y, juce::jmax (0.0f, w - 48.0f), h).toNearestInt(),
                      juce::Justification::centredLeft, 2);
}

void NeonLookAndFeel::drawArmedGlow (juce::Graphics& g, juce::Rectangle<float> area, bool round,
                                     const juce::Component& control) const
{
    if (! isArmedControl || ! has (control, props::tvTrack))
        return;

    auto& properties = control.getProperties();
    auto track = static_cast<juce::int64> (properties[props::tvTrack]);
    // A control without this property yields an empty var, which converts to 0, so the callback is
    // then asked about parameter 0.
    auto param = static_cast<int> (properties[props::tvParam]);

    if (! isArmedControl (track, param))
        return;

    auto layer = [&g, area, round] (float grow, float cornerSize)
    {
        auto shape = area.expanded (grow); // never below a size of 0

        if (round)
            g.fillEllipse (shape);
        else
            g.fillRoundedRectangle (shape, cornerSize);
    };

    // Listed from the widest and faintest to the narrowest and strongest. The shapes are filled
    // and overlap, so the colour adds up towards the control and also tints the area itself. The
    // corner size is the growth plus 6, which keeps the curves parallel: 2.2 gives 8.2.
    const std::tuple<float, float, float> layers[] = { { 0.07f, 8.8f, 14.8f },
                                                       { 0.14f, 6.6f, 12.6f },
                                                       { 0.21f, 4.4f, 10.4f },
                                                       { 0.28f, 2.2f, 8.2f } };

    for (auto [alpha, grow, cornerSize] : layers)
    {
        g.setColour (theme.accent.withAlpha (alpha));
        layer (grow, cornerSize);
    }

    auto rim = area.expanded (1.5f);
    g.setColour (theme.accent.withAlpha (0.85f));

    if (round)
        g.drawEllipse (rim, 1.4f);
    else
        g.drawRoundedRectangle (rim, 6.0f, 1.4f);
}
}
