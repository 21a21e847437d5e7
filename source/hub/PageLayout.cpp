/*
 * Computes the page's rectangles by cutting strips off a shrinking content area, so the order of
 * the cuts decides where things land. layoutPage places the header, footer, hero, suite title and
 * cards, and layoutHero cuts up the hero's inside in the same way once its bounds are known. The
 * result starts as a copy of the previous layout, so a rectangle that is not assigned keeps its
 * old place. Text is measured in one case only, when the notes link has to go behind the version
 * line.
 */
#include "hub/PageLayout.h"

#include "look/Fonts.h"

namespace velt::hub
{
namespace
{
    constexpr float margin = 40.0f; // left and right of the content
    constexpr float headerHeight = 104.0f;
    constexpr float headerTop = 30.0f; // above the header's band
    constexpr float footerHeight = 44.0f;
    constexpr float supportWidth = 280.0f;

    constexpr float checkWidth = 170.0f, checkHeight = 40.0f;
    constexpr float toggleWidth = 230.0f, toggleHeight = 30.0f, toggleGap = 16.0f;
    constexpr float rightPartWidth = 420.0f;

    constexpr float cardGap = 18.0f;
    constexpr float largestCardHeight = 250.0f;

    constexpr float linkWidth = 180.0f, lateLinkWidth = 110.0f;

    /** Lays out the hero's rows, message box, main button and notes inside layout.heroBounds. */
    void layoutHero (PageLayout& layout, const HeroContent& hero)
    {
        const auto bounds = layout.heroBounds;
        // A square as wide as the hero is high is left free for the logo: in a hero 300 high the
        // text starts 312 from the left edge.
        const auto left = bounds.getX() + bounds.getHeight() + 12.0f;
        juce::Rectangle<float> column (left, bounds.getY() + 24.0f, std::max (bounds.getRight() - 30.0f - left, 0.0f),
                                       std::max (bounds.getHeight() - 48.0f, 0.0f));

        layout.titleRow = column.removeFromTop (40.0f);
        layout.taglineRow = column.removeFromTop (22.0f);
        column.removeFromTop (8.0f);
        layout.versionRow = column.removeFromTop (20.0f);

        // The layout began as a copy of the previous one, so an old message box would stay if it
        // were not emptied here.
        layout.messageBounds = {};

        if (hero.hasMessage)
        {
            // Taken from the bottom before the button, which puts the box below it. The 50 this
            // costs comes out of the notes' height.
            layout.messageBounds = column.removeFromBottom (40.0f);
            layout.messageBounds.setWidth (std::min (column.getWidth(), 520.0f));
            column.removeFromBottom (10.0f);
        }

        auto button = column.removeFromBottom (50.0f);
        button.setWidth (std::min (column.getWidth(), 300.0f));
        layout.mainButton = button.toNearestInt();

        layout.notesBounds = {};
        layout.notesLinkBounds = {};

        if (! hero.showNotes)
            return;

        column.removeFromBottom (12.0f);
        column.removeFromTop (10.0f);
        layout.notesBounds = column;

        // Whole lines only. A hero 300 high leaves 90 for the notes without a message, so 4 lines
        // fit, and 40 with one, so 1 fits. At 270 with a message only 10 is left and none fits.
        const auto fit = (int) (column.getHeight() / notePitch);

        if (fit > 0 && hero.noteLineCount > fit)
        {
            // The link takes the last row that fits, here row 4 of 4 at 63 below the top;
            // shownNoteLines gives up one line to match.
            layout.notesLinkBounds = { column.getX(), column.getY() + (float) (fit - 1) * notePitch, linkWidth, notePitch };
        }
        else if (fit <= 0)
        {
            // No room for a single line: the link goes behind the version line.
            const auto row = layout.versionRow;
            // Must be the font the version line is painted in, or the link would overlap the text
            // or stand too far from it.
            const auto t = Fonts::ui (14.0f, true).getStringWidthFloat (hero.versionLine);
            // Kept inside the row: in a row 600 wide, a text of 100 puts the link at 116, and a
            // long one at 490 at most.
            layout.notesLinkBounds = { row.getX() + std::min (row.getWidth() - lateLinkWidth, t + 16.0f), row.getY(),
                                       lateLinkWidth, row.getHeight() };
            layout.notesBounds = {};
        }
    }
}

bool PageLayout::operator== (const PageLayout& o) const
{
    // Every field takes part; a new one has to be added here, or a layout that differs only in it
    // would pass as equal.
    return heroBounds == o.heroBounds && titleRow == o.titleRow && taglineRow == o.taglineRow && versionRow == o.versionRow
        && notesBounds == o.notesBounds && notesLinkBounds == o.notesLinkBounds && messageBounds == o.messageBounds
        && suiteTitleBounds == o.suiteTitleBounds && cardBounds == o.cardBounds && checkButton == o.checkButton
        && mainButton == o.mainButton && autoToggle == o.autoToggle && header == o.header && heroLogo == o.heroLogo
        && footer == o.footer && supportLink == o.supportLink;
}

PageLayout layoutPage (juce::Rectangle<float> b, const HeroContent& hero, const PageLayout& previous)
{
    PageLayout layout = previous;

    const auto w = std::max (b.getWidth() - 2.0f * margin, 0.0f);
    const auto h = std::max (b.getHeight(), 0.0f);
    juce::Rectangle<float> content (b.getX() + margin, b.getY(), w, b.getHeight());

    layout.header = content.removeFromTop (headerHeight);
    const auto header = layout.header;
    const juce::Rectangle<float> band (header.getX(), header.getY() + headerTop, header.getWidth(),
                                       std::max (header.getHeight() - headerTop, 0.0f));

    const auto right = band.withTrimmedLeft (band.getWidth() - std::min (w, rightPartWidth));
    const auto slot = right.withTrimmedLeft (right.getWidth() - std::min (right.getWidth(), checkWidth));

    // Centred on the slot at full size, so in a slot narrower than 170 the button sticks out
    // equally on both sides.
    layout.checkButton = juce::Rectangle<float> (slot.getX() + (slot.getWidth() - checkWidth) / 2.0f,
                                                 band.getY() + (band.getHeight() - checkHeight) / 2.0f, checkWidth, checkHeight)
                             .toNearestInt();
    layout.autoToggle = juce::Rectangle<float> (slot.getX() - toggleWidth - toggleGap, band.getY() + (band.getHeight() - toggleHeight) / 2.0f,
                                                toggleWidth, toggleHeight)
                            .toNearestInt();

    const auto f = std::min (h, footerHeight);
    layout.footer = { b.getX() + margin, b.getY() + h - f, w, f };
    layout.supportLink = layout.footer.withTrimmedLeft (w - std::min (w, supportWidth));

    content.removeFromBottom (footerHeight);
    content.removeFromTop (14.0f);
    // Half of what is left, within limits. A page 800 high has 638 here, so the hero gets 319 and
    // the cards 243. On a low page removeFromTop gives no more than remains, so the hero can be
    // lower than 270.
    layout.heroBounds = content.removeFromTop (juce::jlimit (270.0f, 340.0f, content.getHeight() * 0.5f));

    const auto hb = layout.heroBounds;
    const auto logo = std::max (hb.getHeight() - 48.0f, 0.0f);
    layout.heroLogo = { hb.getX() + 24.0f, hb.getY() + 24.0f, logo, logo };

    if (hb.getWidth() > 0.0f && hb.getHeight() > 0.0f)
        layoutHero (layout, hero);

    content.removeFromTop (28.0f);
    layout.suiteTitleBounds = content.removeFromTop (24.0f);
    content.removeFromTop (14.0f);

    // The copy of the previous layout may already hold cards, and the loop appends.
    layout.cardBounds.clear();
    // Four cards and three gaps fill the width: 1080 gives cards 256.5 wide, 274.5 apart.
    const auto c = (w - 3.0f * cardGap) / 4.0f;
    const auto cardHeight = std::min (largestCardHeight, content.getHeight() - 10.0f);

    for (int i = 0; i < 4; ++i)
        layout.cardBounds.emplace_back (content.getX() + (float) i * (c + cardGap), content.getY(), c, cardHeight);

    return layout;
}
}
