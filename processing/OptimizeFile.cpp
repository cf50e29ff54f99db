/*
 * Runs load, merge and generate in that order, each stage only if the one before it succeeded,
 * with a single grid carrying the voxels from the merge to the output.
 */
#include "processing/OptimizeFile.h"

#include "core/VoxFeedback.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

bool optimizeFile(const char* input, const char* output, const int32_t maxShapeSize[3], int32_t target,
                  bool compress, int32_t type, ShapeStats* stats, VoxFeedback* feedback)
{
    VoxDocument source;
    if (!loadVox(source, input))
    {
        if (feedback)
            feedback->ask(kAskOk, "Failed to load vox-file '%s'", input);
        return false;
    }
    VoxScene scene;
    if (!mergeObjects(source, scene.grid, nullptr, nullptr, feedback))
        return false;

    VoxScene::Params params;
    source.readPalette(params.palette);
    for (int a = 0; a < 3; ++a)
        params.maxShapeSize[a] = maxShapeSize[a];
    params.multiFile = false;
    params.optimize = true;
    params.optimizeCount = target < kMaxOptimizeTarget ? target : kMaxOptimizeTarget;
    params.compress = compress;
    params.trimShapes = false;
    params.centerOnGrid = false;
    params.optimizeAccuracy = 0;
    params.optimizeType = type;
    // Passed as a pointer, so source has to stay alive through the generate call below.
    params.sourceDocument = &source;

    // Takes the results when stats is null, so generate gets two valid addresses either way.
    ShapeStats local;
    ShapeStats& out = stats ? *stats : local;
    return scene.generate(TString(output), params, &out.totalVolume, &out.shapeCount, feedback);
}
