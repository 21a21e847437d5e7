#pragma once

#include "hub/FirstFrame.h"
#include "hub/FrameCache.h"
#include "hub/PageLayout.h"
#include "hub/PagePainting.h"
#include "hub/PageText.h"
#include "look/Theme.h"
#include "updater/Manager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <optional>

namespace velt::hub
{
/** The one page that fills the hub's window: a header with the check button and the
    automatic-update toggle, the hero panel of TORVALE (name, tag line, version line, release
    notes, the main action and a progress bar or message box), the four suite cards and a
    footer with the status line and the support link.

    The page owns the children, the actions and the timers. Where everything goes is
    layoutPage's, what the page says PageText's, and how a frame looks PagePainting's: pure
    functions of the layout and of the view this page builds (view()). Still layers
    are kept in a FrameCache, so an idle page only repaints the halos, and only when their
    strength changes by a visible step. The first frame is drawn directly, so the window
    shows at once; the layers are built once that frame is on the screen. In a window, that
    first frame is drawn in advance by a background job (FirstFrame) from the moment the
    page is on the desktop, and the pulse waits for it. */
class HubPage final : public juce::Component, public juce::ChangeListener, private juce::Timer
{
public:
    /** A rounded pill button drawn in the page's theme. */
    class Pill final : public juce::Button
    {
    public:
        Pill (const Theme& theme, bool primary);

        void paintButton (juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

        const Theme& theme;
        bool primary;
    };

    using Suite = velt::hub::Suite;
    using Layout = PageLayout;

    /** The page of the manager's entries, with the suites' cards (the family's own when not
        given). Message thread, like every member of the page. */
    HubPage (updater::Manager& manager, const Theme& theme, juce::String hubVersion, std::vector<Suite> suites = veltSuites());
    ~HubPage() override;

    /** Starts a catalog check: a real fetch whose report ends up in the footer. The same
        for the button, the start-up check and the periodic one. */
    void checkNow();

    /** Sets the main button's text, enablement, emphasis and visibility from TORVALE's entry. */
    void refreshButtons();

    /** The main button's action: open TORVALE when it is up to date, else get it. */
    void pressMain();

    /** Opens the full release notes of the offered version in a call-out. */
    void showAllNotes();

    /** The footer's status text. */
    juce::String footStatus() const;

    /** Where everything is, for tests and for the painting. */
    const Layout& layout() const noexcept { return pageLayout; }

    /** Everything the current frame shows apart from the theme, the suites and the phase. */
    PageView view() const;

    /** Shows this entry in place of the manager's TORVALE entry, or the manager's again
        when it is empty. Tests use it for the states only a running installation reaches. */
    void showStandIn (std::optional<updater::Entry> entry);

    /** The still layers the page draws from, for tests. */
    const FrameCache& frameCache() const noexcept { return frames; }

    float getPhase() const noexcept { return phase; }
    const std::vector<Suite>& getSuites() const noexcept { return suites; }
    const Theme& getTheme() const noexcept { return theme; }

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Once the page is in a window on the desktop, starts drawing its first frame in
        advance. Message thread. */
    void parentHierarchyChanged() override;

private:
    void timerCallback() override;

    /** The release notes of the entry on show, as records, and the hero's lines of the
        first records (made as they are first asked for). */
    struct ShownNotes
    {
        juce::String text;
        updater::ParsedNotes items;
        juce::StringArray lines;
    };

    const updater::Entry* torvale() const;

    /** The entry's notes as records: those the manager's refresh job parsed, or (for an entry
        that came without them) parsed here once per text, so drawing and laying out never
        parse again. Message thread. */
    const std::vector<updater::NoteItem>& notesOf (const updater::Entry& entry) const;

    /** The hero's first lines of the entry's notes, at most count of them. Message thread. */
    const juce::StringArray& firstNoteLines (const updater::Entry& entry, int count) const;

    void relayout();

    /** Posts the next step of building the layers for the page as it is now, unless one is
        posted already; each step posts the next until the layers are built. Message thread. */
    void buildLayersSoon (float scale);
    juce::Rectangle<float> linkHitArea() const;

    updater::Manager& manager;
    const Theme& theme;
    juce::String hubVersion;
    Pill checkButton;
    Pill mainButton;
    juce::ToggleButton autoToggle;
    std::vector<Suite> suites;
    Layout pageLayout;
    juce::String checkMessage;
    bool checkFailed = false;
    bool autoInstallStarted = false;
    std::unique_ptr<juce::Timer> checkTimer;
    juce::int64 lastChecked = 0;
    int hoveredCard = -1;
    float phase = 0.0f;

    std::optional<updater::Entry> standIn;
    mutable ShownNotes shownNotes;
    FrameCache frames;
    FirstFrame firstFrame;
    bool layersScheduled = false; // a step of building the layers waits in the message queue
    std::array<int, FrameParts::haloCount> haloLevels {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HubPage)
};
}
