#include "hub/NotesView.h"

#include "look/Fonts.h"

#include <string>

namespace velt::hub
{
namespace
{
    constexpr float textWidth = 440.0f;
    constexpr int viewWidth = 480;
    constexpr float margins = 76.0f; // title above, padding below
    constexpr float tallest = 560.0f;
    constexpr float tallestText = tallest - margins;
    constexpr float lineSpacing = 4.0f;

    // Bounds on what can reach the bottom of the tallest view: a record takes at least one
    // line of at least this pitch, and no line of the text's width holds more characters
    // than this. Whatever lies beyond them would be below the bottom, so it is never laid
    // out; they err on the generous side.
    constexpr float leastLinePitch = 12.0f;
    constexpr int mostRecords = (int) (tallestText / leastLinePitch) + 1;
    constexpr int mostCharacters = mostRecords * (int) (textWidth / 2.0f);

    const juce::String ellipsis = juce::CharPointer_UTF8 ("\xe2\x80\xa6");

    /** A run of the text in one font and colour. */
    struct Piece
    {
        juce::String text;
        juce::Font font;
        juce::Colour colour;
    };

    /** The text's first characters, at most the given number; sets cut when some are left out. */
    juce::String atMost (const juce::String& text, int characters, bool& cut)
    {
        auto end = text.getCharPointer();

        for (int i = 0; i < characters && ! end.isEmpty(); ++i)
            ++end;

        if (end.isEmpty())
            return text;

        cut = true;
        return juce::String (text.getCharPointer(), end);
    }

    /** The records as runs of text, headlines, details and the small gaps between records,
        as far as they can show; sets cut when anything is left out. */
    std::vector<Piece> piecesOf (const std::vector<updater::NoteItem>& items, const Theme& theme, bool& cut)
    {
        std::vector<Piece> pieces;
        auto room = mostCharacters;

        auto add = [&] (const juce::String& prefix, const juce::String& text, const juce::Font& font, juce::Colour colour)
        {
            const auto piece = prefix + atMost (text, room - prefix.length(), cut);
            room -= piece.length();
            pieces.push_back ({ piece, font, colour });
        };

        size_t i = 0;

        for (; i < items.size() && i < (size_t) mostRecords && room > 0; ++i)
        {
            const auto& item = items[i];
            add (item.isFix ? "Fixed: " : "", item.title, Fonts::ui (14.5f, true), item.isFix ? theme.textDim : theme.text);

            if (item.detail.isNotEmpty())
                add ("\n", item.detail, Fonts::ui (13.5f, false), theme.text.withAlpha (0.72f));

            // A small gap between records.
            if (i + 1 < items.size())
                add ({}, "\n\n", Fonts::ui (8.0f, false), theme.text);
        }

        cut = cut || i < items.size();
        return pieces;
    }

    /** The first characters of the pieces, closed by a line of "…" when asked. */
    juce::AttributedString typeset (const std::vector<Piece>& pieces, int characters, bool closed, const Theme& theme)
    {
        juce::AttributedString text;
        text.setLineSpacing (lineSpacing);
        bool unused = false;

        for (auto& piece : pieces)
        {
            if (characters <= 0)
                break;

            const auto part = atMost (piece.text, characters, unused);
            characters -= part.length();
            text.append (part, piece.font, piece.colour);
        }

        if (closed)
            text.append ((text.getText().isEmpty() ? "" : "\n") + ellipsis, Fonts::ui (14.5f, true), theme.textDim);

        return text;
    }

    bool isSpace (char32_t c)
    {
        return juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) c);
    }

    /** Where text shortened to this many characters ends cleanly: before a word cut in two
        (unless it opens its line), without the white space before it. */
    int cleanEnd (const std::u32string& characters, int end)
    {
        if (end > 0 && end < (int) characters.size() && ! isSpace (characters[(size_t) end]) && ! isSpace (characters[(size_t) end - 1]))
        {
            auto start = end;

            while (start > 0 && ! isSpace (characters[(size_t) start - 1]))
                --start;

            if (start > 0 && characters[(size_t) start - 1] != '\n')
                end = start;
        }

        while (end > 0 && isSpace (characters[(size_t) end - 1]))
            --end;

        return end;
    }
}

NotesView::NotesView (const Theme& t, juce::String heading, const std::vector<updater::NoteItem>& items)
    : theme (t)
    , title (std::move (heading))
{
    auto cut = false;
    const auto pieces = piecesOf (items, theme, cut);

    std::u32string characters;

    for (auto& piece : pieces)
        for (auto p = piece.text.getCharPointer(); ! p.isEmpty();)
            characters.push_back ((char32_t) p.getAndAdvance());

    const auto all = (int) characters.size();
    const auto whole = typeset (pieces, all, false, theme);
    layout.createLayout (whole, textWidth);
    text = whole.getText();

    // Notes that do not fit show the most text that fits with a closing line of "…" below
    // it, found by halving: a few layouts of a text that never grows with the notes.
    if (cut || layout.getHeight() > tallestText)
    {
        auto fits = [&] (int end, juce::TextLayout& candidate)
        {
            const auto shortened = typeset (pieces, cleanEnd (characters, end), true, theme);
            candidate.createLayout (shortened, textWidth);
            text = shortened.getText();
            return candidate.getHeight() <= tallestText;
        };

        int low = 0, high = all;
        juce::TextLayout candidate;

        while (low < high)
        {
            const auto middle = (low + high + 1) / 2;

            if (fits (middle, candidate))
                low = middle;
            else
                high = middle - 1;
        }

        fits (low, layout);
        setSize (viewWidth, (int) tallest);
        return;
    }

    setSize (viewWidth, (int) std::min (layout.getHeight() + margins, tallest));
}

void NotesView::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();

    g.setColour (theme.text);
    g.setFont (Fonts::ui (16.0f, true).withExtraKerningFactor (0.12f));
    g.drawText (title, juce::Rectangle<float> (b.getX() + 20.0f, b.getY() + 16.0f, std::max (b.getWidth() - 40.0f, 0.0f), 24.0f),
                juce::Justification::centredLeft, true);

    layout.draw (g, { b.getX() + 20.0f, b.getY() + 54.0f, std::max (b.getWidth() - 40.0f, 0.0f), std::max (b.getHeight() - 74.0f, 0.0f) });
}
}
