/*
 * Turns font file bytes in memory into a juce::CustomTypeface whose glyphs are read through
 * FreeType when first asked for. create opens the face under a process-wide lock and hands it to
 * the typeface, which sets its names and ascent; loadGlyphIfPossible later converts one
 * character's outline to a path and adds its kerning. Lengths are divided by ascender minus
 * descender, so glyphs are stored for a font height of 1. The lock covers opening and closing
 * faces, not glyph loading, which reuses the face's one glyph slot.
 */
#include "look/EmbeddedTypeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>

namespace velt
{
namespace
{
    /** The one FreeType library of the typefaces, made on first use and kept for the life of
        the process, as long as the static font sets that hold faces. */
    FT_Library library()
    {
        static const FT_Library lib = []
        {
            FT_Library made = nullptr;
            // A failed start is kept as nullptr for the whole run, and create then answers nullptr
            // each time.
            return FT_Init_FreeType (&made) == 0 ? made : nullptr;
        }();

        return lib;
    }

    /** FreeType wants calls that create or drop faces of one library made one at a time. */
    std::mutex& libraryGuard()
    {
        static std::mutex guard;
        return guard;
    }

    /** Adds a glyph's outline, in units of the font's height, to the path: false for an
        outline with a cubic segment that does not end on a point of its own. */
    bool addOutline (juce::Path& shape, const FT_Outline& outline, float scale)
    {
        // Font units grow upwards and path coordinates downwards, hence the negated y.
        const auto scaleX = scale, scaleY = -scale;
        const auto* contours = outline.contours;
        const auto* tags = outline.tags;
        const auto* points = outline.points;

        for (int c = 0; c < outline.n_contours; ++c)
        {
            // contours[c] is the index of a contour's last point: with ends 3 and 9, the second
            // contour runs from 4 to 9.
            const int startPoint = c == 0 ? 0 : contours[c - 1] + 1;
            const int endPoint = contours[c];

            for (int p = startPoint; p <= endPoint; ++p)
            {
                const auto x = scaleX * (float) points[p].x;
                const auto y = scaleY * (float) points[p].y;

                if (p == startPoint)
                {
                    // A contour may begin on a control point. The path then starts at the
                    // contour's last point if that is on the curve, else halfway between the two
                    // controls, and this point still becomes a curve below.
                    if (FT_CURVE_TAG (tags[p]) == FT_CURVE_TAG_CONIC)
                    {
                        auto x2 = scaleX * (float) points[endPoint].x;
                        auto y2 = scaleY * (float) points[endPoint].y;

                        if (FT_CURVE_TAG (tags[endPoint]) != FT_CURVE_TAG_ON)
                        {
                            x2 = (x + x2) * 0.5f;
                            y2 = (y + y2) * 0.5f;
                        }

                        shape.startNewSubPath (x2, y2);
                    }
                    else
                    {
                        shape.startNewSubPath (x, y);
                    }
                }

                if (FT_CURVE_TAG (tags[p]) == FT_CURVE_TAG_ON)
                {
                    if (p != startPoint)
                        shape.lineTo (x, y);
                }
                else if (FT_CURVE_TAG (tags[p]) == FT_CURVE_TAG_CONIC)
                {
                    const int next = p == endPoint ? startPoint : p + 1;
                    auto x2 = scaleX * (float) points[next].x;
                    auto y2 = scaleY * (float) points[next].y;

                    // Two quadratic controls in a row imply a curve point midway: controls at x =
                    // 0 and 10 end this curve at 5, and the second control gets its own turn.
                    if (FT_CURVE_TAG (tags[next]) == FT_CURVE_TAG_CONIC)
                    {
                        x2 = (x + x2) * 0.5f;
                        y2 = (y + y2) * 0.5f;
                    }
                    else
                    {
                        // The next point is used up as this curve's end, so the loop must not
                        // visit it again.
                        ++p;
                    }

                    shape.quadraticTo (x, y, x2, y2);
                }
                else if (FT_CURVE_TAG (tags[p]) == FT_CURVE_TAG_CUBIC)
                {
                    const int next1 = p + 1;
                    // When the second control is the contour's last point, the curve ends on the
                    // first point.
                    const int next2 = p == endPoint - 1 ? startPoint : p + 2;

                    // Testing p against endPoint first keeps the tag look-ups inside the contour.
                    if (p >= endPoint || FT_CURVE_TAG (tags[next1]) != FT_CURVE_TAG_CUBIC
                        || FT_CURVE_TAG (tags[next2]) != FT_CURVE_TAG_ON)
                        return false;

                    shape.cubicTo (x, y, scaleX * (float) points[next1].x, scaleY * (float) points[next1].y,
                                   scaleX * (float) points[next2].x, scaleY * (float) points[next2].y);
                    p += 2;
                }
            }

            shape.closeSubPath();
        }

        return true;
    }
}

// Owns one FreeType face and closes it under the lock that also guards opening.
struct EmbeddedTypeface::Face
{
    FT_Face face = nullptr;

    ~Face()
    {
        if (face != nullptr)
        {
            const std::lock_guard<std::mutex> lock (libraryGuard());
            FT_Done_Face (face);
        }
    }
};

juce::Typeface::Ptr EmbeddedTypeface::create (const void* data, size_t size)
{
    // Declared outside the locked block, so the mutex is free again by the time a failed create
    // destroys it: ~Face may lock the same mutex, which is not recursive.
    auto made = std::make_unique<Face>();
    {
        const std::lock_guard<std::mutex> lock (libraryGuard());

        if (library() == nullptr
            || FT_New_Memory_Face (library(), static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &made->face) != 0)
            return nullptr;
    }

    if ((made->face->face_flags & FT_FACE_FLAG_SCALABLE) == 0)
        return nullptr;

    // Glyphs are looked up by Unicode character; a face without a Unicode map uses its first.
    if (FT_Select_Charmap (made->face, FT_ENCODING_UNICODE) != 0 && made->face->num_charmaps > 0)
        FT_Set_Charmap (made->face, made->face->charmaps[0]);

    return new EmbeddedTypeface (std::move (made));
}

EmbeddedTypeface::EmbeddedTypeface (std::unique_ptr<Face> f)
    : face (std::move (f))
{
    const auto* ft = face->face;
    // The ascent is a share of the height: ascender 800 and descender -200 give 0.8.
    setCharacteristics (ft->family_name, ft->style_name, (float) ft->ascender / (float) (ft->ascender - ft->descender), L' ');
}

// Defaulted here because deleting the unique_ptr's Face needs the complete type.
EmbeddedTypeface::~EmbeddedTypeface() = default;

bool EmbeddedTypeface::loadGlyphIfPossible (juce::juce_wchar character)
{
    auto* ft = face->face;
    const auto glyphIndex = FT_Get_Char_Index (ft, (FT_ULong) character);

    // Unscaled and unhinted loading gives outline and metrics in font units, so one stored path
    // serves every size.
    if (FT_Load_Glyph (ft, glyphIndex, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0
        || ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;

    // With ascender 800 and descender -200 the scale is 0.001, and an advance of 500 becomes 0.5.
    const auto scale = 1.0f / (float) (ft->ascender - ft->descender);
    juce::Path shape;

    if (! addOutline (shape, ft->glyph->outline, scale))
        return false;

    addGlyph (character, shape, (float) ft->glyph->metrics.horiAdvance * scale);

    // Kerning pairs attach to a stored glyph, so this has to follow addGlyph.
    if ((ft->face_flags & FT_FACE_FLAG_KERNING) != 0)
        addKerningOf (character, glyphIndex);

    return true;
}

// Walks the whole character map with this glyph on the left and stores the non-zero pairs.
// FreeType signals the end of the map with glyph index 0, which stops the loop.
void EmbeddedTypeface::addKerningOf (juce::juce_wchar character, unsigned int glyphIndex)
{
    auto* ft = face->face;
    const auto height = (float) (ft->ascender - ft->descender);
    FT_UInt rightGlyph = 0;
    auto rightCharacter = FT_Get_First_Char (ft, &rightGlyph);

    while (rightGlyph != 0)
    {
        FT_Vector kerning;

        if (FT_Get_Kerning (ft, glyphIndex, rightGlyph, FT_KERNING_UNSCALED, &kerning) == 0 && kerning.x != 0)
            addKerningPair (character, (juce::juce_wchar) rightCharacter, (float) kerning.x / height);

        rightCharacter = FT_Get_Next_Char (ft, rightCharacter, &rightGlyph);
    }
}
}
