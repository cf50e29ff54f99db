/*
 * Hands out palette index ranges to materials, then turns each range into colours, row names and
 * PBR values. Slots are created by placeRows and kept in placing order in slots_, which the later
 * passes walk, so a later slot overrides an earlier one where fixed ranges coincide. Colours have
 * to be filled before writeProperties runs, because its roughness ramp sorts indices by the
 * palette's lightness. The counters used_ and nextIndex_ advance only when rows are handed out in
 * running order, not in fixed-index mode.
 */
#include "generators/PaletteLayout.h"

#include "core/VoxFeedback.h"
#include "vox/VoxTypes.h"

#include <algorithm>

namespace
{
// The position in the table is the PbrType value, so the order must follow that enum.
const char* const kPbrTypeNames[] = {"None", "Normal", "Glass", "Emissive"};
static_assert(sizeof(kPbrTypeNames) / sizeof(kPbrTypeNames[0]) == kPbrTypeCount, "one name per PBR type");
}  // namespace

PixelView viewOf(const Image& image)
{
    return PixelView{image.width, image.height, image.pixels.data(), image.pixels.count()};
}

FloatPixelView viewOf(const FloatImage& image)
{
    return FloatPixelView{image.width, image.height, image.values.data(), image.values.count()};
}

const char* pbrTypeName(int type)
{
    return type >= 0 && type < kPbrTypeCount ? kPbrTypeNames[type] : nullptr;
}

float roughnessRamp(int k, int n, float dark, float bright)
{
    // A single index would divide by n - 1 = 0 below.
    if (n <= 1)
        return dark;
    float t = (float)k / (float)(n - 1);
    return (1 - t) * dark + t * bright;
}

MaterialSlot* PaletteLayout::place(const TerrainMaterial& material)
{
    MaterialSlot* slot = placeRows(material.materialType, material.colorRows);
    if (slot)
    {
        slot->material = material;
        placed_.add(material);
    }
    return slot;
}

MaterialSlot* PaletteLayout::placeRows(int materialType, int rows)
{
    rows = std::max(rows, 0);
    int first, last;
    if (fixedIndex)
    {
        // A type outside the table, like None, has no fixed range.
        PaletteRange fixed = materialType > kMaterialTypeNone && materialType < kMaterialTypeCount
                                 ? fixedPaletteRange(materialType)
                                 : makePaletteRange(1, 0);
        first = rangeFirst(fixed);
        last = rangeLast(fixed);
    }
    else
    {
        first = nextIndex_;
        // With nextIndex_ at 17, 3 rows give 17...40; 0 rows give last = first - 1, an empty
        // range.
        last = first + 8 * rows - 1;
        // The row budget, and never an index past the palette's end (which
        // would wrap to the empty index 0).
        if (totalRows - used_ < rows || (rows > 0 && last > 255))
            return nullptr;
        used_ += rows;
        if (rows > 0)
            nextIndex_ = last + 1;
    }
    MaterialSlot* slot = new MaterialSlot;
    slot->material.materialType = (uint8_t)materialType;
    slot->material.colorRows = rows;
    // An empty range leaves the slot at its defaults 1 and 0, which hasRange() reports as no
    // range.
    if (first <= last)
    {
        slot->firstIndex = (uint8_t)first;
        slot->lastIndex = (uint8_t)last;
    }
    slots_.add(slot);
    return slot;
}

void PaletteLayout::rowNames(TString names[32]) const
{
    for (int r = 0; r < 32; ++r)
        names[r] = TString();
    if (fixedIndex)
        return;
    for (const MaterialSlot* slot : slots_)
    {
        if (!slot->hasRange())
            continue;
        TString name("$QX_");
        name += materialTypeInfo(slot->material.materialType).rowName;
        for (int r = 0; r < 32; ++r)
        {
            // A slot over 17...40 names r = 2, 3 and 4, whose first indices are 17, 25 and 33.
            int index = 1 + 8 * r;
            if (index >= slot->firstIndex && index <= slot->lastIndex)
                names[r] = name;
        }
    }
}

bool PaletteLayout::writeProperties(VoxPalette& palette) const
{
    bool any = false;
    for (const MaterialSlot* slot : slots_)
    {
        const TerrainMaterial& m = slot->material;
        if (m.pbrType == kPbrNone || !slot->hasRange())
            continue;
        any = true;
        int first = slot->firstIndex, last = slot->lastIndex;
        for (int i = first; i <= last; ++i)
        {
            VoxMaterial& out = palette.materials[i];
            out.kind = m.pbrType;
            out.roughness = m.roughness;
            out.metalness = m.metalness;
            out.emission = m.emissivity;
        }
        // The ramp replaces the flat roughness written above; with equal ends the flat value
        // stays.
        if (m.pbrType == kPbrNormal && m.roughnessBright != m.roughnessDark)
        {
            int order[256];
            int n = last - first + 1;
            for (int k = 0; k < n; ++k)
                order[k] = first + k;
            // Darkest first by L*; equal colours keep their index order.
            std::stable_sort(order, order + n,
                             [&](int a, int b) { return palette.lab[a].x < palette.lab[b].x; });
            for (int k = 0; k < n; ++k)
                palette.materials[order[k]].roughness = roughnessRamp(k, n, m.roughnessDark, m.roughnessBright);
        }
    }
    if (any)
        palette.hasMaterials = true;
    return any;
}

bool PaletteLayout::fillPalette(VoxPalette& palette, VoxFeedback* feedback) const
{
    for (const MaterialSlot* slot : slots_)
    {
        if (feedback && feedback->isCancelled())
            return false;
        if (!slot->hasRange())
            continue;
        PaletteRange range = slot->range();
        // A non-empty texture list wins over the single texture, and the plain colour is used only
        // when there is neither.
        if (!slot->textures.isEmpty())
        {
            TArray<PixelView> views;
            for (const SlotTexture& t : slot->textures)
                if (t.image.isValid())
                    views.add(viewOf(t.image));
            genPaletteRangeFromImages(palette, views.data(), views.count(), range, feedback);
        }
        else if (slot->texture.isValid())
        {
            genPaletteFromImage(palette, viewOf(slot->texture), range, slot->material.tonesBalance, feedback);
        }
        else
        {
            for (int i = slot->firstIndex; i <= slot->lastIndex; ++i)
                palette.colours[i] = slot->color;
            updateColourTables(palette);
        }
    }
    // Checked again because a cancel during the last slot is not seen by the loop.
    return !(feedback && feedback->isCancelled());
}

// Deletes the slots, so pointers from place() are dead afterwards; totalRows and fixedIndex keep
// their values.
void PaletteLayout::clear()
{
    for (MaterialSlot* slot : slots_)
        delete slot;
    slots_.clear();
    placed_.clear();
    used_ = 0;
    nextIndex_ = 1;
}
