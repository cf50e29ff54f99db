// Palette ranges, material types, colour rows, and filling a range with the
// colours of an image.
//
// The image functions take plain pixel views (RGBA words, red in the low
// byte, row-major, top row first) so that any image container can feed them;
// a view is used only when width >= 1, height >= 1 and the pixel count is
// width * height. Every function that writes palette entries refreshes the
// palette's colour tables. Generated ranges are ordered darkest first.
#pragma once

#include "core/TArray.h"
#include "core/TString.h"
#include "processing/KMeans.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxFeedback;

// Low byte: first index, high byte: last index (inclusive); first > last is
// an empty range.
using PaletteRange = uint16_t;

inline PaletteRange makePaletteRange(int first, int last)
{
    return (PaletteRange)((first & 0xff) | ((last & 0xff) << 8));
}
inline int rangeFirst(PaletteRange r) { return r & 0xff; }
inline int rangeLast(PaletteRange r) { return r >> 8; }
inline int rangeSize(PaletteRange r) { return rangeLast(r) - rangeFirst(r) + 1; }

struct PixelView
{
    int32_t width = 0;
    int32_t height = 0;
    const uint32_t* pixels = nullptr;
    int64_t count = 0;

    bool isValid() const { return width >= 1 && height >= 1 && pixels && count == (int64_t)width * height; }
};

struct FloatPixelView
{
    int32_t width = 0;
    int32_t height = 0;
    const float* values = nullptr;
    int64_t count = 0;

    bool isValid() const { return width >= 1 && height >= 1 && values && count == (int64_t)width * height; }
};

// ---- material types

enum MaterialType : uint8_t
{
    kMaterialTypeNone = 0,
    kMaterialTypeGlass = 1,
    kMaterialTypeWood = 2,
    kMaterialTypeMasonry = 3,
    kMaterialTypePlaster = 4,
    kMaterialTypeMetal = 5,
    kMaterialTypeHeavyMetal = 6,
    kMaterialTypeRock = 7,
    kMaterialTypeDirt = 8,
    kMaterialTypeFoliage = 9,
    kMaterialTypePlastic = 10,
    kMaterialTypeHardMetal = 11,
    kMaterialTypeHardMasonry = 12,
    kMaterialTypeIce = 13,
    kMaterialTypeUnphysical = 14,
    kMaterialTypeCount = 15,
};

struct MaterialTypeInfo
{
    const char* displayName;
    const char* rowName;  // written as "$QX_" + rowName
    uint8_t first;  // fixed-index range
    uint8_t last;
};

// Any value outside the table behaves as None.
const MaterialTypeInfo& materialTypeInfo(int type);
// The fixed range of a type ("Use fixed-index palette"); None gives 0..0.
PaletteRange fixedPaletteRange(int type);
// The order of the "Material" option lists.
extern const uint8_t kMaterialTypeDisplayOrder[kMaterialTypeCount];

// ---- colour rows

// Consecutive ranges of 8 * rows[i] entries from index 1 (index 0, no voxel,
// is never handed out). A material with 0 rows gets an empty range at the
// next free index. False, with ranges empty, when the rows do not fit: the
// last index would pass 255 (31 rows fit).
bool allocateColorRows(const int32_t* rows, int count, TArray<PaletteRange>& ranges);
// "Materials    [color rows: used=%i free=%i]", or "Material    [...]" for
// a single-material list.
TString colorRowsTitle(int used, int free, bool singleMaterial);

// ---- ordering and lookup

// Reorders colors[first..last] by ascending L*; equal lightness in any order.
void sortByLightness(VoxColor* colors, int first, int last);
// Index in the range whose colour is nearest to c in L*a*b* (palette.lab);
// the lowest index wins ties; 0 for an empty range.
int nearestPaletteIndex(const VoxPalette& palette, VoxColor c, PaletteRange range);
// The same for a colour already in L*a*b* (rgbToLab of c).
int nearestPaletteIndex(const VoxPalette& palette, const TVec3& lab, PaletteRange range);
// R, G, B -> floor(255 * (v / 255)^exponent), alpha 255, every entry.
void applyGamma(VoxPalette& palette, float exponent);

// ---- filling ranges from images

// Samples: the image's pixels where the mask (stretched over the image,
// nearest, wrapped) is above 0, or every pixel without a valid mask. No
// samples keeps the range's colours (still sorted). mask may be null.
void genPaletteRange(VoxPalette& palette, const FloatPixelView* mask, const PixelView& image, PaletteRange range,
                     VoxFeedback* feedback);
// Samples: the pixels with alpha >= 129 of every valid image.
void genPaletteRangeFromImages(VoxPalette& palette, const PixelView* images, int imageCount, PaletteRange range,
                               VoxFeedback* feedback);
// colorCount colours from the pixels with alpha >= 129; with tonesBalance > 0
// every distinct colour weighs at most (256 - tonesBalance) * 64 pixels, so
// rare colours get entries of their own. Sorted darkest first; nothing is
// appended when there are no samples.
void genImageColors(TArray<VoxColor>& out, const PixelView& image, int colorCount, uint8_t tonesBalance,
                    int iterations, VoxFeedback* feedback);
void genPaletteFromImage(VoxPalette& palette, const PixelView& image, PaletteRange range, uint8_t tonesBalance,
                         VoxFeedback* feedback);
// Samples where the material map's red byte equals materialId; balance cap
// (256 - tonesBalance) * 256.
void genPaletteRangeForMaterialId(VoxPalette& palette, const PixelView& materialMap, const PixelView& image,
                                  uint8_t materialId, PaletteRange range, uint8_t tonesBalance, VoxFeedback* feedback);

struct MaterialChannel
{
    PaletteRange range = 0;
    uint8_t tonesBalance = 0;
    bool inUse = false;
};
// Each pixel goes to the in-use channel (R, G, B, A) with the largest mask
// value; each channel then fills its own range. A cancel between channels
// stops the remaining ones.
void genPaletteRangesFromChannels(VoxPalette& palette, const PixelView& materialMask, const PixelView& image,
                                  const MaterialChannel channels[4], VoxFeedback* feedback);
