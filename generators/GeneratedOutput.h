// The last step shared by the height-map and image generators: hand the
// finished object to the preview or to the output stage, and the size check
// every generator runs before it allocates its target grid.
#pragma once

#include "core/TString.h"
#include "processing/VoxScene.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxFeedback;

// Largest target grid a generator allocates, in bytes (one byte a voxel).
// Sizes come from user numbers and image sizes, so they are checked in 64
// bits against this before anything is allocated.
constexpr uint64_t kGeneratorMaxGridBytes = 6ull << 30;

// The object and palette of a "Preview only" run, for the front end to show.
struct GeneratedScene
{
    VoxObject grid;
    VoxPalette palette;
};

// Allocates object (all empty) after checking sizes of at least 1 and the
// byte count against kGeneratorMaxGridBytes. On failure shows "Not enough
// memory, needs %.2fGB of memory" (the grid's size) and returns false.
bool allocateGeneratedGrid(VoxObject& object, int64_t x, int64_t y, int64_t z, VoxFeedback* feedback);

// previewOnly: moves object and params.palette into preview (when given)
// and succeeds. Otherwise writes object to path through VoxScene::generate
// and fills stats. False when cancelled or the save failed ("Failed to write
// '%s'" is shown for the latter).
bool outputGeneratedObject(VoxObject& object, const VoxScene::Params& params, const TString& path, bool previewOnly,
                           GeneratedScene* preview, ShapeStats* stats, VoxFeedback* feedback);
