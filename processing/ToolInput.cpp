/*
 * Loads a .vox file, merges its shapes into one grid and prepares the settings for writing the
 * result. Failures to load or merge come back as false, with or without a feedback to show them.
 */
#include "processing/ToolInput.h"

#include "core/VoxFeedback.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

bool loadToolInput(VoxDocument& document, const char* path, VoxFeedback* feedback)
{
    if (loadVox(document, path))
        return true;
    if (feedback)
        feedback->ask(kAskOk, "Failed to load vox-file '%s'", path);
    return false;
}

bool mergeToolInput(const VoxDocument& document, const char* path, VoxObject& grid, VoxBox* box,
                    const TArray<int32_t>* layers, VoxFeedback* feedback)
{
    // A grid too large is reported by mergeObjects itself.
    if (!mergeObjects(document, grid, box, layers, feedback))
        return false;
    // byteCount is tested first, so voxels are counted only in a grid that has cells.
    if (!grid.byteCount() || !grid.countVoxels(grid.bounds()))
    {
        reportNoVoxels(path, feedback);
        return false;
    }
    return true;
}

void reportNoVoxels(const char* path, VoxFeedback* feedback)
{
    if (feedback)
        feedback->ask(kAskOk, "No voxels to process in '%s' (no shapes placed in its scene)", path);
}

VoxScene::Params reworkParams(const VoxDocument& document, int32_t optimizeType)
{
    VoxScene::Params params;
    document.readPalette(params.palette);
    params.multiFile = false;
    params.optimize = false;
    params.compress = false;
    params.trimShapes = true;
    params.optimizeType = optimizeType;
    // With this set, VoxScene::generate copies the palette from the document and does not read
    // params.palette.
    params.sourceDocument = &document;
    return params;
}
