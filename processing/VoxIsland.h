// Islands of a voxel grid (sets of non-empty voxels joined through shared
// faces) and the pass that bridges them into one piece.
//
//   int found = VoxIsland::connectIslands(grid, VoxIsland::strideOf(choice), feedback);
//
// connectIslands repeatedly takes the smallest island and joins it to the
// nearest other island (nearest pair of voxel centres, the other island's
// voxels sampled every `accuracy`-th voxel), then draws a line of voxels in
// the colour of the joined island's end voxel between each recorded pair.
// Existing voxels are never changed. The result is independent of the
// thread count.
#pragma once

#include "core/TArray.h"
#include "processing/GridWalk.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxFeedback;

// One bridge: a voxel of the island being merged and the voxel of the island
// it joins.
struct VoxIslandBridge
{
    VoxCell a;
    VoxCell b;
    bool operator==(const VoxIslandBridge& o) const { return a == o.a && b == o.b; }
};

struct VoxIsland
{
    // The "Connectivity Accuracy" choices, in list order.
    enum Accuracy
    {
        kVeryHigh = 0,
        kHigh = 1,
        kMedium = 2,
        kLow = 3,
    };
    // Sampling stride of a choice: 1, 2, 4, 8 (1 for an unknown choice).
    static int strideOf(int accuracyChoice);

    // Bridges the islands of grid; accuracy is the sampling stride (values
    // below 1 count as 1). Returns the number of islands found before
    // merging (0 for an empty grid). A cancel stops the merging and draws
    // the bridges found so far. Grids over 2^31 cells along an axis are not
    // supported (0 is returned, nothing drawn).
    static int connectIslands(VoxObject& grid, int accuracy, VoxFeedback* feedback);

    // The bridges connectIslands would draw, in drawing order, without
    // touching the grid. Returns the island count.
    static int findBridges(const VoxObject& grid, int accuracy, TArray<VoxIslandBridge>& bridges,
                           VoxFeedback* feedback);
    // Draws bridges in order: each empty cell on the line from a's centre to
    // b's centre gets the index at a.
    static void drawBridges(VoxObject& grid, const TArray<VoxIslandBridge>& bridges);

    // Number of islands of grid.
    static int countIslands(const VoxObject& grid);
};
