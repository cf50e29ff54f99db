// Bone mapping files: which shapes of a T-pose .vox model are the bodies of a
// character's bones, which shapes hang on those bones as attachments, and by
// how many voxels each shape is shifted (in the model's own axes, Z up).
//
//   <bonemap global_offset="0.0 0.0 0.0">
//       <bone rig_name="Hand" name="hand_r" offset="1.000000 0.000000 0.000000">
//           <shape name="sword" offset="0.0 0.0 0.0"/>
//       </bone>
//   </bonemap>
//
// In memory the shapes are one list: a bone has parent -1, an attachment the
// list index of the bone that carries it. The file can only hold attachments
// of bones; normalizeBoneMap() keeps a list in that form.
#pragma once

#include "core/TArray.h"
#include "core/TMath.h"
#include "core/TString.h"

#include <cstdint>

struct BoneMapShape
{
    TString rigName;    // the skeleton bone this body stands for; may be empty
    TString shapeName;  // the shape node's name in the T-pose model
    TVec3 offset;       // voxels
    int32_t parent = -1;
};

struct BoneMap
{
    TVec3 globalOffset;
    TArray<BoneMapShape> shapes;
};

// Every distinct non-empty shape-node name of the model, in node order, as a
// bone with no offset (a shape without a name cannot be referred to; their
// number goes to unnamed when given). False (and an empty map) when the
// model does not load.
bool boneMapFromVox(const char* voxPath, BoneMap& map, int* unnamed = nullptr);

enum BoneMapReadStatus
{
    kBoneMapRead = 0,
    kBoneMapUnreadable,  // missing, or not XML that parses
    kBoneMapOtherRoot,   // XML whose root is not "bonemap": the map stays empty
};
// Replaces map with the file's. Bones without a name are skipped with their
// shapes.
BoneMapReadStatus readBoneMap(const char* path, BoneMap& map);
BoneMapReadStatus parseBoneMap(const char* text, size_t size, BoneMap& map);

// Bones in list order, each followed inside its element by its attachments
// in list order. Call normalizeBoneMap() first when the list may hold
// attachments of attachments (they are not written). True when the whole
// file was written (temporary file, then rename).
bool writeBoneMap(const BoneMap& map, const char* path);
TString printBoneMap(const BoneMap& map);

// Makes every parent either -1 or the index of a bone: a parent out of range,
// the shape itself, or an attachment becomes -1 (the shape becomes a bone).
// Returns the number of shapes changed.
int normalizeBoneMap(BoneMap& map);
