#include "core/VoxFeedback.h"
#include "render/PreviewScene.h"
#include "vox/VoxDocument.h"
#include "vox/VoxSceneObject.h"

#include <algorithm>

bool buildPreviewScene(const VoxDocument& document, PreviewScene& out, VoxFeedback* feedback)
{
    defaultVoxPalette(out.palette);
    document.readPalette(out.palette);
    out.grid.release();

    // Refuse scenes whose shapes lie so far apart that the merged grid would
    // be absurd, before anything is allocated.
    TArray<VoxBox> placed;
    document.placedShapeBoxes(&placed);
    VoxBox extent;
    for (const VoxBox& b : placed)
        extent.unite(b);
    if (extent.isEmpty())
    {
        // Files of several models without a scene graph (old animation files
        // keep one frame per model) place no shapes: show the first model
        // that holds voxels, where a single shape at the origin would be.
        for (const VoxDocument::ModelRef& ref : document.models())
            if (decodeModel(*ref.size, ref.voxels, out.grid) && out.grid.countVoxels(out.grid.bounds()) > 0)
            {
                out.origin[0] = (int32_t)(out.grid.sizeX / 2);
                out.origin[1] = (int32_t)(out.grid.sizeY / 2);
                out.origin[2] = (int32_t)(out.grid.sizeZ / 2);
                return true;
            }
        out.grid.release();
        return false;
    }
    double bytes = (double)extent.sizeX() * (double)extent.sizeY() * (double)extent.sizeZ();
    if (bytes > (double)kPreviewMaxGridBytes)
        return false;

    VoxBox box;
    if (!mergeObjects(document, out.grid, &box, nullptr, feedback) || !out.grid.data || box.isEmpty())
    {
        out.grid.release();
        return false;
    }
    out.origin[0] = -box.minX;
    out.origin[1] = -box.minY;
    out.origin[2] = -box.minZ;
    return true;
}
