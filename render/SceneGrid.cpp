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
    TArray<VoxDocument::ModelRef> models = document.models();
    int64_t lo[3] = {INT64_MAX, INT64_MAX, INT64_MAX}, hi[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
    for (const ShapeInstance& s : document.shapeInstances())
    {
        if (s.modelIndex < 0 || s.modelIndex >= models.count())
            continue;
        const VoxChunk_SIZE* size = models[s.modelIndex].size;
        if (size->sizeX < 0 || size->sizeY < 0 || size->sizeZ < 0)
            continue;
        VoxBox b = modelBox(s.world, size->sizeX, size->sizeY, size->sizeZ);
        const int32_t bmin[3] = {b.minX, b.minY, b.minZ}, bmax[3] = {b.maxX, b.maxY, b.maxZ};
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min<int64_t>(lo[a], bmin[a]);
            hi[a] = std::max<int64_t>(hi[a], bmax[a]);
        }
    }
    if (lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2])
    {
        // Files of several models without a scene graph (old animation files
        // keep one frame per model) place no shapes: show the first model
        // that holds voxels, where a single shape at the origin would be.
        for (int i = 0; i < models.count(); ++i)
            if (document.decodeModel(i, out.grid) && out.grid.countVoxels(out.grid.bounds()) > 0)
            {
                out.origin[0] = (int32_t)(out.grid.sizeX / 2);
                out.origin[1] = (int32_t)(out.grid.sizeY / 2);
                out.origin[2] = (int32_t)(out.grid.sizeZ / 2);
                return true;
            }
        out.grid.release();
        return false;
    }
    double bytes = (double)(hi[0] - lo[0] + 1) * (double)(hi[1] - lo[1] + 1) * (double)(hi[2] - lo[2] + 1);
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
