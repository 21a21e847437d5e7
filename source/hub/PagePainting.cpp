/*
 * Paints the page from a PageView, its layout and the suites, as still segments with the glowing
 * halos between them. paintPage walks the segments in order: backdrop and hero panel, hero texts,
 * then each card's panel and contents, and the footer. Panels and backdrop can be written straight
 * into a directFills target or drawn through the graphics context; the texts and outlines use the
 * context in both cases, so both must address the same pixels. Pixels that a later opaque panel
 * fills are left out of the earlier painting, so the covers must match the panels really drawn, in
 * shape, radius and segment.
 */
#include "hub/PagePainting.h"

#include "hub/BrandMark.h"
#include "hub/MarkPixels.h"
#include "look/Fonts.h"

#include <cmath>

namespace velt::hub
{
namespace
{
    // juce::String takes a plain narrow literal as ASCII, so texts with other characters go
    // through CharPointer_UTF8.
    const juce::String includedBadge = juce::CharPointer_UTF8 ("Included  \xe2\x9c\x93");
    const juce::String whatsNew = juce::CharPointer_UTF8 ("What\xe2\x80\x99s new \xe2\x80\xba");

    // Moves the colour 35 percent of the way to white: a channel at 0 ends at about 89.
    juce::Colour light (juce::Colour c)
    {
        return c.interpolatedWith (juce::Colours::white, 0.35f);
    }

    void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, juce::Justification j, bool ellipsis)
    {
        g.drawText (s, area, j, ellipsis);
    }

    // For areas made by subtracting an indent: in a header 50 wide, the title's width of 50 - 66
    // becomes 0 instead of -16.
    juce::Rectangle<float> nonNegative (float x, float y, float w, float h)
    {
        return { x, y, std::max (w, 0.0f), std::max (h, 0.0f) };
    }

    /** The card's inner area and its mark square; the mark has no size on a small card. */
    struct CardGeometry
    {
        explicit CardGeometry (juce::Rectangle<float> area)
        {
            inner = area.reduced (18.0f, 16.0f);
            // The 92 leaves room for what cardOver stacks under the mark: 10 + 22 + 18 + 10 + 28 =
            // 88, and 4 to spare. A card of 256.5 by 243 has an inner area of 220.5 by 211, so m
            // is min (119, 136.7) = 119. On a card 124 high or less m is zero or negative, so
            // whoever draws with it has to test it first.
            m = std::min (inner.getHeight() - 92.0f, inner.getWidth() * 0.62f);
            auto row = inner;
            markRow = row.removeFromTop (m);
            mark = { inner.getCentreX() - m / 2.0f, inner.getY(), m, m };
        }

        juce::Rectangle<float> inner, markRow, mark;
        float m = 0.0f;
    };

    // The half of a card that lies beneath its halo, so that the halo shines on the panel and the
    // hover outline.
    void cardUnder (juce::Graphics& g, const Suite& suite, juce::Rectangle<float> area, bool hovered, const Theme& theme,
                    const directFills::Target* target)
    {
        panel (g, area, 18.0f, theme, target);

        if (hovered)
        {
            g.setColour (suite.accent.withAlpha (0.45f));
            g.drawRoundedRectangle (area.reduced (0.5f), 18.0f, 1.2f);
        }
    }

    // The half of a card drawn after its halo, which keeps the mark, texts and badge clear of the
    // glow.
    void cardOver (juce::Graphics& g, const Suite& suite, juce::Rectangle<float> area, bool installed, const Theme& theme)
    {
        const CardGeometry geometry (area);
        auto inner = geometry.inner;

        if (suite.mark.isValid() && geometry.m > 0.0f)
            g.drawImage (suite.mark, geometry.mark, juce::RectanglePlacement::centred);

        auto column = inner;
        // The mark's height is skipped even when the suite has no valid image, so the names of all
        // cards stay on one line.
        column.removeFromTop (geometry.m);
        column.removeFromTop (10.0f);

        g.setColour (theme.text);
        g.setFont (Fonts::ui (16.0f, true).withExtraKerningFactor (0.14f));
        text (g, suite.name, column.removeFromTop (22.0f), juce::Justification::centred, false);

        g.setColour (theme.textDim);
        g.setFont (Fonts::ui (13.0f, false));
        text (g, suite.line, column.removeFromTop (18.0f), juce::Justification::centred, true);

        column.removeFromTop (10.0f);
        const auto badgeRow = column.removeFromTop (28.0f);
        // The corner radius of 14 is half the height of 28, which gives the badge round ends.
        const auto badgeWidth = std::min (inner.getWidth(), 150.0f);
        const juce::Rectangle<float> badge (inner.getCentreX() - badgeWidth / 2.0f, badgeRow.getCentreY() - 14.0f, badgeWidth, 28.0f);

        g.setColour (suite.accent.withAlpha (0.12f));
        g.fillRoundedRectangle (badge, 14.0f);
        g.setColour (suite.accent.withAlpha (0.6f));
        g.drawRoundedRectangle (badge.reduced (0.5f), 14.0f, 1.0f);

        g.setColour (suite.accent.interpolatedWith (juce::Colours::white, 0.25f));
        g.setFont (Fonts::ui (12.5f, true));
        text (g, installed ? includedBadge : juce::String ("Comes with TORVALE"), badge, juce::Justification::centred, false);
    }

    void progressBar (juce::Graphics& g, juce::Rectangle<float> r, float progress, const Theme& theme)
    {
        const auto radius = r.getHeight() / 2.0f;
        g.setColour (theme.background.withAlpha (0.9f));
        g.fillRoundedRectangle (r, radius);

        // Never shorter than the bar is high, so that the rounded ends keep their shape: a bar of
        // 300 by 50 shows 50 at 10 percent, where the plain product would be 30, and 150 at 50
        // percent.
        const auto f = std::max (r.getWidth() * progress, r.getHeight());
        g.setGradientFill (juce::ColourGradient (light (theme.accent), r.getX(), 0.0f, theme.accent, r.getX() + f, 0.0f, false));
        g.fillRoundedRectangle ({ r.getX(), r.getY(), f, r.getHeight() }, radius);

        // One label is drawn twice in the same place: first in the text colour, then in the ink
        // colour clipped to the filled part. A letter that the fill's edge crosses changes colour
        // at that edge, so both calls need the same font and rectangle.
        const auto label = downloadLabel (progress);
        g.setFont (Fonts::ui (15.0f, true));
        g.setColour (theme.text);
        text (g, label, r, juce::Justification::centred, false);

        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (juce::Rectangle<float> (r.getX(), r.getY(), f, r.getHeight()).toNearestInt());
        g.setColour (inkOnAccent);
        text (g, label, r, juce::Justification::centred, false);
    }

    void messageBox (juce::Graphics& g, juce::Rectangle<float> box, const juce::String& message, bool failed, const Theme& theme)
    {
        const auto tint = failed ? failureTint : light (theme.accent);
        g.setColour (tint.withAlpha (0.1f));
        g.fillRoundedRectangle (box, 10.0f);
        g.setColour (tint.withAlpha (0.45f));
        g.drawRoundedRectangle (box.reduced (0.5f), 10.0f, 1.0f);

        g.setColour (failed ? tint : theme.text);
        g.setFont (Fonts::ui (13.5f, failed));
        // At most two lines; the minimum scale of 1 keeps the letters from being squeezed together
        // to fit.
        g.drawFittedText (message, box.reduced (14.0f, 4.0f).toNearestInt(), juce::Justification::centred, 2, 1.0f);
    }

    // The smaller of the two counts, because the callers index suites and cardBounds with the same
    // number.
    int cardCount (const PageView& view, const std::vector<Suite>& suites)
    {
        return (int) std::min (suites.size(), view.layout.cardBounds.size());
    }

    /** The pixels that the opaque panels drawn up to segment lastSegment cover whole: the
        hero's in segment 0, card k's in segment k + 1. */
    juce::RectangleList<int> panelsUpTo (int lastSegment, const PageView& view, const std::vector<Suite>& suites, const Theme& theme)
    {
        juce::RectangleList<int> covered;

        // Through a translucent panel the left-out pixels would show unpainted, so nothing counts
        // as covered.
        if (! (theme.raised.isOpaque() && theme.surface.isOpaque()))
            return covered;

        covered.add (coveredByPanel (view.layout.heroBounds, 22.0f));

        // Only panels drawn in this same call may count, or their area would stay unpainted: with
        // lastSegment 2 these are cards 0 and 1. The radii, 22 for the hero and 18 for a card,
        // have to equal those that segment0 and cardUnder pass to panel.
        for (int k = 0; k < cardCount (view, suites) && k + 1 <= lastSegment; ++k)
            covered.add (coveredByPanel (view.layout.cardBounds[(size_t) k], 18.0f));

        return covered;
    }

    bool panelsAreOpaque (const Theme& theme)
    {
        // A panel's fill is a gradient from raised to surface, so it is opaque only when both ends
        // are.
        return theme.raised.isOpaque() && theme.surface.isOpaque();
    }

    /** The target's pixels that the opaque panels drawn up to segment lastSegment fill
        whole, as panelsUpTo tells them for a graphics context. */
    directFills::Cover panelFillsUpTo (const directFills::Target& target, int lastSegment, const PageView& view,
                                       const std::vector<Suite>& suites, const Theme& theme)
    {
        directFills::Cover covered;

        if (! panelsAreOpaque (theme))
            return covered;

        // Built with the same panelShape and radii as the fills that follow, so a pixel is left
        // out only if the panel later fills it.
        covered.addWhollyFilled (target, panelShape (view.layout.heroBounds, 22.0f));

        for (int k = 0; k < cardCount (view, suites) && k + 1 <= lastSegment; ++k)
            covered.addWhollyFilled (target, panelShape (view.layout.cardBounds[(size_t) k], 18.0f));

        return covered;
    }

    // The still segments of a frame; the halos lie between them.
    void segment0 (juce::Graphics& g, const PageView& view, const std::vector<Suite>& suites, const Theme& theme, int lastSegment,
                   const directFills::Target* target)
    {
        const auto header = view.layout.header;
        const auto w = header.getWidth();
        const auto left = header.getX();
        // The same 30 that layoutPage leaves above the header's band, which keeps the name level
        // with the check button and the toggle.
        const auto top = header.getY() + 30.0f;
        const auto band = std::max (header.getHeight() - 30.0f, 0.0f);

        // The direct backdrop comes first; without a usable target, or when it returns false, the
        // graphics context paints the backdrop instead. Each way gets the cover in its own form,
        // for the same set of panels.
        if (! (target != nullptr && target->isUsable()
               && backdrop (*target, view.bounds, theme, panelFillsUpTo (*target, lastSegment, view, suites, theme))))
            backdrop (g, view.bounds, theme, panelsUpTo (lastSegment, view, suites, theme));

        brandmark::draw (g, { left + 26.0f, top + band / 2.0f }, 34.0f, theme.accent, light (theme.accent), 0.8f);

        g.setColour (theme.text);
        g.setFont (Fonts::ui (24.0f, true).withExtraKerningFactor (0.32f));
        text (g, "TORVALE HUB", nonNegative (left + 66.0f, top, w - 66.0f, 30.0f), juce::Justification::centredLeft, false);

        g.setColour (theme.textDim);
        g.setFont (Fonts::ui (11.0f, true).withExtraKerningFactor (0.42f));
        text (g, "OSTREL STUDIOS", nonNegative (left + 68.0f, top + 32.0f, w - 68.0f, 16.0f), juce::Justification::centredLeft, false);

        // Last in the segment: it fills the pixels the backdrop left out, and the hero's halo,
        // drawn next, falls on it.
        panel (g, view.layout.heroBounds, 22.0f, theme, target);
    }

    void heroAndSuiteTitle (juce::Graphics& g, const PageView& view, const Theme& theme, bool withBar)
    {
        const auto& layout = view.layout;
        const auto logo = view.layout.heroLogo;

        brandmark::draw (g, logo.getCentre(), 0.42f * logo.getWidth(), theme.accent, light (theme.accent), 1.0f);

        g.setColour (theme.text);
        g.setFont (Fonts::ui (34.0f, true).withExtraKerningFactor (0.22f));
        text (g, "TORVALE", layout.titleRow, juce::Justification::centredLeft, false);

        g.setColour (theme.textDim);
        g.setFont (Fonts::ui (16.0f, false));
        text (g, "The DAW that writes with you", layout.taglineRow, juce::Justification::centredLeft, true);

        g.setColour (light (theme.accent));
        g.setFont (Fonts::ui (14.0f, true));
        text (g, view.versionLine, layout.versionRow, juce::Justification::centredLeft, true);

        paintNotes (g, view, theme);

        // Without the bar the rest of the segment is unchanged, so a caller can add the bar
        // separately with paintProgressBar.
        if (withBar)
            paintProgressBar (g, view, theme);

        // The box needs a place as well as a text: layoutPage leaves messageBounds empty when the
        // hero content has no message.
        if (view.state.has_value() && view.message.isNotEmpty() && ! layout.messageBounds.isEmpty())
            messageBox (g, layout.messageBounds, view.message, view.state == updater::EntryState::failed, theme);

        g.setColour (theme.text);
        g.setFont (Fonts::ui (13.0f, true).withExtraKerningFactor (0.36f));
        text (g, "THE VELT SUITE", layout.suiteTitleBounds, juce::Justification::centredLeft, false);

        g.setColour (theme.textDim);
        g.setFont (Fonts::ui (13.0f, false));
        const auto sentence = view.installed ? "Included with TORVALE. Open them from TORVALE's effects and instruments."
                                             : "Included with TORVALE: they come with it.";
        auto row = layout.suiteTitleBounds;
        // Shares the title's row, starting 190 in to clear the title; on a narrow page the width
        // falls to 0.
        text (g, sentence, nonNegative (row.getX() + 190.0f, row.getY(), row.getWidth() - 190.0f, row.getHeight()), juce::Justification::centredLeft, true);
    }

    void footer (juce::Graphics& g, const PageView& view, const Theme& theme)
    {
        const auto area = view.layout.footer;

        g.setFont (Fonts::ui (12.5f, false));
        g.setColour (view.statusFailed ? failureTint : theme.textDim);
        text (g, view.status, area, juce::Justification::centredLeft, true);

        g.setColour (theme.textDim);
        text (g, "Help: " + view.supportEmail, area, juce::Justification::centredRight, false);
    }

    /** Still segment s (0 to 5) of the frame. */
    void stillSegment (juce::Graphics& g, int s, int lastSegment, const PageView& view, const std::vector<Suite>& suites, const Theme& theme, bool withBar,
                       const directFills::Target* target)
    {
        const auto cards = cardCount (view, suites);

        if (s == 0)
        {
            segment0 (g, view, suites, theme, lastSegment, target);
            return;
        }

        // Comes before the first card's panel, which belongs to the same segment.
        if (s == 1)
            heroAndSuiteTitle (g, view, theme, withBar);

        // Segment s ends with the lower half of card s - 1 and begins with the upper half of
        // card s - 2: the card's halo lies between the two.
        if (const auto above = s - 2; above >= 0 && above < cards)
            cardOver (g, suites[(size_t) above], view.layout.cardBounds[(size_t) above], view.installed, theme);

        // With four cards, segment 3 draws the contents of card 1 and then the panel of card 2. In
        // segment 5 below is 4, so only the contents of card 3 are drawn before the footer.
        if (const auto below = s - 1; below < cards)
            cardUnder (g, suites[(size_t) below], view.layout.cardBounds[(size_t) below], below == view.hoveredCard, theme, target);

        if (s == 5)
            footer (g, view, theme);
    }
}

//==============================================================================
std::vector<Suite> veltSuites()
{
    using namespace markPixels;

    // The order counts: a suite's position picks its card rectangle, its halo and the value of
    // hoveredCard that lights it. The images read the program's own pixels, so building the list
    // decodes nothing.
    return {
        { "VELT MASTER", "Mastering in one dial", juce::Colour (0xffc9d3e2), toImage (veltMasterMark) },
        { "VELT VOX", "Vocals that sit right", juce::Colour (0xffff8fb1), toImage (veltVoxMark) },
        { "VELT RISER", "Build-ups and risers", juce::Colour (0xff6fe3ff), toImage (veltRiserMark) },
        { "VELT BREED", "Breed two sounds into one", juce::Colour (0xff8ef07a), toImage (veltBreedMark) },
    };
}

bool PageView::operator== (const PageView& o) const
{
    // The halos' phase is handed to paintPage separately and takes no part, so two frames that
    // differ only in their glow have equal views. Floats are compared exactly.
    return bounds == o.bounds && layout == o.layout && state == o.state && installed == o.installed
        && versionLine == o.versionLine && showNotes == o.showNotes && noteLines == o.noteLines
        && noteCount == o.noteCount
        && progress == o.progress && message == o.message && status == o.status && statusFailed == o.statusFailed
        && supportEmail == o.supportEmail && hoveredCard == o.hoveredCard;
}

juce::Rectangle<int> Halo::area() const
{
    if (radius <= 0.0f)
        return {};

    // Rounded outwards, with one more pixel all round for the soft edge: a centre of 100 and a
    // radius of 50.5 span 49.5 to 150.5, which becomes 49 to 151 and then 48 to 152.
    return juce::Rectangle<float> (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius).getSmallestIntegerContainer().expanded (1);
}

std::vector<Halo> halosOf (const PageView& view, const std::vector<Suite>& suites, const Theme& theme)
{
    // Slot 0 is the hero's and slot i + 1 is card i's, as paintPage expects. The index is not
    // checked, so haloCount must be at least one more than the number of cards.
    std::vector<Halo> halos (FrameParts::haloCount);

    const auto logo = view.layout.heroLogo;
    // The radius is more than half the logo's width, so the glow reaches past the square: a logo
    // of 271 gets a radius of about 168.
    halos[0] = { logo.getCentre(), 0.62f * logo.getWidth(), theme.accent, 0.3f, 0.06f };

    for (int i = 0; i < cardCount (view, suites); ++i)
    {
        const CardGeometry geometry (view.layout.cardBounds[(size_t) i]);
        // The hovered card glows more strongly than the others.
        const auto base = i == view.hoveredCard ? 0.3f : 0.2f;
        halos[(size_t) i + 1] = { geometry.mark.getCentre(), 0.62f * geometry.m, suites[(size_t) i].accent, base, 0.04f };
    }

    return halos;
}

void paintPage (juce::Graphics& g, const PageView& view, const std::vector<Suite>& suites, const Theme& theme,
                float phase, FrameParts parts, const directFills::Target* target)
{
    const auto halos = halosOf (view, suites, theme);

    for (int s = parts.firstSegment; s <= parts.lastSegment; ++s)
    {
        // The halo after the last segment asked for is not drawn: segments 0 to 2 give segment 0,
        // halo 0, segment 1, halo 1, segment 2. lastSegment goes along so that the backdrop leaves
        // out only the panels this call reaches.
        stillSegment (g, s, parts.lastSegment, view, suites, theme, parts.progressBar, target);

        // Halo s lies between segments s and s + 1.
        if (parts.halos && s < parts.lastSegment && s < FrameParts::haloCount)
            if (const auto& h = halos[(size_t) s]; h.radius > 0.0f)
                halo (g, h.centre, h.radius, h.colour, h.intensity (phase));
    }
}

void paintProgressBar (juce::Graphics& g, const PageView& view, const Theme& theme)
{
    // The bar takes the main button's place, and in any state but downloading nothing is drawn.
    if (view.state == updater::EntryState::downloading)
        progressBar (g, view.layout.mainButton.toFloat(), view.progress, theme);
}

void halo (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour, float intensity)
{
    // The rim has the same colour at alpha 0, so the glow fades without changing hue. An intensity
    // of 0.3 gives 0.3 at the centre, 0.15 at 30 percent of the radius, 0.048 at 65 percent and 0
    // at the rim. withAlpha replaces whatever alpha the colour had.
    juce::ColourGradient gradient (colour.withAlpha (intensity), centre, colour.withAlpha (0.0f), centre.translated (radius, 0.0f), true);
    gradient.addColour (0.3, colour.withAlpha (0.5f * intensity));
    gradient.addColour (0.65, colour.withAlpha (0.16f * intensity));
    g.setGradientFill (gradient);
    g.fillEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
}

void panel (juce::Graphics& g, juce::Rectangle<float> area, float radius, const Theme& theme, const directFills::Target* target)
{
    const auto shadow = juce::Colours::black.withAlpha (0.05f);
    // Eight faint layers add up to a soft shadow: where all overlap, black reaches 1 - 0.95^8,
    // about 34 percent, and it thins outwards. Layer 8 is 8.8 larger on each side and 3.6 lower.
    // The radius grows by the same amount as the area, so the corners stay concentric.
    auto shadowPass = [area, radius] (int k)
    { return panelShape (area.expanded (1.1f * (float) k).translated (0.0f, 0.45f * (float) k), radius + 1.1f * (float) k); };
    const juce::ColourGradient fill (theme.raised, 0.0f, area.getY(), theme.surface, 0.0f, area.getBottom(), false);

    if (target != nullptr && target->isUsable())
    {
        // Written directly: the shadow leaves out every pixel the opaque fill then covers
        // whole, and the fill's opaque rows are plain stores.
        const auto shape = panelShape (area, radius);
        directFills::Cover covered;

        // For a translucent panel the cover stays empty, so the shadow is painted beneath it too
        // and shows through.
        if (panelsAreOpaque (theme))
            covered.addWhollyFilled (*target, shape);

        for (int k = 8; k >= 1; --k)
            directFills::fillPath (*target, shadowPass (k), shadow, covered);

        // Has to follow the shadow, and takes no cover: it fills the very pixels the shadow left
        // out.
        directFills::fillPath (*target, shape, fill);
    }
    else
    {
        {
            // The panel's own fill covers the inside of its cross whole when it is opaque,
            // so the shadow's eight passes are drawn only around that: the same pixels for
            // a fraction of the work.
            juce::Graphics::ScopedSaveState state (g);

            if (panelsAreOpaque (theme))
                for (auto r : coveredByPanel (area, radius))
                    g.excludeClipRegion (r);

            g.setColour (shadow);

            for (int k = 8; k >= 1; --k)
                g.fillPath (shadowPass (k));
        }

        // The block above has ended and restored the clip, so the fill reaches the area that was
        // closed to the shadow.
        g.setGradientFill (fill);
        g.fillPath (panelShape (area, radius));
    }

    // The light edge goes through the graphics context in both cases and lies on top of the fill.
    // Drawn in by half a pixel, the line of width 1 stays inside the panel's area.
    g.setGradientFill (juce::ColourGradient (theme.highlight.withAlpha (0.16f), 0.0f, area.getY(),
                                             theme.highlight.withAlpha (0.05f), 0.0f, area.getBottom(), false));
    g.drawRoundedRectangle (area.reduced (0.5f), radius, 1.0f);
}

// Fills, shadows and direct covers all take their outline from here, so a change of shape reaches
// them together; coveredByPanel works out its bars separately and must still fit inside.
juce::Path panelShape (juce::Rectangle<float> area, float radius)
{
    juce::Path shape;
    shape.addRoundedRectangle (area, radius);
    return shape;
}

juce::RectangleList<int> coveredByPanel (juce::Rectangle<float> area, float radius)
{
    // The two bars of the rounded rectangle's cross, each a pixel short of its edges, so
    // that no pixel in them is touched by the anti-aliased outline or the corners.
    auto inner = [] (float left, float top, float right, float bottom)
    {
        // For an area of 100 by 60 at the origin with radius 18, the wide bar runs from 1, 19 to
        // 99, 41 and the tall one from 19, 1 to 81, 59. An area too small for a bar gives an empty
        // rectangle, not a negative one.
        const auto x = (int) std::ceil (left) + 1, y = (int) std::ceil (top) + 1;
        const auto r = (int) std::floor (right) - 1, b = (int) std::floor (bottom) - 1;
        return juce::Rectangle<int> (x, y, std::max (r - x, 0), std::max (b - y, 0));
    };

    juce::RectangleList<int> covered;
    covered.addWithoutMerging (inner (area.getX(), area.getY() + radius, area.getRight(), area.getBottom() - radius));
    covered.addWithoutMerging (inner (area.getX() + radius, area.getY(), area.getRight() - radius, area.getBottom()));
    covered.consolidate();
    return covered;
}

void backdrop (juce::Graphics& g, juce::Rectangle<float> b, const Theme& theme, const juce::RectangleList<int>& covered)
{
    // What is drawn over the covered parts later hides them whole: they are left out.
    juce::Graphics::ScopedSaveState state (g);

    for (auto r : covered)
        g.excludeClipRegion (r);

    g.setColour (theme.background.withMultipliedBrightness (0.7f));
    g.fillRect (b);

    const auto cx = b.getX() + b.getWidth() / 2.0f;
    // The light's centre lies above the page: on a page 800 high whose top is at 0 it is 120 above
    // the edge, and with a radius of 560 the light ends 440 down.
    const juce::Point<float> centre { cx, -0.15f * b.getHeight() };
    const auto radius = 0.7f * b.getHeight();
    g.setGradientFill (juce::ColourGradient (theme.accent.withAlpha (0.1f), centre,
                                             theme.accent.withAlpha (0.0f), centre.translated (0.0f, radius), true));

    // Past its radius the light is wholly transparent and leaves the pixels as they are, so
    // only the whole pixels of the square around its circle are filled: the same page for
    // about half of the work.
    const auto lit = juce::Rectangle<float> (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius)
                         .getSmallestIntegerContainer()
                         .toFloat();
    g.fillRect (b.getIntersection (lit));
}

bool backdrop (const directFills::Target& target, juce::Rectangle<float> b, const Theme& theme, const directFills::Cover& covered)
{
    // The colours, centre and radius repeat those of the overload for a graphics context. Change
    // both together, or the page will look different depending on which way it is painted.
    const auto cx = b.getX() + b.getWidth() / 2.0f;
    const juce::Point<float> centre { cx, -0.15f * b.getHeight() };
    const auto radius = 0.7f * b.getHeight();
    const juce::ColourGradient light (theme.accent.withAlpha (0.1f), centre, theme.accent.withAlpha (0.0f), centre.translated (0.0f, radius), true);
    const auto lit = juce::Rectangle<float> (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius)
                         .getSmallestIntegerContainer()
                         .toFloat();

    // The result goes back to segment0, which paints the backdrop through the graphics context
    // when it is false.
    return directFills::fillRectThenRadial (target, b, theme.background.withMultipliedBrightness (0.7f), b.getIntersection (lit), light, covered);
}

void drawSuiteCardStill (juce::Graphics& g, const Suite& suite, juce::Rectangle<float> area, bool hovered,
                         bool installed, const Theme& theme)
{
    // Both halves follow each other with no halo between them, and the null target makes the panel
    // draw through g.
    cardUnder (g, suite, area, hovered, theme, nullptr);
    cardOver (g, suite, area, installed, theme);
}

void paintNotes (juce::Graphics& g, const PageView& view, const Theme& theme)
{
    if (! view.showNotes)
        return;

    const auto& layout = view.layout;
    const auto notes = layout.notesBounds;
    const auto hasLink = layout.notesLinkBounds.getWidth() > 0.0f && layout.notesLinkBounds.getHeight() > 0.0f;
    // noteCount is the total and may exceed the lines the view holds, so the count is also limited
    // to noteLines. With 90 of height, a link and 9 notes, 3 lines are shown; with the link behind
    // the version line the bounds are empty and n is 0.
    const auto n = std::min (shownNoteLines (notes.getHeight(), hasLink, view.noteCount), view.noteLines.size());

    g.setFont (Fonts::ui (14.0f, false));

    for (int i = 0; i < n; ++i)
    {
        const auto y = notes.getY() + notePitch * (float) i;
        g.setColour (theme.accent.withAlpha (0.85f));
        // The dash is 2 high and starts 9.5 down, so its middle is at 10.5, half the note pitch.
        g.fillRoundedRectangle (notes.getX() + 1.0f, y + 9.5f, 8.0f, 2.0f, 1.0f);

        g.setColour (theme.text.withAlpha (0.86f));
        text (g, view.noteLines[i], nonNegative (notes.getX() + 18.0f, y, notes.getWidth() - 18.0f, notePitch), juce::Justification::centredLeft, true);
    }

    if (hasLink)
    {
        const auto link = layout.notesLinkBounds;
        g.setColour (light (theme.accent));
        g.setFont (Fonts::ui (13.5f, true));
        text (g, notesLinkLabel (n, view.noteCount), { link.getX(), link.getY(), 260.0f, link.getHeight() }, juce::Justification::centredLeft, false);
    }
}

void paintPill (juce::Graphics& g, juce::Rectangle<float> bounds, const juce::String& label, const Theme& theme,
                bool primary, bool enabled, bool isMouseOver, bool isButtonDown)
{
    const auto r = bounds.reduced (1.0f);
    const auto radius = r.getHeight() / 2.0f;

    // A primary pill that is disabled takes the plain look below, with dimmed text.
    if (primary && enabled)
    {
        // Pressing darkens only the lower end of the gradient.
        const auto bottom = isButtonDown ? theme.accent.darker (0.2f) : theme.accent;
        g.setGradientFill (juce::ColourGradient (light (theme.accent), 0.0f, r.getY(), bottom, 0.0f, r.getBottom(), false));
        g.fillRoundedRectangle (r, radius);

        if (isMouseOver)
        {
            g.setColour (juce::Colours::white.withAlpha (0.1f));
            g.fillRoundedRectangle (r, radius);
        }

        g.setColour (inkOnAccent);
    }
    else
    {
        g.setColour (theme.raised.withAlpha (isMouseOver ? 1.0f : 0.8f));
        g.fillRoundedRectangle (r, radius);
        g.setColour (isMouseOver ? theme.accent.withAlpha (0.6f) : theme.outline);
        g.drawRoundedRectangle (r, radius, 1.0f);
        g.setColour (enabled ? theme.text : theme.textDim);
    }

    // Measured after the inset of 1 on each side: a pill 50 high counts as 48 and gets the larger
    // size, one 40 high counts as 38 and gets the smaller.
    g.setFont (Fonts::ui (r.getHeight() > 46.0f ? 16.0f : 14.0f, true));
    text (g, label, r, juce::Justification::centred, false);
}

//==============================================================================
juce::String notesLinkLabel (int shown, int total)
{
    const auto hidden = total - shown;
    // With 3 of 9 shown the label ends in "(6 more)". With none shown the count is left out.
    return whatsNew + (shown > 0 && hidden > 0 ? "  (" + juce::String (hidden) + " more)" : juce::String());
}

int shownNoteLines (float notesHeight, bool hasLink, int lineCount)
{
    const auto fit = (int) (notesHeight / notePitch);
    // Uses the same rounding as layoutHero, which puts the link in the last row that fits; the two
    // must agree, or a note would be drawn under the link. With a link, 90 of height gives 4 - 1 =
    // 3 lines. Without one the count is held between 0 and lineCount, so an empty area gives 0.
    return hasLink && fit > 0 ? fit - 1 : std::max (std::min (fit, lineCount), 0);
}

juce::String downloadLabel (float progress)
{
    // Rounded to the nearest whole percent: 0.456 gives 46. In the default rounding mode an exact
    // half goes to the even number, so 0.125 gives 12.
    return "Downloading " + juce::String ((int) std::nearbyint ((double) progress * 100.0)) + "%";
}
}
