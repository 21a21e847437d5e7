#include "platform/Heap.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__linux__)
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace velt::platform
{
void useOneHeap()
{
#if defined(__GLIBC__)
    mallopt (M_ARENA_MAX, 1);
#endif
}

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim (0);
#endif
}

void returnReadOnlyPages (const void* start, size_t size)
{
#if defined(__linux__)
    // Only the pages wholly inside the range: its ends share pages with other data.
    const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    const auto first = ((std::uintptr_t) start + page - 1) / page * page;
    const auto end = ((std::uintptr_t) start + size) / page * page;

    if (end > first)
        madvise (reinterpret_cast<void*> (first), end - first, MADV_DONTNEED);
#else
    (void) start;
    (void) size;
#endif
}
}
