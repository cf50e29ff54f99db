/*
 * Enlarges a voxel scene by a whole factor. The input's chosen layers are merged into one grid,
 * that grid is blown up into the scene's own grid, and the scene is then written with parameters
 * taken from the input document. A failed step ends the run before anything later starts.
 */
#include "processing/RescaleFile.h"

#include "core/VoxFeedback.h"
#include "processing/ToolInput.h"
#include "processing/VoxScene.h"
#include "vox/VoxDocument.h"

#include <cstring>

bool rescaleGrid(const VoxObject& source, int factor, VoxObject& out)
{
    out.release();
    if (factor < 1)
        return false;
    const uint64_t f = (uint64_t)factor;
    const uint64_t sx = source.sizeX * f, sy = source.sizeY * f, sz = source.sizeZ * f;
    // An empty source counts as success and leaves out released.
    if (!source.byteCount())
        return true;
    // Dividing back by f exposes a side that wrapped. The cell total is compared as double because
    // the integer product could wrap too: 300 x 200 x 100 at factor 10 gives 6e9 cells and is
    // refused before allocating.
    if (sx / f != source.sizeX || sy / f != source.sizeY || sz / f != source.sizeZ ||
        (double)sx * (double)sy * (double)sz > (double)kMaxRescaledCells || !out.allocate(sx, sy, sz))
        return false;
    // Each source row is widened once; its f * f copies are plain copies.
    for (uint64_t z = 0; z < source.sizeZ; ++z)
        for (uint64_t y = 0; y < source.sizeY; ++y)
        {
            const uint8_t* in = source.data + source.index(0, y, z);
            uint8_t* first = out.data + out.index(0, y * f, z * f);
            for (uint64_t x = 0; x < source.sizeX; ++x)
                memset(first + x * f, in[x], f);
            // Row (0, 0) of the block is first itself, so the first layer starts at dy 1; memcpy
            // must not get overlapping ranges. Factor 3 makes 8 copies, factor 1 none.
            for (uint64_t dz = 0; dz < f; ++dz)
                for (uint64_t dy = dz ? 0 : 1; dy < f; ++dy)
                    memcpy(out.data + out.index(0, y * f + dy, z * f + dz), first, sx);
        }
    return true;
}

bool rescaleFile(const char* input, const char* output, const RescaleOptions& options, VoxFeedback* feedback)
{
    VoxDocument doc;
    if (!loadToolInput(doc, input, feedback))
        return false;
    VoxObject merged;
    if (!mergeToolInput(doc, input, merged, nullptr, options.layers, feedback))
        return false;
    VoxScene scene;
    if (!rescaleGrid(merged, options.factor, scene.grid))
    {
        if (feedback)
            feedback->ask(kAskOk, "The scaled grid of %llu x %llu x %llu voxels is too large",
                          (unsigned long long)merged.sizeX * (unsigned long long)options.factor,
                          (unsigned long long)merged.sizeY * (unsigned long long)options.factor,
                          (unsigned long long)merged.sizeZ * (unsigned long long)options.factor);
        return false;
    }
    // Frees the source grid before the output stage, so both grids are not held during writing.
    merged.release();

    VoxScene::Params params = reworkParams(doc, 2);
    // These assignments replace values set by reworkParams, so they must follow it.
    for (int a = 0; a < 3; ++a)
        params.maxShapeSize[a] = options.maxShapeSize[a];
    params.optimizeCount = 0;
    params.compress = options.compress;
    params.trimShapes = options.trim;
    params.optimizeAccuracy = 0;
    return scene.generate(TString(output), params, nullptr, nullptr, feedback);
}
