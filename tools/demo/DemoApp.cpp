// The demo's stand-in for the sibling application TORVALE: one small window that says which
// version is running, so a person watching the demo can see it open, close it, and see the
// newer one open after the hub has installed it. The version comes from the Info.plist of
// the bundle the executable sits in, so the older and the newer demo bundle share one
// executable.

#include "look/Fonts.h"
#include "look/ThemeLibrary.h"
#include "platform/Platform.h"
#include "updater/InfoPlist.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
juce::String bundleVersion()
{
    const auto bundle = velt::platform::runningBundle();
    const auto version = velt::updater::plist::value (bundle.getChildFile ("Contents/Info.plist"), "CFBundleShortVersionString");
    return version.isEmpty() ? juce::String ("(no version)") : version;
}

class Face final : public juce::Component
{
public:
    Face (const velt::Theme& themeToUse, const juce::String& versionText)
        : theme (themeToUse)
        , version (versionText)
    {
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (theme.background);
        auto area = getLocalBounds().reduced (24);

        g.setColour (theme.accent);
        g.setFont (velt::Fonts::ui (36.0f, true));
        g.drawText ("TORVALE", area.removeFromTop (52), juce::Justification::centredLeft);

        g.setColour (theme.text);
        g.setFont (velt::Fonts::ui (20.0f));
        g.drawText ("Version " + version, area.removeFromTop (36), juce::Justification::centredLeft);

        g.setColour (theme.textDim);
        g.setFont (velt::Fonts::ui (14.0f));
        g.drawFittedText ("The demo's own TORVALE. While it is open, the hub waits with its update;"
                          " close this window and the hub puts the newer one in place.",
                          area, juce::Justification::topLeft, 5);
    }

private:
    const velt::Theme& theme;
    juce::String version;
};

class Window final : public juce::DocumentWindow
{
public:
    Window (const juce::String& title, const velt::Theme& theme, const juce::String& version)
        : juce::DocumentWindow (title, theme.background, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new Face (theme, version), false);

        // Beside the hub rather than over it, which opens in the middle of the screen.
        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        setBounds (screen.getRight() - width - 12, screen.getY() + 48, width, height);
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplicationBase::quit(); }

private:
    static constexpr int width = 340, height = 250;
};

class DemoApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "TORVALE"; }
    const juce::String getApplicationVersion() override { return bundleVersion(); }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        window = std::make_unique<Window> ("TORVALE " + bundleVersion(), velt::ThemeLibrary::findById ("veltGold"), bundleVersion());
    }

    void shutdown() override { window.reset(); }
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<Window> window;
};
}

START_JUCE_APPLICATION (DemoApplication)
