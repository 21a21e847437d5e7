#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velt
{
/** A typeface made from font file data in memory, read with FreeType: each glyph's outline,
    advance and kerning come out as the framework's own FreeType typeface reads them (the
    same glyphs, pixel for pixel), but making one does not first list every font installed on
    the machine, which the framework does on Linux before its first typeface of any kind,
    opening each font file there. Characters the face lacks fall back to the framework's
    fallback font as before. */
class EmbeddedTypeface final : public juce::CustomTypeface
{
public:
    /** The typeface of the first face in the data, or nullptr when the data is not a
        scalable font. The data is not copied: it must stay in place for as long as the
        typeface lives (the program's embedded resources do). Any thread, one at a time. */
    static juce::Typeface::Ptr create (const void* data, size_t size);

    ~EmbeddedTypeface() override;

    /** Reads one character's glyph from the face. The thread that draws the text. */
    bool loadGlyphIfPossible (juce::juce_wchar character) override;

private:
    struct Face;
    explicit EmbeddedTypeface (std::unique_ptr<Face> face);

    void addKerningOf (juce::juce_wchar character, unsigned int glyphIndex);

    std::unique_ptr<Face> face;

    JUCE_DECLARE_NON_COPYABLE (EmbeddedTypeface)
};
}
