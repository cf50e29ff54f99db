#include "core/TMemory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc systems
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void tuneAllocatorForLargeBuffers()
{
#if defined(__GLIBC__)
    // Blocks up to 32 MB (the largest threshold glibc accepts) come from the
    // heap, and up to 512 MB of free heap stays mapped; larger grids still go
    // straight to the system.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

uint64_t memoryLimit()
{
    static const uint64_t limit = [] {
        long pages = sysconf(_SC_PHYS_PAGES);
        long pageSize = sysconf(_SC_PAGE_SIZE);
        uint64_t total = (pages > 0 && pageSize > 0) ? (uint64_t)pages * (uint64_t)pageSize : (1ull << 32);
        return total / 2;
    }();
    return limit;
}

TString byteSizeText(uint64_t bytes)
{
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1024)
        return TString::format("%llu bytes", (unsigned long long)bytes);
    double v = (double)bytes / 1024.0;
    int u = 0;
    while (v >= 1024.0 && u < 5)
    {
        v /= 1024.0;
        ++u;
    }
    return TString::format(v < 10 ? "%.1f %s" : "%.0f %s", v, units[u]);
}
