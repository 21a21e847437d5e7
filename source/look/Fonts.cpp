/*
 * Makes juce::Font objects from five embedded faces, with sizes multiplied by one process-wide
 * scale. ui and mono ask typeface for a face, which builds the whole set on first use; a null face
 * leads to a framework font of the same height. The scale and the lettering switch are read on
 * each call, so a font made earlier keeps its old height and face.
 */
#include "look/Fonts.h"

#include "VeltBinaryData.h"
#include "look/EmbeddedTypeface.h"

#include <array>

namespace velt
{
std::atomic<bool> luxeLettering { false };

namespace
{
    std::atomic<float> textScaleNow { 1.0f };

    /** The embedded faces, made once from the program's own font data. */
    struct Typefaces
    {
        // The order must match Fonts::Face, whose value typeface uses as the index.
        std::array<juce::Typeface::Ptr, 5> faces {
            load (VeltBinaryData::SpaceGroteskMedium_ttf, VeltBinaryData::SpaceGroteskMedium_ttfSize),
            load (VeltBinaryData::SpaceGroteskBold_ttf, VeltBinaryData::SpaceGroteskBold_ttfSize),
            load (VeltBinaryData::JetBrainsMonoMedium_ttf, VeltBinaryData::JetBrainsMonoMedium_ttfSize),
            load (VeltBinaryData::InterMedium_otf, VeltBinaryData::InterMedium_otfSize),
            load (VeltBinaryData::InterBold_otf, VeltBinaryData::InterBold_otfSize)
        };

        // The embedded data stays in place for the whole run, so the faces read it where it is.
        static juce::Typeface::Ptr load (const char* data, int size)
        {
            return EmbeddedTypeface::create (data, static_cast<size_t> (size));
        }
    };

    const Typefaces& typefaces()
    {
        static const Typefaces set;
        return set;
    }
}

void Fonts::setTextScale (float scale)
{
    // A scale of 2 is stored as 1.4, and a size of 10 then gives a height of 14.
    textScaleNow.store (juce::jlimit (0.85f, 1.4f, scale));
}

float Fonts::textScale()
{
    return textScaleNow.load();
}

juce::Typeface::Ptr Fonts::typeface (Face face)
{
    return typefaces().faces[static_cast<size_t> (face)];
}

juce::Font Fonts::ui (float size, bool bold)
{
    auto height = size * textScale();
    auto face = typeface (bold ? Face::spaceGroteskBold : Face::spaceGroteskMedium);

    // If the Inter face is null, the Space Grotesk face chosen above stays.
    if (luxeLettering.load())
        if (auto inter = typeface (bold ? Face::interBold : Face::interMedium))
            face = inter;

    if (face != nullptr)
        return juce::Font (face).withHeight (height);

    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font Fonts::mono (float size)
{
    auto height = size * textScale();

    if (auto face = typeface (Face::jetBrainsMonoMedium))
        return juce::Font (face).withHeight (height);

    return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
}
}
