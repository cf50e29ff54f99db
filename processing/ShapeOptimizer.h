// Covers the occupied voxels of a grid with a target number of boxes of
// small total volume, by splitting boxes in two: first every box larger than
// the maximum shape size, then, one at a time, the box whose best split saves
// the most empty volume.
//
// Results are deterministic: the same grid and settings always give the same
// boxes in the same order, whatever the thread count.
#pragma once

#include "core/TArray.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxFeedback;

enum OptimizeType
{
    kOptimizeTerrainSplit = 0,
    kOptimizeTerrainUniform = 1,
    kOptimizeModel = 2,
};

struct OptimizerSettings
{
    int32_t maxSize[3] = {256, 256, 256};  // per-axis largest box extent
    int32_t target = 2;  // wanted number of boxes
    int32_t type = kOptimizeTerrainUniform;
    int32_t reduceStep = 16;  // plane spacing while splitting oversized boxes
    int32_t bestStep = 4;  // plane spacing while splitting for volume
};

// "Terrain Split", "Terrain Uniform", "Model"; "TerrainUniform" for any other code.
const char* optimizeTypeName(int type);

extern const char* const kOptimizeNoRoomMessage;

// Boxes covering every non-empty voxel inside bounds (the occupied bounds of
// the grid). Returns their total volume, or 0 with no boxes when cancelled.
// Shows kOptimizeNoRoomMessage through feedback (may be null) when size
// reduction alone reaches the target.
uint64_t optimizeShapes(const VoxObject& grid, const VoxBox& bounds, const OptimizerSettings& settings,
                        VoxFeedback* feedback, TArray<VoxBox>& out);

// Best split of box into two tightened non-empty halves over planes `step`
// apart: the longest axis first, the other two only when the box fits
// maxSize along its longest axis. False when nothing splits or on cancel.
bool bestSplit(const VoxObject& grid, const VoxBox& box, int step, const int32_t maxSize[3], VoxBox& outA,
               VoxBox& outB, VoxFeedback* feedback);

// Scores the candidate planes of one axis (0 = X, 1 = Y, 2 = Z) and returns
// the best score, which is `best` when no candidate beats it; the halves of
// a better candidate go to outA and outB. 0 when cancelled.
int64_t splitAlongAxis(const VoxObject& grid, const VoxBox& box, int axis, int step, int64_t best, VoxBox& outA,
                       VoxBox& outB, VoxFeedback* feedback);
