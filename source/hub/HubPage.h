#pragma once

#include "hub/FrameCache.h"
#include "hub/PagePainting.h"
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

    The page owns the children, the geometry, the actions and the timers; how a frame looks
    is PagePainting's, a pure function of the view this page builds (view()). Still layers
    are kept in a FrameCache, so an idle page only repaints the halos, and only when their
    strength changes by a visible step. */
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

    /** The full release notes, typeset, shown in a call-out from the "What’s new ›" link. */
    class NotesView;

    using Suite = velt::hub::Suite;
    using Layout = PageLayout;

    HubPage (updater::Manager& manager, const Theme& theme, juce::String hubVersion);
    ~HubPage() override;

    /** Starts a catalog check; userAsked is true when the user pressed the button. Both
        run the same steps: a real fetch whose report ends up in the footer. */
    void checkNow (bool userAsked);

    /** Sets the main button's text, enablement, emphasis and visibility from TORVALE's entry. */
    void refreshButtons();

    /** The main button's action: open TORVALE when it is up to date, else get it. */
    void pressMain();

    /** Lays out the hero's rows, the message box, the main button and the notes area. */
    void layoutHero();

    /** Opens the full release notes of the offered version in a call-out. */
    void showAllNotes();

    /** The one-line state text of the TORVALE entry. */
    juce::String versionLine (const updater::Manager::Entry* entry) const;

    /** The footer's status text. */
    juce::String footStatus() const;

    /** One display line per note: "Fixed: " and the title for a fix, else the title. */
    static juce::StringArray noteLines (const juce::String& notes);

    /** Where everything is, for tests and for the painting. */
    Layout layout() const;

    /** Everything the current frame shows apart from the theme, the suites and the phase. */
    PageView view() const;

    /** Shows this entry in place of the manager's TORVALE entry, or the manager's again
        when it is empty. Tests use it for the states only a running installation reaches. */
    void showStandIn (std::optional<updater::Manager::Entry> entry);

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

private:
    void timerCallback() override;

    const updater::Manager::Entry* torvale() const;
    bool notesShown (const updater::Manager::Entry* entry) const;
    juce::Rectangle<float> linkHitArea() const;
    juce::Rectangle<float> supportArea() const;

    updater::Manager& manager;
    const Theme& theme;
    juce::String hubVersion;
    Pill checkButton;
    Pill mainButton;
    juce::ToggleButton autoToggle;
    std::vector<Suite> suites;
    std::vector<juce::Rectangle<float>> cardBounds;
    juce::Rectangle<float> heroBounds;
    juce::Rectangle<float> suiteTitleBounds;
    juce::Rectangle<float> titleRow;
    juce::Rectangle<float> taglineRow;
    juce::Rectangle<float> versionRow;
    juce::Rectangle<float> notesBounds;
    juce::Rectangle<float> notesLinkBounds;
    juce::Rectangle<float> messageBounds;
    juce::String checkMessage;
    bool checkFailed = false;
    bool autoInstallStarted = false;
    std::unique_ptr<juce::Timer> checkTimer;
    juce::int64 lastChecked = 0;
    int hoveredCard = -1;
    float phase = 0.0f;

    std::optional<updater::Manager::Entry> standIn;
    FrameCache frames;
    std::array<int, FrameParts::haloCount> haloLevels {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HubPage)
};
}
