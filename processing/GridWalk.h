// Two walks over the cells of a dense byte grid (VoxObject layout): the cells
// a segment passes through, and the 6-connected flood of empty cells.
//
//   TArray<VoxCell> cells;
//   traceVoxels(TVec3(0.5f, 0.5f, 0.5f), TVec3(4.5f, 2.5f, 0.5f), grid, cells);
//   floodFill(work, VoxCell{0, 0, 0}, work.bounds(), 255, feedback);
#pragma once

#include "core/TArray.h"
#include "core/TMath.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxFeedback;

struct VoxCell
{
    int32_t x = 0, y = 0, z = 0;
    bool operator==(const VoxCell& o) const { return x == o.x && y == o.y && z == o.z; }
};

// Appends to out, in order of travel, the cells of grid (only its size is
// used) that the segment from -> to passes through. Consecutive cells share
// a face. Ties between axes go to Y before X and to Z before both. Cells
// outside the grid are not listed; a segment of zero length (or with a
// non-finite coordinate) lists the cell holding from when it is inside.
void traceVoxels(const TVec3& from, const TVec3& to, const VoxObject& grid, TArray<VoxCell>& out);

// Sets every empty (0) cell 6-connected to seed through empty cells inside
// box (clipped to the grid) to value, which must not be 0. Nothing happens
// when the seed is outside the box or not empty. Cells are marked when they
// are queued, so the explicit stack holds at most one entry per run of empty
// cells along X and nothing is ever queued twice. Progress (whole percent of
// filled cells over the grid volume, empty text) goes to feedback when given.
// Returns the number of cells filled.
uint64_t floodFill(VoxObject& grid, const VoxCell& seed, const VoxBox& box, uint8_t value, VoxFeedback* feedback);
