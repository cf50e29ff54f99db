// World-space views of a document's shapes, and the two layer passes that
// prepare documents for the game engine.
//
// Tools that process geometry call generateObjects (one object per shape
// instance) or mergeObjects (every instance pasted into one grid covering the
// scene). Both walk the document's shape instances, so a shape node placed by
// several transforms appears once per placement. Each model is decoded once
// per call; a model that fails to decode counts as an empty grid so that the
// model indices of the others stay aligned. Instances whose model index is
// out of range are skipped silently.
#pragma once

#include "core/TArray.h"
#include "core/TMath.h"
#include "core/TString.h"
#include "vox/VoxDocument.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxFeedback;

// One flattened shape instance.
struct VoxSceneObject
{
    TString name;  // name of the transform above the shape
    float position[3] = {0, 0, 0};  // minimum corner of the world box
    TQuat rotation;  // always the identity: the rotation lives in transform (and grid when baked)
    VoxTransform transform;  // world transform
    VoxObject grid;
};

// Appends one object per shape instance (the caller owns and deletes them).
// With bakeRotation the grid is rotated into world axes. A cancel returns
// false and leaves the objects made so far in out. When the objects' grids
// together would pass memoryLimit() (core/TMemory.h), nothing is made: the
// feedback shows why (OK box) and the result is false.
bool generateObjects(const VoxDocument& document, TArray<VoxSceneObject*>& out, bool bakeRotation,
                     VoxFeedback* feedback);

// Pastes every instance (or those on the listed layers when layers is
// non-null and non-empty) into out, sized to the union of their world boxes.
// outBox (may be null) receives that box in world coordinates. A selection
// without any instance gives an empty grid and an empty box. False when
// cancelled (the grid is then partly filled), or when the scene box would
// pass memoryLimit() (core/TMemory.h) or cannot be allocated: then nothing
// is allocated and the feedback shows mergeSizeMessage (OK box). Models are
// decoded only when an instance that uses them is pasted.
bool mergeObjects(const VoxDocument& document, VoxObject& out, VoxBox* outBox, const TArray<int32_t>* layers,
                  VoxFeedback* feedback);
// "The merged scene needs a grid of X x Y x Z voxels (size), more than the
// memory limit of (limit)".
TString mergeSizeMessage(const VoxBox& scene);

// Copies the non-zero bytes of source to target at place's minimum corner.
// When place (extent of source at that corner) reaches outside the target,
// the target first grows to the union of both extents and keeps its content
// at the matching position. False only when the grown grid cannot be
// allocated (target unchanged).
bool paste(VoxObject& target, const VoxObject& source, VoxBox place);

// The grid seen through a rotation matrix with entries -1, 0 and 1.
VoxObject rotateGrid(const VoxObject& source, const int32_t rotation[3][3]);

// Duplicates everything below the root group onto hidden layer 15 ("$REF").
// Models are shared with the originals.
void addReferenceLayer(VoxDocument& document);

// Copies layer 0's content onto hidden layer 14 ("$LOCKED") with new models
// whose voxels all use palette index 249, which gets colour (RGBA word).
void addLockedLayer(VoxDocument& document, uint32_t colour);
