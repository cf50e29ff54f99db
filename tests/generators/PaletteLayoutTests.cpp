/*
 * Checks how PaletteLayout hands out palette indices to terrain materials in rows of eight,
 * starting at index 1. Placing a material returns a slot with its index range, or null when the
 * rows do not fit. The filled layout then names the rows, colours a palette and writes surface
 * properties into it. Colours have to be filled in before the properties, because the roughness
 * ramp follows their brightness. A fixed mode takes ranges from the material type instead and uses
 * up no rows.
 */
#include "generators/PaletteLayout.h"
#include "vox/VoxTypes.h"

#include <gtest/gtest.h>

namespace
{
// All other fields keep their defaults, so a material made here has no surface type until a test
// sets pbrType.
TerrainMaterial material(int type, int rows)
{
    TerrainMaterial m;
    m.materialType = (uint8_t)type;
    m.colorRows = rows;
    return m;
}

struct Range
{
    int first, last;
};

// Reads through the pointer without a check, so callers first assert that the placement succeeded.
Range rangeOf(const MaterialSlot* s)
{
    return {s->firstIndex, s->lastIndex};
}
}  // namespace

TEST(PaletteLayout, NewRecordDefaults)
{
    TerrainMaterial m;
    EXPECT_EQ(m.projection, -1);
    EXPECT_EQ(m.maxAngle, 90.0f);
    EXPECT_EQ(m.detailStrength, 1.0f);
    EXPECT_EQ(m.tileSize, 1);
    EXPECT_EQ(m.roughnessBright, 1.0f);
    EXPECT_EQ(m.roughnessDark, 1.0f);
    EXPECT_EQ(m.colorRows, 0);
    EXPECT_EQ(m.materialType, kMaterialTypeNone);
    // This default is why the plain materials in the later tests get no properties written.
    EXPECT_EQ(m.pbrType, kPbrNone);
}

TEST(PaletteLayout, RowsArePlacedInOrderAndTheBudgetIsKept)
{
    PaletteLayout layout;
    MaterialSlot* a = layout.place(material(kMaterialTypeRock, 2));
    MaterialSlot* b = layout.place(material(kMaterialTypeDirt, 1));
    MaterialSlot* c = layout.place(material(kMaterialTypeWood, 4));
    ASSERT_TRUE(a && b && c);
    // A range ends at first + rows * 8 - 1, and the next one starts right after it. Two rows give
    // 1 to 16, one row 17 to 24, four rows 25 to 56.
    EXPECT_EQ(rangeOf(a).first, 1);
    EXPECT_EQ(rangeOf(a).last, 16);
    EXPECT_EQ(rangeOf(b).first, 17);
    EXPECT_EQ(rangeOf(b).last, 24);
    EXPECT_EQ(rangeOf(c).first, 25);
    EXPECT_EQ(rangeOf(c).last, 56);
    EXPECT_EQ(layout.usedRows(), 7);
    // 25 rows are left in the budget, but only 24 end before index 256.
    EXPECT_EQ(layout.freeRows(), 24);
    EXPECT_EQ(layout.place(material(kMaterialTypeIce, 26)), nullptr);
    // A refused placement must not use up rows, or the 24-row placement below would no longer fit.
    EXPECT_EQ(layout.usedRows(), 7);
    // 25 rows fit the budget but would end at index 256; 24 end at 248.
    EXPECT_EQ(layout.place(material(kMaterialTypeIce, 25)), nullptr);
    ASSERT_NE(layout.place(material(kMaterialTypeIce, 24)), nullptr);
    // Slot 3 is the fourth success, as the two refusals added no slot. It starts at 57, and 57 +
    // 24 * 8 - 1 = 248.
    EXPECT_EQ(layout.slot(3).lastIndex, 248);
    EXPECT_EQ(layout.freeRows(), 0);
    EXPECT_EQ(layout.placeRows(kMaterialTypeFoliage, 1), nullptr);
    EXPECT_EQ(layout.placed().count(), 4);
}

TEST(PaletteLayout, NoRangeEverPassesIndex255)
{
    // 31 rows then one more fits the row budget of 32 but would end at 256:
    // an empty layout has 31 rows free, not 32.
    PaletteLayout layout;
    EXPECT_EQ(layout.freeRows(), 31);
    ASSERT_NE(layout.place(material(kMaterialTypeRock, 31)), nullptr);
    EXPECT_EQ(layout.slot(0).lastIndex, 248);
    // One more row would cover 249 to 256, one past the last palette index.
    MaterialSlot* last = layout.placeRows(kMaterialTypeDirt, 1);
    ASSERT_EQ(last, nullptr);

    // A negative count is 0 rows: an empty range that takes nothing from the
    // next material.
    PaletteLayout negative;
    MaterialSlot* empty = negative.place(material(kMaterialTypeRock, -3));
    // Zero rows is still a success: the caller gets a slot, and null is kept for rows that do not
    // fit.
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->hasRange());
    EXPECT_EQ(negative.usedRows(), 0);
    MaterialSlot* next = negative.place(material(kMaterialTypeDirt, 1));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(rangeOf(next).first, 1);
    EXPECT_EQ(rangeOf(next).last, 8);
}

TEST(PaletteLayout, FixedIndexModeUsesTheTypeRanges)
{
    PaletteLayout layout;
    layout.fixedIndex = true;
    // The requested row count is ignored in this mode. One row would be 8 indices, yet rock gets
    // 16, and the 30 rows asked for below also give 16.
    MaterialSlot* rock = layout.place(material(kMaterialTypeRock, 1));
    MaterialSlot* grass = layout.placeRows(kMaterialTypeUnphysical, 30);
    // A type without a range of its own still yields a slot, just an empty one.
    MaterialSlot* none = layout.place(material(kMaterialTypeNone, 3));
    MaterialSlot* unknown = layout.place(material(200, 3));
    ASSERT_TRUE(rock && grass && none && unknown);
    EXPECT_EQ(rangeOf(rock).first, 41);
    EXPECT_EQ(rangeOf(rock).last, 56);
    EXPECT_EQ(rangeOf(grass).first, 225);
    EXPECT_EQ(rangeOf(grass).last, 240);
    EXPECT_FALSE(none->hasRange());
    EXPECT_FALSE(unknown->hasRange());
    EXPECT_EQ(layout.usedRows(), 0);
    // One name per row, so the array needs room for 32.
    TString names[32];
    layout.rowNames(names);
    for (const TString& n : names)
        EXPECT_TRUE(n.isEmpty());
}

TEST(PaletteLayout, RowNamesFollowTheCoveringSlot)
{
    PaletteLayout layout;
    layout.place(material(kMaterialTypeDirt, 2));
    // The slot with no rows takes no name, so the next material follows directly at row 2.
    layout.place(material(kMaterialTypeNone, 0));
    layout.place(material(kMaterialTypeHeavyMetal, 1));
    TString names[32];
    layout.rowNames(names);
    EXPECT_STREQ(names[0].c_str(), "$QX_dirt");
    EXPECT_STREQ(names[1].c_str(), "$QX_dirt");
    EXPECT_STREQ(names[2].c_str(), "$QX_heavymetal");
    for (int r = 3; r < 32; ++r)
        EXPECT_TRUE(names[r].isEmpty()) << r;
}

TEST(PaletteLayout, FillAndPropertiesWithTheRoughnessRamp)
{
    PaletteLayout layout;
    TerrainMaterial normal = material(kMaterialTypeRock, 1);
    normal.pbrType = kPbrNormal;
    normal.roughnessBright = 0.2f;
    normal.roughnessDark = 0.9f;
    normal.metalness = 0.25f;
    TerrainMaterial glass = material(kMaterialTypeGlass, 1);
    glass.pbrType = kPbrGlass;
    glass.roughness = 0.1f;
    TerrainMaterial plain = material(kMaterialTypeDirt, 1);
    TerrainMaterial empty = material(kMaterialTypeWood, 0);
    // Given a surface type on purpose: with no rows there must be no index for it to be written
    // to.
    empty.pbrType = kPbrEmissive;
    empty.emissivity = 5;
    MaterialSlot* a = layout.place(normal);
    MaterialSlot* b = layout.place(glass);
    MaterialSlot* c = layout.place(plain);
    MaterialSlot* d = layout.place(empty);
    ASSERT_TRUE(a && b && c && d);
    // Slots are edited after all four placements, so this relies on earlier pointers staying valid
    // while more slots are added.
    b->color = packRgba(10, 20, 30);
    c->color = packRgba(200, 100, 50);

    // The ramp slot gets a texture of eight greys in shuffled order.
    const uint8_t greys[8] = {90, 10, 250, 170, 50, 210, 130, 30};
    // Eight texels for the eight indices of the slot. The shuffled order means a ramp that
    // followed index order instead of brightness would fail.
    a->texture.width = 8;
    a->texture.height = 1;
    for (uint8_t g : greys)
        a->texture.pixels.add(packRgba(g, g, g));

    VoxPalette palette;
    ASSERT_TRUE(layout.fillPalette(palette, nullptr));
    for (int i = 9; i <= 16; ++i)
        EXPECT_EQ(palette.colours[i], packRgba(10, 20, 30)) << i;
    for (int i = 17; i <= 24; ++i)
        EXPECT_EQ(palette.colours[i], packRgba(200, 100, 50)) << i;
    // Index 0 means an empty voxel and belongs to no range, so it keeps its zero colour.
    EXPECT_EQ(palette.colours[0], 0u);

    ASSERT_TRUE(layout.writeProperties(palette));
    EXPECT_TRUE(palette.hasMaterials);
    // Find the darkest and brightest indices of the ramp slot by L*.
    int dark = 1, bright = 1;
    for (int i = 1; i <= 8; ++i)
    {
        // The strict comparison keeps the first index on a tie, the counterpart of taking the last
        // one for the brightest.
        if (palette.lab[i].x < palette.lab[dark].x)
            dark = i;
        if (palette.lab[i].x >= palette.lab[bright].x)  // ties: the last index is the brightest
            bright = i;
    }
    EXPECT_FLOAT_EQ(palette.materials[dark].roughness, 0.9f);
    EXPECT_FLOAT_EQ(palette.materials[bright].roughness, 0.2f);
    for (int i = 1; i <= 8; ++i)
    {
        EXPECT_EQ(palette.materials[i].kind, kPbrNormal);
        EXPECT_FLOAT_EQ(palette.materials[i].metalness, 0.25f);
        // Brighter colours never get a rougher surface.
        for (int j = 1; j <= 8; ++j)
        {
            // Pairs of equal brightness are left out, since the ramp may still give them different
            // roughness.
            if (palette.lab[j].x > palette.lab[i].x)
            {
                EXPECT_LE(palette.materials[j].roughness, palette.materials[i].roughness);
            }
        }
    }
    for (int i = 9; i <= 16; ++i)
    {
        EXPECT_EQ(palette.materials[i].kind, kPbrGlass);
        EXPECT_FLOAT_EQ(palette.materials[i].roughness, 0.1f);
    }
    // Untyped slots and the empty slot leave their indices and index 0 alone.
    VoxPalette fresh;
    // Index 0, both ends of the untyped slot, and 25, where the empty slot would have begun. A
    // fresh palette supplies the untouched values.
    for (int i : {0, 17, 24, 25})
    {
        EXPECT_EQ(palette.materials[i].kind, fresh.materials[i].kind) << i;
        EXPECT_EQ(palette.materials[i].emission, fresh.materials[i].emission) << i;
    }
}

TEST(PaletteLayout, RampOfOneIndexTakesTheDarkRoughness)
{
    // With a single index there is no span between first and last to divide by, so the dark end is
    // the defined result.
    EXPECT_FLOAT_EQ(roughnessRamp(0, 1, 0.9f, 0.2f), 0.9f);
    EXPECT_FLOAT_EQ(roughnessRamp(0, 8, 0.9f, 0.2f), 0.9f);
    EXPECT_FLOAT_EQ(roughnessRamp(7, 8, 0.9f, 0.2f), 0.2f);
    // Position 1 of 3 is halfway: 0.9 + (0.1 - 0.9) * 1 / 2 = 0.5.
    EXPECT_FLOAT_EQ(roughnessRamp(1, 3, 0.9f, 0.1f), 0.5f);
}

TEST(PaletteLayout, NoSlotWithoutPbrWritesNothing)
{
    PaletteLayout layout;
    layout.place(material(kMaterialTypeRock, 2));
    VoxPalette palette;
    // Rows are placed, but no slot has a surface type, so the call reports false and the palette
    // stays marked as having no materials.
    EXPECT_FALSE(layout.writeProperties(palette));
    EXPECT_FALSE(palette.hasMaterials);
}
