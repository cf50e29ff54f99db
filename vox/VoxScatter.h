#pragma once
// Writing an XYZI voxel list (x, y, z, colour bytes per voxel) into a dense
// grid.
#include <cstddef>
#include <cstdint>

enum class ScatterPath
{
    Best,    // the vector path where the processor has one, else Scalar
    Scalar,  // one voxel at a time
};

// grid holds sx*sy*sz bytes plus one spare byte past the end; sizes are at
// most 256 per axis. Voxels outside the size are written to the spare byte,
// which is 0 again on return. A later voxel at the same place wins.
void scatterVoxels(const uint32_t* voxels, size_t count, uint32_t sx, uint32_t sy, uint32_t sz, uint8_t* grid,
                   ScatterPath path = ScatterPath::Best);
