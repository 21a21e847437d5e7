#include "hub/HubPage.h"

#include "BuildSettings.h"
#include "hub/NotesView.h"
#include "look/Fonts.h"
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

    const juce::String middleDot = juce::CharPointer_UTF8 (" \xc2\xb7 ");

    using Entry = updater::Manager::Entry;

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

    /** " (N MB)" for the application's zip, else its package; empty when it has neither. */
    juce::String sizeText (const updater::Item& item)
    {
        auto file = item.file (updater::fileType::app);

        if (! file.has_value())
            file = item.file (updater::fileType::pkg);

        if (! file.has_value())
            return {};

        return " (" + juce::String (roundedMegabytes (file->size)) + " MB)";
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
HubPage::HubPage (updater::Manager& m, const Theme& t, juce::String version)
    : manager (m)
    , theme (t)
    , hubVersion (std::move (version))
    , checkButton (t, false)
    , mainButton (t, true)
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
    { checkNow (true); };
    mainButton.onClick = [this]
    { pressMain(); };

    suites = veltSuites();

    manager.addChangeListener (this);
    startTimerHz (framesPerSecond);
    checkTimer = std::make_unique<CallbackTimer> ([this]
                                                  { checkNow (false); });
    checkTimer->startTimer (checkPeriodMs);
}

HubPage::~HubPage()
{
    manager.removeChangeListener (this);
    checkTimer->stopTimer();
    checkTimer.reset();
}

//==============================================================================
const Entry* HubPage::torvale() const
{
    return standIn.has_value() ? &*standIn : manager.entry (updater::ids::sibling);
}

void HubPage::showStandIn (std::optional<Entry> entry)
{
    standIn = std::move (entry);
    changeListenerCallback (nullptr);
}

bool HubPage::notesShown (const Entry* e) const
{
    return e != nullptr && e->item.notes.isNotEmpty() && e->installed.isNotEmpty()
        && e->state != updater::Manager::upToDate && e->state != updater::Manager::justInstalled;
}

void HubPage::checkNow (bool)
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
            && e != nullptr && e->state == updater::Manager::notInstalled)
        {
            page->autoInstallStarted = true;
            page->manager.get (updater::ids::sibling);
        }

        page->refreshButtons();
        page->repaint(); });
}

void HubPage::refreshButtons()
{
    const auto* e = torvale();
    juce::String text = "Install TORVALE";
    auto enabled = false, primary = true, visible = true;

    if (e != nullptr)
    {
        switch (e->state)
        {
            case updater::Manager::upToDate:
            case updater::Manager::justInstalled:
                text = "Open TORVALE";
                enabled = true;
                break;
            case updater::Manager::notInstalled:
                enabled = true;
                break;
            case updater::Manager::updateAvailable:
                text = "Update to " + e->item.version;
                enabled = true;
                break;
            case updater::Manager::downloading:
                text = {};
                visible = false;
                break;
            case updater::Manager::downloaded:
                text = "Waiting for TORVALE to close";
                primary = false;
                break;
            case updater::Manager::installing:
                text = "Installing...";
                primary = false;
                break;
            case updater::Manager::failed:
                text = "Try again";
                enabled = true;
                break;
            default:
                break;
        }
    }

    mainButton.setButtonText (text);
    mainButton.setEnabled (enabled);
    mainButton.primary = primary;
    mainButton.setVisible (visible);
    mainButton.repaint();
}

void HubPage::pressMain()
{
    const auto* e = torvale();

    if (e == nullptr)
        return;

    if (e->state == updater::Manager::upToDate || e->state == updater::Manager::justInstalled)
        manager.open (updater::ids::sibling);
    else
        manager.get (updater::ids::sibling);
}

//==============================================================================
void HubPage::resized()
{
    const auto b = getLocalBounds().toFloat();
    const auto w = std::max (b.getWidth() - 80.0f, 0.0f);
    juce::Rectangle<float> content (b.getX() + 40.0f, b.getY(), w, b.getHeight());

    const auto header = content.removeFromTop (104.0f);
    const juce::Rectangle<float> band (header.getX(), header.getY() + 30.0f, header.getWidth(), std::max (header.getHeight() - 30.0f, 0.0f));

    const auto rightWidth = std::min (w, 420.0f);
    const auto right = band.withTrimmedLeft (band.getWidth() - rightWidth);
    const auto slot = right.withTrimmedLeft (right.getWidth() - std::min (right.getWidth(), 170.0f));

    checkButton.setBounds (juce::Rectangle<float> (slot.getX() + (slot.getWidth() - 170.0f) / 2.0f,
                                                   band.getY() + (band.getHeight() - 40.0f) / 2.0f, 170.0f, 40.0f)
                               .toNearestInt());
    autoToggle.setBounds (juce::Rectangle<float> (slot.getX() - 246.0f, band.getY() + (band.getHeight() - 30.0f) / 2.0f, 230.0f, 30.0f)
                              .toNearestInt());

    content.removeFromBottom (44.0f);
    content.removeFromTop (14.0f);
    heroBounds = content.removeFromTop (juce::jlimit (270.0f, 340.0f, content.getHeight() * 0.5f));
    layoutHero();

    content.removeFromTop (28.0f);
    suiteTitleBounds = content.removeFromTop (24.0f);
    content.removeFromTop (14.0f);

    cardBounds.clear();
    const auto c = (w - 54.0f) / 4.0f;
    const auto cardHeight = std::min (250.0f, content.getHeight() - 10.0f);

    for (int i = 0; i < 4; ++i)
        cardBounds.emplace_back (content.getX() + (float) i * (c + 18.0f), content.getY(), c, cardHeight);

    refreshButtons();
}

void HubPage::layoutHero()
{
    if (heroBounds.getWidth() <= 0.0f || heroBounds.getHeight() <= 0.0f)
        return;

    const auto left = heroBounds.getX() + heroBounds.getHeight() + 12.0f;
    juce::Rectangle<float> column (left, heroBounds.getY() + 24.0f,
                                   std::max (heroBounds.getRight() - 30.0f - left, 0.0f),
                                   std::max (heroBounds.getHeight() - 48.0f, 0.0f));

    titleRow = column.removeFromTop (40.0f);
    taglineRow = column.removeFromTop (22.0f);
    column.removeFromTop (8.0f);
    versionRow = column.removeFromTop (20.0f);

    const auto* e = torvale();
    messageBounds = {};

    if (e != nullptr && e->message.isNotEmpty())
    {
        messageBounds = column.removeFromBottom (40.0f);
        messageBounds.setWidth (std::min (column.getWidth(), 520.0f));
        column.removeFromBottom (10.0f);
    }

    auto button = column.removeFromBottom (50.0f);
    button.setWidth (std::min (column.getWidth(), 300.0f));
    mainButton.setBounds (button.toNearestInt());

    notesBounds = {};
    notesLinkBounds = {};

    if (notesShown (e))
    {
        column.removeFromBottom (12.0f);
        column.removeFromTop (10.0f);
        notesBounds = column;

        const auto fit = (int) (notesBounds.getHeight() / notePitch);
        const auto lines = noteLines (e->item.notes);

        if (fit > 0 && lines.size() > fit)
        {
            notesLinkBounds = { notesBounds.getX(), notesBounds.getY() + (float) (fit - 1) * notePitch, 180.0f, notePitch };
        }
        else if (fit <= 0)
        {
            // No room for a single line: the link goes behind the version line.
            const auto t = Fonts::ui (14.0f, true).getStringWidthFloat (versionLine (e));
            notesLinkBounds = { versionRow.getX() + std::min (versionRow.getWidth() - 110.0f, t + 16.0f), versionRow.getY(),
                                110.0f, versionRow.getHeight() };
            notesBounds = {};
        }
    }

    repaint();
}

//==============================================================================
juce::String HubPage::versionLine (const Entry* e) const
{
    if (e == nullptr)
        return manager.getCatalog().valid ? "Not offered right now" : "Looking for the latest TORVALE...";

    const auto& v = e->item.version;
    const auto& installed = e->installed;
    const auto z = sizeText (e->item);

    switch (e->state)
    {
        case updater::Manager::upToDate:
        case updater::Manager::justInstalled:
            return "Version " + installed + ": up to date";
        case updater::Manager::notInstalled:
            return "Version " + v + z + ": ready to install";
        case updater::Manager::updateAvailable:
            return "Version " + v + " is out" + z + ". You have " + installed + ".";
        case updater::Manager::downloading:
            return "Getting version " + v + z;
        case updater::Manager::downloaded:
            return "Version " + v + " is ready: it goes in when you close TORVALE";
        case updater::Manager::installing:
            return "Putting version " + v + " in Applications...";
        case updater::Manager::failed:
            return "Version " + v + z;
        default:
            return {};
    }
}

juce::String HubPage::footStatus() const
{
    auto status = checkMessage.isNotEmpty() ? checkMessage : "TORVALE Hub " + hubVersion;

    if (const auto* self = manager.entry (manager.getSelfId()); self != nullptr && self->state == updater::Manager::downloaded)
        status << middleDot << "Hub " << self->item.version << " goes in when you close the Hub";

    if (lastChecked > 0)
        status << middleDot << "checked " << juce::Time (lastChecked).toString (false, true, false, false);

    return status;
}

juce::StringArray HubPage::noteLines (const juce::String& notes)
{
    juce::StringArray lines;

    for (auto& item : updater::noteItems (notes))
        lines.add (item.isFix ? "Fixed: " + item.title : item.title);

    return lines;
}

HubPage::Layout HubPage::layout() const
{
    return { heroBounds, titleRow, taglineRow, versionRow, notesBounds, notesLinkBounds, messageBounds,
             suiteTitleBounds, cardBounds, checkButton.getBounds(), mainButton.getBounds(), autoToggle.getBounds() };
}

PageView HubPage::view() const
{
    PageView v;
    v.bounds = getLocalBounds().toFloat();
    v.layout = layout();

    const auto* e = torvale();

    if (e != nullptr)
    {
        v.state = e->state;
        v.installed = e->installed.isNotEmpty();
        v.progress = e->progress;
        v.message = e->message;
    }

    v.versionLine = versionLine (e);
    v.showNotes = notesShown (e);

    if (v.showNotes)
        v.noteLines = noteLines (e->item.notes);

    v.status = footStatus();
    v.statusFailed = checkFailed;
    v.supportEmail = build::supportEmail;
    v.hoveredCard = hoveredCard;
    return v;
}

//==============================================================================
void HubPage::paint (juce::Graphics& g)
{
#if VELT_LITERAL_PAINTING
    paintPage (g, view(), suites, theme, phase);
#else
    frames.draw (g, view(), suites, theme, phase);
#endif
}

void HubPage::timerCallback()
{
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

    repaintAround (heroBounds);

    for (auto& card : cardBounds)
        repaintAround (card);
#else
    // Only the halos move, and only a change of their drawn strength shows.
    PageView geometry;
    geometry.layout.heroBounds = heroBounds;
    geometry.layout.cardBounds = cardBounds;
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
    return hasSize (notesLinkBounds) ? notesLinkBounds.expanded (linkSlop) : juce::Rectangle<float>();
}

juce::Rectangle<float> HubPage::supportArea() const
{
    const auto b = getLocalBounds().toFloat();
    const auto w = std::max (b.getWidth() - 80.0f, 0.0f);
    const auto h = std::max (b.getHeight(), 0.0f);
    const auto f = std::min (h, 44.0f);
    const auto width = std::min (w, 280.0f);
    return { b.getX() + 40.0f + w - width, b.getY() + h - f, width, f };
}

void HubPage::mouseMove (const juce::MouseEvent& event)
{
    const auto p = event.position;
    auto card = -1;

    for (size_t i = 0; i < cardBounds.size(); ++i)
        if (cardBounds[i].contains (p))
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
    else if (supportArea().contains (p))
        platform::openAddress ("mailto:" + juce::String (build::supportEmail));
}

void HubPage::changeListenerCallback (juce::ChangeBroadcaster*)
{
    layoutHero();
    refreshButtons();
    repaint();
}

void HubPage::showAllNotes()
{
    const auto* e = torvale();

    if (e == nullptr)
        return;

    auto view = std::make_unique<NotesView> (theme, "What's new in " + e->item.version, updater::noteItems (e->item.notes));
    juce::CallOutBox::launchAsynchronously (std::move (view), notesLinkBounds.toNearestInt(), this);
}
}
