#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace velt::test
{
/** A private virtual X server (Xvfb) for tests of the real window. It picks a free display
    number itself, points $DISPLAY at it while it lives and stops with the object. */
class XServer final
{
public:
    explicit XServer (int width = 1920, int height = 1080);
    ~XServer();

    bool isRunning() const noexcept { return serverPid > 0 && displayName.isNotEmpty(); }
    const juce::String& getDisplayName() const noexcept { return displayName; }
    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }

    struct WindowInfo
    {
        unsigned long id = 0;
        int x = 0, y = 0, width = 0, height = 0;
        int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
        bool mapped = false;
    };

    /** The top-level windows whose title is exactly the given text. */
    std::vector<WindowInfo> windowsNamed (const juce::String& title) const;

    /** Asks a window to close the way a window manager's close button does. */
    bool requestClose (unsigned long windowId) const;

    /** Asks a window to close and waits for its process to end; answers the exit status as
        waitForExit does. An event that Xlib has already read off the connection does not
        wake a program waiting on the socket, and on a desktop other traffic soon follows;
        here nothing else happens, so the window is poked until the program has gone. */
    int closeAndWait (unsigned long windowId, int pid, int timeoutMs) const;

    /** Makes the window repaint itself, as uncovering it would. */
    void exposeWindow (unsigned long windowId) const;

    /** The colour of one pixel of the root window, as 0xRRGGBB, or -1. */
    long pixelAt (int x, int y) const;

    /** Saves the whole screen as a PNG. */
    bool screenshot (const juce::File& png) const;

private:
    int width, height;
    int serverPid = -1;
    juce::String displayName;

    JUCE_DECLARE_NON_COPYABLE (XServer)
};

/** Starts a process with the given arguments and answers its pid, or -1. Its output goes
    to the given file when one is named. */
int launchProcess (const juce::StringArray& arguments, const juce::File& output = {});

/** Waits for a process started by launchProcess; answers its exit status, or -1 when it
    did not end in time (it is then killed), or -2 when it ended by a signal. */
int waitForExit (int pid, int timeoutMs);

/** Whether a process started by launchProcess is still running. */
bool isAlive (int pid);
}
