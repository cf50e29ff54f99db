// The Texture tool: flat images into voxel slabs. Every pixel of the
// (resampled) image becomes a column whose colour is the nearest palette
// colour and whose height comes from an optional displacement map. Several
// images are converted in one run, each into its own .vox file.
//
//     TextureToolSettings s;
//     s.images.add("photo.png");      // writes photo.vox beside it
//     s.width = 64;                   // height from the image's aspect
//     s.material.colorRows = 4;
//     runTextureTool(s, &stats, nullptr, feedback);
#pragma once

#include "core/TArray.h"
#include "core/TString.h"
#include "generators/GeneratedOutput.h"
#include "generators/PaletteLayout.h"
#include "io/Image.h"
#include "io/MipChain.h"

#include <cstdint>

class VoxFeedback;

struct TextureToolSettings
{
    TArray<TString> images;
    TerrainMaterial material;
    uint8_t alphaThreshold = 0;  // 0 = opaque
    bool fixedIndexPalette = false;
    TString paletteVoxPath;
    TString displacementPath;
    bool normalizeDisplacement = false;
    bool displacementSigned = false;
    int32_t maxHeight = 0;
    TString outputPath;  // used when exactly one image is given
    int32_t width = 0;
    int32_t height = 0;
    FilterType filter = kFilterNone;
    float mipBias = 0;
    int32_t paletteIterations = 32;
    bool pointSampling = false;
    bool showResults = false;
    bool previewOnly = false;
};

// What the slab generator reads.
struct TextureSlabParams
{
    const VoxPalette* palette = nullptr;
    PaletteRange range = 0;
    const Image* image = nullptr;         // the chosen level (required)
    const MipChain* mips = nullptr;       // or null
    const FloatImage* displacement = nullptr;
    float level = 0;
    int32_t maxHeight = 0;
    uint8_t alphaThreshold = 0;
    bool isSigned = false;
    bool pointSampling = false;
};

// Slab size of an image: W = ceil(H / (ih / iw)) when W is 0, H = ceil(W *
// ih / iw) when H is 0, in floating point. False when both are 0, either is
// negative or the result is below 1 or above 2^31 - 1.
bool textureSlabSize(int32_t width, int32_t height, int imageWidth, int imageHeight, int32_t& outWidth,
                     int32_t& outHeight);

// Fills object (W x H x D) with the slab; rows in parallel.
void generateTextureSlab(VoxObject& object, const TextureSlabParams& params);

// The .vox path an image writes: its folder and file name with the text
// after the last '.' replaced by "vox".
TString textureOutputPath(const TString& imagePath);

// One image into one file (or into preview). False when it was skipped.
bool convertTexture(const TextureToolSettings& settings, const Image& image, const FloatImage* displacement,
                    const TString& outputPath, ShapeStats* stats, GeneratedScene* preview, VoxFeedback* feedback);

// Every image in order. False when any image was skipped or the run was
// cancelled; the others are still written. stats sums the written files;
// preview receives the last image of a "Preview only" run.
bool runTextureTool(const TextureToolSettings& settings, ShapeStats* stats, GeneratedScene* preview,
                    VoxFeedback* feedback);
