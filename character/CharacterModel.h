// The character's .vox model from a skinned mesh: every bone's share of the
// mesh (its triangles, in the bone's own space) is voxelized on its own with
// the Model tool's materials and palette, trimmed to its voxels, packed on
// shelves so that no two shapes overlap, and written as one shape per bone,
// named after the bone, with a reference copy on the "$REF" layer.
//
//     ModelSettings model;               // materials with types and colour rows
//     resetCharacterModelSettings(model);
//     buildMeshCharacterModel(model, "hero_tpose.fbx", 1.0f, "hero/model.vox", feedback);
//
// Memory: one work grid covering the whole mesh is allocated once; each
// bone's voxels are cropped out of it as they are made, so the bones' copies
// together hold no more than their own boxes.
#pragma once

#include "core/TArray.h"
#include "core/TString.h"
#include "generators/ModelTool.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxFeedback;

// Objects narrower than this many voxels share a shelf row.
constexpr int32_t kShelfWidth = 1000;

// Places boxes of the given sizes (sizeX wide, sizeY deep) in rows from the
// origin: each next box 1 voxel to the right of the previous one, or, when
// it would pass shelfWidth, at the start of a new row behind the deepest box
// of the row before. A box wider than the shelf gets a row of its own. The
// result holds one placed box per input box, at z = 0.
TArray<VoxBox> packShelves(const TArray<VoxBox>& sizes, int32_t shelfWidth = kShelfWidth);

// What a finished model holds, for the summary and the preview.
struct MeshCharacterModelStats
{
    int32_t shapeCount = 0;
    uint64_t totalVolume = 0;
};

// Voxelizes the skinned mesh of sourcePath (loaded with uniformScale) with
// the materials of model and saves the scene to modelPath. Every failure is
// shown through the feedback (an OK box) and gives false; nothing is written
// then. A bone without voxels gets no shape and a log line; a bone wider
// than 256 voxels gets a warning and its shape. stats may be null.
bool buildMeshCharacterModel(const ModelSettings& model, const char* sourcePath, float uniformScale,
                             const char* modelPath, VoxFeedback* feedback, MeshCharacterModelStats* stats = nullptr);
