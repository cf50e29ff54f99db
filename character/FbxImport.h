// FBX scenes into the program's meshes, skeletons and animations.
//
// loadFbxScene reads a file, converts it to metres and to Y up (or Z up) and
// lists its nodes depth-first and its materials; loadMesh, loadSkinnedCharacter
// and loadAnimation build on it. All are safe on untrusted files and return
// false for anything they cannot read.
#pragma once

#include "character/VoxCharacter.h"
#include "character/fbx/FbxDocument.h"
#include "character/fbx/FbxScene.h"
#include "core/VoxFeedback.h"
#include "io/Mesh.h"

#include <memory>

enum FbxImportKind
{
    kImportKindOther = 0,  // no attribute, or one that is none of the below
    kImportKindNull = 1,
    kImportKindSkeleton = 2,
    kImportKindMesh = 3,
};

struct FbxNodeRecord
{
    int node = 0;  // index into FbxScene::nodes
    TString name;
    FbxMatrix global, local;  // default pose, converted
    int64_t parentId = 0;
    int64_t id = 0;
    int kind = kImportKindOther;
    int parent = -1;  // index in the node list, -1 for the scene root
    int depth = 0;    // 0 for the scene root
};

struct FbxMaterialRecord
{
    TString name;
    TString texture;  // resolved path, may be empty
    float r = 1, g = 1, b = 1;
    int material = -1;  // index into FbxScene::materials
};

// What loadFbxScene reads and how it converts the scene.
struct FbxLoadOptions
{
    // Read the materials and resolve their texture paths.
    bool loadMaterials = false;
    // Convert to Z up (front -Y); otherwise to Y up (front +Z). Always metres.
    bool zUp = false;
    // With loadMaterials: write embedded textures into the ".fbm" folder
    // beside the file so that the resolved paths can be opened.
    bool extractMedia = true;
};

// How loadAnimation samples a take.
struct FbxSamplingOptions
{
    // Keys per second; below 1 the frame rate of the file's time mode.
    float rate = 0;
    // Keys relative to the parent node (else to the skeleton root).
    bool parentRelative = false;
    // With keys relative to the root: the root's rest pose rather than its
    // pose at each time, so that the root's own motion stays in the keys.
    bool rootMotion = false;
    // Keys per track at most; a longer take is refused with a message.
    int64_t maxKeys = 1000000;
};

struct FbxLoader
{
    bool success = false;
    bool isFbx = false;
    bool blender = false;
    TString path;
    TString mediaFolder;  // <folder>/<name>.fbm, remembered when materials are loaded
    uint32_t version = 0;
    FbxDocument document;
    FbxScene scene;
    TArray<FbxNodeRecord> nodes;
    TArray<FbxMaterialRecord> materials;

    // Index in nodes of a scene node, -1 when absent.
    int recordOf(int sceneNode) const;
};

// False when the file cannot be read (no message) or is not a valid FBX file
// (the feedback, when given, shows "FBX SDK returned: %s"). With materials and
// extractMedia, embedded textures missing from the ".fbm" folder beside the
// file are written there, as FBX tools do.
bool loadFbxScene(FbxLoader& loader, const char* path, const FbxLoadOptions& options,
                  VoxFeedback* feedback = nullptr);

// Index in loader.nodes of the skeleton root, -1 when there is none.
int findSkeletonRoot(const FbxLoader& loader);
// Bones from the skeleton root's subtree; skinned keeps skeleton nodes only.
void buildSkeleton(const FbxLoader& loader, bool skinned, VoxSkeleton& skeleton);
// Every mesh node as world-space triangles (one position and normal per corner).
void extractStaticMeshes(const FbxLoader& loader, Mesh& mesh);
// Every skinned mesh in the space of the bone that weights each triangle most.
void extractSkinnedMeshes(const FbxLoader& loader, Mesh& mesh);

// OBJ or FBX by extension (any case); false for anything else.
bool loadMesh(Mesh& mesh, const char* path, float scale, bool zUp);
// Skeleton and mesh, Y up; true only when the skeleton has a bone.
bool loadSkinnedCharacter(VoxCharacter& character, const char* path, float scale, bool skinned,
                          VoxFeedback* feedback = nullptr);
// Appends one sampled animation matching the character's skeleton. Reports
// "Skeleton mismatch!" or "No animation time-info found in file: %s".
bool loadAnimation(VoxCharacter& character, const char* path, const char* name, const FbxSamplingOptions& sampling,
                   VoxFeedback* feedback = nullptr);
