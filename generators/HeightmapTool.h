// The Heightmap tool: a set of aligned images (height map, colour map,
// material-id map, optional grass maps, projection textures and a clip mask)
// into a terrain voxel object written as a .vox scene.
//
// generateHeightmap fills one column per height-map pixel (rows on a pool);
// runHeightmapTool loads and prepares the images, lays out the palette in
// colour rows per material, runs the generator, adds fill layers and snow,
// erases clipped columns and writes the scene (or hands it to the preview).
//
// Axes: x along the image's columns, y along its rows with image row 0 at the
// largest y, z up. Column (x, y) samples the images at u = (x + 0.5) / SX,
// v = 1 - (y + 0.5) / SY.
#pragma once

#include "core/TArray.h"
#include "core/TString.h"
#include "generators/GeneratedOutput.h"
#include "generators/PaletteLayout.h"
#include "io/Image.h"

#include <cstdint>
#include <vector>

class VoxFeedback;

// Largest number of fill layers (each pass grows one shell).
constexpr int kMaxFillLayers = 256;
// Largest number of material ids a material map may hold.
constexpr int kMaxMaterialIds = 14;

struct HeightmapGrassMaterial
{
    uint8_t materialType = kMaterialTypeUnphysical;
    int32_t colorRows = 0;
    int32_t groundBlend = 0;  // percent; the Heightmap tab has no row for it
};

struct HeightmapToolSettings
{
    // 0 and 1: the projection materials; from 2 on one entry per material id.
    TArray<TerrainMaterial> materials;
    TString heightMapPath, colorMapPath, clipMapPath, materialMapPath, outputPath;
    FilterType colorFilter = kFilterNone;
    float colorMipBias = 0;
    TString grassDensityPath, grassColorPath, grassHeightPath;
    int32_t grassMaxHeight = 0;
    float grassMaxDensity = 0.5f;
    HeightmapGrassMaterial grassMaterial;
    bool normalizeGrassDensity = false;
    bool normalizeGrassHeight = false;
    int32_t fillMaterialType = kMaterialTypeRock;
    int32_t fillLayers = 0;
    uint8_t fillBeginColor[3] = {38, 38, 38};
    uint8_t fillEndColor[3] = {225, 225, 225};
    float snowCoverage = 0;
    float snowSpreadAngle = 4;
    float snowYaw = 50;
    float snowPitch = 50;
    bool snowExtraOnSides = false;
    int32_t targetCount = 0;
    int32_t optimizeMethod = 1;  // OptimizeType: "Terrain Uniform"
    int32_t sizeX = 0, sizeY = 0;
    int32_t maxHeight = 0;
    int32_t paletteIterations = 32;
    bool compressedOutput = false;
    bool multifileOutput = false;
    bool normalizeHeightMap = false;
    bool showResults = false;
    bool previewOnly = false;
    // Per-material settings in text form, applied after the id entries were
    // made from the material map (see applyHeightmapMaterialSettings).
    TString materialText;

    HeightmapToolSettings();
};

// Replaces the id entries (2 on) by one per red value 1 ... 255 present in
// the material map, in increasing order, named "Index=%i". False, with the
// list unchanged, when more than kMaxMaterialIds values occur.
bool materialEntriesFromMap(const Image& materialMap, TArray<TerrainMaterial>& materials);
extern const char* const kTooManyMaterialIdsMessage;  // "Material map contains more than 14 unique values"

// Per-material settings in text form, for the command line and scripts:
//   NAME:key=value,key=value;NAME2:key=value
// NAME is a material name ("Index=3", "Projective material 0") or * for
// every id material. Keys: rows, type (material type name), tones, texture,
// tile, projection (-1, 0 or 1), maxangle, fadeangle, detail, pbr (None,
// Normal, Glass, Emissive), metalness, roughness, bright, dark, emissivity,
// filter (mipmap filter name), bias. False with a message naming the first
// bad entry; names that match no material are skipped.
bool applyHeightmapMaterialSettings(TArray<TerrainMaterial>& materials, const char* text, TString& message);

struct HeightmapMaterialRule
{
    PaletteRange paletteRange = 0;
    int32_t id = 0;
    int32_t projection = -1;
    float maxAngle = 90;
    float fadeAngle = 0;
    float detailStrength = 1;
};

struct HeightmapProjection
{
    PaletteRange paletteRange = 0;
    const Image* texture = nullptr;
    float texelScale = 1;
};

struct HeightmapGrass
{
    const FloatImage* density = nullptr;  // grass grows only with one
    const FloatImage* height = nullptr;
    const Image* color = nullptr;
    float maxDensity = 0.5f;
    float groundBlend = 0;
    int32_t maxHeight = 0;
    PaletteRange paletteRange = 0;
};

struct HeightmapParams
{
    const VoxPalette* palette = nullptr;
    const Image* colorImage = nullptr;     // required
    const Image* materialImage = nullptr;  // required; red = material id
    const FloatImage* height = nullptr;    // required; SX x SY
    const FloatImage* lowHeight = nullptr;
    const HeightmapGrass* grass = nullptr;
    int32_t heightScale = 1;
    HeightmapProjection projections[2];
    std::vector<HeightmapMaterialRule> rules;
};

// Fills target (SX x SY x Z) column by column, rows on a pool. Does nothing
// unless height is exactly SX x SY and the required images are valid. Grass
// blade lengths come from one generator per row seeded from the run seed.
void generateHeightmap(VoxObject& target, const HeightmapParams& params);

// The tab's driver. preview receives the object of a "Preview only" run (may
// be null). Every failure is shown through the feedback.
bool runHeightmapTool(const HeightmapToolSettings& settings, ShapeStats* stats, GeneratedScene* preview,
                      VoxFeedback* feedback);
