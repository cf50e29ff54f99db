// Process-wide allocator settings for programs that allocate and free large
// voxel grids over and over.
#pragma once

// Keeps large freed blocks in the process instead of handing them back to the
// system after every grid, which would make each new grid pay a page fault
// per 4 KB again. Call once at the start of main().
void tuneAllocatorForLargeBuffers();
