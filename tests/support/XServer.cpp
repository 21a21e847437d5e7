/*
 * Starts Xvfb as a child process, learns its display number through a pipe, then inspects and
 * drives windows on it as an ordinary X client. The calls that talk to X directly open a
 * connection each and close it before they return, so no connection is held between calls.
 * Programs are started with launchProcess and reaped by waitForExit. isAlive only peeks at a
 * child, so closeAndWait can poll it while poking the window and still collect the exit status
 * afterwards.
 */
#include "XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velt::test
{
namespace
{
    // Windows come and go while a test looks at them; a vanished one is simply not found.
    int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

    // Holds one connection for the length of a scope. display is null when the server can't be
    // reached, so users check it first.
    struct DisplayConnection
    {
        explicit DisplayConnection (const juce::String& name)
            : display (XOpenDisplay (name.toRawUTF8()))
        {
        }
        ~DisplayConnection()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }
        Display* display;
    };

    // Tests the window itself, then goes down into its children, so a match is found at any depth,
    // a parent before its children.
    void collectNamed (Display* display, Window window, const juce::String& title,
                       std::vector<XServer::WindowInfo>& found)
    {
        XTextProperty property {};

        // The hub writes its title as UTF8_STRING, which XFetchName does not read.
        if (XGetWMName (display, window, &property) != 0 && property.value != nullptr)
        {
            auto name = juce::String::fromUTF8 ((const char*) property.value, (int) property.nitems);

            if (name == title)
            {
                XServer::WindowInfo info;
                info.id = window;

                XWindowAttributes attributes {};
                XGetWindowAttributes (display, window, &attributes);
                Window child = 0;
                // The attributes give a position relative to the parent, so the window's own
                // corner (0, 0) is translated to the root instead. Borders aside, a window at (10,
                // 20) in a parent at (100, 50) gives (110, 70).
                XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0,
                                       &info.x, &info.y, &child);
                info.width = attributes.width;
                info.height = attributes.height;
                // IsViewable also needs every ancestor to be mapped, so a mapped window inside an
                // unmapped one counts as not mapped.
                info.mapped = attributes.map_state == IsViewable;

                XSizeHints hints {};
                long supplied = 0;

                if (XGetWMNormalHints (display, window, &hints, &supplied) != 0)
                {
                    // The flags tell which hints the window supplied; a size without its flag
                    // stays 0 in the result.
                    if (hints.flags & PMinSize)
                    {
                        info.minWidth = hints.min_width;
                        info.minHeight = hints.min_height;
                    }
                    if (hints.flags & PMaxSize)
                    {
                        info.maxWidth = hints.max_width;
                        info.maxHeight = hints.max_height;
                    }
                }

                found.push_back (info);
            }

            XFree (property.value);
        }

        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;

        // Fails for a window that has vanished, which simply ends this branch. The child list is
        // allocated by Xlib and must be freed here.
        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count; ++i)
                collectNamed (display, children[i], title, found);

            if (children != nullptr)
                XFree (children);
        }
    }
}

//==============================================================================
XServer::XServer (int w, int h)
    : width (w)
    , height (h)
{
    int fds[2];

    if (pipe (fds) != 0)
        return;

    // Xlib's default handler ends the process on an error. The replacement holds for the whole
    // process and stays after this object is gone.
    XSetErrorHandler (ignoreXErrors);

    // Everything the child needs is prepared before fork: only exec-safe calls after it.
    auto geometry = juce::String (width) + "x" + juce::String (height) + "x24";
    auto fd = juce::String (fds[1]);
    serverPid = fork();

    if (serverPid == 0)
    {
        close (fds[0]);
        int devNull = open ("/dev/null", O_RDWR);
        dup2 (devNull, 1);
        dup2 (devNull, 2);
        // The pipe's write end survives exec under the same number, so that number can be passed
        // to -displayfd. Without -noreset the server would reset when its last client leaves,
        // losing the atoms made below as soon as their connection closes.
        execlp ("Xvfb", "Xvfb", "-displayfd", fd.toRawUTF8(), "-screen", "0", geometry.toRawUTF8(),
                "-nolisten", "tcp", "-noreset", (char*) nullptr);
        // Reached only when exec failed; _exit keeps the child from running the parent's exit
        // handlers.
        _exit (127);
    }

    // With this copy of the write end left open, the read below would see no end of file if Xvfb
    // died before answering.
    close (fds[1]);

    if (serverPid < 0)
    {
        close (fds[0]);
        return;
    }

    // Xvfb writes the display number it chose once it accepts connections.
    juce::String number;
    pollfd waitFor { fds[0], POLLIN, 0 };

    // Each byte may take up to 15 seconds. "99" and a newline give display ":99"; end of file or
    // silence from the start leaves the name empty, so isRunning() stays false.
    while (poll (&waitFor, 1, 15000) > 0)
    {
        char c = 0;

        if (read (fds[0], &c, 1) != 1 || c == '\n')
            break;

        number += c;
    }

    close (fds[0]);

    if (number.isNotEmpty())
    {
        displayName = ":" + number.trim();
        ::setenv ("DISPLAY", displayName.toRawUTF8(), 1);

        // A window manager would have made these atoms; programs only look them up, so
        // without them no window announces that it accepts a close request.
        DisplayConnection connection (displayName);

        // False makes XInternAtom create an atom that doesn't exist yet.
        if (auto* display = connection.display)
            for (auto* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
                XInternAtom (display, atom, False);
    }
}

XServer::~XServer()
{
    // The check matters after a failed fork: kill with -1 would signal every process this user may
    // signal.
    if (serverPid > 0)
    {
        kill (serverPid, SIGTERM);
        waitpid (serverPid, nullptr, 0);
    }
}

std::vector<XServer::WindowInfo> XServer::windowsNamed (const juce::String& title) const
{
    std::vector<WindowInfo> found;
    DisplayConnection connection (displayName);

    if (connection.display != nullptr)
        collectNamed (connection.display, DefaultRootWindow (connection.display), title, found);

    return found;
}

bool XServer::requestClose (unsigned long windowId) const
{
    DisplayConnection connection (displayName);
    auto* display = connection.display;

    if (display == nullptr)
        return false;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowId;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    // A true result means only that the event could be sent, not that the window obeyed. XSync
    // makes the server process it before the connection closes.
    auto sent = XSendEvent (display, windowId, False, NoEventMask, &event) != 0;
    XSync (display, False);
    return sent;
}

int XServer::closeAndWait (unsigned long windowId, int pid, int timeoutMs) const
{
    // With no time allowed, waitForExit kills the process unless it ends almost at once.
    if (! requestClose (windowId))
        return waitForExit (pid, 0);

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (isAlive (pid) && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::Thread::sleep (100);
        exposeWindow (windowId);
    }

    // A process that outlasts timeoutMs gets one more second here before it is killed.
    return waitForExit (pid, 1000);
}

void XServer::exposeWindow (unsigned long windowId) const
{
    DisplayConnection connection (displayName);

    if (connection.display != nullptr)
    {
        // Zero width and height reach to the window's far edges, and True asks for the Expose
        // event that makes the program repaint.
        XClearArea (connection.display, windowId, 0, 0, 0, 0, True);
        XSync (connection.display, False);
    }
}

long XServer::pixelAt (int x, int y) const
{
    DisplayConnection connection (displayName);
    auto* display = connection.display;

    if (display == nullptr)
        return -1;

    auto* image = XGetImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap);

    if (image == nullptr)
        return -1;

    // The screen is 24 bits deep; the mask keeps just those bits, so no colour can be mistaken for
    // -1.
    auto pixel = (long) (XGetPixel (image, 0, 0) & 0xffffff);
    XDestroyImage (image);
    return pixel;
}

bool XServer::screenshot (const juce::File& png) const
{
    png.getParentDirectory().createDirectory();
    // Needs the import program on the PATH; without it the child exits with 127 and the answer is
    // false.
    auto pid = launchProcess ({ "import", "-display", displayName, "-window", "root", png.getFullPathName() });
    return waitForExit (pid, 30000) == 0 && png.existsAsFile();
}

//==============================================================================
int launchProcess (const juce::StringArray& arguments, const juce::File& output)
{
    auto target = output == juce::File() ? juce::String ("/dev/null") : output.getFullPathName();
    // Borrows the characters of the argument strings, which therefore must not change before exec;
    // the null pointer at the end is how execvp finds the last one.
    std::vector<char*> argv;

    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.toRawUTF8()));

    argv.push_back (nullptr);
    auto child = fork();

    if (child == 0)
    {
        // Appending keeps what earlier processes wrote to the same file; output and errors share
        // it.
        int fd = open (target.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2 (fd, 1);
        dup2 (fd, 2);
        execvp (argv[0], argv.data());
        _exit (127);
    }

    return child;
}

int waitForExit (int child, int timeoutMs)
{
    // waitpid and kill give 0 and negative pids a wider meaning, so the -1 of a failed launch must
    // not reach them.
    if (child <= 0)
        return -1;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        int status = 0;
        auto result = waitpid (child, &status, WNOHANG);

        // This reaps the child, so its status can be collected only once.
        if (result == child)
            return WIFEXITED (status) ? WEXITSTATUS (status) : -2;

        if (result < 0 || juce::Time::getMillisecondCounter() > deadline)
            break;

        juce::Thread::sleep (20);
    }

    // SIGKILL can't be caught or ignored, so the blocking wait that follows reaps the child and
    // leaves no zombie.
    kill (child, SIGKILL);
    waitpid (child, nullptr, 0);
    return -1;
}

bool isAlive (int child)
{
    // WNOWAIT leaves an ended child to be reaped, with its status, by waitForExit.
    siginfo_t info {};
    // waitid succeeds both for a running child and for an ended one; si_pid tells them apart,
    // staying 0 while the child runs.
    return child > 0 && waitid (P_PID, (id_t) child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}
}
