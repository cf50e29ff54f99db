// The terrain passes over a voxelized mesh: the terrain colouring with its
// extrusion along the surface normal, the raster and flood layer fills that
// grow bedrock under the surface, the marker shell, and the post-processing
// that carves and closes signed displacement.
//
//     VoxelizeParams params;              // palette, maps, ranges ...
//     params.modelColouring = false;      // voxelizeGroup colours as terrain
//     voxelizeGroup(grid, mesh, -1, params, nullptr, feedback);
//     int32_t seed[3];
//     for (int layer = 0; layer < layers; ++layer)
//         if (findInteriorSeed(mesh, -1, layer + 1.0f, params, grid, seed))
//             floodLayer(grid, VoxCell{seed[0], seed[1], seed[2]}, grid.bounds(), palette, fillRange, 0, feedback);
//
// Colours written by these passes stay at kTerrainLastColour and below, so
// the markers 253 ... 255 never stand for a real colour. All passes are safe
// on untrusted meshes and maps: bad triangles are skipped, nothing is read
// or written outside the grid, and cells beyond the grid count as empty.
#pragma once

#include "core/TArray.h"
#include "core/TMath.h"
#include "generators/Voxelizer.h"
#include "processing/GridWalk.h"
#include "processing/Palette.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxFeedback;

// Highest palette index a terrain colour range may use; 253 ... 255 are
// markers (alpha clip, snow, flood work).
constexpr int kTerrainLastColour = 252;
// The marker the Terrain tool writes for alpha-clipped colours.
constexpr uint8_t kTerrainClipMarker = 254;

// The extrusion of one surface voxel along its normal.
struct ExtrusionSegment
{
    TVec3 from, to;  // the cells between them get the voxel's colour
    TVec3 middle;  // the displaced surface: S + d * N (or A + soil * N below it)
    float displacement = 0;  // d
    int32_t soil = 0;  // soil layers
};

// The extrusion segment of a surface voxel whose surface point is its cell's
// centre: soil = floor(bilinear(soilMap) * (soilDepth + 1)), d =
// bilinear(displacementMap) * displacementHeight. False (no segment) when
// soil is 0 and d truncates to 0, or when a value is not finite. Maps that
// are absent or invalid count as 0.
bool extrusionSegment(const SurfaceVoxel& sv, const VoxelizeParams& params, ExtrusionSegment& out);

// The range the terrain colouring picks for a material-mask texel (RGBA,
// red in the low byte): among the channels in use the largest value, ties to
// R, then G, then B. Limited to kTerrainLastColour; with no mask 1 ... 252.
PaletteRange terrainColourRange(const VoxelizeParams& params, uint32_t maskTexel);

// Whether alphaClip removes the terrain colour at a surface voxel (false
// when there is no colour map or mip chain).
bool terrainAlphaClipped(const SurfaceVoxel& sv, float lod, const VoxelizeParams& params);

// Terrain colouring of the surface voxels of one triangle of mip level lod:
// the colour (mip blend, colour map, or defaultIndex), markerIndex for alpha
// below alphaClip, the nearest entry of the mask's range, and the same index
// along the voxel's extrusion segment. Writes go straight into the grid and
// overwrite what is there (an index of 0 clears a cell). Needs params.palette;
// does nothing without it.
void colourTerrainVoxels(const TArray<SurfaceVoxel>& voxels, float lod, const VoxelizeParams& params,
                         VoxObject& grid);

// The same colouring as a list of writes (cell index << 8 | colour), in
// order, for the voxelizer's walk; one per thread of work, as it caches
// nearest-colour look-ups. The grid is only read (for its size).
class TerrainColouring
{
public:
    explicit TerrainColouring(const VoxelizeParams& params);
    ~TerrainColouring();
    TerrainColouring(const TerrainColouring&) = delete;
    TerrainColouring& operator=(const TerrainColouring&) = delete;

    void colour(const SurfaceVoxel* voxels, int64_t count, float lod, const VoxObject& grid, TArray<uint64_t>& writes);

private:
    struct State;
    State* state_;
};

// Raster layer fill: for every surface voxel of the group's triangles (in
// order) whose colour-map alpha is not below layerClip, the index i in its
// cell, mapped into fillRange when outside it, goes to every cell from the
// surface to layerDepth voxels down along the normal (the voxel's own cell
// excepted), whatever they held. Cells holding 0 or markerIndex give no
// layer. Reports "Voxelization %i/%i" per whole percent of triangles. False
// when cancelled or when the parameters are unusable (no palette, bad limit).
bool rasterLayerFill(VoxObject& grid, const Mesh& mesh, int groupKey, const VoxelizeParams& params,
                     VoxFeedback* feedback);

// One flood layer: from the seed, through empty cells of the box (clipped to
// the grid) that have a neighbour in their 3 x 3 x 3 block holding an index
// other than 0, 255 and ignoredIndex, each such cell takes the first such
// neighbour's index (X outermost, then Y, then Z, each -1 to +1), mapped into
// fillRange by the nearest palette colour when outside it. Adds exactly one
// shell around the voxels reachable from the seed; nothing happens when the
// seed is outside the box or has no such neighbour. Progress in whole
// percent of the empty cells at the start, with an empty text. Returns the
// number of cells set.
uint64_t floodLayer(VoxObject& grid, const VoxCell& seed, const VoxBox& box, const VoxPalette& palette,
                    PaletteRange fillRange, uint8_t ignoredIndex, VoxFeedback* feedback);

// A one-cell shell of marker (not 0) around the voxels reachable from the
// seed: the flood of floodLayer, where a cell qualifies through a neighbour
// that is neither 0 nor the marker and receives the marker. It never passes
// cells whose block holds only empty cells and markers, so it does not fill
// the open inside of a closed surface. Returns the number of cells set.
uint64_t markerShell(VoxObject& grid, const VoxCell& seed, const VoxBox& box, uint8_t marker);

// Signed displacement post-processing, per triangle of the group in order:
// along each surface voxel's segment from S to its middle point, a negative
// displacement clears the cells not next to the bedrock (a face neighbour in
// fillRange, or holding markerIndex with markerMode), a positive one fills
// the cells whose six face neighbours are all set (colour 0 with markerMode,
// else the first traced cell's index mapped into fillRange). Cells beyond the
// grid count as empty. Progress in whole percent of triangles, empty text.
// False when cancelled or when the parameters are unusable.
bool postProcessDisplacement(VoxObject& grid, const Mesh& mesh, int groupKey, const VoxelizeParams& params,
                             VoxFeedback* feedback);
