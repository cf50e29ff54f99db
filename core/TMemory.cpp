#include "core/TMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void tuneAllocatorForLargeBuffers()
{
#if defined(__GLIBC__)
    // Blocks up to 256 MB come from the heap, and up to 512 MB of free heap
    // stays mapped; larger grids still go straight to the system.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}
