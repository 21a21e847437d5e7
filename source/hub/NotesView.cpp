#include "hub/NotesView.h"

#include "look/Fonts.h"

namespace velt::hub
{
namespace
{
    constexpr float textWidth = 440.0f;
    constexpr int viewWidth = 480;
    constexpr float margins = 76.0f; // title above, padding below
    constexpr float tallest = 560.0f;
}

NotesView::NotesView (const Theme& t, juce::String heading, const std::vector<updater::NoteItem>& items)
    : theme (t)
    , title (std::move (heading))
{
    juce::AttributedString text;
    text.setLineSpacing (4.0f);

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        text.append (item.isFix ? "Fixed: " + item.title : item.title, Fonts::ui (14.5f, true), item.isFix ? theme.textDim : theme.text);

        if (item.detail.isNotEmpty())
            text.append ("\n" + item.detail, Fonts::ui (13.5f, false), theme.text.withAlpha (0.72f));

        // A small gap between records.
        if (i + 1 < items.size())
            text.append ("\n\n", Fonts::ui (8.0f, false), theme.text);
    }

    layout.createLayout (text, textWidth);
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
