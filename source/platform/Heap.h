#pragma once

#include <cstddef>

/** How the program's threads share the C library's heap, and when it gives memory back. */
namespace velt::platform
{
/** Sets the C library's heap up for the hub, at the start.

    Every thread allocates from the process's one heap. By default the C library gives a
    thread that allocates while another does a heap of its own, and a short job's heap keeps
    the pages its few lasting objects are scattered over (glyphs it drew, a decoded image)
    resident for the rest of the run. The hub's threads allocate little and seldom at the
    same time, so one heap costs them nothing.

    Large blocks (images, the edge tables of shapes the size of the window) come from that
    heap too and are used again once freed, instead of being mapped afresh for each use and
    unmapped at its end: every page of a fresh mapping costs a fault when it is first
    written, and the drawing of the first frame alone went through more than 500 such faults
    (about 10 microseconds each on a virtual machine). Freed pages stay with the heap until
    returnFreedMemory() hands them back.

    Does nothing where the C library has no such settings. Message thread, at the start,
    before any job starts. */
void setUpHeap();

/** Hands the whole pages that the heap holds free back to the system. After the start-up
    the heap is left with the scratch buffers of the first frames' drawing free in the middle
    of it, and after a download with the download's buffers, which it would otherwise keep
    resident while the hub idles. Does nothing where the C library has no such call. Any
    thread; the page calls it each time its still layers are built, since every build
    leaves scratch memory of its own free (trimmed only once, the idle hub held 31.6 MiB
    against 29.1), and the manager when a download ends. */
void returnFreedMemory();

}
