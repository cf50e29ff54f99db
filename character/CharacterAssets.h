// Character assets: a rigged character and its animations into the files the
// game engine loads for an animated prop or player: a prefab XML file with
// one physics body per bone, a Lua script that starts the animations, the
// animation data (binary or XML) and the character's .vox model.
//
//     CharacterAssetSettings s;
//     s.tposeFbxPath = "hero_tpose.fbx";
//     s.name = "hero";
//     s.sequences.add(makeAnimationSequence(s, "walk.fbx"));
//     TString message;
//     if (!prepareOutputPaths(s, message))       // on the UI thread
//         showError(message);
//     generateCharacterAssets(s, feedback);      // on the worker
//
// The model comes from a T-pose .vox file whose shapes are assigned to bones
// by the bone map (vox mode), or from the skinned mesh of the T-pose mesh
// file, voxelized bone by bone (mesh mode, buildMeshCharacterModel).
#pragma once

#include "character/VoxCharacter.h"
#include "core/TArray.h"
#include "core/TMath.h"
#include "core/TString.h"
#include "generators/ModelTool.h"

#include <cstdint>
#include <map>

class VoxFeedback;

struct AnimationSequence
{
    TString file;  // an FBX file
    TString name;
    int32_t samplingRate = 30;  // keys per second; 0 takes the file's own rate
    bool looping = true;
    bool rootMotion = true;  // no control or settings key changes it
};

struct BoneMapEntry
{
    TString bone;  // the bone that carries the object
    TVec3 offset;  // voxels
    bool isShape = false;  // came from a "shape" element
};

enum CharacterExportType
{
    kExportMod = 0,
    kExportPlayer = 1,
};

enum CharacterBoneDirection
{
    kBoneDirectionX = 0,  // "X (biped - 3dsmax)"
    kBoneDirectionY = 1,  // "Y (mixamo, blender)"
    kBoneDirectionZ = 2,  // "Z"
};

// Keys per sequence are capped at this many (span x rate from a hostile file
// or settings file would otherwise be unbounded).
constexpr int64_t kMaxAnimationKeys = 100000;

struct CharacterAssetSettings
{
    CharacterAssetSettings();

    // Vox mode input.
    TString tposeFbxPath;
    TString tposeVoxPath;
    int32_t boneDirection = kBoneDirectionX;
    // Mesh mode input.
    TString tposeMeshPath;
    int32_t meshBoneDirection = kBoneDirectionX;
    bool meshMode = false;
    float uniformScale = 1.0f;
    // Options.
    TString name;
    int32_t exportType = kExportMod;
    float voxelScale = 0.5f;
    bool selfCollision = false;
    bool textureOverlay = true;
    float shapeDensity = 1.0f;
    TString nodesTemplatePath;
    // Skeleton.
    TString boneMappingPath;
    std::map<TString, TString> nameMapping;  // rig bone name -> target name
    std::map<TString, BoneMapEntry> boneMap;  // object name -> entry
    TVec3 globalOffset;
    // Animations.
    int32_t defaultSamplingRate = 30;
    bool defaultLooping = true;
    bool binaryOutput = true;
    TArray<AnimationSequence> sequences;
    // No control.
    bool parentRelative = true;
    bool writeJoints = true;
    bool writePrefab = true;
    bool writeScript = true;
    bool writeAnimData = true;
    // Set by prepareOutputPaths.
    TString sourcePath;
    TString prefabPath;
    TString scriptPath;
    TString animDataPath;
    TString modelPath;
    // Mesh mode: materials and voxelization (voxel size 0.1, tessellation
    // 0.18, swap Y and Z off).
    ModelSettings modelSettings;

    // The bone direction that applies: meshBoneDirection in mesh mode.
    int32_t effectiveBoneDirection() const { return meshMode ? meshBoneDirection : boneDirection; }
};

// A sequence for a file added through the tab: named after the file without
// its last four characters (".fbx"), with the default rate and looping.
AnimationSequence makeAnimationSequence(const CharacterAssetSettings& settings, const char* file);

// The Model tool settings that mesh mode starts from.
void resetCharacterModelSettings(ModelSettings& model);

// False when the asset name would leave the base folder (holds a separator,
// is "." or "..", or has a drive prefix). Empty names are fine.
bool isSafeAssetName(const char* name);

// Output paths, worked out on the UI thread before the job starts: sourcePath,
// prefabPath, scriptPath, animDataPath, modelPath (and modelSettings.output),
// creating the asset's sub-folder. False with a message for an unsafe name or
// a folder that cannot be created.
bool prepareOutputPaths(CharacterAssetSettings& settings, TString& message);

// The whole job, on the worker: processAnimations, then the mesh-mode model,
// then the feedback's finish(). False when any step failed (each failure has
// shown its message).
bool generateCharacterAssets(CharacterAssetSettings& settings, VoxFeedback* feedback);

// Loads the skeleton and the animations, post-processes them and writes the
// animation data, the prefab and the script. False on the first failure.
bool processAnimations(CharacterAssetSettings& settings, VoxFeedback* feedback);

// Renames bones after the map (rig name -> target name), removes bones that
// end up without a name and without named descendants, with their tracks.
void applyNameMapping(VoxCharacter& character, const std::map<TString, TString>& mapping);

// Re-orients every bone that runs along its local Y (1) or Z (2) axis so
// that it runs along its local X axis; global positions are kept.
void alignBoneDirection(VoxCharacter& character, int32_t direction);

// Loop trimming of the sequences with looping on: a track drops its last key
// when it equals the first within 0.001.
void trimLoopingKeys(VoxCharacter& character, const TArray<AnimationSequence>& sequences);

// Euler angles in degrees, as the prefab's "rot" attributes hold them.
TVec3 eulerDegrees(const TQuat& q);

// The prefab (and, in vox mode, the character's .vox model). False when
// nothing could be written; failures show their message.
bool writePrefab(const CharacterAssetSettings& settings, const VoxCharacter& character, VoxFeedback* feedback);

// The Lua script that plays the first animation. False when the file cannot
// be written.
bool writeAnimationScript(const char* path, const VoxCharacter& character);
// Its text.
TString animationScriptText(const VoxCharacter& character);
// A double-quoted Lua string literal holding text exactly.
TString luaStringLiteral(const char* text);

// Mesh mode: the character's .vox model from the skinned mesh of sourcePath,
// one shape per bone, saved to modelPath.
bool buildMeshCharacterModel(CharacterAssetSettings& settings, VoxFeedback* feedback);
