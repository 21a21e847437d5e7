/*
 * Derives gallery themes from an existing one by copying it and overriding some fields, so the
 * theme passed in is never changed and the other fields carry over.
 */
#include "GalleryThemes.h"

namespace velt::gallery
{
Theme lightVariant (const Theme& dark)
{
    auto light = dark;
    light.id = dark.id + "Light";
    light.name = dark.name + " (light)";
    light.isLight = true;
    // The proportion is the second colour's share: 0.5 is halfway.
    light.background = dark.text.interpolatedWith (juce::Colour (0xffe9e6df), 0.5f);
    light.surface = dark.text.interpolatedWith (juce::Colours::white, 0.55f);
    light.raised = juce::Colours::white;
    light.outline = dark.textDim.interpolatedWith (juce::Colours::white, 0.45f);
    light.text = dark.background;
    light.textDim = dark.textDim.darker (0.9f);
    light.accent = dark.accentDeep;
    light.accent2 = dark.accent2.darker (0.3f);
    return light;
}

Theme neonVariant (const Theme& theme)
{
    auto neon = theme;
    neon.luxeLettering = false;
    neon.glow = 1.25f;
    return neon;
}
}
