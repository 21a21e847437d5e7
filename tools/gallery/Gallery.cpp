// velt-gallery: every control of the look-and-feel in one window, for a developer to see the
// look at a glance and for the window tests to compare with their references.
//
//   velt-gallery [--theme ID] [--light] [--snapshot FILE.png]
//
// --theme picks a built-in theme by id (default veltGold), --light shows its light form,
// --snapshot saves the page as a PNG once it is on screen and quits.

#include "GalleryPage.h"
#include "GalleryThemes.h"
#include "look/ThemeLibrary.h"

#include <iostream>

namespace velt::gallery
{
namespace
{
    struct Options
    {
        Theme theme;
        juce::File snapshot;
        juce::String error;
    };

    juce::String themeIds()
    {
        juce::StringArray ids;

        for (auto& theme : ThemeLibrary::getBuiltIn())
            ids.add (theme.id);

        return ids.joinIntoString (", ");
    }

    Options parse (const juce::StringArray& arguments)
    {
        Options options;
        juce::String id = "veltGold";
        auto light = false;

        for (int i = 0; i < arguments.size(); ++i)
        {
            auto& argument = arguments[i];
            auto hasValue = i + 1 < arguments.size();

            if (argument == "--theme" && hasValue)
                id = arguments[++i];
            else if (argument == "--snapshot" && hasValue)
                options.snapshot = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[++i]);
            else if (argument == "--light")
                light = true;
            else
                options.error = "Unknown option \"" + argument + "\". Use: velt-gallery [--theme ID] [--light] [--snapshot FILE.png]";
        }

        auto& found = ThemeLibrary::findById (id);

        if (found.id != id)
            options.error = "There is no theme \"" + id + "\". The themes are: " + themeIds() + ".";

        options.theme = light ? lightVariant (found) : found;
        return options;
    }

    class Window final : public juce::DocumentWindow
    {
    public:
        Window (const Theme& theme, juce::Component* page)
            : juce::DocumentWindow ("Gallery - " + theme.name, theme.background, juce::DocumentWindow::closeButton)
        {
            setUsingNativeTitleBar (true);
            setContentOwned (page, true);
            setResizable (false, false);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);
        }

        void closeButtonPressed() override { juce::JUCEApplication::quit(); }
    };
}

class GalleryApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Gallery"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        auto options = parse (getCommandLineParameterArray());

        if (options.error.isNotEmpty())
        {
            std::cerr << options.error << std::endl;
            setApplicationReturnValue (2);
            quit();
            return;
        }

        lookAndFeel.applyTheme (options.theme, 0.8f);
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        // Track 1 counts as armed, so the halo shows on the stand-in controls.
        NeonLookAndFeel::isArmedControl = [] (juce::int64 track, int)
        { return track == 1; };

        auto* page = new GalleryPage (options.theme);
        window = std::make_unique<Window> (options.theme, page);
        tips = std::make_unique<juce::TooltipWindow> (page, 600);

        if (options.snapshot != juce::File())
        {
            // A snapshot must not depend on where the pointer happens to be.
            page->setInterceptsMouseClicks (false, false);
            juce::Timer::callAfterDelay (700, [this, file = options.snapshot]
                                         { saveAndQuit (file); });
        }
    }

    void shutdown() override
    {
        tips.reset();
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        NeonLookAndFeel::isArmedControl = nullptr;
    }

    void systemRequestedQuit() override { quit(); }

private:
    void saveAndQuit (const juce::File& file)
    {
        auto* page = window->getContentComponent();
        auto image = page->createComponentSnapshot (page->getLocalBounds(), true, 1.0f);

        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (! out.openedOk() || ! png.writeImageToStream (image, out))
        {
            std::cerr << "Couldn't save the snapshot to " << file.getFullPathName() << "." << std::endl;
            setApplicationReturnValue (1);
        }

        quit();
    }

    NeonLookAndFeel lookAndFeel;
    std::unique_ptr<Window> window;
    std::unique_ptr<juce::TooltipWindow> tips;
};
}

START_JUCE_APPLICATION (velt::gallery::GalleryApplication)
