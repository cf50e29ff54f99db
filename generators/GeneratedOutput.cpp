/*
 * Guards the grid allocation at the start of a generator run and routes the finished grid at its
 * end, either into a preview or through VoxScene to a file.
 */
#include "generators/GeneratedOutput.h"

#include "core/VoxFeedback.h"

#include <utility>

bool allocateGeneratedGrid(VoxObject& object, int64_t x, int64_t y, int64_t z, VoxFeedback* feedback)
{
    object.release();
    if (x < 1 || y < 1 || z < 1)
        return false;
    // In 64 bits, sides of 4194304 each would multiply to 2^66, wrap to 0 and pass the limit.
    unsigned __int128 bytes = (unsigned __int128)x * (unsigned __int128)y * (unsigned __int128)z;
    double gb = (double)bytes / (double)(1ull << 30);
    // The limit is tested first, so an oversized grid never reaches allocate: 4096 x 4096 x 512 is
    // refused as 8.00GB.
    if (bytes > kGeneratorMaxGridBytes || !object.allocate((uint64_t)x, (uint64_t)y, (uint64_t)z))
    {
        if (feedback)
            feedback->ask(kAskOk, "Not enough memory, needs %.2fGB of memory", gb);
        return false;
    }
    return true;
}

bool outputGeneratedObject(VoxObject& object, const VoxScene::Params& params, const TString& path, bool previewOnly,
                           GeneratedScene* preview, ShapeStats* stats, VoxFeedback* feedback)
{
    if (previewOnly)
    {
        if (preview)
        {
            // The grid is moved, so the caller must not rely on object's contents afterwards; the
            // palette is copied from the const params.
            preview->grid = std::move(object);
            preview->palette = params.palette;
        }
        return true;
    }
    VoxScene scene;
    scene.grid = std::move(object);
    uint64_t volume = 0;
    int shapes = 0;
    bool ok = scene.generate(path, params, &volume, &shapes, feedback);
    if (stats)
    {
        stats->totalVolume = volume;
        stats->shapeCount = shapes;
    }
    // A cancelled run returns false without a message.
    if (!ok && !(feedback && feedback->isCancelled()))
        printMessage(feedback, "Failed to write '%s'", path.c_str());
    return ok;
}
