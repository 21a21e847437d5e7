// Knobs, linear sliders and their text boxes. The look is picked per control through
// component properties ("console", "bipolar", "readout", "cap", "bar", "dot", "centre") that
// the code creating the slider sets; everything else follows the theme.
#include "look/ComponentProperties.h"
#include "look/NeonLookAndFeel.h"

namespace velt
{
namespace
{
    using juce::Colour;
    using juce::Point;
    using juce::Rectangle;

    juce::PathStrokeType roundStroke (float width)
    {
        return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
    }

    // Tests for presence alone: a property that is set to false still counts as set. Only
    // "bipolar" is read by its value, in drawRotarySlider.
    bool has (const juce::Component& c, const juce::Identifier& property) { return c.getProperties().contains (property); }

    /** The point at an angle (clockwise from twelve o'clock) and a distance from a centre. */
    Point<float> onCircle (Point<float> centre, float radius, float angle)
    {
        return centre.getPointOnCircumference (radius, angle);
    }

    // An open arc in radians, clockwise from twelve o'clock, which matches onCircle and the
    // slider's own angles. Its last argument starts a new sub-path, so no line joins it to the
    // path's origin.
    juce::Path arc (Point<float> centre, float radius, float from, float to)
    {
        juce::Path p;
        p.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
        return p;
    }

    void fillCircle (juce::Graphics& g, Point<float> centre, float diameter)
    {
        g.fillEllipse (Rectangle<float> (diameter, diameter).withCentre (centre));
    }

    // The gradient runs from the area's own top edge to its bottom edge, so the shading moves with
    // a cap instead of staying fixed on the component.
    void fillVertical (juce::Graphics& g, Rectangle<float> area, Colour top, Colour bottom, float corner)
    {
        g.setGradientFill ({ top, area.getX(), area.getY(), bottom, area.getX(), area.getBottom(), false });
        g.fillRoundedRectangle (area, corner);
    }

    bool isBarStyle (juce::Slider::SliderStyle s)
    {
        return s == juce::Slider::LinearBar || s == juce::Slider::LinearBarVertical;
    }

    /** Styles whose drawing the framework's own look keeps: knobs drawn by a linear call,
        the range sliders and the increment buttons. */
    bool isFrameworkStyle (juce::Slider::SliderStyle s)
    {
        using S = juce::Slider;
        // With the two bar styles taken out earlier, this list leaves only LinearHorizontal and
        // LinearVertical for the code that follows its use. A style removed from here would be
        // drawn as a horizontal slider.
        return s == S::Rotary || s == S::RotaryHorizontalDrag || s == S::RotaryVerticalDrag
            || s == S::RotaryHorizontalVerticalDrag || s == S::IncDecButtons || s == S::TwoValueHorizontal
            || s == S::TwoValueVertical || s == S::ThreeValueHorizontal || s == S::ThreeValueVertical;
    }
}

//==============================================================================
void NeonLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                        float startAngle, float endAngle, juce::Slider& slider)
{
    // The margin of 4 leaves room for glow around the knob. A control under 8 pixels wide gives an
    // empty area and R = 0, which is why the sizes derived below are held at zero or more.
    const auto area = Rectangle<int> (x, y, width, height).toFloat().reduced (4.0f);
    const auto R = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;
    const auto centre = area.getCentre();

    // Drawn before the console branch, so both kinds of knob get it and their bodies cover its
    // middle.
    drawArmedGlow (g, { centre.x - R + 1.0f, centre.y - R + 1.0f, juce::jmax (0.0f, 2.0f * R - 2.0f), juce::jmax (0.0f, 2.0f * R - 2.0f) }, true, slider);

    // Position 0 lands on startAngle and 1 on endAngle. With a sweep of -2.4 to 2.4, position 0.75
    // gives 1.2 radians, right of twelve o'clock.
    const auto angle = startAngle + position * (endAngle - startAngle);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const auto hot = slider.isEnabled() && slider.isMouseOverOrDragging (false);

    // The console knob is a complete drawing of its own: it returns before the ticks, value arc
    // and focus ring, and it ignores "bipolar".
    if (has (slider, props::console))
    {
        // One pixel less than the full diameter, with the corner moved in by half a pixel, so the
        // disc stays concentric with the centre the pointer turns about.
        const auto D = juce::jmax (0.0f, 2.0f * R - 1.0f);
        const Point<float> k { centre.x - R + 0.5f, centre.y - R + 0.5f };

        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillEllipse (k.x, k.y + 1.2f, D, D);

        g.setGradientFill ({ Colour (0xffa9a69f), k, Colour (0xff3a3a3e), k + Point<float> (D, D), false });
        g.fillEllipse (k.x, k.y, D, D);

        // The metal rim is what remains visible around the cap: 2.8 pixels on each side, 5.6 in
        // all. With R = 20, D is 39 and the cap 33.4.
        const auto capSize = juce::jmax (0.0f, D - 5.6f);
        const Rectangle<float> cap (k.x + 2.8f, k.y + 2.8f, capSize, capSize);
        g.setGradientFill ({ Colour (0xff26262b), cap.getX(), cap.getY(), Colour (0xff0e0e10), cap.getX(), cap.getBottom(), false });
        g.fillEllipse (cap);

        juce::Path pointer;
        // Built pointing at twelve o'clock, then turned by the angle when filled. This works
        // because angles are measured from twelve o'clock too.
        pointer.addRoundedRectangle (centre.x - 1.1f, cap.getY() + 2.0f, 2.2f, 0.26f * capSize, 1.0f);
        g.setColour (hot ? juce::Colours::white : Colour (0xfffbe6b0));
        g.fillPath (pointer, juce::AffineTransform::rotation (angle, centre.x, centre.y));
        return;
    }

    const auto light = theme.isLight;
    // Above 16 the groove gives up 7 pixels for the ticks, whose long ones end at r + 7, exactly
    // R. Smaller knobs have no ticks and need only 3, enough for half of the 5.2 wide groove
    // stroke.
    const auto r = R > 16.0f ? R - 7.0f : R - 3.0f;
    const auto w = R > 30.0f ? 4.5f : 3.2f;
    const bool bipolar = slider.getProperties().getWithDefault (props::bipolar, false);
    // A bipolar arc grows from the angle of the value zero, not from the middle of the sweep. For
    // an unskewed range of -12 to 24 zero lies at 12/36, a third of the way round.
    const auto from = bipolar ? startAngle + (float) slider.valueToProportionOfLength (0.0) * (endAngle - startAngle) : startAngle;
    // A plain knob at its minimum shows nothing; without this test the tolerance below would light
    // its first tick. A bipolar knob at position 0 is at full negative swing and must still show
    // it.
    const auto showsValue = position > 0.001f || bipolar;
    // Below zero a bipolar angle is smaller than its origin, so the two are sorted before they
    // serve as arc ends and tick limits.
    const auto low = juce::jmin (angle, from), high = juce::jmax (angle, from);

    if (R > 16.0f)
    {
        // Eleven ticks at tenths of the sweep, with 0, 5 and 10 the long ones. At position 0.5 a
        // plain knob lights ticks 0 to 5.
        for (int i = 0; i <= 10; ++i)
        {
            const auto tickAngle = startAngle + ((float) i / 10.0f) * (endAngle - startAngle);
            const auto major = i % 5 == 0;
            // The tolerance of 0.001 radians keeps rounding from dropping a tick that sits exactly
            // on either end of the value.
            const auto lit = showsValue && tickAngle >= low - 0.001f && tickAngle <= high + 0.001f;

            g.setColour (lit ? fill.withAlpha (0.8f) : theme.textDim.withAlpha (0.25f));
            g.drawLine ({ onCircle (centre, r + 4.0f, tickAngle), onCircle (centre, major ? r + 7.0f : r + 5.5f, tickAngle) },
                        major ? 1.3f : 1.0f);
        }
    }

    const auto groove = arc (centre, r, startAngle, endAngle);
    g.setColour (juce::Colours::black.withAlpha (light ? 0.15f : 0.55f));
    // Two pixels wider than the stroke that follows on the same path, which leaves a dark edge of
    // one pixel on both sides.
    g.strokePath (groove, roundStroke (w + 2.0f));
    g.setColour (light ? theme.outline : juce::Colours::white.withAlpha (0.06f));
    g.strokePath (groove, roundStroke (w));

    // A bipolar knob resting on zero has an arc of no length, so the glow and the round-capped
    // stroke are both left out.
    if (std::abs (angle - from) > 0.001f && showsValue)
    {
        const auto value = arc (centre, r, low, high);
        // The glow goes under the stroke, so the value line keeps a crisp edge.
        drawLineGlow (g, value, fill, 7.0f, glowLevel * (hot ? 1.0f : 0.75f));
        g.setColour (fill.brighter (hot ? 0.35f : 0.15f));
        g.strokePath (value, roundStroke (w));
    }

    // Radius of the dial inside the groove. R = 40 gives r = 33, w = 4.5 and k = 23.5; R = 24
    // gives 17, 3.2 and 10.8. Below R = 9.2 it turns negative, so the diameters made from it are
    // clamped to zero.
    const auto k = R > 30.0f ? r - w - 5.0f : r - w - 3.0f;
    const auto dialSide = juce::jmax (0.0f, 2.0f * k);
    const auto dial = Rectangle<float> (dialSide, dialSide).withCentre (centre);

    g.setColour (juce::Colours::black.withAlpha (light ? 0.15f : 0.5f));
    // The shadow's radius is one pixel larger than the dial's and its centre sits 1.5 pixels
    // lower, so it shows mostly beneath.
    g.fillEllipse (centre.x - k - 1.0f, centre.y - k + 0.5f, juce::jmax (0.0f, 2.0f * k + 2.0f), juce::jmax (0.0f, 2.0f * k + 2.0f));

    g.setGradientFill ({ theme.raised.brighter (light ? 0.05f : 0.35f), dial.getX(), dial.getY(),
                         light ? theme.surface : theme.background.darker (0.3f), dial.getX(), dial.getBottom(), false });
    g.fillEllipse (dial);

    const auto rimSide = juce::jmax (0.0f, 2.0f * k - 1.2f);
    // The white fades out by the height of the centre, so only the upper half of the rim catches
    // light.
    g.setGradientFill ({ juce::Colours::white.withAlpha (light ? 0.6f : 0.28f), centre.x, centre.y - k + 0.6f,
                         juce::Colours::white.withAlpha (0.0f), centre.x, centre.y, false });
    g.drawEllipse (Rectangle<float> (rimSide, rimSide).withCentre (centre), 1.1f);

    if (slider.hasKeyboardFocus (false))
    {
        const auto ringSide = juce::jmax (0.0f, 2.0f * k + 3.0f);
        g.setColour (theme.accent);
        g.drawEllipse (Rectangle<float> (ringSide, ringSide).withCentre (centre), 1.2f);
    }

    // Needle and dot share this point at 0.8 of the dial radius. They are drawn last, so the dial
    // and the focus ring can't cover them.
    const auto tip = onCircle (centre, 0.8f * k, angle);
    g.setColour (light ? theme.text.withAlpha (0.85f) : juce::Colours::white.withAlpha (0.85f));
    g.drawLine ({ onCircle (centre, 0.25f * k, angle), tip }, k > 12.0f ? 1.8f : 1.4f);

    g.setColour (fill.withAlpha (0.35f));
    fillCircle (g, tip, 7.0f);
    g.setColour (fill.brighter (0.6f));
    fillCircle (g, tip, 3.4f);
}

//==============================================================================
void NeonLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                        juce::Slider& slider)
{
    const auto left = (float) x, top = (float) y, w = (float) width, h = (float) height;
    const auto p = sliderPos;
    const auto track = slider.findColour (juce::Slider::trackColourId);
    const auto cx = left + w / 2.0f, cy = top + h / 2.0f;
    const auto light = theme.isLight;
    const auto black = juce::Colours::black;

    if (isBarStyle (style))
    {
        // A readout draws nothing at all here, not even the box or the focus colour.
        if (has (slider, props::readout))
            return;

        // The half-pixel inset centres the one-pixel outline on whole pixels. The box doesn't show
        // the value: sliderPos is unused in this branch.
        const Rectangle<float> box (left + 0.5f, top + 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f));
        g.setColour (theme.surface);
        g.fillRoundedRectangle (box, 6.0f);
        // Keyboard focus wins over hover, so a focused box keeps the accent while the mouse is on
        // it.
        g.setColour (slider.hasKeyboardFocus (false)            ? theme.accent
                         : slider.isMouseOverOrDragging (false) ? theme.textDim
                                                                : theme.outline);
        g.drawRoundedRectangle (box, 6.0f, 1.0f);
        return;
    }

    // Bar styles have returned by now and get no armed glow. The framework styles do, because it
    // is drawn before they are handed on.
    drawArmedGlow (g, { left + 2.0f, top + 2.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, h - 4.0f) }, false, slider);

    if (isFrameworkStyle (style))
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto vertical = style == juce::Slider::LinearVertical;

    if (vertical && has (slider, props::cap))
    {
        // The slot runs 4 pixels past both ends of the track, so a cap at either limit, reaching
        // 5.5 past its centre, still sits mostly over it.
        const Rectangle<float> slot (cx - 3.0f, top - 4.0f, 6.0f, h + 8.0f);
        g.setColour (black.withAlpha (0.85f));
        g.fillRoundedRectangle (slot, 3.0f);
        g.setColour (juce::Colours::white.withAlpha (0.05f));
        g.drawRoundedRectangle (slot, 3.0f, 1.0f);

        // Centred on p, which is already a pixel coordinate along the track and not a proportion.
        const Rectangle<float> cap (cx - 9.5f, p - 5.5f, 19.0f, 11.0f);
        fillVertical (g, cap, Colour (0xfff4f1ea), Colour (0xff8f8b84), 2.5f);
        g.setColour (black.withAlpha (0.55f));
        g.drawRoundedRectangle (cap, 2.5f, 1.0f);
        g.fillRect (cx - 6.5f, p - 0.5f, 13.0f, 1.0f);
        return;
    }

    if (! vertical && has (slider, props::bar))
    {
        g.setColour (black.withAlpha (0.8f));
        g.fillRoundedRectangle (left, cy - 3.0f, w, 6.0f, 3.0f);

        // Amber-to-orange accents lean a little toward red at the dark end of the bar.
        const auto hue = track.getHue();
        // Hue is a fraction of a full turn: 0.10 starts the bar at 0.055, while a blue of 0.6 is
        // left as it is.
        const auto startHue = hue > 0.04f && hue < 0.18f ? hue - 0.045f : hue;
        const auto c1 = Colour::fromHSV (startHue, juce::jmin (1.0f, track.getSaturation() + 0.08f), track.getBrightness(), 1.0f);
        const auto c2 = track.interpolatedWith (Colour (0xfffff0c8), 0.55f);

        // Never narrower than its own height of 6, so the round ends stay intact at the minimum.
        // The gradient spans only this filled part, which keeps the pale end at the current value.
        const Rectangle<float> bar (left, cy - 3.0f, juce::jmax (6.0f, p - left), 6.0f);
        g.setGradientFill ({ c1, bar.getX(), 0.0f, c2, bar.getRight(), 0.0f, false });
        g.fillRoundedRectangle (bar, 3.0f);
        return;
    }

    if (! vertical && has (slider, props::dot))
    {
        g.setColour (black.withAlpha (0.85f));
        g.fillRoundedRectangle (left, cy - 1.25f, w, 2.5f, 1.25f);

        // Keeps at least 2 pixels of width at the minimum, where the knob drawn afterwards covers
        // it.
        const Rectangle<float> bar (left, cy - 1.25f, juce::jmax (p, left + 2.0f) - left, 2.5f);
        g.setGradientFill ({ track.withMultipliedSaturation (1.15f).withMultipliedBrightness (0.82f), bar.getX(), 0.0f,
                             track.interpolatedWith (Colour (0xfffff6e6), 0.62f), bar.getRight(), 0.0f, false });
        g.fillRoundedRectangle (bar, 1.25f);

        g.setColour (black.withAlpha (0.45f));
        fillCircle (g, { p, cy + 0.8f }, 11.0f);
        const auto knob = Rectangle<float> (9.0f, 9.0f).withCentre ({ p, cy });
        g.setGradientFill ({ Colour (0xfff3f0e8), knob.getX(), knob.getY(), Colour (0xffb4b0a7), knob.getX(), knob.getBottom(), false });
        g.fillEllipse (knob);
        return;
    }

    // The neon slider: a groove, a glowing value bar and a round thumb.
    const auto groove = vertical ? Rectangle<float> (cx - 2.0f, top, 4.0f, h) : Rectangle<float> (left, cy - 2.0f, w, 4.0f);
    g.setColour (black.withAlpha (light ? 0.12f : 0.55f));
    g.fillRoundedRectangle (groove.expanded (1.0f), 3.0f);
    g.setColour (light ? theme.outline : juce::Colours::white.withAlpha (0.07f));
    g.fillRoundedRectangle (groove, 2.0f);

    Rectangle<float> value;

    // Vertical fills from p down to the bottom, since y grows downwards. "centre" fills from the
    // groove's middle in pixels, not from the value zero: on a groove from 10 to 110, p = 40 fills
    // 40 to 60.5, and p = 60 still leaves a half-pixel sliver. Otherwise the fill runs from the
    // left edge, with its width held at zero or more.
    if (vertical)
        value = groove.withTop (juce::jmin (p, groove.getBottom()));
    else if (has (slider, props::centre))
        value = Rectangle<float>::leftTopRightBottom (juce::jmin (p, groove.getCentreX()), groove.getY(),
                                                      juce::jmax (p, groove.getCentreX()) + 0.5f, groove.getBottom());
    else
        value = groove.withWidth (juce::jmax (0.0f, p - groove.getX()));

    juce::Path valuePath;
    valuePath.addRoundedRectangle (value, 2.0f);
    drawLineGlow (g, valuePath, track, 6.0f, glowLevel * 0.75f);
    g.setColour (track.brighter (slider.isMouseOverOrDragging (false) ? 0.3f : 0.1f));
    g.fillPath (valuePath);

    const Point<float> thumb = vertical ? Point<float> (cx, p) : Point<float> (p, cy);

    // On a vertical slider "dot" replaces only the thumb, over the groove and glowing value
    // already drawn; the horizontal one returned earlier with a track of its own.
    if (vertical && has (slider, props::dot))
    {
        g.setColour (black.withAlpha (0.5f));
        fillCircle (g, thumb.translated (0.0f, 1.0f), 12.0f);
        const auto knob = Rectangle<float> (10.0f, 10.0f).withCentre (thumb);
        g.setGradientFill ({ Colour (0xfffbf8f1), knob.getX(), knob.getY(), Colour (0xffb9b5ac), knob.getX(), knob.getBottom(), false });
        g.fillEllipse (knob);
        return;
    }

    g.setColour (black.withAlpha (0.4f));
    fillCircle (g, thumb.translated (0.0f, 1.2f), 16.0f);

    const auto body = Rectangle<float> (16.0f, 16.0f).withCentre (thumb);
    g.setGradientFill ({ theme.raised.brighter (light ? 0.05f : 0.45f), body.getX(), body.getY(),
                         light ? theme.surface : theme.background.darker (0.2f), body.getX(), body.getBottom(), false });
    g.fillEllipse (body);

    // Focus shows only as a change of rim colour, so the thumb keeps its size.
    g.setColour (slider.hasKeyboardFocus (false) ? theme.accent : track.withAlpha (0.9f));
    g.drawEllipse (Rectangle<float> (15.0f, 15.0f).withCentre (thumb), 1.3f);

    g.setColour (track.brighter (0.6f));
    fillCircle (g, thumb, 4.0f);
}

//==============================================================================
juce::Label* NeonLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    // These settings must follow the base call, which gives the label its own outline colour. The
    // slider takes ownership of the returned label.
    label->setJustificationType (juce::Justification::centred);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    return label;
}
}
