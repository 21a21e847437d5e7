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

private:
    Theme theme;
    float glowScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NeonLookAndFeel)
};
}
