// The Animation tab's settings file and its bone mapping read.
//
//     exportAnimationSettings(settings, "hero.xml");      // root "quarrow", version "3"
//     CharacterAssetSettings s;
//     TString why;
//     if (!importAnimationSettings(s, "hero.xml", &why))   // s unchanged on failure
//         puts(why.c_str());
//
// Paths are written relative to the settings file and resolved against it
// on import. The name mapping, the bone map and mesh mode are not stored:
// the tab rebuilds them by loading the files again.
//
// Import is safe on untrusted files: the XML helper bounds the size and the
// nesting; every number is clamped to its row's range (AnimationLimits),
// non-finite reals keep their default, the lists are bounded, and an asset
// name that would leave the output folder refuses the whole file.
#pragma once

#include "character/CharacterAssets.h"
#include "core/TString.h"

#include <cstddef>
#include <cstdint>

// Ranges shared by the tab's rows and the settings import.
struct AnimationLimits
{
    static constexpr float kMinUniformScale = 0.0001f;
    static constexpr float kMaxUniformScale = 10000.0f;
    static constexpr float kMinVoxelScale = 0.1f;
    static constexpr float kMaxVoxelScale = 1.0f;
    static constexpr float kMinDensity = 0.1f;
    static constexpr float kMaxDensity = 10.0f;
    static constexpr int kMaxSamplingRate = 30;
    static constexpr int kMaxColorRows = 32;
    static constexpr float kMaxMipBias = 3.0f;
    static constexpr float kMaxEmissivity = 100.0f;
    static constexpr int kMaxSequences = 10000;
    static constexpr int kMaxMaterials = 1024;
};

// Writes every stored field; false when the file could not be written (the
// old file is kept then).
bool exportAnimationSettings(const CharacterAssetSettings& settings, const char* path);

// Resets settings to the defaults and reads the file over them. False with a
// reason (settings unchanged) when the file cannot be read or parsed, or its
// asset name is unsafe.
bool importAnimationSettings(CharacterAssetSettings& settings, const char* path, TString* message);
// The same for text in memory; paths resolve against settingsPath ("" keeps
// them as written).
bool importAnimationSettingsText(CharacterAssetSettings& settings, const char* text, size_t size,
                                 const char* settingsPath, TString* message);

// What reading a bone mapping file did for the tab.
enum TabBoneMapResult
{
    kTabBoneMapRead = 0,
    kTabBoneMapCorrupt,   // missing or not XML: "xml file is corrupt"
    kTabBoneMapIgnored,   // XML whose root is not "bonemap": nothing read
};
// Resets globalOffset and boneMap, then takes the file's: every bone and
// attachment into boneMap, and each bone's target name into nameMapping
// when its rig name is a key there already.
TabBoneMapResult readTabBoneMap(CharacterAssetSettings& settings, const char* path);
