// Mip chains of colour images and the choice of a level for a surface.
//
// build() halves (by `scale`) each dimension above 32 pixels until both are
// at most 32; no level gets smaller than 32 in a dimension unless the source
// already is. Level 0 is a copy of the source; every level carries the flags
// of the one above, so hasTransparency travels down the chain.
#pragma once

#include "core/TArray.h"
#include "io/Image.h"
#include "io/ResampleFilter.h"

class VoxFeedback;

class MipChain
{
public:
    // Clears the chain and rebuilds it from source (which must be valid).
    // Reports "Mip[%i]: %ix%i" per new level and checks for cancel before
    // each; returns false when cancelled, keeping the levels made so far.
    bool build(const Image& source, float scale, FilterType type, bool wrap, VoxFeedback* feedback);
    void clear() { levels.release(); }

    // 0.5 * log2(texelDistanceSq / voxelDistanceSq) + bias: log2 of texels
    // per voxel along one edge, with texel distances measured on level 0.
    float levelValue(float texelDistanceSq, float voxelDistanceSq) const;
    // trunc(value) limited to [0, levelCount() - 1]; NaN gives 0.
    int selectLevel(float value) const;

    int levelCount() const { return levels.count(); }
    const Image& level(int i) const { return levels[i]; }

    TArray<Image> levels;
    float bias = 0;
    FilterType filter = kFilterNone;
    bool wrap = false;
};
