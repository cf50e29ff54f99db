#include "core/VoxFeedback.h"
#include "render/PreviewScene.h"
#include "vox/VoxDocument.h"
#include "vox/VoxSceneObject.h"

#include <algorithm>

void defaultVoxPalette(VoxPalette& palette)
{
    resetPalette(palette);
    // A 6 x 6 x 6 colour cube without black (blue fastest, from white down),
    // then ramps of red, green, blue and grey.
    for (int k = 0; k < 215; ++k)
    {
        uint8_t r = (uint8_t)(0xff - 0x33 * (k / 36));
        uint8_t g = (uint8_t)(0xff - 0x33 * ((k / 6) % 6));
        uint8_t b = (uint8_t)(0xff - 0x33 * (k % 6));
        palette.colours[1 + k] = packRgba(r, g, b);
    }
    static const uint8_t ramp[10] = {0xee, 0xdd, 0xbb, 0xaa, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    for (int k = 0; k < 10; ++k)
    {
        palette.colours[216 + k] = packRgba(ramp[k], 0, 0);
        palette.colours[226 + k] = packRgba(0, ramp[k], 0);
        palette.colours[236 + k] = packRgba(0, 0, ramp[k]);
        palette.colours[246 + k] = packRgba(ramp[k], ramp[k], ramp[k]);
    }
    palette.colours[0] = 0;
    updateColourTables(palette);
}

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
