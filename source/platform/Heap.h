#pragma once

#include <cstddef>

/** How the program's threads share the C library's heap, and when it gives memory back. */
namespace velt::platform
{
/** Makes every thread allocate from the process's one heap. By default the C library gives
    a thread that allocates while another does a heap of its own, and a short job's heap
    keeps the pages its few lasting objects are scattered over (glyphs it drew, a decoded
    image) resident for the rest of the run. The hub's threads allocate little and seldom at
    the same time, so one heap costs them nothing. Does nothing where the C library has no
    such heaps. Message thread, at the start, before any job starts. */
void useOneHeap();

/** Hands the whole pages that the heap holds free back to the system. After the start-up
    the heap is left with the scratch buffers of the marks' decoding and of the first frames'
    drawing free in the middle of it, which it would otherwise keep resident while the hub
    idles. Does nothing where the C library gives freed memory back by itself. Any thread;
    the page calls it each time its still layers are built, since every build leaves
    scratch memory of its own free (trimmed only once, the idle hub held 31.6 MiB against
    29.1). */
void returnFreedMemory();

/** Lets go of the process's resident copies of the whole pages inside this range of the
    program's read-only data: they no longer count in its resident memory, and a later read
    brings them back from the program's file. For data read once at the start (the marks'
    pixels, copied into images the hub keeps) that would otherwise stay resident beside the
    copy for the whole run. Does nothing where the system has no such call. Any thread. */
void returnReadOnlyPages (const void* start, size_t size);
}
