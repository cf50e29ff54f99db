// The Rescale tool: enlarge a .vox scene by a whole factor.
#pragma once

#include "core/TArray.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxFeedback;

// Largest enlarged grid the tool allocates, in cells (4 GiB).
constexpr uint64_t kMaxRescaledCells = (uint64_t)1 << 32;

// out becomes source enlarged by factor (>= 1): cell (x, y, z) holds source
// cell (x / f, y / f, z / f). False (out empty) when the enlarged grid is
// over kMaxRescaledCells or cannot be allocated.
bool rescaleGrid(const VoxObject& source, int factor, VoxObject& out);

struct RescaleOptions
{
    int32_t maxShapeSize[3] = {256, 256, 256};
    int32_t factor = 1;    // 1 ... 10
    bool trim = true;      // tighten each written shape to its voxels
    bool compress = false; // write compressed models
    // LAYR ids whose shapes are used; null or empty: every shape.
    const TArray<int32_t>* layers = nullptr;
};

// Loads input, merges the shapes of the chosen layers, enlarges the grid and
// writes it through the output stage with the input's palette and
// materials. False (nothing written) on any failure or cancel; failures are
// reported through feedback.
bool rescaleFile(const char* input, const char* output, const RescaleOptions& options, VoxFeedback* feedback);
