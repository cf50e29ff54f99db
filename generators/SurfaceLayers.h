// Layers added to a voxelized terrain: snow on the voxels that see the sky,
// fill layers that thicken the one-voxel skin of a height map, and the grass
// rules shared by the height-map generator and the mesh voxelizer.
//
//     applySnow(object, 0.8f, 4, 50, 50, false, feedback);   // voxels 254
//     fillLayers(object, 3, palette, fillRange, feedback);
//
// Random draws come from the process's run seed (core/TRandom.h), one
// generator per tile or row, so a fixed seed gives the same voxels whatever
// the thread count.
#pragma once

#include "core/TMath.h"
#include "processing/Palette.h"
#include "vox/VoxTypes.h"

#include <cstdint>
#include <vector>

class VoxFeedback;
struct Image;
struct FloatImage;

// Palette index of snow voxels; the caller gives the entry its colour.
constexpr uint8_t kSnowIndex = 254;
// The colour the terrain tools give it: (230, 230, 234, 255).
constexpr uint32_t kSnowColor = 0xffeae6e6u;

// Adds snow (index kSnowIndex) on top of every solid voxel with an empty cell
// above it that sees enough of the sky: 32 rays per voxel inside a cone of
// spreadAngle degrees about the direction (pitch 0 = horizon, 90 = zenith;
// yaw 0 = north), and a draw against (32 - hits) * coverage. Coverage is
// clamped to [0, 1], the spread to [0, 45], the pitch to [0, 90]. Snow only
// lands in empty cells and never stacks on snow; with extraOnSides every
// snow voxel also fills its empty horizontal neighbours. False when
// cancelled (the object is then unchanged).
bool applySnow(VoxObject& object, float coverage, float spreadAngle, float pitch, float yaw, bool extraOnSides,
               VoxFeedback* feedback);

struct SnowDirection
{
    double x = 0, y = 0, z = 1;
};
// The sky direction of (pitch, yaw) in degrees, clamped as applySnow does.
SnowDirection snowSkyDirection(float pitch, float yaw);
// The 256 ray directions of applySnow for a seed: unit vectors drawn
// uniformly inside the cone about the sky direction (all equal to it below a
// 0.1 degree spread).
void snowDirections(float spreadAngle, float pitch, float yaw, uint32_t seed, SnowDirection out[256]);

// Ray tests against the solid voxels of an object for applySnow: a column
// top map and the highest voxel of every 8 x 8 and 64 x 64 columns let rays
// skip the open sky above them.
class SnowRayGrid
{
public:
    explicit SnowRayGrid(const VoxObject& object);
    // Whether a solid voxel lies on the segment from origin to origin +
    // length * dir (dir of unit length).
    bool hits(const SnowDirection& origin, const SnowDirection& dir, double length) const;

private:
    // Highest solid z of the square columns of one side (-1 when empty).
    struct Level
    {
        int shift = 0;  // side = 1 << shift
        int64_t countX = 0;
        std::vector<int32_t> top;
        int32_t at(int64_t x, int64_t y) const { return top[(size_t)((x >> shift) + (y >> shift) * countX)]; }
    };

    const VoxObject& object_;
    int64_t sx_, sy_, sz_;
    int32_t globalTop_ = -1;
    std::vector<int32_t> columnTop_;  // highest solid z per column, -1 when empty
    Level levels_[4];                 // 256 x 256, 64 x 64, 16 x 16, then 4 x 4 columns
};

// Grows layerCount one-voxel shells under the surface: each pass floods the
// empty cells next to anything solid (or already filled) that are reachable
// from below the column whose lowest voxel is highest. Each shell voxel gets
// the index in range nearest to the colour of its column's lowest solid
// voxel. Work markers live in a side grid, so every index of the object is a
// real colour. Nothing happens to an object without solid voxels or for
// layerCount < 1. False when cancelled or when the work grid cannot be
// allocated (the object is then unchanged).
bool fillLayers(VoxObject& object, int layerCount, const VoxPalette& palette, PaletteRange range,
                VoxFeedback* feedback);

// The 8 colours of a fill-layer row from index first: begin to end in CIE
// L*a*b*, entry k at t = k / 7. first + 7 must be a palette index.
void fillLayerRowColours(VoxPalette& palette, int first, const uint8_t begin[3], const uint8_t end[3]);

// The per-column hash of the generators: |fract(sin(u * 127.1 + v * 311.7)
// * 43758.547)|, in [0, 1).
float columnHash(float u, float v);

// Grass blade length for a maximum of n voxels from one 15-bit draw:
// clamp(1 + trunc(draw * n / 32766), 1, n).
int grassBladeLength(int draw, int n);

// Grass on a mesh surface sample (the mesh voxelizer's rule): the inputs of
// one sample and the maps of the tool.
struct GrassSurfaceRule
{
    const Image* colorMap = nullptr;      // ground colours, or null (white)
    const FloatImage* density = nullptr;  // null: density 1
    const FloatImage* height = nullptr;   // null: every blade may reach maxHeight
    const Image* grassColor = nullptr;    // null: the ground colour
    uint8_t alphaClip = 0;                // colour-map alpha below it grows nothing
    float maxDensity = 0.5f;
    float groundBlend = 0;                // 0 .. 1
    int maxHeight = 0;
    PaletteRange range = 0;
};
// Length (0: no grass) and palette index of the blade at a sample with
// texture coordinates (u, v) and normal n; draw is one 15-bit random draw.
struct GrassBlade
{
    int length = 0;
    int index = 0;
};
GrassBlade grassOnSurface(const GrassSurfaceRule& rule, const VoxPalette& palette, float u, float v, const TVec3& n,
                          int draw);
// Writes a blade into the empty cells from the voxel holding (x, y, z) up
// length voxels (cells already solid are kept).
void plantGrass(VoxObject& object, int x, int y, int z, const GrassBlade& blade);
