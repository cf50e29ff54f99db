#include "generators/SurfaceLayers.h"

#include "core/TRandom.h"
#include "processing/GridWalk.h"
#include "GridSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
class SurfaceLayers : public ::testing::Test
{
protected:
    void SetUp() override { setRandomRunSeed(4242); }
    void TearDown() override { clearRandomRunSeed(); }
};

int countIndex(const VoxObject& o, uint8_t index)
{
    int n = 0;
    for (uint64_t i = 0; i < o.byteCount(); ++i)
        n += o.data[i] == index;
    return n;
}

// Brute force: every cell the segment passes through, from the grid walk.
bool bruteForceHit(const VoxObject& grid, const SnowDirection& o, const SnowDirection& w, double length)
{
    TArray<VoxCell> cells;
    TVec3 from((float)o.x, (float)o.y, (float)o.z);
    TVec3 to((float)(o.x + w.x * length), (float)(o.y + w.y * length), (float)(o.z + w.z * length));
    traceVoxels(from, to, grid, cells);
    for (const VoxCell& c : cells)
        if (grid.at(c.x, c.y, c.z))
            return true;
    return false;
}
}  // namespace

TEST_F(SurfaceLayers, RayGridAgreesWithAPlainWalk)
{
    // Random terrain-like columns with overhangs; rays from random cells in
    // random directions, lengths up to the grid's diagonal.
    std::mt19937 rng(7);
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(37, 29, 23));
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 37; ++x)
        {
            int h = (int)(rng() % 12);
            for (int z = 0; z <= h; ++z)
                grid.at(x, y, z) = 1;
            if (rng() % 9 == 0)
                grid.at(x, y, 15 + rng() % 8) = 2;
        }
    SnowRayGrid rays(grid);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int disagreements = 0, hits = 0;
    const int kRays = 20000;
    for (int i = 0; i < kRays; ++i)
    {
        SnowDirection o{0.5 + rng() % 37, 0.5 + rng() % 29, 12.25 + rng() % 10};
        SnowDirection w{unit(rng), unit(rng), unit(rng)};
        double len = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
        w = SnowDirection{w.x / len, w.y / len, w.z / len};
        double length = 1 + (rng() % 50);
        bool fast = rays.hits(o, w, length);
        hits += fast;
        disagreements += fast != bruteForceHit(grid, o, w, length);
    }
    EXPECT_GT(hits, kRays / 10);
    EXPECT_LT(hits, kRays * 9 / 10);
    EXPECT_EQ(disagreements, 0);
}

TEST_F(SurfaceLayers, SnowCoverageOnAnOpenSheet)
{
    VoxObject sheet;
    ASSERT_TRUE(sheet.allocate(40, 40, 8));
    fillBox(sheet, VoxBox(0, 0, 2, 39, 39, 2), 5);
    struct Case
    {
        float coverage, spread, pitch;
        int expected;
    } cases[] = {
        {0.0f, 4, 50, 0},          // no coverage: no snow
        {1.0f, 4, 50, 1600},       // every top voxel of an open sheet
        {1.0f, 0.05f, 90, 1600},   // below 0.1 degree all rays are the sky direction
        {1.0f, 0.1f, 50, 1600},    // a narrow cone is sampled directly, not by rejection
    };
    for (const Case& c : cases)
    {
        VoxObject o;
        ASSERT_TRUE(o.copy(sheet));
        ASSERT_TRUE(applySnow(o, c.coverage, c.spread, c.pitch, 50, false, nullptr));
        EXPECT_EQ(countIndex(o, kSnowIndex), c.expected) << c.coverage << " " << c.spread;
        for (int y = 0; y < 40 && c.expected; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(o.at(x, y, 3), kSnowIndex);
    }
}

TEST_F(SurfaceLayers, SnowNeverUnderACoverNorOnTheTopSlice)
{
    // A floor at z 0 covered by a roof at z 4 over x 10..29 (wider than any
    // ray can leave under); a column reaching the top slice.
    VoxObject o;
    ASSERT_TRUE(o.allocate(40, 40, 6));
    fillBox(o, VoxBox(0, 0, 0, 39, 39, 0), 3);
    fillBox(o, VoxBox(0, 0, 4, 39, 39, 4), 3);
    fillBox(o, VoxBox(5, 5, 5, 5, 5, 5), 3);
    ASSERT_TRUE(applySnow(o, 1.0f, 0, 90, 0, true, nullptr));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
        {
            EXPECT_EQ(o.at(x, y, 1), 0) << x << "," << y;
            if (x != 5 || y != 5)
            {
                EXPECT_EQ(o.at(x, y, 5), kSnowIndex) << x << "," << y;
            }
        }
    EXPECT_EQ(o.at(5, 5, 5), 3);
}

TEST_F(SurfaceLayers, SnowOnlyOnVoxelsWithNothingAboveAndReproducible)
{
    // Rough random terrain: snow voxels sit directly on a non-snow voxel,
    // with open sky straight above them, and a fixed seed repeats the result.
    std::mt19937 rng(3);
    VoxObject terrain;
    ASSERT_TRUE(terrain.allocate(64, 48, 20));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int z = 0, h = (int)(rng() % 15); z <= h; ++z)
                terrain.at(x, y, z) = 7;
    VoxObject a, b;
    ASSERT_TRUE(a.copy(terrain));
    ASSERT_TRUE(b.copy(terrain));
    ASSERT_TRUE(applySnow(a, 0.6f, 10, 60, 30, false, nullptr));
    ASSERT_TRUE(applySnow(b, 0.6f, 10, 60, 30, false, nullptr));
    EXPECT_EQ(0, memcmp(a.data, b.data, a.byteCount()));
    int snow = 0;
    for (int z = 0; z < 20; ++z)
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                if (a.at(x, y, z) == kSnowIndex)
                {
                    ++snow;
                    ASSERT_GT(z, 0);
                    EXPECT_EQ(a.at(x, y, z - 1), 7);
                    for (int above = z + 1; above < 20; ++above)
                        EXPECT_EQ(a.at(x, y, above), 0);
                }
    EXPECT_GT(snow, 100);
    EXPECT_LT(snow, 64 * 48);
}

TEST_F(SurfaceLayers, SnowExtraOnSidesFillsOnlyEmptyNeighbours)
{
    VoxObject o;
    ASSERT_TRUE(o.allocate(40, 40, 6));
    fillBox(o, VoxBox(20, 20, 0, 20, 20, 0), 3);  // one pillar
    fillBox(o, VoxBox(21, 20, 1, 21, 20, 1), 9);  // a solid neighbour of its snow
    ASSERT_TRUE(applySnow(o, 1.0f, 0, 90, 0, true, nullptr));
    EXPECT_EQ(o.at(20, 20, 1), kSnowIndex);
    EXPECT_EQ(o.at(19, 20, 1), kSnowIndex);
    EXPECT_EQ(o.at(20, 19, 1), kSnowIndex);
    EXPECT_EQ(o.at(20, 21, 1), kSnowIndex);
    EXPECT_EQ(o.at(21, 20, 1), 9);
}

TEST_F(SurfaceLayers, SnowDirectionsStayInsideTheCone)
{
    SnowDirection dirs[256];
    for (float spread : {0.1f, 4.0f, 45.0f, 80.0f})
    {
        snowDirections(spread, 50, 50, 99, dirs);
        SnowDirection d = snowSkyDirection(50, 50);
        double cosMax = std::cos(std::min(spread, 45.0f) * 0.01745329) - 1e-9;
        for (const SnowDirection& w : dirs)
        {
            EXPECT_NEAR(w.x * w.x + w.y * w.y + w.z * w.z, 1.0, 1e-9);
            EXPECT_GE(w.x * d.x + w.y * d.y + w.z * d.z, cosMax) << spread;
        }
    }
    SnowDirection up = snowSkyDirection(90, 0);
    EXPECT_NEAR(up.z, 1.0, 1e-6);
}

TEST_F(SurfaceLayers, FillLayersUnderASheet)
{
    // A sheet at z 10 over the middle of a 20 x 20 floor plan, colours 1..8
    // in the palette; the fill range holds one grey.
    VoxPalette palette;
    for (int i = 1; i < 256; ++i)
        palette.colours[i] = 0xff000000u | (uint32_t)(i * 0x010101);
    updateColourTables(palette);
    VoxObject o;
    ASSERT_TRUE(o.allocate(20, 20, 16));
    fillBox(o, VoxBox(0, 0, 10, 19, 19, 10), 200);
    ASSERT_TRUE(fillLayers(o, 3, palette, makePaletteRange(1, 8), nullptr));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
        {
            EXPECT_EQ(o.at(x, y, 10), 200);
            for (int z : {9, 8, 7})
                EXPECT_EQ(o.at(x, y, z), 8) << x << "," << y << "," << z;  // nearest to 200's grey
            EXPECT_EQ(o.at(x, y, 6), 0);
            EXPECT_EQ(o.at(x, y, 11), 0);
        }
    // Palette indices that double as markers elsewhere are ordinary colours here.
    VoxObject m;
    ASSERT_TRUE(m.allocate(8, 8, 8));
    fillBox(m, VoxBox(0, 0, 5, 7, 7, 5), 255);
    fillBox(m, VoxBox(2, 2, 6, 3, 3, 6), 253);
    ASSERT_TRUE(fillLayers(m, 1, palette, makePaletteRange(250, 255), nullptr));
    EXPECT_EQ(m.at(0, 0, 5), 255);
    EXPECT_EQ(m.at(2, 2, 6), 253);
    EXPECT_EQ(m.at(0, 0, 4), 255);
    EXPECT_EQ(countIndex(m, 255), 128);
}

TEST_F(SurfaceLayers, FillLayersGrowsAroundEdgesAndIgnoresEmptyObjects)
{
    VoxPalette palette;
    for (int i = 1; i < 256; ++i)
        palette.colours[i] = 0xff000000u | (uint32_t)(i * 0x010101);
    updateColourTables(palette);
    VoxObject empty;
    ASSERT_TRUE(empty.allocate(5, 5, 5));
    ASSERT_TRUE(fillLayers(empty, 3, palette, makePaletteRange(1, 8), nullptr));
    EXPECT_EQ(countIndex(empty, 0), 125);
    // A small plate in the middle: one layer wraps under and around it.
    VoxObject o;
    ASSERT_TRUE(o.allocate(9, 9, 9));
    fillBox(o, VoxBox(3, 3, 6, 5, 5, 6), 4);
    ASSERT_TRUE(fillLayers(o, 1, palette, makePaletteRange(1, 8), nullptr));
    EXPECT_EQ(o.at(4, 4, 5), 4);
    // Beside the plate the columns are empty: their shells take the colour
    // nearest to index 0's.
    EXPECT_EQ(o.at(2, 4, 6), 1);
    EXPECT_EQ(o.at(2, 2, 5), 1);
    EXPECT_EQ(o.at(4, 4, 4), 0);
}

TEST(Grass, BladeLengthAndSurfaceRule)
{
    EXPECT_EQ(grassBladeLength(0, 5), 1);
    EXPECT_EQ(grassBladeLength(32767, 5), 5);
    EXPECT_EQ(grassBladeLength(32766 / 2, 4), 3);
    EXPECT_EQ(grassBladeLength(100, 0), 0);
    VoxPalette palette;
    for (int i = 1; i < 256; ++i)
        palette.colours[i] = 0xff000000u | (uint32_t)(i * 0x010101);
    updateColourTables(palette);
    GrassSurfaceRule rule;
    rule.maxDensity = 1.0f;
    rule.maxHeight = 4;
    rule.range = makePaletteRange(250, 255);
    GrassBlade steep = grassOnSurface(rule, palette, 0.3f, 0.3f, TVec3(0.95f, 0, 0.3f), 0);
    EXPECT_EQ(steep.length, 0);
    GrassBlade flat = grassOnSurface(rule, palette, 0.3f, 0.3f, TVec3(0, 0, 1), 32767);
    EXPECT_EQ(flat.length, 4);
    EXPECT_EQ(flat.index, 255);  // white ground without a colour map
    VoxObject o;
    ASSERT_TRUE(o.allocate(2, 2, 4));
    o.at(0, 0, 0) = 1;
    o.at(0, 0, 2) = 9;
    plantGrass(o, 0, 0, 0, flat);
    EXPECT_EQ(o.at(0, 0, 0), 1);
    EXPECT_EQ(o.at(0, 0, 1), 255);
    EXPECT_EQ(o.at(0, 0, 2), 9);
    EXPECT_EQ(o.at(0, 0, 3), 255);
}
