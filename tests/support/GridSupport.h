// Grid builders for tests of code that works on decoded models.
#pragma once

#include "vox/VoxTypes.h"

// Sets every cell of the box (inclusive bounds, inside the grid) to index.
inline void fillBox(VoxObject& grid, const VoxBox& box, uint8_t index)
{
    for (int z = box.minZ; z <= box.maxZ; ++z)
        for (int y = box.minY; y <= box.maxY; ++y)
            for (int x = box.minX; x <= box.maxX; ++x)
                grid.at(x, y, z) = index;
}
