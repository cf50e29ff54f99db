// The Terrain tool's settings record and its XML settings file.
//
//     TerrainToolSettings s;                      // the defaults
//     exportTerrainSettings(s, "t.xml");           // root "quarrow", version "3"
//     TString why;
//     if (!importTerrainSettings(s, "t.xml", &why)) // s unchanged on failure
//         puts(why.c_str());
//
// Paths are stored relative to the settings file when they lie in its folder
// and resolved against it on import. Import is safe on untrusted files: the
// XML helper bounds the size and the nesting, every number is clamped to the
// range of its row (kTerrainLimits), non-finite reals are refused, and a file
// that cannot be read, has no "quarrow" root or a version above 3 changes
// nothing.
#pragma once

#include "core/TString.h"
#include "generators/PaletteLayout.h"
#include "io/ResampleFilter.h"

#include <cstdint>

// The fill methods of the "Fill types" row, in its option order.
enum TerrainFillType : int32_t
{
    kTerrainFillNone = 0,
    kTerrainFillFlood = 1,
    kTerrainFillRaster = 2,
};

// Ranges shared by the tab's rows and the settings import.
struct TerrainLimits
{
    static constexpr int kMaxSize = 16384;         // sizeX, sizeY, sizeZ, meshResolution
    static constexpr float kMinScale = 0.0001f;    // uniformScale
    static constexpr float kMaxScale = 10000.0f;
    // Indices 253 ... 255 are work markers of the terrain passes and 254 is
    // snow, so the default index stays below them.
    static constexpr int kMaxDefaultIndex = 252;
    static constexpr float kMipBias = 2.0f;        // colorMipBias in [-2, 2]
    static constexpr int kMaxColorRows = 32;
    static constexpr float kMaxEmissivity = 100.0f;
    static constexpr int kMaxDepth = 1024;         // displacementHeight, soilDepth
    static constexpr int kMaxGrassHeight = 255;
    static constexpr int kMaxFillLayers = 256;
    static constexpr int kMaxTrim = 65536;
    static constexpr int kMaxIterations = 1000;
    static constexpr int kMaxTargetCount = 100000;
};

struct TerrainToolSettings
{
    // Height-map input.
    TString heightMapPath, outputMeshPath;
    int32_t sizeX = 0, sizeY = 0, sizeZ = 0;
    int32_t meshResolution = 1;
    bool normalizeHeightMap = false;
    // Mesh input.
    TString meshPath;
    bool swapYZ = true;
    float uniformScale = 1.0f;
    bool acceptNaNs = false;

    TString outputPath;

    // Colour.
    TString colorMapPath;
    int32_t defaultIndex = 0;
    uint8_t defaultColor[3] = {128, 128, 128};
    FilterType colorFilter = kFilterNone;
    float colorMipBias = 0;

    // Material map: red, green, blue and alpha channels.
    TString materialMapPath;
    bool fixedIndexPalette = false;
    TerrainMaterial channels[4];

    // Displacement and soil.
    TString displacementPath;
    int32_t displacementHeight = 0;
    bool displacementSigned = false;
    bool normalizeDisplacement = false;
    TString soilMapPath;
    int32_t soilDepth = 0;
    bool normalizeSoil = false;

    // Grass.
    TString grassDensityPath, grassColorPath, grassHeightPath;
    int32_t grassMaxHeight = 0;
    float grassMaxDensity = 0.5f;
    int32_t grassMaterialType = kMaterialTypeUnphysical;
    int32_t grassColorRows = 0;
    int32_t grassGroundBlend = 0;  // percent
    bool normalizeGrassDensity = false;
    bool normalizeGrassHeight = false;

    // Fill layers and solid fill.
    bool fillRaster = false;
    bool fillFlood = true;
    int32_t fillLayerCount = 0;
    int32_t fillMaterialType = kMaterialTypeRock;
    uint8_t fillBeginColor[3] = {38, 38, 38};
    uint8_t fillEndColor[3] = {225, 225, 225};
    bool solidFill = false;
    int32_t solidFillMaterialType = kMaterialTypeNone;

    // Snow.
    float snowCoverage = 0;
    float snowSpreadAngle = 4;
    float snowYaw = 50;
    float snowPitch = 50;
    bool snowExtraOnSides = false;

    // Trim.
    int32_t trimNegX = 0, trimPosX = 0, trimNegY = 0, trimPosY = 0, trimNegZ = 0, trimPosZ = 0;

    // Options.
    int32_t paletteIterations = 32;
    bool compressedOutput = false;
    bool multifileOutput = false;
    bool gamma = false;
    int32_t transparencyClip = 0;  // 0 ... 255
    bool optimizeScene = false;
    int32_t targetCount = 0;
    int32_t optimizeMethod = 1;  // 0 "Terrain Split", 1 "Terrain Uniform", 2 "Model"
    bool connectivity = false;
    bool showResults = false;
    bool previewOnly = false;

    // The fill method the two stored flags stand for (flood wins when both
    // are set), and the reverse.
    TerrainFillType fillType() const;
    void setFillType(TerrainFillType type);
};

// Writes the settings file; false when it cannot be written (an existing
// file is then untouched).
bool exportTerrainSettings(const TerrainToolSettings& settings, const char* path);

// Reads a settings file over settings: fields the file does not hold keep
// their values. False, with settings unchanged and a reason in *message
// (may be null), when the file cannot be read or parsed, its root is not
// "quarrow" or its version is above 3.
bool importTerrainSettings(TerrainToolSettings& settings, const char* path, TString* message = nullptr);
// The same for a file's text in memory; paths are resolved against
// settingsPath (may be empty: they stay as written).
bool importTerrainSettingsText(TerrainToolSettings& settings, const char* text, size_t size, const char* settingsPath,
                               TString* message = nullptr);

// The optimizer method names of the settings file ("Terrain Split",
// "Terrain Uniform", "Model"); unknown names give 0.
const char* terrainOptimizeMethodName(int method);
int terrainOptimizeMethodOfName(const char* name);
