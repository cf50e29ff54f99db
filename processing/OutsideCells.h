// Which empty cells of a dense voxel grid the outside air reaches, one bit
// per cell, and the voxels that touch that air.
//
//   OutsideCells outside;
//   if (outside.build(grid))
//       outside.keepContacts(grid, /*anyContact*/ false);
//
// The air is every empty (0) cell joined to the space beyond the grid through
// empty cells that share a face; closed cavities are not outside. Rows along
// X are bit masks: a row is filled along X with integer carries, and a queue
// of rows passes new air to the four neighbour rows until nothing changes,
// so no cell is visited one by one.
#pragma once

#include "vox/VoxTypes.h"

#include <cstdint>
#include <memory>

class OutsideCells
{
public:
    // Works out the outside of grid. Needs two bits per cell (at least two
    // 64-bit words per row along X) plus 8 bytes per row; false when that
    // cannot be allocated or the grid is empty.
    bool build(const VoxObject& grid);

    // Clears every voxel of grid (the grid given to build) that has no
    // outside cell among its six face neighbours, or with anyContact among
    // the 26 cells around it. Cells beyond the grid count as outside.
    void keepContacts(VoxObject& grid, bool anyContact) const;

private:
    const uint64_t* row(const std::unique_ptr<uint64_t[]>& rows, uint64_t y, uint64_t z) const
    {
        return rows.get() + (y + z * sizeY_) * words_;
    }
    uint64_t* row(std::unique_ptr<uint64_t[]>& rows, uint64_t y, uint64_t z)
    {
        return rows.get() + (y + z * sizeY_) * words_;
    }
    void fillEnds(uint64_t* outside, const uint64_t* empty) const;
    bool flood();

    uint64_t sizeX_ = 0, sizeY_ = 0, sizeZ_ = 0, words_ = 0;
    std::unique_ptr<uint64_t[]> empty_;    // 1 = empty cell
    std::unique_ptr<uint64_t[]> outside_;  // 1 = cell reached by the outside
};
