// demo-close-window WINDOW_ID: asks an X11 window to close the way a window manager's close
// button does (a WM_DELETE_WINDOW message), so the program quits through its own shut-down.
// The demo runs on a bare Xvfb with no window manager, and xdotool can only destroy a
// window or kill its program, which would skip the hub's quit-time self-replacement.
//
// demo-close-window --prepare: makes the atoms a window manager would have made. Programs
// only look them up when they start, so without them no window announces that it takes a
// close request. Run it once, before the first program starts.
//
// Exit status 0 when the request was sent (or the atoms made).

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: demo-close-window WINDOW_ID | --prepare\n");
        return 2;
    }

    if (std::strcmp (argv[1], "--prepare") == 0)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
        {
            std::fprintf (stderr, "demo-close-window: can't open the display.\n");
            return 1;
        }

        const char* const atoms[] = { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" };

        for (auto* atom : atoms)
            XInternAtom (display, atom, False);

        XSync (display, False);
        XCloseDisplay (display);
        return 0;
    }

    char* end = nullptr;
    const auto window = (Window) std::strtoul (argv[1], &end, 0);

    if (end == argv[1] || *end != 0 || window == 0)
    {
        std::fprintf (stderr, "demo-close-window: %s is not a window id.\n", argv[1]);
        return 2;
    }

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "demo-close-window: can't open the display.\n");
        return 1;
    }

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    const bool sent = XSendEvent (display, window, False, NoEventMask, &event) != 0;
    XSync (display, False);
    XCloseDisplay (display);
    return sent ? 0 : 1;
}
