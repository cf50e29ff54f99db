// Triangle meshes and the Wavefront OBJ/MTL files that carry them.
//
// Indices in MeshTriangle are NOT validated by the reader: a file may name
// positions, normals or uvs that do not exist (or were defined later), and
// they arrive here as they were written. Every consumer must check each index
// against its array before use. -1 means absent.
#pragma once

#include "core/TArray.h"
#include "core/TMath.h"
#include "core/TString.h"

#include <cstdint>

struct MeshMaterial
{
    TString name;
    TString texture;  // diffuse texture path, empty when there is none
    float color[3] = {1, 1, 1};
};

struct MeshCorner
{
    int32_t position = -1;
    int32_t normal = -1;
    int32_t uv = -1;
    int32_t color = -1;
};

struct MeshTriangle
{
    MeshCorner corners[3];
    int32_t group = -1;     // last "g" before the face
    int32_t material = -1;  // -1 before the first "usemtl" of a file that has materials
    uint32_t flags = 0;
};

struct MeshUv
{
    float u = 0, v = 0;
};

struct Mesh
{
    TArray<TString> groups;
    TArray<MeshMaterial> materials;
    TArray<MeshTriangle> triangles;
    TArray<TVec3> positions;  // model units, scaled
    TArray<TVec3> normals;    // unit length
    TArray<MeshUv> uvs;       // as stored in the file
    TArray<uint32_t> colors;  // RGBA; empty from OBJ files

    void clear();
    // Keeps the first of the materials that share a non-empty texture path,
    // removes the others and points their triangles at the one kept.
    void mergeSharedTextures();
};

enum ObjResult
{
    kObjOk = 0,
    kObjUnreadable = 1,
    kObjNaN = 2,  // a position had a NaN coordinate; `out` holds what came before it
};

// Reads an OBJ file and the MTL libraries it names. With zUp a point (x, y, z)
// is stored as (x, -z, y); positions are then multiplied by scale. A mesh
// without materials gets one named "default" used by every triangle. Safe on
// untrusted files; a missing MTL file is not an error.
int loadObj(const char* path, float scale, bool zUp, bool mergeSharedTextures, Mesh& out);
// Appends the materials of an MTL file; false when it cannot be read.
bool loadMtl(const char* path, TArray<MeshMaterial>& materials);
// Positions, normals, uvs and triangles with CR LF line ends; no groups or
// materials. The old file is replaced only when the whole mesh was written.
bool saveObj(const char* path, const Mesh& mesh, int majorVersion = QUARROW_VERSION_MAJOR,
             int minorVersion = QUARROW_VERSION_MINOR);
