#pragma once

#include "look/Glow.h"
#include "look/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velt
{
/** The family's look-and-feel: draws the framework's standard controls in the neon style,
    with colours from its own copy of the theme and soft halos around shapes. Its overrides
    are spread over files by control family, as the framework's own look-and-feel groups
    them: NeonLookAndFeel.cpp (core and themes), NeonLookAndFeelButtons.cpp (buttons and
    toggles), NeonLookAndFeelSliders.cpp (knobs and sliders), NeonLookAndFeelMenus.cpp
    (combo boxes and popup menus), NeonLookAndFeelPopups.cpp (call-outs, alerts, tooltips
    and labels). The glow drawing lives in Glow.h; its static forms here are for painting
    code that holds a look-and-feel anyway. Controls pick variants through the properties
    of ComponentProperties.h. */
class NeonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Starts with the library's default theme at a glow scale of 0.8. */
    NeonLookAndFeel();
    ~NeonLookAndFeel() override;

    /** Takes a copy of the theme, publishes its lettering flag, sets the glow level (the
        theme's glow times the scale, within 0..1) and every framework colour. */
    void applyTheme (const Theme& newTheme, float glowScale);

    const Theme& getTheme() const noexcept { return theme; }
    float getGlowLevel() const noexcept { return glowLevel; }

    /** Every text that does not name a typeface is set in the embedded Space Grotesk. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    //==============================================================================
    // Buttons and toggles
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    /** The halo around a control that the host product marks as armed; nothing unless
        isArmedControl is set and answers true for the control's track and parameter. */
    void drawArmedGlow (juce::Graphics&, juce::Rectangle<float> area, bool round, const juce::Component& control) const;

    /** Set by a host product: whether the parameter of a track is armed. Empty in the hub. */
    static std::function<bool (juce::int64 track, int param)> isArmedControl;

    //==============================================================================
    // Call-outs, alerts, tooltips and labels
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    int getAlertWindowButtonHeight() override { return 40; }
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    juce::Font getLabelFont (juce::Label&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** Confines later tooltips to this area where it has room for them. */
    static void setTipOwnerArea (juce::Rectangle<int> area);

    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&,
                                   juce::Image& cachedImage) override;
    int getCallOutBoxBorderSize (const juce::CallOutBox&) override { return 22; }
    float getCallOutBoxCornerSize (const juce::CallOutBox&) override { return 16.0f; }

    //==============================================================================
    // Sliders
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    //==============================================================================
    // Combo boxes and popup menus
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

    //==============================================================================
    // The shared glow and rounded-shape drawing (Glow.h)
    static void drawGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float radius, float alpha)
    {
        glow::drawGlow (g, path, colour, radius, alpha);
    }

    static void drawRoundedRectGlow (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize,
                                     juce::Colour colour, float radius, float alpha)
    {
        glow::drawRoundedRectGlow (g, area, cornerSize, colour, radius, alpha);
    }

    static void drawLineGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width, float alpha)
    {
        glow::drawLineGlow (g, path, colour, width, alpha);
    }

    static void fillRoundedRect (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
    {
        glow::fillRoundedRect (g, area, cornerSize);
    }

    static void drawRoundedRect (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float thickness)
    {
        glow::drawRoundedRect (g, area, cornerSize, thickness);
    }

    static void releaseCaches() { glow::releaseCaches(); }

private:
    Theme theme;
    float glowLevel = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NeonLookAndFeel)
};

/** Tooltip text with its key names as this computer's keyboard shows them. Here they are
    already right, so the text comes back unchanged. */
juce::String keysForThisComputer (const juce::String& text);
}
