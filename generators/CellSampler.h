// The voxelizer's texture samples for a triangle's cells, four cells a lane
// group (internal to generators/).
//
// For cell (x, y, z) of the triangle, sample gives what the model colouring
// of Voxelizer.cpp samples at the surface voxel's (u, 1 - v): the bilinear
// colour of the texture, or the blend of two mip levels, as RGBA bytes by
// packUnitColour. The same float operations in the same order, four lanes
// at once, so the same bytes. Point sampling and alpha clip 255 (point
// samples of level 0) are not covered; covers() says whether the parameters
// are.
#pragma once

#include "generators/Voxelizer.h"

#include <vector>

// Whether the model colouring samples a mip chain, or else a texture.
inline bool hasMips(const VoxelizeParams& params)
{
    return params.mips && params.mips->levelCount() > 0;
}
inline bool hasTexture(const VoxelizeParams& params)
{
    return params.texture && params.texture->isValid();
}

// The two levels of a mip blend at lod and the weight f of the finer one
// (sampleMipBlend): a == b when only one level is sampled.
struct MipPair
{
    int a = 0, b = 0;
    float f = 0;
};
MipPair mipPairOf(const MipChain& mips, float lod);

class CellSampler
{
public:
    // Whether sample gives the model colouring's samples for these
    // parameters: a valid texture or a mip chain with levels, bilinear
    // sampling, alpha clip below 255, and a processor with SSE2.
    static bool covers(const VoxelizeParams& params);

    explicit CellSampler(const VoxelizeParams& params);
    // The triangle (its plane from the voxelizer's planeOf: the unit normal
    // and |K|) and its mip level. Only when covers(params).
    void setTriangle(const VoxelTriangle& tri, const TVec3& normal, float area2, float lod);
    // samples[i] for cell (x[i], y[i], z[i]), i < n; the coordinate arrays
    // hold n rounded up to a multiple of four.
    void sample(const int32_t* x, const int32_t* y, const int32_t* z, size_t n, uint32_t* samples);

    // The two pixels and the weight of the second along one axis, for four
    // cells.
    struct Taps
    {
        alignas(16) int32_t i0[4], i1[4];
        alignas(16) float t[4];
    };

private:
    const VoxelizeParams& params_;
    bool wrap_ = true;
    float p_[3][3] = {};  // corner, axis
    float normal_[3] = {}, divisor_ = 1;
    float u_[3] = {}, v_[3] = {};
    const Image* levelA_ = nullptr;
    const Image* levelB_ = nullptr;  // null: one level
    float f_ = 0;
    std::vector<Taps> taps_;  // x, y of level a (then of level b) per four cells
};
