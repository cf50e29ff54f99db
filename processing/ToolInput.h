// The first steps shared by the tools that rework .vox files: load the input
// and merge its shapes into one world grid, reporting what went wrong.
#pragma once

#include "core/TArray.h"
#include "processing/VoxScene.h"
#include "vox/VoxDocument.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxFeedback;

// Loads path; on failure reports "Failed to load vox-file '%s'" and returns
// false.
bool loadToolInput(VoxDocument& document, const char* path, VoxFeedback* feedback);

// mergeObjects with the failures a tool must not carry on from: a cancel
// (false, nothing reported), a scene too large to merge (reported by
// mergeObjects), and a selection that holds no voxel at all (old files of
// several models without a scene graph merge to nothing; reported), each
// false.
bool mergeToolInput(const VoxDocument& document, const char* path, VoxObject& grid, VoxBox* box,
                    const TArray<int32_t>* layers, VoxFeedback* feedback);

// Reports that path holds no voxel to work on.
void reportNoVoxels(const char* path, VoxFeedback* feedback);

// Output-stage settings of a reworked file: the input's palette, materials,
// notes and IMAP (document kept alive by the caller), one file, no optimizer,
// no compression, shapes trimmed, the given optimize type, offset 0.
VoxScene::Params reworkParams(const VoxDocument& document, int32_t optimizeType);
