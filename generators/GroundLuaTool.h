// The ground.lua tool: the game's older packed ground images into a voxel
// terrain. One RGBA image carries the height (red), a grass amount (green)
// and a road marking (blue) per pixel; an optional grass map picks one of
// eight grass tones. The palette is fixed: each surface kind owns one index.
//
//     GroundLuaSettings s;  // defaults of the tab
//     s.heightMapPath = "ground.png"; s.outputPath = "ground.vox"; s.heightScale = 64;
//     ShapeStats stats;
//     runGroundLuaTool(s, &stats, nullptr, feedback);
#pragma once

#include "core/TString.h"
#include "generators/GeneratedOutput.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxFeedback;
struct Image;

enum LegacySurfaceKind
{
    kLegacyRock = 0,
    kLegacyDirt,
    kLegacyGrass1,
    kLegacyGrass2,
    kLegacyTarmac,
    kLegacyTarmacTrack,
    kLegacyTarmacLine,
    kLegacyGrassMap0,  // ... 7 tones
    kLegacySurfaceCount = kLegacyGrassMap0 + 8,
};

struct LegacySurfaceInfo
{
    const char* name;  // the sub-group title ("Grass Map %i" for the tones)
    uint8_t index;     // fixed palette index
    uint8_t color[3];
    float roughness;
};
const LegacySurfaceInfo& legacySurfaceInfo(int kind);

// Editable values of one surface kind.
struct LegacySurface
{
    uint8_t color[3] = {0, 0, 0};
    int32_t pbrType = 1;  // "Normal"
    float metalness = 0;
    float roughness = 1;
    float emissivity = 0;
};

struct GroundLuaSettings
{
    TString heightMapPath;
    TString grassMapPath;
    TString outputPath;
    int32_t heightScale = 0;
    int32_t tileSize = 128;  // 1 ... 256
    int32_t targetCount = 0;
    int32_t optimizeMethod = 1;  // OptimizeType: "Terrain Uniform"
    bool compressedOutput = false;
    bool showResults = false;
    bool previewOnly = false;
    LegacySurface surfaces[kLegacySurfaceCount];

    GroundLuaSettings();
};

// What generateLegacyHeightmap reads. Indices of the fixed layout.
struct LegacyHeightmapParams
{
    const Image* image = nullptr;      // the packed image (required)
    const Image* grassMap = nullptr;   // same size as image, or null
    int32_t heightScale = 0;
    uint8_t groundFill = 41;
    uint8_t defaultTop = 25;
    uint8_t markingBase = 73;
    uint8_t grassBase = 225;
    uint8_t grassMapBase = 227;
    // Off: the SSE2 rows even on processors with AVX-512 (the tests compare
    // both with the plain reckoning). The grid is the same either way.
    bool wideVectors = true;
};

// Fills object (image width x height x at least heightScale + 11 voxels) row
// by row in parallel; image row 0 is the terrain's far edge (largest y).
// Grass draws come from one generator per row seeded from the run seed.
// Does nothing when the sizes do not match. False when cancelled.
bool generateLegacyHeightmap(VoxObject& object, const LegacyHeightmapParams& params, VoxFeedback* feedback);

// The tab's driver. preview receives the object of a "Preview only" run
// (may be null). Failures are shown through the feedback.
bool runGroundLuaTool(const GroundLuaSettings& settings, ShapeStats* stats, GeneratedScene* preview,
                      VoxFeedback* feedback);
