#include "core/TMemory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc systems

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
