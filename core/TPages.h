// Huge pages for large blocks, where the system gives them on request.
//
//   T* block = (T*)malloc(bytes);
//   adviseHugePages(block, bytes);  // before the first write
//
// Filling a fresh block of many megabytes costs one page fault per 4 KB
// page; on systems that hand out 2 MB pages only on request (Linux with
// transparent huge pages in "madvise" mode, and in virtual machines where a
// fault is dear) that fault count is most of the time spent writing a large
// mesh or grid. Asking for huge pages on the whole 2 MB pages inside the
// block makes it one fault per 2 MB. The contents are untouched; blocks
// below 4 MB and other systems are left as they are, and a refusal is
// harmless.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

inline void adviseHugePages(void* block, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t huge = (uintptr_t)2 << 20;
    if (!block || bytes < 2 * huge)
        return;
    const uintptr_t begin = ((uintptr_t)block + huge - 1) & ~(huge - 1);
    const uintptr_t end = ((uintptr_t)block + bytes) & ~(huge - 1);
    if (end > begin)
        madvise((void*)begin, end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}
