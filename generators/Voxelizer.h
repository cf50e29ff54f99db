// Triangle meshes into voxels: the surface walk of one material, the solid
// and per-part fills, and the closed-mesh test.
//
// The mesh must already be in voxel units: voxel (x, y, z) covers the unit
// cube [x, x+1) x [y, y+1) x [z, z+1). Every triangle is split at the middle
// of its longest edge until all three squared edge lengths are below the
// tessellation limit; the cells holding the corners of the pieces are the
// surface. Each surface cell gets the barycentric weights of its centre on
// the whole triangle, from which its normal and texture coordinates are
// interpolated and its colour sampled.
//
//     VoxelizeParams params;
//     params.range = makePaletteRange(1, 8);
//     params.palette = &palette;
//     voxelizeGroup(grid, mesh, materialIndex, params, nullptr, feedback);
//
// Safe on untrusted meshes: triangles whose position index is out of range or
// whose corners are not finite are skipped, a bad normal or uv index counts
// as absent, nothing is written outside the grid, and the work per triangle
// is capped. The result does not depend on the number of threads.
#pragma once

#include "core/TArray.h"
#include "core/TMath.h"
#include "io/Image.h"
#include "io/Mesh.h"
#include "io/MipChain.h"
#include "processing/Palette.h"
#include "vox/VoxTypes.h"

#include <cstdint>
#include <vector>

class VoxFeedback;

struct VoxelizeParams
{
    const Image* texture = nullptr;  // used only when valid
    PaletteRange range = 0;  // its first index colours untextured materials
    // 0 = ignore alpha; 255 = only texels of alpha 255 (point sampled) make
    // voxels; otherwise texels of alpha below it make none.
    uint8_t alphaClip = 0;
    bool overwrite = false;
    bool pointSampling = false;
    bool clampTexture = false;
    const MipChain* mips = nullptr;  // with its bias; used when it has levels
    const VoxPalette* palette = nullptr;  // lab table for the nearest colour
    // Squared edge length below which a piece stops splitting; must be a
    // positive finite number.
    float subdivideLimit = 0.18f;
    bool modelColouring = true;
    bool serialOnly = false;

    // Terrain colouring (modelColouring off; generators/TerrainPasses.h).
    // Every map is sampled at (u, 1 - v) of the surface voxel, wrapped.
    const Image* colorMap = nullptr;  // bilinear; used when valid and there are no mips
    const Image* materialMask = nullptr;  // RGBA weights of four materials, point sampled
    // Ranges of the R, G, B, A mask channels; a channel is in use when its
    // range's first index is not 0.
    PaletteRange channelRanges[4] = {0, 0, 0, 0};
    uint8_t defaultIndex = 0;  // written when there is neither colour map nor mips
    // Soil layers: floor(bilinear(soilMap) * (soilDepth + 1)) when soilDepth >= 1.
    const FloatImage* soilMap = nullptr;
    int32_t soilDepth = 0;
    // Displacement: bilinear(displacementMap) * displacementHeight (signed
    // maps allowed) when the height is above 0.
    const FloatImage* displacementMap = nullptr;
    int32_t displacementHeight = 0;
    PaletteRange fillRange = 0;  // bedrock material of the layer passes
    float layerDepth = 0;  // depth of a raster layer, in voxels
    uint8_t layerClip = 0;  // colour-map alpha below which a voxel gets no raster layer
    // Written for alpha-clipped colours (alphaClip) and looked for by the
    // displacement post-processing in marker mode.
    uint8_t markerIndex = 0;
    bool markerMode = false;
};

// What voxelizeGroup left out.
struct VoxelizeStats
{
    int64_t triangles = 0;  // of the group
    int64_t skippedTriangles = 0;  // bad index or non-finite corner
    int64_t cappedTriangles = 0;  // needed more pieces than the cap allows
};

// One triangle while voxelizing: corners, normals (zero when absent) and
// texture coordinates (zero when absent).
struct VoxelTriangle
{
    TVec3 p[3];
    TVec3 n[3];
    float u[3] = {0, 0, 0};
    float v[3] = {0, 0, 0};
};

struct SurfaceVoxel
{
    int32_t x, y, z;
    uint64_t index;
    float w[3];
    TVec3 normal;
    float u, v;
};

// The surface voxel of cell (x, y, z) against the whole triangle.
SurfaceVoxel surfaceVoxel(const VoxelTriangle& tri, int32_t x, int32_t y, int32_t z, const VoxObject& grid);

// Appends the surface voxels of the triangle's cells inside the grid, each
// cell once. False (and nothing appended) when the limit is not a positive
// finite number, a corner is not finite, or the split needs more than
// maxPieces pieces (0: the default cap, see the source).
bool rasterizeTriangle(const VoxelTriangle& tri, float limit, const VoxObject& grid, TArray<SurfaceVoxel>& out,
                       int64_t maxPieces = 0);

// The same walk with its scratch kept from one triangle to the next; one per
// thread of work.
class TriangleRasterizer
{
public:
    TriangleRasterizer();
    ~TriangleRasterizer();
    TriangleRasterizer(const TriangleRasterizer&) = delete;
    TriangleRasterizer& operator=(const TriangleRasterizer&) = delete;

    bool rasterize(const VoxelTriangle& tri, float limit, const VoxObject& grid, TArray<SurfaceVoxel>& out,
                   int64_t maxPieces = 0);

private:
    struct Scratch;
    Scratch* scratch_;
};

// The triangle record of a mesh triangle; false when a position index is out
// of range or a corner is not finite. Bad normal or uv indices, and
// non-finite normals or uvs, count as absent.
bool loadVoxelTriangle(const Mesh& mesh, const MeshTriangle& triangle, VoxelTriangle& out);

// Channels in [0, 1] as RGBA bytes: trunc(255 * c), clamped (NaN gives 0).
uint32_t packUnitColour(const float c[4]);

// Bilinear colour of the mip chain (at least one level) between levels
// floor(lod) and floor(lod) + 1, each limited to the chain: f = lod -
// floor(lod) weights the finer level, 1 - f the coarser; one sample when both
// are the same level.
void sampleMipBlend(const MipChain& mips, float u, float v, float lod, bool wrap, float out[4]);

// Mip level of a triangle: the smallest over its edges of
// 0.5 * log2(texel length^2 / voxel length^2) + bias, texel lengths measured
// on level 0. Edges of zero length (in either space) are ignored; with none
// left the level is the bias.
float triangleMipLevel(const VoxelTriangle& tri, const MipChain& mips);

// The colour index of one surface voxel (model colouring), or 0 for no voxel
// (alpha clipping).
uint8_t modelColour(const SurfaceVoxel& sv, float lod, const VoxelizeParams& params);

// Voxelizes the triangles whose material is groupKey (-1: all). False when
// cancelled, when the mesh has fewer than three positions or when the
// parameters are unusable (no palette, bad limit). stats may be null.
bool voxelizeGroup(VoxObject& grid, const Mesh& mesh, int groupKey, const VoxelizeParams& params,
                   VoxelizeStats* stats, VoxFeedback* feedback);

// Sets every empty cell that the outside cannot reach through empty cells to
// fillIndex. Uses no memory beyond the grid but the flood's stack; false
// (grid unchanged) when fillIndex is 0 or every byte value is in use.
bool solidFill(VoxObject& grid, uint8_t fillIndex, VoxFeedback* feedback);

// A cell inside the group's part of the mesh: for the largest triangles
// first, from each surface voxel back along its normal for searchDepth
// voxels, the first empty cell after the starting one. The mesh must have
// normals. Voxels whose texel is clipped by params.alphaClip are skipped
// (with modelColouring off, the alpha of the terrain colour is tested).
bool findInteriorSeed(const Mesh& mesh, int groupKey, float searchDepth, const VoxelizeParams& params,
                      const VoxObject& grid, int32_t seed[3]);

// findInteriorSeed over one order of the group's triangles, sorted once for
// several searches of the same mesh (one per flood layer): sorting a
// height-map terrain's millions of triangles costs more than a search.
class InteriorSeedSearch
{
public:
    InteriorSeedSearch(const Mesh& mesh, int groupKey);
    bool find(float searchDepth, const VoxelizeParams& params, const VoxObject& grid, int32_t seed[3]) const;

private:
    const Mesh& mesh_;
    std::vector<int> order_;  // triangles, largest first
};

// Every edge of the group's triangles is shared by at least two triangles;
// corners with equal positions count as one, whatever their indices.
// Triangles with a position index out of range are ignored.
bool isClosedMesh(const Mesh& mesh, int groupKey);

// The same test for several groups of one mesh: the corners' places are
// worked out once. The mesh must outlive it.
class MeshClosure
{
public:
    explicit MeshClosure(const Mesh& mesh);
    bool closed(int groupKey) const;

private:
    const Mesh& mesh_;
    std::vector<uint32_t> place_;  // equal positions share a place
};
