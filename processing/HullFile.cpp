#include "processing/HullFile.h"

#include "core/VoxFeedback.h"
#include "processing/GridWalk.h"
#include "processing/ToolInput.h"
#include "processing/VoxScene.h"
#include "vox/VoxDocument.h"
#include "vox/VoxSceneObject.h"
#include "vox/VoxWriter.h"

#include <cstring>

const char* const kReservedIndexMessage =
    "Some voxels use index 255(a reserved index) in the palette, please remap to a valid index. Quarrow is using "
    "index(255) internally";

namespace
{
constexpr uint8_t kOutside = 255;

// One row of the result: voxels with an outside face neighbour stay.
void keepFaceContacts(const uint8_t* c, int64_t row, int64_t slice, uint64_t n, uint8_t* out)
{
    for (uint64_t x = 0; x < n; ++x)
    {
        const uint8_t v = c[x];
        const uint8_t touches = (uint8_t)((c[(int64_t)x - 1] == kOutside) | (c[x + 1] == kOutside) |
                                          (c[(int64_t)x - row] == kOutside) | (c[(int64_t)x + row] == kOutside) |
                                          (c[(int64_t)x - slice] == kOutside) | (c[(int64_t)x + slice] == kOutside));
        out[x] = (uint8_t)(v & (uint8_t)-(touches & (v != kOutside)));
    }
}

// The same with the 26 cells around each voxel.
void keepAnyContacts(const uint8_t* c, int64_t row, int64_t slice, uint64_t n, uint8_t* out)
{
    for (uint64_t x = 0; x < n; ++x)
    {
        uint8_t touches = 0;
        for (int64_t dz = -1; dz <= 1; ++dz)
            for (int64_t dy = -1; dy <= 1; ++dy)
            {
                const uint8_t* r = c + (dz * slice + dy * row + (int64_t)x);
                touches |= (uint8_t)((r[-1] == kOutside) | (r[0] == kOutside) | (r[1] == kOutside));
            }
        const uint8_t v = c[x];
        out[x] = (uint8_t)(v & (uint8_t)-(touches & (v != kOutside)));
    }
}

bool refuseReservedIndex(const VoxObject& grid, VoxFeedback* feedback)
{
    if (!grid.usesIndex(255))
        return false;
    if (feedback)
        feedback->ask(kAskOk, "%s", kReservedIndexMessage);
    return true;
}

bool hullMerged(VoxDocument& doc, const char* input, const char* output, bool connectFaces, VoxFeedback* feedback)
{
    VoxScene scene;
    if (!mergeToolInput(doc, input, scene.grid, nullptr, nullptr, feedback) ||
        refuseReservedIndex(scene.grid, feedback))
        return false;
    if (feedback)
        feedback->beginStage(0, "Removing interior...");
    if (!removeInterior(scene.grid, connectFaces, feedback))
    {
        if (feedback)
            feedback->ask(kAskOk, "Not enough memory to hollow the merged grid of '%s'", input);
        return false;
    }
    if (feedback)
        feedback->endStage();

    return scene.generate(TString(output), reworkParams(doc, 2), nullptr, nullptr, feedback);
}

struct ObjectList
{
    TArray<VoxSceneObject*> items;
    ~ObjectList()
    {
        for (VoxSceneObject* o : items)
            delete o;
    }
};

bool hullShapes(VoxDocument& doc, const char* input, const char* output, bool connectFaces, VoxFeedback* feedback)
{
    // The rotation stays in each shape's transform, so the grids are hollowed
    // in model space and written back with that same transform.
    ObjectList objects;
    if (!generateObjects(doc, objects.items, false, feedback))
        return false;
    if (objects.items.isEmpty())
    {
        reportNoVoxels(input, feedback);
        return false;
    }
    for (VoxSceneObject* o : objects.items)
        if (refuseReservedIndex(o->grid, feedback))
            return false;
    if (feedback)
        feedback->beginStage(0, "Removing interior of shapes...");
    const int n = objects.items.count();
    for (int i = 0; i < n; ++i)
    {
        VoxSceneObject& o = *objects.items[i];
        if (feedback)
        {
            feedback->progress((float)(i + 1) / (float)n, "%s", o.name.c_str());
            if (feedback->isCancelled())
                return false;
        }
        if (!removeInterior(o.grid, connectFaces, nullptr))
        {
            if (feedback)
                feedback->ask(kAskOk, "Not enough memory to hollow shape '%s' of '%s'", o.name.c_str(), input);
            return false;
        }
    }
    if (feedback)
        feedback->endStage();

    VoxDocument out;
    out.copyPalette(doc);
    const int32_t zero[3] = {0, 0, 0};
    GroupNode* root = out.createRoot(nullptr, zero);
    for (VoxSceneObject* o : objects.items)
        out.addShape(root, o->name.c_str(), out.insertModel(o->grid), o->transform);
    return saveVox(out, output, true, feedback);
}
}  // namespace

bool removeInterior(VoxObject& grid, bool connectFaces, VoxFeedback* feedback)
{
    if (!grid.byteCount())
        return true;
    VoxObject work;
    if (!work.allocate(grid.sizeX + 2, grid.sizeY + 2, grid.sizeZ + 2))
        return false;
    for (uint64_t z = 0; z < grid.sizeZ; ++z)
        for (uint64_t y = 0; y < grid.sizeY; ++y)
            memcpy(work.data + work.index(1, y + 1, z + 1), grid.data + grid.index(0, y, z), grid.sizeX);
    floodFill(work, VoxCell{0, 0, 0}, work.bounds(), kOutside, feedback);

    const int64_t row = (int64_t)work.sizeX, slice = (int64_t)(work.sizeX * work.sizeY);
    for (uint64_t z = 0; z < grid.sizeZ; ++z)
        for (uint64_t y = 0; y < grid.sizeY; ++y)
        {
            const uint8_t* c = work.data + work.index(1, y + 1, z + 1);
            uint8_t* out = grid.data + grid.index(0, y, z);
            if (connectFaces)
                keepAnyContacts(c, row, slice, grid.sizeX, out);
            else
                keepFaceContacts(c, row, slice, grid.sizeX, out);
        }
    return true;
}

bool hullFile(const char* input, const char* output, bool individual, bool connectFaces, VoxFeedback* feedback)
{
    VoxDocument doc;
    if (!loadToolInput(doc, input, feedback))
        return false;
    if (!individual && doc.shapeInstances().count() != 1)
        return hullMerged(doc, input, output, connectFaces, feedback);
    return hullShapes(doc, input, output, connectFaces, feedback);
}
