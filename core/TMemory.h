// Process-wide allocator settings for programs that allocate and free large
// voxel grids over and over, and the memory limit of one grid or image.
#pragma once

#include "core/TString.h"

#include <cstdint>

// Keeps large freed blocks in the process instead of handing them back to the
// system after every grid, which would make each new grid pay a page fault
// per 4 KB again. Call once at the start of main().
void tuneAllocatorForLargeBuffers();

// The largest single buffer (a voxel grid, a decoded image) that a job may
// allocate from sizes found in a file or typed by a user: half the physical
// memory, so that the buffer and a working copy of it fit without sending
// the machine into swap. A job that would pass it fails with a message that
// names the size instead of allocating.
uint64_t memoryLimit();
// "1.5 GB", "320 MB", "12 KB" or "17 bytes", for those messages.
TString byteSizeText(uint64_t bytes);
