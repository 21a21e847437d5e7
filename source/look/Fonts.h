#pragma once

#include <juce_graphics/juce_graphics.h>

#include <atomic>

namespace velt
{
/** The lettering style switch. The look-and-feel sets it from the theme it applies;
    while it is on, interface text is set in Inter instead of Space Grotesk. */
extern std::atomic<bool> luxeLettering;

/** The one place that makes fonts. Every face comes from the program's embedded font
    files, scaled by one process-wide text scale; a face the platform cannot load falls
    back to the framework's default font of the same size and weight. */
class Fonts final
{
public:
    Fonts() = delete;

    /** The embedded faces, in the order they are loaded. */
    enum class Face
    {
        spaceGroteskMedium,
        spaceGroteskBold,
        jetBrainsMonoMedium,
        interMedium,
        interBold
    };

    /** Stores the text scale, limited to 0.85 .. 1.4. */
    static void setTextScale (float scale);
    static float textScale();

    /** A font for interface text, of height size times the text scale. */
    static juce::Font ui (float size, bool bold = false);

    /** A monospaced font (always medium weight), of height size times the text scale. */
    static juce::Font mono (float size);

    /** One embedded face, or nullptr when its data could not be read as a font. The set is
        made on first use and kept until the process ends. */
    static juce::Typeface::Ptr typeface (Face face);
};
}
