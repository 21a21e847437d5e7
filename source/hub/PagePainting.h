#pragma once

#include "hub/PageLayout.h"
#include "look/DirectFills.h"
#include "look/Theme.h"
#include "updater/Entry.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <optional>
#include <vector>

/** How the hub page looks, as free functions of a small state value: a frame is a pure
    function of the view, the suites, the theme and the animation phase. HubPage builds the
    view from the manager and the page's layout (layoutPage); tests render frames from a table of views.

    A frame is a sequence of still layers with five pulsing halos between them (the hero
    logo's and one per suite card). The still parts are drawn segment by segment so that a
    cache can keep them as images and composite the halos on top at their current strength
    (see FrameCache). */
namespace velt::hub
{
/** One suite card's fixed data. */
struct Suite
{
    juce::String name;
    juce::String line;
    juce::Colour accent;
    juce::Image mark;
};

/** The four suites of the VELT family, their marks reading the pixels made from the
    embedded images at build time (markPixels), so making them costs next to nothing. Any
    thread. */
std::vector<Suite> veltSuites();

/** Everything a frame shows apart from the theme, the suites and the phase. */
struct PageView
{
    juce::Rectangle<float> bounds; // the page's local bounds
    PageLayout layout;

    std::optional<updater::EntryState> state; // the TORVALE entry's state, none without an entry
    bool installed = false; // the entry exists and TORVALE is on disk
    juce::String versionLine;
    bool showNotes = false; // the notes condition: installed and an update offered or under way
    juce::StringArray noteLines; // the first note lines, as many as the hero shows
    int noteCount = 0; // every note line of the entry, shown or not
    float progress = 0.0f;
    juce::String message;

    juce::String status; // the footer's status text
    bool statusFailed = false;
    juce::String supportEmail;
    int hoveredCard = -1;

    bool operator== (const PageView& other) const;
    bool operator!= (const PageView& other) const { return ! operator== (other); }
};

/** Dark text on accent-filled shapes, and the colour of failures. */
inline const juce::Colour inkOnAccent { 0xff1a1006 };
inline const juce::Colour failureTint { 0xffff8a78 };

/** Which parts of a frame to draw. The still parts come in six segments around the five
    halos: segment 0 lies under the hero halo, segment i + 1 between halo i and halo i + 1,
    segment 5 above the last card's halo. */
struct FrameParts
{
    int firstSegment = 0;
    int lastSegment = 5;
    bool halos = true; // the halos between the drawn segments
    bool progressBar = true; // the download bar, which moves while the rest stands still

    static constexpr int haloCount = 5;
    static FrameParts all() { return {}; }
    static FrameParts over (int halo) { return { halo + 1, 5, false, false }; }
};

/** One pulsing halo: a round glow whose strength is base + swing * sin (phase). */
struct Halo
{
    juce::Point<float> centre;
    float radius = 0.0f;
    juce::Colour colour;
    float base = 0.0f, swing = 0.0f;

    float intensity (float phase) const { return base + swing * std::sin (phase); }

    /** The whole pixels the halo can touch; empty when it draws nothing. */
    juce::Rectangle<int> area() const;
};

/** The five halos of a frame, hero first; a halo with no size draws nothing. */
std::vector<Halo> halosOf (const PageView& view, const std::vector<Suite>& suites, const Theme& theme);

/** Draws the page, or the chosen parts of it. With a target, g draws into the target's image
    with its transform and no clip of its own, and the backdrop, the panels and their shadows
    are written into it directly: the same pixels for less work. Runs on the thread that
    draws into g. */
void paintPage (juce::Graphics& g, const PageView& view, const std::vector<Suite>& suites, const Theme& theme,
                float phase, FrameParts parts = FrameParts::all(), const directFills::Target* target = nullptr);

/** The download bar in the main button's place, when the entry is downloading. */
void paintProgressBar (juce::Graphics& g, const PageView& view, const Theme& theme);

/** A halo of the given strength: a radial gradient of the colour, from the strength at the
    centre through half of it at 0.3 and 0.16 of it at 0.65 of the radius to nothing. */
void halo (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour, float intensity);

/** A raised rounded panel with a soft shadow that falls lower than the panel; with a usable
    target (see paintPage) its fill and shadow are written into the target directly. Runs on
    the thread that draws into g (the message thread for the window). */
void panel (juce::Graphics& g, juce::Rectangle<float> area, float radius, const Theme& theme,
            const directFills::Target* target = nullptr);

/** The outline of a panel's fill: the rounded rectangle that panel() fills. Any thread. */
juce::Path panelShape (juce::Rectangle<float> area, float radius);

/** The whole pixels inside a panel of this area and corner radius that its fill covers,
    however its outline is anti-aliased: where the fill is opaque, nothing drawn there before
    it shows. Any thread. */
juce::RectangleList<int> coveredByPanel (juce::Rectangle<float> area, float radius);

/** The page background: the theme's background, darker, lit by the accent from above. The
    covered pixels, which opaque panels drawn later hide, are left as they are. Runs on the
    thread that draws into g. */
void backdrop (juce::Graphics& g, juce::Rectangle<float> bounds, const Theme& theme, const juce::RectangleList<int>& covered = {});

/** The same backdrop written into the target directly, leaving out the covered pixels;
    false, drawing nothing, where the target cannot take it (see directFills::fillRectThenRadial).
    The thread that owns the target. */
bool backdrop (const directFills::Target& target, juce::Rectangle<float> bounds, const Theme& theme, const directFills::Cover& covered);

/** One suite card without its halo. */
void drawSuiteCardStill (juce::Graphics& g, const Suite& suite, juce::Rectangle<float> area, bool hovered,
                         bool installed, const Theme& theme);

/** The hero's note lines and the "What’s new ›" link. */
void paintNotes (juce::Graphics& g, const PageView& view, const Theme& theme);

/** A pill button. */
void paintPill (juce::Graphics& g, juce::Rectangle<float> bounds, const juce::String& text, const Theme& theme,
                bool primary, bool enabled, bool isMouseOver, bool isButtonDown);

//==============================================================================
/** The link's label: "What’s new ›", with how many lines it hides when some are shown. */
juce::String notesLinkLabel (int shown, int total);

/** How many note lines the hero shows in notes bounds of this height, with or without the
    link taking the last row. */
int shownNoteLines (float notesHeight, bool hasLink, int lineCount);

/** "Downloading " and the percentage, rounded like the sizes. */
juce::String downloadLabel (float progress);
}
