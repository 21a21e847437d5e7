// The least a JUCE application linked like the hub does to show a window like the hub's: a
// DocumentWindow of the hub's size with a native title bar, made in the hub's order, whose
// content fills itself with one plain colour. launch_bench launches it beside the hub, so
// the hub's launch time can be read against what the framework and the X server take for
// any window of that size.

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
/** Paints one colour over the whole window. It differs from the window's own background
    colour, so a frame in which the content has not been drawn never looks finished. */
class PlainContent final : public juce::Component
{
public:
    // Runs on the message thread.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff1e3a5f)); }
};

class MinimalWindow final : public juce::DocumentWindow
{
public:
    // Runs on the message thread. The same steps as the hub's window: on X11 every change
    // of title bar or resizability remakes the native window, so it joins the desktop last.
    MinimalWindow()
        : juce::DocumentWindow ("Launch bench minimal window", juce::Colour (0xff0a0a0c), juce::DocumentWindow::allButtons, false)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new PlainContent(), false);
        setResizable (true, true);
        setResizeLimits (980, 700, 2400, 1600);
        centreWithSize (1180, 800);
        addToDesktop();
        setVisible (true);
    }

    // Runs on the message thread.
    void closeButtonPressed() override { juce::JUCEApplicationBase::quit(); }
};

class MinimalApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Launch bench minimal window"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    // Runs on the message thread.
    void initialise (const juce::String&) override { window = std::make_unique<MinimalWindow>(); }

    // Runs on the message thread.
    void shutdown() override { window.reset(); }

    // Runs on the message thread.
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<MinimalWindow> window;
};
}

START_JUCE_APPLICATION (MinimalApplication)
