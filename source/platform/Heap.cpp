#include "platform/Heap.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velt::platform
{
void setUpHeap()
{
#if defined(__GLIBC__)
    mallopt (M_ARENA_MAX, 1);

    // Blocks below 32 MiB come from the heap (an image of the page at its opening size and a
    // pixel scale of two is about 15 MiB; larger ones are mapped as before), and its free top
    // is kept up to twice that.
    constexpr int mappedFrom = 32 * 1024 * 1024;
    mallopt (M_MMAP_THRESHOLD, mappedFrom);
    mallopt (M_TRIM_THRESHOLD, 2 * mappedFrom);
#endif
}

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim (0);
#endif
}
}
