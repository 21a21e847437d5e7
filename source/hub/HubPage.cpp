#include "hub/HubPage.h"

#include "BuildSettings.h"
#include "hub/NotesView.h"
#include "look/Fonts.h"
#include "platform/Heap.h"
#include "platform/Platform.h"
#include "updater/ReleaseNotes.h"
#include "updater/Versions.h"
#include "updater/Vocabulary.h"

#include <cmath>

// Built with VELT_LITERAL_PAINTING the page draws every frame from scratch and the clock
// repaints the hero and the cards on every tick; the idle benchmark measures against it.
#ifndef VELT_LITERAL_PAINTING
#define VELT_LITERAL_PAINTING 0
#endif

namespace velt::hub
{
namespace
{
    constexpr int framesPerSecond = 30;
    constexpr float phaseStep = 0.05f;
    constexpr int checkPeriodMs = 10 * 60 * 1000;
    constexpr float linkSlop = 4.0f;

    // A frame drawn ahead is on the screen only once the display server has put it there,
    // on the same processors as the hub: building the layers at once after copying it (tens
    // of milliseconds of drawing a step) held it back by about a dozen milliseconds. A few
    // pulse ticks later they are built while the page idles.
    constexpr int layersAfterFirstFrameMs = 100;

    const juce::String middleDot = juce::CharPointer_UTF8 (" \xc2\xb7 ");

    using updater::Entry;
    using updater::EntryState;

    /** A timer that runs one function. */
    class CallbackTimer final : public juce::Timer
    {
    public:
        explicit CallbackTimer (std::function<void()> f)
            : callback (std::move (f))
        {
        }

        void timerCallback() override { callback(); }

    private:
        std::function<void()> callback;
    };

    bool hasSize (juce::Rectangle<float> r)
    {
        return r.getWidth() > 0.0f && r.getHeight() > 0.0f;
    }
}

//==============================================================================
HubPage::Pill::Pill (const Theme& t, bool isPrimary)
    : juce::Button ({})
    , theme (t)
    , primary (isPrimary)
{
}

void HubPage::Pill::paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    paintPill (g, getLocalBounds().toFloat(), getButtonText(), theme, primary, isEnabled(), isMouseOver, isButtonDown);
}

//==============================================================================
HubPage::HubPage (updater::Manager& m, const Theme& t, juce::String version, std::vector<Suite> cards)
    : manager (m)
    , theme (t)
    , hubVersion (std::move (version))
    , checkButton (t, false)
    , mainButton (t, true)
    , suites (std::move (cards))
{
    setOpaque (true);

    addAndMakeVisible (checkButton);
    checkButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (mainButton);
    mainButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (autoToggle);

    checkButton.setButtonText ("Check for updates");
    autoToggle.setButtonText ("Keep everything up to date");
    autoToggle.setToggleState (manager.automatic(), juce::dontSendNotification);

    autoToggle.onClick = [this]
    { manager.setAutomatic (autoToggle.getToggleState()); };
    checkButton.onClick = [this]
    { checkNow(); };
    mainButton.onClick = [this]
    { pressMain(); };

    manager.addChangeListener (this);
    startTimerHz (framesPerSecond);
    checkTimer = std::make_unique<CallbackTimer> ([this]
                                                  { checkNow(); });
    checkTimer->startTimer (checkPeriodMs);
}

HubPage::~HubPage()
{
    firstFrame.finish();
    manager.removeChangeListener (this);
    checkTimer->stopTimer();
    checkTimer.reset();
}

//==============================================================================
const Entry* HubPage::torvale() const
{
    return standIn.has_value() ? &*standIn : manager.entry (updater::ids::sibling);
}

const std::vector<updater::NoteItem>& HubPage::notesOf (const Entry& entry) const
{
    if (entry.notes != nullptr ? entry.notes != shownNotes.items : entry.item.notes != shownNotes.text)
    {
        shownNotes.items = entry.notes != nullptr ? entry.notes : std::make_shared<const std::vector<updater::NoteItem>> (updater::noteItems (entry.item.notes));
        shownNotes.lines.clear();
    }

    // Keeping this copy of the text makes the next comparison with it a pointer check.
    shownNotes.text = entry.item.notes;
    return *shownNotes.items;
}

const juce::StringArray& HubPage::firstNoteLines (const Entry& entry, int count) const
{
    const auto& items = notesOf (entry);
    const auto wanted = std::min ((size_t) std::max (0, count), items.size());

    if ((size_t) shownNotes.lines.size() < wanted)
        shownNotes.lines = noteLines ({ items.begin(), items.begin() + (std::ptrdiff_t) wanted });

    return shownNotes.lines;
}

void HubPage::showStandIn (std::optional<Entry> entry)
{
    standIn = std::move (entry);
    changeListenerCallback (nullptr);
}

void HubPage::checkNow()
{
    checkMessage = "Checking for updates...";
    checkFailed = false;
    repaint();

    juce::Component::SafePointer<HubPage> page (this);

    manager.refresh (true, [page] (const juce::String& report)
                     {
        if (page == nullptr)
            return;

        page->lastChecked = juce::Time::currentTimeMillis();
        page->checkMessage = report;
        page->checkFailed = report.isNotEmpty();

        // The first install of TORVALE happens by itself when the user keeps everything up
        // to date, once in the page's life, however often TORVALE goes missing again.
        const auto* e = page->torvale();

        if (report.isEmpty() && page->manager.automatic() && ! page->autoInstallStarted
            && e != nullptr && e->state == EntryState::notInstalled)
        {
            page->autoInstallStarted = true;
            page->manager.get (updater::ids::sibling);
        }

        page->refreshButtons();
        page->repaint(); });
}

void HubPage::refreshButtons()
{
    const auto action = mainAction (torvale());

    mainButton.setButtonText (action.text);
    mainButton.setEnabled (action.enabled);
    mainButton.primary = action.primary;
    mainButton.setVisible (action.visible);
    mainButton.repaint();
}

void HubPage::pressMain()
{
    const auto* e = torvale();

    if (e == nullptr)
        return;

    if (updater::readsAsUpToDate (e->state))
        manager.open (updater::ids::sibling);
    else
        manager.get (updater::ids::sibling);
}

//==============================================================================
void HubPage::resized()
{
    relayout();
    refreshButtons();
}

void HubPage::relayout()
{
    // The layout measures text with the page's fonts, which a frame drawn in advance may be
    // using on its thread.
    firstFrame.finish();

    const auto* e = torvale();
    HeroContent hero;
    hero.hasMessage = e != nullptr && e->message.isNotEmpty();
    hero.showNotes = notesShown (e);

    if (hero.showNotes)
    {
        hero.noteLineCount = (int) notesOf (*e).size();
        hero.versionLine = versionLine (e, manager.getCatalog().valid);
    }

    pageLayout = layoutPage (getLocalBounds().toFloat(), hero, pageLayout);

    checkButton.setBounds (pageLayout.checkButton);
    autoToggle.setBounds (pageLayout.autoToggle);
    mainButton.setBounds (pageLayout.mainButton);
    repaint();
}

//==============================================================================
juce::String HubPage::footStatus() const
{
    auto status = checkMessage.isNotEmpty() ? checkMessage : "TORVALE Hub " + hubVersion;

    if (const auto* self = manager.entry (manager.getSelfId()); self != nullptr && self->state == EntryState::downloaded)
        status << middleDot << "Hub " << self->item.version << " goes in when you close the Hub";

    if (lastChecked > 0)
        status << middleDot << "checked " << juce::Time (lastChecked).toString (false, true, false, false);

    return status;
}

PageView HubPage::view() const
{
    PageView v;
    v.bounds = getLocalBounds().toFloat();
    v.layout = pageLayout;

    const auto* e = torvale();

    if (e != nullptr)
    {
        v.state = e->state;
        v.installed = e->installed.isNotEmpty();
        v.progress = e->progress;
        v.message = e->message;
    }

    v.versionLine = versionLine (e, manager.getCatalog().valid);
    v.showNotes = notesShown (e);

    if (v.showNotes)
    {
        // The frame carries only the lines the hero has room for, however long the notes.
        const auto count = (int) notesOf (*e).size();
        const auto shown = shownNoteLines (pageLayout.notesBounds.getHeight(), hasSize (pageLayout.notesLinkBounds), count);
        const auto& lines = firstNoteLines (*e, shown);

        v.noteCount = count;

        for (int i = 0; i < std::min (shown, lines.size()); ++i)
            v.noteLines.add (lines[i]);
    }

    v.status = footStatus();
    v.statusFailed = checkFailed;
    v.supportEmail = build::supportEmail;
    v.hoveredCard = hoveredCard;
    return v;
}

//==============================================================================
/** Message thread: the first frame directly, every later one from the frame cache. */
void HubPage::paint (juce::Graphics& g)
{
#if VELT_LITERAL_PAINTING
    paintPage (g, view(), suites, theme, phase);
#else
    firstFrame.finish();

    const auto shown = view();
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (frames.isReadyFor (shown, theme, scale))
    {
        frames.draw (g, shown, suites, theme, phase);
        return;
    }

    if (firstFrame.drawInto (g, shown, theme, phase, scale))
    {
        juce::Timer::callAfterDelay (layersAfterFirstFrameMs, [page = juce::Component::SafePointer<HubPage> (this), scale]
                                     {
            if (page != nullptr)
                page->buildLayersSoon (scale); });
        return;
    }

    // Building the layers costs a few frames' drawing, which this frame would wait for (on
    // the first frame, and whenever the page's content changes): it is drawn directly
    // instead, and the layers are built a step per message after it, so the window keeps
    // answering in between.
    paintPage (g, shown, suites, theme, phase);
    buildLayersSoon (scale);
#endif
}

void HubPage::buildLayersSoon (float scale)
{
    if (layersScheduled)
        return;

    layersScheduled = true;
    juce::MessageManager::callAsync ([page = juce::Component::SafePointer<HubPage> (this), scale]
                                     {
        if (page == nullptr)
            return;

        page->layersScheduled = false;

        if (! page->frames.buildStep (page->view(), page->suites, page->theme, scale))
            page->buildLayersSoon (scale);
        else
            platform::returnFreedMemory(); });
}

void HubPage::timerCallback()
{
    // The first frame, drawn in advance, shows the phase it was started with: the pulse
    // begins when it is on the screen.
    if (firstFrame.isPending())
        return;

    // The pulse repeats every 2 pi; keeping the phase within one period keeps its steps
    // exact however long the hub runs.
    phase += phaseStep;

    if (phase >= juce::MathConstants<float>::twoPi)
        phase -= juce::MathConstants<float>::twoPi;

#if VELT_LITERAL_PAINTING
    auto repaintAround = [this] (juce::Rectangle<float> r)
    {
        const auto x = juce::roundToInt (r.getX() - 4.0f), y = juce::roundToInt (r.getY() - 4.0f);
        repaint (x, y, std::max (0, juce::roundToInt (r.getWidth() + 8.0f)), std::max (0, juce::roundToInt (r.getHeight() + 8.0f)));
    };

    repaintAround (pageLayout.heroBounds);

    for (auto& card : pageLayout.cardBounds)
        repaintAround (card);
#else
    // Only the halos move, and only a change of their drawn strength shows.
    PageView geometry;
    geometry.layout = pageLayout;
    geometry.hoveredCard = hoveredCard;
    const auto halos = halosOf (geometry, suites, theme);

    for (size_t i = 0; i < halos.size(); ++i)
    {
        const auto level = FrameCache::level (halos[i], phase);

        if (std::abs (level - haloLevels[i]) >= FrameCache::repaintStep)
        {
            haloLevels[i] = level;
            repaint (halos[i].area());
        }
    }
#endif
}

//==============================================================================
juce::Rectangle<float> HubPage::linkHitArea() const
{
    const auto link = pageLayout.notesLinkBounds;
    return hasSize (link) ? link.expanded (linkSlop) : juce::Rectangle<float>();
}

void HubPage::mouseMove (const juce::MouseEvent& event)
{
    const auto p = event.position;
    auto card = -1;

    for (size_t i = 0; i < pageLayout.cardBounds.size(); ++i)
        if (pageLayout.cardBounds[i].contains (p))
        {
            card = (int) i;
            break;
        }

    if (card != hoveredCard)
    {
        hoveredCard = card;
        repaint();
    }

    const auto overLink = linkHitArea().contains (p);
    setMouseCursor (overLink ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void HubPage::mouseExit (const juce::MouseEvent&)
{
    hoveredCard = -1;
    repaint();
}

void HubPage::mouseUp (const juce::MouseEvent& event)
{
    const auto p = event.position;

    if (linkHitArea().contains (p))
        showAllNotes();
    else if (pageLayout.supportLink.contains (p))
        platform::openAddress ("mailto:" + juce::String (build::supportEmail));
}

void HubPage::changeListenerCallback (juce::ChangeBroadcaster*)
{
    relayout();
    refreshButtons();
}

void HubPage::parentHierarchyChanged()
{
#if ! VELT_LITERAL_PAINTING
    // On the desktop the page has its window's size, and the peer knows the pixel scale the
    // window draws at; the first paint comes a few dozen milliseconds later, once the window
    // is mapped.
    if (auto* peer = getPeer(); peer != nullptr && ! getLocalBounds().isEmpty() && ! frames.isBuilt())
        firstFrame.start (view(), suites, theme, phase, (float) peer->getPlatformScaleFactor() * juce::Desktop::getInstance().getGlobalScaleFactor());
#endif
}

void HubPage::showAllNotes()
{
    const auto* e = torvale();

    if (e == nullptr)
        return;

    auto view = std::make_unique<NotesView> (theme, "What's new in " + e->item.version, notesOf (*e));
    juce::CallOutBox::launchAsynchronously (std::move (view), pageLayout.notesLinkBounds.toNearestInt(), this);
}
}
