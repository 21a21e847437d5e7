/*
 * Builds a card of slider variants from one table. The constructor turns each row into a slider
 * with its properties and look; resized places the sliders by index and records where each caption
 * goes, and paint draws the captions there. The order of the table is therefore tied to the index
 * ranges in resized. The neon look-and-feel is borrowed and has to outlive the sliders that use
 * it.
 */
#include "SliderSection.h"

#include "look/ComponentProperties.h"
#include "look/Fonts.h"

namespace velt::gallery
{
namespace
{
    using Style = juce::Slider::SliderStyle;

    // One row of the constructor's table. The properties member is a view of a list that lives
    // only as long as the row, so rows must not be copied out of the constructor.
    struct SliderSpec
    {
        const char* caption;
        Style style;
        double value;
        std::initializer_list<const juce::Identifier*> properties = {};
        bool neon = false;
        bool textBox = false;
    };

    class SliderSection final : public Section
    {
    public:
        explicit SliderSection (NeonLookAndFeel& neonStyle)
            : Section ("Knobs and sliders")
        {
            const auto rotary = Style::RotaryHorizontalVerticalDrag;
            // resized treats rows 0 to 4 as knobs, 5 to 10 as lines, 11 and 12 as boxes and 13 to
            // 15 as faders; adding or moving a row means changing those ranges too.
            const SliderSpec variants[] = {
                // Knobs, the first large enough for the wide arc.
                { "knob", rotary, 0.4 },
                { "bipolar", rotary, -0.45, { &props::bipolar } },
                { "small", rotary, 0.5 },
                { "console", rotary, 0.3, { &props::console } },
                { "neon", rotary, 0.6, {}, true },
                // Linear sliders.
                { "neon", Style::LinearHorizontal, 0.2 },
                { "centre", Style::LinearHorizontal, -0.5, { &props::centre } },
                { "bar", Style::LinearHorizontal, 0.1, { &props::bar } },
                { "dot", Style::LinearHorizontal, 0.4, { &props::dot } },
                { "range (framework)", Style::TwoValueHorizontal, 0.0 },
                { "neon style", Style::LinearHorizontal, 0.5, {}, true },
                // Boxes that are their own text.
                { "bar box", Style::LinearBar, 0.25, {}, false, true },
                { "readout", Style::LinearBar, 0.75, { &props::readout }, false, true },
                // Vertical faders.
                { "neon", Style::LinearVertical, 0.3 },
                { "dot", Style::LinearVertical, -0.2, { &props::dot } },
                { "cap", Style::LinearVertical, 0.5, { &props::cap } },
            };

            for (auto& variant : variants)
            {
                auto slider = std::make_unique<juce::Slider> (variant.style, variant.textBox ? juce::Slider::TextBoxLeft : juce::Slider::NoTextBox);
                // The range comes before the value, because setValue clamps: in a slider's default
                // range of 0 to 10, the bipolar knob's -0.45 would become 0.
                slider->setRange (-1.0, 1.0, 0.01);
                slider->setValue (variant.value, juce::dontSendNotification);
                slider->setWantsKeyboardFocus (false);
                slider->setPopupDisplayEnabled (false, false, nullptr);

                if (variant.style == Style::TwoValueHorizontal)
                {
                    slider->setMinAndMaxValues (-0.4, 0.5, juce::dontSendNotification);
                }

                for (auto* property : variant.properties)
                    slider->getProperties().set (*property, true);

                if (variant.neon)
                    slider->setLookAndFeel (&neonStyle);

                // A glow reaches past the slider's bounds.
                slider->setPaintingIsUnclipped (true);
                // The parent only refers to the slider, while the vector owns it. Moving the
                // unique_ptr, or growing the vector, leaves the slider at the same address.
                addAndMakeVisible (*slider);
                captions.add (variant.caption);
                sliders.push_back (std::move (slider));
            }
        }

        ~SliderSection() override
        {
            // Runs while the sliders are still whole, since members are destroyed after this body.
            // For a slider without a look-and-feel of its own, null changes nothing.
            for (auto& slider : sliders)
                slider->setLookAndFeel (nullptr);
        }

        // Comes to 30 + 2 * 14 + 96 + 3 * 40 + 112 = 386 at any width.
        int preferredHeight (int) const override { return titleHeight + 2 * margin + knobRow + 3 * lineRow + bottomRow; }

        void paint (juce::Graphics& g) override
        {
            Section::paint (g);

            g.setFont (Fonts::ui (11.0f));
            g.setColour (getLookAndFeel().findColour (juce::GroupComponent::textColourId));

            for (size_t i = 0; i < sliders.size(); ++i)
                g.drawText (captions[(int) i], captionAreas[i], juce::Justification::centredTop, true);
        }

        void resized() override
        {
            captionAreas.assign (sliders.size(), {});
            auto area = content();
            // Centres the control in the cell above the caption strip, then puts the caption 2
            // below the control. In a line cell of 40, a control of 22 runs from 2 to 24 and its
            // caption from 26 to 40.
            auto place = [this] (size_t i, juce::Rectangle<int> cell, int w, int h)
            {
                auto control = cell.withTrimmedBottom (captionHeight).withSizeKeepingCentre (w, h);
                sliders[i]->setBounds (control);
                captionAreas[i] = cell.withTop (control.getBottom() + 2).withHeight (captionHeight);
            };

            auto knobs = area.removeFromTop (knobRow);
            auto knobWidth = knobs.getWidth() / 5;
            for (size_t i = 0; i < 5; ++i)
            {
                auto side = i == 0 ? 76 : i == 2 ? 40
                                                 : 64;
                // The large knob needs the full row: 96 less 14 for the caption leaves 82 for its
                // 76. The 64 knobs start 6 lower, so their captions begin at 78, close to the
                // large one's 81.
                place (i, knobs.removeFromLeft (knobWidth).withTrimmedTop (i == 0 ? 0 : 6), side, side);
            }

            auto half = (area.getWidth() - 16) / 2;
            for (size_t i = 5; i < 11; ++i)
            {
                // Fills two columns row by row: index 8 gives 3, so row 1 and column 1.
                auto row = int (i - 5) / 2, column = int (i - 5) % 2;
                auto cell = juce::Rectangle<int> (area.getX() + column * (half + 16), area.getY() + row * lineRow, half, lineRow);
                place (i, cell, half - 8, 22);
            }
            // The cells above were computed without taking anything from area, so their three rows
            // are cut off here.
            area.removeFromTop (3 * lineRow);

            auto boxes = area.removeFromLeft (half);
            place (11, boxes.removeFromTop (bottomRow / 2), half - 8, 28);
            place (12, boxes, half - 8, 34);

            auto faders = area.withTrimmedLeft (16);
            auto faderWidth = faders.getWidth() / 3;
            for (size_t i = 13; i < 16; ++i)
                place (i, faders.removeFromLeft (faderWidth), 30, bottomRow - captionHeight - 12);
        }

    private:
        static constexpr int captionHeight = 14;
        static constexpr int knobRow = 96;
        static constexpr int lineRow = 40;
        static constexpr int bottomRow = 112;

        // This vector, captions and captionAreas share one index, the row in the constructor's
        // table.
        std::vector<std::unique_ptr<juce::Slider>> sliders;
        juce::StringArray captions;
        std::vector<juce::Rectangle<int>> captionAreas;
    };
}

std::unique_ptr<Section> makeSliderSection (NeonLookAndFeel& neonStyle)
{
    return std::make_unique<SliderSection> (neonStyle);
}
}
