#include "hub/HubApplication.h"

#include "BuildSettings.h"
#include "hub/HubPage.h"
#include "look/ThemeLibrary.h"
#include "platform/Heap.h"
#include "updater/BackgroundJob.h"
#include "updater/Manager.h"
#include "updater/Vocabulary.h"

#include <cstdio>
#include <cstdlib>

namespace velt::hub
{
namespace
{
    constexpr int firstCheckDelayMs = 400;

    // How long the quit waits for the background jobs it has told to stop. A fetch ends
    // well within it; an install script may not.
    constexpr int jobsStopBoundMs = 2000;

#if JUCE_LINUX
    // On X11 every change of title bar or resizability remakes the native window and maps
    // it at once, hidden or not, so a window on the desktop from the start flashes up at
    // 128 x 128 in the corner twice before it opens; there it joins the desktop when it is
    // ready to be shown.
    constexpr bool addToDesktopAtOnce = false;
#else
    constexpr bool addToDesktopAtOnce = true;
#endif
}

//==============================================================================
HubApplication::Window::Window (const juce::String& title, juce::Component* content, const Theme& theme)
    : juce::DocumentWindow (title, theme.background, juce::DocumentWindow::allButtons, addToDesktopAtOnce)
{
    setUsingNativeTitleBar (true);
    setContentOwned (content, false);
    setResizable (true, true);
    setResizeLimits (980, 700, 2400, 1600);
    centreWithSize (1180, 800);

    if (! isOnDesktop())
        addToDesktop();

    setVisible (true);
    nativeLimits.apply();
}

void HubApplication::Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void HubApplication::Window::paintOverChildren (juce::Graphics& g)
{
    juce::DocumentWindow::paintOverChildren (g);
    nativeLimits.windowPainted();
}

//==============================================================================
HubApplication::~HubApplication()
{
    window.reset();
}

const juce::String HubApplication::getApplicationName() { return "TORVALE Hub"; }
const juce::String HubApplication::getApplicationVersion() { return build::hubVersion; }
// Where the framework's lock is machine-wide (Linux), the hub takes its own per-user one at
// the start of initialise instead.
bool HubApplication::moreThanOneInstanceAllowed() { return ! platform::InstanceLock::frameworkLockIsPerUser(); }

void HubApplication::initialise (const juce::String&)
{
    // First, before any other thread has allocated: the C library fixes how many heaps it
    // makes when a second thread first needs one.
    platform::setUpHeap();

    if constexpr (! platform::InstanceLock::frameworkLockIsPerUser())
    {
        instanceLock = std::make_unique<platform::InstanceLock> ("Hub");

        // Another hub of this user runs: it keeps the window, this one ends at once.
        if (! instanceLock->isHeld())
        {
            quit();
            return;
        }
    }

    Settings::useHubCopy();
    settings = std::make_unique<Settings>();

    theme = ThemeLibrary::findById ("veltGold");

    lookAndFeel.applyTheme (theme, 0.8f);
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    auto& manager = updater::Manager::get (*settings, build::hubVersion, updater::ids::hub);

    auto* page = new HubPage (manager, theme, build::hubVersion);
    window = std::make_unique<Window> ("TORVALE Hub", page, theme);

    juce::Timer::callAfterDelay (firstCheckDelayMs, []
                                 {
        auto* app = dynamic_cast<HubApplication*> (juce::JUCEApplicationBase::getInstance());

        if (app == nullptr || app->getWindow() == nullptr)
            return;

        if (auto* hubPage = dynamic_cast<HubPage*> (app->getWindow()->getContentComponent()))
            hubPage->checkNow(); });
}

void HubApplication::shutdown()
{
    if (auto* manager = updater::Manager::existing(); manager != nullptr && manager->appReady())
        manager->installAppOnQuit (false);

    window.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    // With the window gone, the wait is not seen. No completion runs from here on.
    const auto jobsEnded = updater::backgroundJobs::stopAndJoin (jobsStopBoundMs);

    if (settings != nullptr)
        settings->flush();

    if (! jobsEnded)
    {
        // A job still runs: a fetch the network library did not let go of in time, or an
        // install script that is moving an application. An ordinary exit would now run the
        // static destructors and the libraries' exit handlers (the TLS library's cleanup,
        // the framework's singletons) under that thread, which crashed the hub at its quit.
        // So the process ends here without them: the settings are on disk, the install
        // and swap logs are written as they go, and the instance lock and the window's
        // connection go with the process. An install script is not killed by this: it
        // runs in its own process group and ignores the broken pipe its output then meets
        // (ReplacementScript), so it completes the swap on its own; only its record in the
        // install log is lost.
        std::fflush (nullptr);
        std::_Exit (getApplicationReturnValue());
    }
}

void HubApplication::systemRequestedQuit()
{
    quit();
}
}
