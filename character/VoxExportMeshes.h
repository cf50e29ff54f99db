// The part of a .vox export that does not depend on the output format:
// loading the scene, the palette texture and the meshes.
#pragma once

#include "character/VoxMesher.h"
#include "character/VoxToFbx.h"
#include "io/Mesh.h"

#include <cstdint>

// How the nodes hold their faces: a Mesh, or the corner arrays of an
// exporter that stores them as they are (the Mesh then holds only the
// material).
enum VoxExportMeshForm
{
    kExportMesh,
    kExportCornerArrays,
};

struct VoxExportNode
{
    TString name;
    double translation[3] = {0, 0, 0};  // voxel units, scene axes (Z up)
    Mesh mesh;                          // voxel units, one material "palette"
    VoxMeshArrays arrays;               // kExportCornerArrays: the faces, smoothing with smoothingGroups
    bool hasFaces() const { return !mesh.triangles.isEmpty() || !arrays.polygonVertices.isEmpty(); }
};

struct VoxExportScene
{
    TArray<VoxExportNode> nodes;   // in shape order; shapes without faces left out
    TString palettePath;           // the PNG as written beside the output
    TArray<uint8_t> paletteImage;  // its bytes, for embedding
};

// Loads options.inputVox, writes the palette texture and meshes the scene
// (one node "vox" at the origin with singleMesh, otherwise one node per shape
// instance at its minimum corner plus the global offset and the shape's
// offset). Stages "Processing voxfile..." and "Generating meshes..." (or
// "Merging objects..."). Reports its own failures through feedback.
bool buildVoxExportScene(const ExportFbxOptions& options, VoxExportMeshForm form, VoxExportScene& scene,
                         VoxFeedback* feedback);
