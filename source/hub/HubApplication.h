#pragma once

#include "look/NeonLookAndFeel.h"
#include "look/Theme.h"
#include "platform/InstanceLock.h"
#include "platform/NativeWindowLimits.h"
#include "updater/Settings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velt::hub
{
/** The hub's application object: wires the settings, theme, look-and-feel, update
    manager, page and window together at start-up and hands a downloaded update of the hub
    to the self-replacement at shut-down. It holds no update logic of its own. */
class HubApplication final : public juce::JUCEApplication
{
public:
    /** The hub's one window. Closing it quits the application. */
    class Window final : public juce::DocumentWindow
    {
    public:
        Window (const juce::String& title, juce::Component* content, const Theme& theme);

        void closeButtonPressed() override;
        void paintOverChildren (juce::Graphics&) override;

    private:
        platform::NativeWindowLimits nativeLimits { *this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
    };

    HubApplication() = default;
    ~HubApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;

    /** After the message loop has ended, on the message thread: hands a downloaded update
        of the hub to the self-replacement first, closes the window, stops the background
        jobs and waits for them (two seconds at most), and writes the settings. When a job
        is still running then, the process ends here without its static teardown. */
    void shutdown() override;
    void systemRequestedQuit() override;

    /** The main window, or nullptr before start-up and after shut-down. */
    Window* getWindow() const noexcept { return window.get(); }

private:
    std::unique_ptr<platform::InstanceLock> instanceLock; // where the framework's is machine-wide
    std::unique_ptr<Settings> settings;
    Theme theme;
    NeonLookAndFeel lookAndFeel;
    std::unique_ptr<Window> window;
};
}
