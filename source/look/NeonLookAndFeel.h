#pragma once

#include "look/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velt
{
/** The family's look-and-feel. It keeps its own copy of the theme and derives the
    framework's colour table from it in applyTheme. */
class NeonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    NeonLookAndFeel() = default;

    /** Takes a copy of the theme and sets every framework colour from it. */
    void applyTheme (const Theme& newTheme, float glowScale);

    const Theme& getTheme() const noexcept { return theme; }

    // Sliders (NeonLookAndFeelSliders.cpp)
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // Combo boxes and popup menus (NeonLookAndFeelMenus.cpp)
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height, const juce::PopupMenu::Options&) override;
    void drawPopupMenuItemWithOptions (juce::Graphics&, const juce::Rectangle<int>& area, bool isHighlighted,
                                       const juce::PopupMenu::Item&, const juce::PopupMenu::Options&) override;
    void drawPopupMenuSectionHeaderWithOptions (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName,
                                                const juce::PopupMenu::Options&) override;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuUpDownArrowWithOptions (juce::Graphics&, int width, int height, bool isScrollUpArrow,
                                              const juce::PopupMenu::Options&) override;
    void getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                               int& idealWidth, int& idealHeight, const juce::PopupMenu::Options&) override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;

    /** The size of a section header: 28 high, as wide as its upper-cased text plus margins.
        The framework asks for it through getIdealPopupMenuItemSizeWithOptions. */
    void getIdealPopupMenuSectionHeaderSizeWithOptions (const juce::String& sectionName, int& idealWidth, int& idealHeight,
                                                        const juce::PopupMenu::Options&);

    // TEMP until the core lands
    void drawArmedGlow (juce::Graphics&, juce::Rectangle<float>, bool, juce::Component&) const {}
    static void drawLineGlow (juce::Graphics&, const juce::Path&, juce::Colour, float, float) {}
    float glowLevel = 0.0f;

private:
    Theme theme;
    float glowScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NeonLookAndFeel)
};
}
