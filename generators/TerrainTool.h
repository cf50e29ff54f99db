// The Terrain tool: a triangle mesh (OBJ), or a mesh built from a height
// map, voxelized with colours from a colour map, materials from a
// four-channel material map, displacement and soil extrusion, fill layers or
// a solid fill inside, grass, trimming, island bridges and snow, then written
// through the shared output stage (or handed to the preview).
//
//     TerrainToolSettings s;           // generators/TerrainSettings.h
//     s.heightMapPath = "h.png"; s.sizeX = s.sizeY = 256; s.sizeZ = 64;
//     s.outputPath = "t.vox";
//     ShapeStats stats;
//     bool ok = runTerrainTool(s, &stats, nullptr, feedback);
//
// One voxel is 0.1 model units. Every failure is shown through the feedback
// with its message and ends the job with false; nothing is written then.
// Flood fill layers or the solid fill over a mesh file that is not closed
// are logged once (kFloodNotManifoldMessage, or kMeshNotManifoldMessage of
// ModelTool.h for the solid fill) and still run.
#pragma once

#include "generators/GeneratedOutput.h"
#include "generators/TerrainSettings.h"
#include "io/Image.h"
#include "io/Mesh.h"

#include <cstdint>

class VoxFeedback;

// "Mesh is not manifold, flood-filling will not work properly!"
extern const char* const kFloodNotManifoldMessage;

// The largest mesh built from a height map, in triangles (about 1 GB of mesh
// records); a finer mesh resolution is refused before anything is built.
constexpr int64_t kMaxHeightmapTriangles = int64_t(1) << 24;

// Triangles of the mesh a height map of sizeX x sizeY voxels gives at a
// mesh resolution (0 when the values are refused by the tool).
int64_t heightmapMeshTriangles(int32_t sizeX, int32_t sizeY, int32_t resolution);

// The mesh of a height map, in voxel units (multiply by 0.1 for model
// units): (ceil(X / r) + 1) x (ceil(Y / r) + 1) vertices at x = min(i r, X),
// y = min(j r, Y), z = Z x the clamped bilinear height at (x / X, 1 - y / Y),
// texture coordinates (x / X, y / Y), two upward-facing triangles per cell
// and normalized vertex normals. False (mesh empty) when a size is below 1,
// the resolution is not in 1 ... min(X, Y), the height map is invalid or
// the mesh would pass kMaxHeightmapTriangles.
bool buildHeightmapMesh(const FloatImage& height, int32_t sizeX, int32_t sizeY, int32_t sizeZ, int32_t resolution,
                        Mesh& out);

// The job. preview receives the object of a "Preview only" run (may be
// null); stats (may be null) the summary figures of a written scene.
bool runTerrainTool(const TerrainToolSettings& settings, ShapeStats* stats, GeneratedScene* preview,
                    VoxFeedback* feedback);
