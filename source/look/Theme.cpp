#include "look/Theme.h"

#include <array>
#include <cmath>

namespace velt
{
namespace
{
    // The family's colour wheel, the same in every theme (not the theme's spectrum list).
    constexpr std::array<juce::uint32, 7> wheel { 0xff05d0fe, 0xff2f6bff, 0xff8a4dff, 0xfffe27ec,
                                                  0xfffc8a17, 0xffffd21f, 0xff0aef84 };

    double linearChannel (juce::uint8 channel)
    {
        auto s = channel / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    }
}

double Theme::relativeLuminance (juce::Colour colour)
{
    return 0.2126 * linearChannel (colour.getRed())
        + 0.7152 * linearChannel (colour.getGreen())
        + 0.0722 * linearChannel (colour.getBlue());
}

double Theme::contrastRatio (juce::Colour a, juce::Colour b)
{
    auto la = relativeLuminance (a);
    auto lb = relativeLuminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

juce::Colour Theme::textOn (juce::Colour fill) const
{
    // The darker of the two candidates comes first, so a tie settles on it.
    auto first = isLight ? text : background;
    auto second = isLight ? background : text;
    return contrastRatio (first, fill) >= contrastRatio (second, fill) ? first : second;
}

juce::Colour Theme::spectrumAt (float position) const
{
    auto f = position - std::floor (position);
    auto x = f * 7.0f;

    // Just below a whole number f can round up to 1, making x exactly 7: the modulo sends
    // that back to the first stop instead of past the last one.
    auto whole = std::floor (x);
    auto i = static_cast<size_t> (whole) % wheel.size();
    auto j = (i + 1) % wheel.size();
    return juce::Colour (wheel[i]).interpolatedWith (juce::Colour (wheel[j]), x - whole);
}

juce::Colour Theme::partColour (int index, int count) const
{
    if (spectrumParts)
    {
        // 0.86 keeps the last part short of wrapping round to the first part's colour.
        auto position = count >= 2 ? static_cast<float> (index) / static_cast<float> (count) * 0.86f : 0.0f;
        return spectrumAt (position);
    }

    switch (index % 3)
    {
        case 0: return accent;
        case 1: return accent.interpolatedWith (juce::Colours::white, 0.22f);
        default: return accent.interpolatedWith (juce::Colours::black, 0.18f);
    }
}
}
