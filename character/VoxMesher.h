// Voxel grids into textured triangle meshes for export.
//
// meshVoxels emits one quad (two triangles) for every voxel face that can be
// reached from outside the grid: faces of cavities closed off inside the
// object are left out, and faces are never merged into larger quads.
//
// What the mesh holds afterwards (appended to whatever it held before):
//   - normals: the six axis directions, in the order (-1,0,0), (1,0,0),
//     (0,-1,0), (0,1,0), (0,0,-1), (0,0,1); face direction d uses normal d;
//   - uvs: one per colour used, ((c + 0.5) / 256, 0.5) for colour index
//     c = voxel value - 1 (the centre of column c of a 256 x 1 palette
//     texture), in order of first use;
//   - positions in voxel units: six per face, or with weld one per lattice
//     point that any emitted face touches, whatever its colour or normal;
//   - triangles with three corners {position, normal, uv, colour -1}, group
//     -1, material 0 and flags = the face direction 0 to 5. Each triangle is
//     counter-clockwise seen from outside.
// Faces come in grid order (z, then y, then x slowest to fastest), the six
// directions of one voxel in the order above. An object without a solid
// voxel leaves the mesh untouched.
//
// Meshes of many faces are written on several threads, a slab of planes
// each (welded ones once the pool has two workers: they count their slabs'
// positions first); the result is the same as on one.
//
// Memory: two bits a cell of (X+2)(Y+2)(Z+2) cells (rows rounded up to 64)
// beside the mesh. Indices are computed in 64 bits; false when the grid or
// the mesh cannot be held (the mesh is then left as it was).
#pragma once

#include "io/Mesh.h"
#include "vox/VoxTypes.h"

#include <cstdint>

bool meshVoxels(const VoxObject& object, Mesh& mesh, bool weld);

// The mesh meshVoxels makes, as the per-corner index arrays that a mesh file
// such as FBX stores, for exporters that would otherwise copy every triangle
// of a Mesh into them. Corners 3t to 3t + 2 belong to triangle t of
// meshVoxels's order.
struct VoxMeshArrays
{
    TArray<TVec3> positions;  // as Mesh::positions
    TArray<MeshUv> uvs;       // as Mesh::uvs
    // the corner's position index, the last corner of each triangle stored
    // as -(index + 1)
    TArray<int32_t> polygonVertices;
    TArray<int32_t> normalIndex;  // the face direction: normal kFaceNormals[d]
    TArray<int32_t> uvIndex;
    TArray<int32_t> smoothing;  // per triangle, 1 << face direction; only on request
};

// meshVoxels into arrays, replacing what they held; smoothing fills
// arrays.smoothing. The grids it refuses are the ones meshVoxels refuses, and
// meshes whose corners do not fit in int32 counts; arrays are then empty.
bool meshVoxelsToArrays(const VoxObject& object, VoxMeshArrays& arrays, bool weld, bool smoothing);

// The number of faces meshVoxels emits for object (cells reachable from the
// outside, counted per solid neighbour), without building a mesh.
uint64_t countOuterFaces(const VoxObject& object);

// The corner offsets of the two triangles of face direction d (0 to 5), in
// emission order: kFaceCorners[d][t][k] is corner k of triangle t.
extern const int8_t kFaceCorners[6][2][3][3];
// The outward normal of face direction d.
extern const int8_t kFaceNormals[6][3];
