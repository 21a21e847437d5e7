/*
 * Copies rectangles of an X server's root window into packed 0xRRGGBB pixels. read first tries a
 * shared memory segment, kept by Connection from one call to the next, and falls back to
 * XGetImage, which allocates an image for each call. Both ways end in copyPixels, so a Frame looks
 * the same whichever was used. Call isOpen before parkPointer or read, since both hand the display
 * to Xlib unchecked.
 */
#include "ScreenReader.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace velt::bench
{
namespace
{
    // Runs on the reader's owning thread.
    void copyPixels (XImage* image, juce::Rectangle<int> area, Frame& frame)
    {
        frame.area = area;
        frame.pixels.resize ((size_t) area.getWidth() * (size_t) area.getHeight());
        auto* out = frame.pixels.data();

        // Xvfb's 24-bit screens keep a pixel in 32 bits, read directly; anything else goes
        // through Xlib's slower accessor.
        const auto direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;

        for (int y = 0; y < area.getHeight(); ++y)
        {
            // Rows are found by bytes_per_line, not by width, because the image may pad them; the
            // output has no padding. The mask drops the unused top byte, so 0xff1e3a5f is stored
            // as 0x1e3a5f.
            const auto* row = reinterpret_cast<const juce::uint32*> (image->data + (size_t) y * (size_t) image->bytes_per_line);

            for (int x = 0; x < area.getWidth(); ++x)
                *out++ = (direct ? row[x] : (juce::uint32) XGetPixel (image, x, y)) & 0xffffffu;
        }
    }
}

struct ScreenReader::Connection
{
    // Runs on the reader's owning thread, as every member does.
    explicit Connection (const juce::String& displayName)
        : display (XOpenDisplay (displayName.toRawUTF8()))
    {
        sharedMemory = display != nullptr && XShmQueryExtension (display);
    }

    ~Connection()
    {
        // Must come before XCloseDisplay, because detaching sends a request over this connection.
        // When the display never opened there is no image, and this returns at once.
        releaseSharedImage();

        if (display != nullptr)
            XCloseDisplay (display);
    }

    /** An image in a shared segment of the given size, made once and kept. */
    bool prepareSharedImage (int width, int height)
    {
        // Only the size matters here: reading another area of the same width and height reuses the
        // segment.
        if (sharedImage != nullptr && sharedImage->width == width && sharedImage->height == height)
            return true;

        releaseSharedImage();
        const auto screen = DefaultScreen (display);
        sharedImage = XShmCreateImage (display, DefaultVisual (display, screen), (unsigned int) DefaultDepth (display, screen),
                                       ZPixmap, nullptr, &segment, (unsigned int) width, (unsigned int) height);

        if (sharedImage == nullptr)
            return false;

        segment.shmid = shmget (IPC_PRIVATE, (size_t) sharedImage->bytes_per_line * (size_t) height, IPC_CREAT | 0600);
        segment.shmaddr = sharedImage->data = segment.shmid < 0 ? nullptr : (char*) shmat (segment.shmid, nullptr, 0);
        segment.readOnly = False;

        const auto attached = segment.shmaddr != nullptr && segment.shmaddr != (char*) -1
            && XShmAttach (display, &segment);
        // Waits until the server has handled the attach, so that it doesn't look up the segment
        // after its removal is requested below.
        XSync (display, False);

        // Marked for removal now, the segment goes once both sides have let go of it.
        if (segment.shmid >= 0)
            shmctl (segment.shmid, IPC_RMID, nullptr);

        // One failed attach turns shared memory off for this connection, so later reads go
        // straight to XGetImage and usesSharedMemory turns false.
        if (! attached)
        {
            sharedImage->data = nullptr;
            XDestroyImage (sharedImage);
            sharedImage = nullptr;
            sharedMemory = false;
        }

        return attached;
    }

    void releaseSharedImage()
    {
        if (sharedImage == nullptr)
            return;

        // The server lets go first, and the sync makes sure of it before this process unmaps its
        // side.
        XShmDetach (display, &segment);
        XSync (display, False);
        XDestroyImage (sharedImage);
        shmdt (segment.shmaddr);
        sharedImage = nullptr;
    }

    Display* display;
    bool sharedMemory = false;
    // The shared image keeps a pointer to this, so it must stay in place as long as the image
    // lives.
    XShmSegmentInfo segment {};
    XImage* sharedImage = nullptr;
};

//==============================================================================
ScreenReader::ScreenReader (const juce::String& displayName)
    : connection (std::make_unique<Connection> (displayName))
{
}

// Defined here because the unique_ptr needs the complete Connection to delete it.
ScreenReader::~ScreenReader() = default;

bool ScreenReader::isOpen() const noexcept { return connection->display != nullptr; }
bool ScreenReader::usesSharedMemory() const noexcept { return connection->sharedMemory; }

void ScreenReader::parkPointer() const
{
    auto* display = connection->display;
    XWarpPointer (display, 0, DefaultRootWindow (display), 0, 0, 0, 0, 0, 0);
    XSync (display, False);
}

bool ScreenReader::read (juce::Rectangle<int> area, Frame& frame)
{
    auto* display = connection->display;

    if (connection->sharedMemory && connection->prepareSharedImage (area.getWidth(), area.getHeight()))
    {
        // On failure frame keeps its earlier contents.
        if (! XShmGetImage (display, DefaultRootWindow (display), connection->sharedImage, area.getX(), area.getY(), AllPlanes))
            return false;

        copyPixels (connection->sharedImage, area, frame);
        return true;
    }

    auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                             (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap);

    if (image == nullptr)
        return false;

    copyPixels (image, area, frame);
    XDestroyImage (image);
    return true;
}
}
