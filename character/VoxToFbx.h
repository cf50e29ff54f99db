// .vox scenes into textured triangle meshes: FBX (exportFbx) or glTF 2.0
// (exportGltf), with the palette written beside the output as a 256 x 1 PNG
// texture that every mesh samples at the centre of its colour's column.
//
// Usage: fill ExportFbxOptions (the Fbx tab's record), optionally read the
// shape offsets of a bone mapping file with readBoneMapOffsets, then call
// exportFbx or exportGltf. Both load inputVox, write "palette.png" in the
// folder of the output (the current folder for a bare file name), mesh the
// scene as one mesh or one mesh per shape instance, and write the output
// through a temporary file. Every failure is reported through the feedback
// (an OK box) before false is returned; feedback may be null.
#pragma once

#include "core/TArray.h"
#include "core/TMath.h"
#include "core/TString.h"

#include <cstdint>

class VoxFeedback;

struct ShapeOffset
{
    TString name;
    TVec3 offset;
};

enum VoxExportFormat
{
    kExportFbx = 0,
    kExportGltf = 1,
};

struct ExportFbxOptions
{
    TString inputVox;
    TString outputFbx;
    TString convertInput;
    TString convertOutput;
    TString boneMappingFile;
    // Filled by readBoneMapOffsets; a later entry of a name replaces an
    // earlier one.
    TArray<ShapeOffset> shapeOffsets;
    TVec3 globalOffset;
    bool singleMesh = false;
    bool embedTextures = true;
    bool weldVertices = false;
    bool smoothingGroups = false;
    int32_t fbxVersion = 8;      // index of the version list (fbxVersionName)
    int32_t convertVersion = 3;
    // 0 "Y = up (use in mixamo)", 1 "Z = up (use in 3dsmax)". Stored only:
    // the FBX file always declares Z up and coordinates are never swapped.
    int32_t axisConvention = 1;
    int32_t format = kExportFbx;
};

extern const char* const kBoneMapCorruptMessage;  // "xml file is corrupt"

// Resets globalOffset and shapeOffsets and reads them from a bone mapping
// file (root "bonemap", attribute "global_offset"; "bone" children with
// "name" and "offset", their "shape" children with "name" and an "offset"
// added to the bone's). A missing attribute reads as an empty name or a zero
// vector. False when the file is missing, does not parse or holds an
// offset that is not three finite numbers; the fields then stay empty.
bool readBoneMapOffsets(const char* path, ExportFbxOptions& options);

// "palette.png" in the folder of output ("palette.png" for a bare name).
TString paletteTexturePath(const char* output);

bool exportFbx(const ExportFbxOptions& options, VoxFeedback* feedback);
// output ending in ".glb" (any case): one binary file with the texture
// inside; otherwise a .gltf JSON file with a .bin buffer of the same base
// name beside it, the texture referenced as "palette.png".
bool exportGltf(const ExportFbxOptions& options, VoxFeedback* feedback);
