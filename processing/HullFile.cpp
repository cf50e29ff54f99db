/*
 * Hollows .vox shapes down to their shell. hullFile loads the input and chooses between one merged
 * world grid and a grid per shape; both routes refuse index 255 before they call removeInterior.
 * The merged grid is written through VoxScene, while separate shapes go into a new document that
 * takes over the input's palette.
 */
#include "processing/HullFile.h"

#include "core/VoxFeedback.h"
#include "processing/OutsideCells.h"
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
// True means refused, with the message already shown, so callers just return false.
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
    // The order matters: the index test needs the grid that mergeToolInput has filled.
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

// Owns the generated objects, so every early return in hullShapes frees them.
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
    // All shapes are tested before the first is hollowed, so one offending shape stops the whole
    // job.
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
            // Sent before the shape is worked on: with 4 shapes, 0.25 appears as the first one
            // starts.
            feedback->progress((float)(i + 1) / (float)n, "%s", o.name.c_str());
            if (feedback->isCancelled())
                return false;
        }
        // Passing no feedback keeps removeInterior's own 0.5 from overwriting the progress across
        // shapes.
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
    // The root adds no offset, so each shape's own transform alone places it.
    GroupNode* root = out.createRoot(nullptr, zero);
    for (VoxSceneObject* o : objects.items)
        out.addShape(root, o->name.c_str(), out.insertModel(o->grid), o->transform);
    return saveVox(out, output, true, feedback);
}
}  // namespace

bool removeInterior(VoxObject& grid, bool connectFaces, VoxFeedback* feedback)
{
    // An empty grid counts as success, as there is nothing to remove.
    if (!grid.byteCount())
        return true;
    OutsideCells outside;
    // The outside cells must be known before keepContacts can decide which voxels stay; a failure
    // here returns before that step.
    if (!outside.build(grid))
        return false;
    if (feedback)
        feedback->progress(0.5f, "%s", "");
    outside.keepContacts(grid, connectFaces);
    return true;
}

bool hullFile(const char* input, const char* output, bool individual, bool connectFaces, VoxFeedback* feedback)
{
    VoxDocument doc;
    if (!loadToolInput(doc, input, feedback))
        return false;
    // A file with exactly one placed shape takes the per-shape route even when individual is off,
    // and so keeps its name and transform. A count of 0 goes to the merged route.
    if (!individual && doc.shapeInstances().count() != 1)
        return hullMerged(doc, input, output, connectFaces, feedback);
    return hullShapes(doc, input, output, connectFaces, feedback);
}
