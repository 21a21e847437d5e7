/*
 * Turns one theme into the state the drawing code reads: a private theme copy, a glow level and
 * the framework's colour table. Construction and later theme changes both go through applyTheme,
 * which first stores the copy and then derives everything else from it. Fonts take a separate
 * path: the framework asks for a typeface per font, and only fonts without a named typeface get
 * the embedded faces.
 */
#include "look/NeonLookAndFeel.h"

#include "look/Fonts.h"
#include "look/ThemeLibrary.h"

namespace velt
{
NeonLookAndFeel::NeonLookAndFeel()
{
    applyTheme (ThemeLibrary::getDefault(), 0.8f);
}

NeonLookAndFeel::~NeonLookAndFeel() = default;

// Stores values but repaints nothing, so components on screen show the new theme only when they
// are next drawn.
void NeonLookAndFeel::applyTheme (const Theme& newTheme, float glowScale)
{
    // A caller may pass getTheme() back in to change only the glow scale; the copy is then skipped
    // and the rest still runs.
    if (&newTheme != &theme)
        theme = newTheme;

    luxeLettering.store (theme.luxeLettering);
    // Clamped after multiplying: a theme glow of 1.5 at scale 0.8 gives 1.2, stored as 1.
    glowLevel = juce::jlimit (0.0f, 1.0f, glowScale * theme.glow);

    // Must come before the set calls below, because the framework refills its standard colours
    // from the scheme and would overwrite them. The nine values are positional.
    setColourScheme ({ theme.background, theme.raised, theme.surface, theme.outline, theme.text, theme.accent,
                       theme.textOn (theme.accent), theme.accent.withAlpha (0.25f), theme.text });

    auto set = [this] (juce::Colour colour, std::initializer_list<int> ids)
    {
        for (auto id : ids)
            setColour (id, colour);
    };

    set (theme.background, { juce::ResizableWindow::backgroundColourId });

    set (theme.raised, { juce::TextButton::buttonColourId, juce::Label::backgroundWhenEditingColourId, juce::ComboBox::backgroundColourId, juce::TooltipWindow::backgroundColourId });

    set (theme.accent, { juce::TextButton::buttonOnColourId, juce::ToggleButton::tickColourId, juce::Label::outlineWhenEditingColourId, juce::ComboBox::focusedOutlineColourId, juce::Slider::trackColourId, juce::Slider::rotarySliderFillColourId, juce::TextEditor::focusedOutlineColourId, juce::CaretComponent::caretColourId, juce::AlertWindow::outlineColourId, juce::HyperlinkButton::textColourId });

    set (theme.text, { juce::TextButton::textColourOffId, juce::TextButton::textColourOnId, juce::ToggleButton::textColourId, juce::Label::textColourId, juce::Label::textWhenEditingColourId, juce::ComboBox::textColourId, juce::PopupMenu::textColourId, juce::PopupMenu::highlightedTextColourId, juce::Slider::thumbColourId, juce::Slider::textBoxTextColourId, juce::TextEditor::textColourId, juce::TextEditor::highlightedTextColourId, juce::ListBox::textColourId, juce::TooltipWindow::textColourId, juce::AlertWindow::textColourId, juce::DrawableButton::textColourId });

    set (theme.outline, { juce::ToggleButton::tickDisabledColourId, juce::ComboBox::outlineColourId, juce::Slider::backgroundColourId, juce::Slider::rotarySliderOutlineColourId, juce::Slider::textBoxOutlineColourId, juce::TextEditor::outlineColourId, juce::ListBox::outlineColourId, juce::GroupComponent::outlineColourId });

    set (theme.textDim, { juce::ComboBox::arrowColourId, juce::PopupMenu::headerTextColourId, juce::GroupComponent::textColourId });

    set (theme.surface, { juce::Slider::textBoxBackgroundColourId, juce::TextEditor::backgroundColourId, juce::ListBox::backgroundColourId, juce::ScrollBar::trackColourId, juce::AlertWindow::backgroundColourId });

    // An alpha just under 1 keeps this colour from counting as opaque, which the framework checks
    // when it decides whether the menu window is opaque.
    set (theme.background.interpolatedWith (theme.surface, 0.45f).withAlpha (0.995f),
         { juce::PopupMenu::backgroundColourId });

    // The wash is faint in either case, so highlighted rows can keep the normal text colour.
    set (theme.isLight ? juce::Colours::black.withAlpha (0.07f) : juce::Colours::white.withAlpha (0.09f),
         { juce::PopupMenu::highlightedBackgroundColourId });

    set (theme.accent.withAlpha (0.35f), { juce::Slider::textBoxHighlightColourId, juce::TextEditor::highlightColourId });
    set (theme.textDim.withAlpha (0.5f), { juce::ScrollBar::thumbColourId });
    set (theme.accent.withAlpha (0.6f), { juce::TooltipWindow::outlineColourId });
}

juce::Typeface::Ptr NeonLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // If the embedded face cannot be had, control falls through to the framework's own choice.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        if (auto face = Fonts::typeface (font.isBold() ? Fonts::Face::spaceGroteskBold : Fonts::Face::spaceGroteskMedium))
            return face;

    return juce::LookAndFeel::getTypefaceForFont (font);
}
}
