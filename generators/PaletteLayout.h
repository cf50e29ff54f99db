// The material palette layout shared by the generating tools.
//
// The game engine reads a voxel's physical material from its palette index:
// the palette is 32 colour rows of 8 entries from index 1, and each row is
// named "$QX_" + the row name of its material type. A tool describes its
// inputs as TerrainMaterial records, places each one (rows are handed out in
// placing order from index 1, or at the type's fixed range in fixed-index
// mode), fills the placed ranges with colours and writes the rows' names and
// the per-index PBR values.
//
//     PaletteLayout layout;
//     MaterialSlot* slot = layout.place(material);
//     if (!slot) -> "Failed to allocate palette for material, all colors in palette are in use"
//     slot->texture = ...;             // or slot->color for an untextured slot
//     layout.fillPalette(palette, feedback);
//     TString names[32]; layout.rowNames(names);
//     layout.writeProperties(palette);
//
// Placing never hands out an index past 255: a request that would, fails.
#pragma once

#include "core/TArray.h"
#include "core/TString.h"
#include "io/Image.h"
#include "io/MipChain.h"
#include "io/ResampleFilter.h"
#include "processing/Palette.h"

#include <algorithm>
#include <cstdint>

class VoxFeedback;
struct VoxPalette;

enum PbrType : int32_t
{
    kPbrNone = 0,
    kPbrNormal = 1,
    kPbrGlass = 2,
    kPbrEmissive = 3,
    kPbrTypeCount = 4,
};
// "None", "Normal", "Glass", "Emissive"; null out of range.
const char* pbrTypeName(int type);

// One input material of a generator.
struct TerrainMaterial
{
    TString name;
    TString texture;
    int32_t pbrType = kPbrNone;
    float roughness = 0;
    float metalness = 0;
    float emissivity = 0;
    int32_t colorRows = 0;
    uint8_t materialType = kMaterialTypeNone;
    FilterType mipFilter = kFilterNone;
    float mipBias = 0;
    // 0 = as many tones as possible, 255 = more colours, fewer tones.
    uint8_t tonesBalance = 0;
    // The mip chain is built clamped instead of wrapped.
    bool clampTexture = false;
    int32_t projection = -1;  // -1 none, 0 or 1
    int32_t id = 0;  // the material-map value this entry stands for
    float fadeAngle = 0;
    float maxAngle = 90;
    float detailStrength = 1;
    int32_t tileSize = 1;
    float roughnessBright = 1;
    float roughnessDark = 1;
};

// A named texture of a slot with several (the Model tool's user-defined
// materials) and its mip chain.
struct SlotTexture
{
    TString path;
    Image image;
    MipChain mips;
};

// A material placed in the palette. firstIndex > lastIndex is an empty range
// (a material of 0 rows): such a slot writes nothing.
struct MaterialSlot
{
    TerrainMaterial material;
    uint8_t firstIndex = 1;
    uint8_t lastIndex = 0;
    // The colour of every index when the slot has no texture.
    VoxColor color = 0xff808080u;
    Image texture;
    MipChain mips;  // empty unless a filter is set
    TArray<SlotTexture> textures;

    bool hasRange() const { return firstIndex <= lastIndex; }
    PaletteRange range() const { return makePaletteRange(firstIndex, lastIndex); }
};

class PaletteLayout
{
public:
    PaletteLayout() = default;
    PaletteLayout(const PaletteLayout&) = delete;
    PaletteLayout& operator=(const PaletteLayout&) = delete;
    ~PaletteLayout() { clear(); }

    // Reserves material.colorRows rows (negative counts as 0). Null when the
    // rows do not fit in totalRows or would pass index 255. In fixed-index
    // mode the slot gets its type's fixed range and nothing is counted. The
    // slot stays owned by the layout and valid until clear().
    MaterialSlot* place(const TerrainMaterial& material);
    // The same for a type without a full record (grass, fill layers).
    MaterialSlot* placeRows(int materialType, int rows);

    int usedRows() const { return used_; }
    // The rows that can still be placed: within totalRows, and ending at
    // index 255 at most (index 0 is never a material's, so of the 32 rows
    // of 8 indices only 31 ever fit).
    int freeRows() const { return std::max(0, std::min(totalRows - used_, (256 - nextIndex_) / 8)); }
    // names[r] = "$QX_" + row name of the last slot whose range holds index
    // 1 + 8r, or empty. All empty in fixed-index mode.
    void rowNames(TString names[32]) const;
    // Per-index PBR values of every slot whose type is not None (see the
    // roughness ramp in the source); true when there was at least one.
    bool writeProperties(VoxPalette& palette) const;
    // Colours of every slot: from its textures, its texture, or its single
    // colour. False when cancelled (the remaining slots keep their colours).
    bool fillPalette(VoxPalette& palette, VoxFeedback* feedback) const;

    void clear();
    int slotCount() const { return slots_.count(); }
    MaterialSlot& slot(int i) { return *slots_[i]; }
    const MaterialSlot& slot(int i) const { return *slots_[i]; }
    // The records placed so far, in placing order.
    const TArray<TerrainMaterial>& placed() const { return placed_; }

    int32_t totalRows = 32;
    bool fixedIndex = false;

private:
    TArray<MaterialSlot*> slots_;
    TArray<TerrainMaterial> placed_;
    int used_ = 0;
    int nextIndex_ = 1;
};

// The pixels of an image as the palette generators read them.
PixelView viewOf(const Image& image);
FloatPixelView viewOf(const FloatImage& image);

// The roughness of the k-th of n indices sorted darkest first: dark for the
// darkest, bright for the brightest, linear between; dark when n is 1.
float roughnessRamp(int k, int n, float dark, float bright);
