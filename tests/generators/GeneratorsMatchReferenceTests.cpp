// The fast generators (parallel rows, ray skipping, slice-wise writes) give
// the same grids as the plain reference implementations for a fixed seed, on
// small fixtures with the edge cases and on corpus images.
#include "core/TThread.h"
#include "generators/GroundLuaTool.h"
#include "generators/HeightmapTool.h"
#include "generators/SurfaceLayers.h"
#include "ReferenceGenerators.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
class MatchReference : public ::testing::Test
{
protected:
    void SetUp() override { setRandomRunSeed(1234); }
    void TearDown() override
    {
        clearRandomRunSeed();
        setProcessorCountOverride(0);
    }
};

// Index of the first differing byte, or -1.
int64_t firstDifference(const VoxObject& a, const VoxObject& b)
{
    if (a.byteCount() != b.byteCount())
        return 0;
    for (uint64_t i = 0; i < a.byteCount(); ++i)
        if (a.data[i] != b.data[i])
            return (int64_t)i;
    return -1;
}

// Rolling terrain with steep steps, single-voxel pits and a few floating
// slabs (overhangs), wider than the largest skip square.
void roughTerrain(VoxObject& grid, int sx, int sy, int sz, unsigned seed)
{
    ASSERT_TRUE(grid.allocate(sx, sy, sz));
    std::mt19937 rng(seed);
    for (int y = 0; y < sy; ++y)
        for (int x = 0; x < sx; ++x)
        {
            int h = (int)(sz * 0.35 + sz * 0.2 * std::sin(x * 0.05) * std::cos(y * 0.07)) + (int)(rng() % 3);
            if (x % 37 == 5)
                h += sz / 4;  // a thin ridge
            for (int z = 0; z <= std::min(h, sz - 1); ++z)
                grid.at(x, y, z) = (uint8_t)(1 + z % 5);
            if (rng() % 40 == 0)
                for (int z = h + 3; z < std::min(h + 5, sz); ++z)
                    grid.at(x, y, z) = 9;
        }
}

FloatImage floatFrom(const Image& image)
{
    FloatImage out;
    out.width = image.width;
    out.height = image.height;
    for (uint32_t p : image.pixels)
        out.values.add((float)(p & 0xff) / 255.0f);
    return out;
}
}  // namespace

TEST_F(MatchReference, SnowRaysOnCellBoundariesAndEdges)
{
    VoxObject grid;
    roughTerrain(grid, 300, 140, 40, 5);
    const SnowRayGrid rays(grid);
    // Directions whose cell boundaries coincide (3-4-5 triangles, axes,
    // diagonals), then random ones; origins on cell centres, faces and corners.
    std::vector<SnowDirection> dirs = {{0.6, 0, 0.8},   {0, 0.6, 0.8},     {-0.6, 0, 0.8},  {0, -0.8, 0.6},
                                       {0.48, 0.64, 0.6}, {-0.48, 0.64, 0.6}, {0.6, 0.8, 0},   {0.8, 0, -0.6},
                                       {0, 0, 1},       {1, 0, 0},         {0, -1, 0},      {0, 0, -1}};
    const double s3 = 1 / std::sqrt(3.0), s2 = 1 / std::sqrt(2.0);
    dirs.push_back({s3, s3, s3});
    dirs.push_back({-s3, s3, -s3});
    dirs.push_back({s2, 0, s2});
    dirs.push_back({s2, -s2, 0});
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 48; ++i)
    {
        double x = unit(rng), y = unit(rng), z = unit(rng) * 0.7 + 0.3;
        double len = std::sqrt(x * x + y * y + z * z);
        dirs.push_back({x / len, y / len, z / len});
    }
    int checked = 0, hits = 0, different = 0;
    for (int k = 0; k < 3000; ++k)
    {
        int x = (int)(rng() % 300), y = (int)(rng() % 140);
        int top = 39;
        while (top >= 0 && !grid.at(x, y, top))
            --top;
        SnowDirection origin{x + 0.5, y + 0.5, top + 1.0};
        if (k % 3 == 1)
            origin = SnowDirection{(double)x, (double)y, top + 1.0};  // a corner
        else if (k % 3 == 2)
            origin = SnowDirection{(double)x, y + 0.5, top + 1.5};  // a face
        for (size_t d = k % 4; d < dirs.size(); d += 4)
            for (double length : {300.0, 7.5})
            {
                bool fast = rays.hits(origin, dirs[d], length);
                bool plain = reference::rayHits(grid, origin, dirs[d], length);
                hits += plain;
                ++checked;
                different += fast != plain;
                if (fast != plain && different < 5)
                    ADD_FAILURE() << "origin " << origin.x << "," << origin.y << "," << origin.z << " dir " << dirs[d].x
                                  << "," << dirs[d].y << "," << dirs[d].z << " length " << length;
            }
    }
    EXPECT_EQ(different, 0) << "of " << checked;
    EXPECT_GT(hits, checked / 10);
    EXPECT_LT(hits, checked * 9 / 10);
}

TEST_F(MatchReference, SnowGivesTheReferenceGrid)
{
    VoxObject terrain;
    roughTerrain(terrain, 140, 75, 30, 8);
    struct Case
    {
        float coverage, spread, pitch, yaw;
    } cases[] = {
        {0.7f, 4, 50, 50},   // the tools' defaults
        {1.0f, 30, 5, 200},  // low sun: rays sink into the terrain too
        {0.5f, 0, 90, 0},    // straight up
        // Coverages whose cut between covered and bare falls between ray
        // counts or near one: the rays of a voxel stop once it is decided.
        {0.3f, 12, 35, 80},
        {0.97f, 20, 20, 300},
        {0.05f, 8, 45, 10},
    };
    for (const Case& c : cases)
    {
        VoxObject fast, plain;
        ASSERT_TRUE(fast.copy(terrain));
        ASSERT_TRUE(plain.copy(terrain));
        ASSERT_TRUE(applySnow(fast, c.coverage, c.spread, c.pitch, c.yaw, false, nullptr));
        reference::applySnow(plain, c.coverage, c.spread, c.pitch, c.yaw);
        EXPECT_EQ(firstDifference(fast, plain), -1) << c.coverage << " " << c.pitch;
    }
    // A single voxel and an empty grid.
    VoxObject one, oneRef;
    ASSERT_TRUE(one.allocate(1, 1, 2));
    one.at(0, 0, 0) = 3;
    ASSERT_TRUE(oneRef.copy(one));
    ASSERT_TRUE(applySnow(one, 1.0f, 4, 50, 50, false, nullptr));
    reference::applySnow(oneRef, 1.0f, 4, 50, 50);
    EXPECT_EQ(firstDifference(one, oneRef), -1);
    EXPECT_EQ(one.at(0, 0, 1), kSnowIndex);
}

TEST_F(MatchReference, SnowOnACorpusHeightMap)
{
    QX_REQUIRE_CORPUS();
    FloatImage h;
    ASSERT_TRUE(loadFloatImage(h, corpusPath("images/heightmap/mt_fuji_90m.tif").c_str(), false));
    // A 160 x 120 window around the summit, 48 voxels high.
    const int sx = 160, sy = 120, x0 = (h.width - sx) / 2, y0 = (h.height - sy) / 2;
    float lo = 1e30f, hi = -1e30f;
    for (int y = 0; y < sy; ++y)
        for (int x = 0; x < sx; ++x)
            lo = std::min(lo, h.value(x0 + x, y0 + y)), hi = std::max(hi, h.value(x0 + x, y0 + y));
    VoxObject fast, plain;
    ASSERT_TRUE(fast.allocate(sx, sy, 48));
    for (int y = 0; y < sy; ++y)
        for (int x = 0; x < sx; ++x)
            for (int z = 0, top = (int)(46 * (h.value(x0 + x, y0 + y) - lo) / (hi - lo)); z <= top; ++z)
                fast.at(x, y, z) = 4;
    ASSERT_TRUE(plain.copy(fast));
    ASSERT_TRUE(applySnow(fast, 0.8f, 6, 40, 120, false, nullptr));
    reference::applySnow(plain, 0.8f, 6, 40, 120);
    EXPECT_EQ(firstDifference(fast, plain), -1);
}

TEST_F(MatchReference, GroundLuaGivesTheReferenceGrid)
{
    // Holes (red 0) at the borders and inside, tops cut by the grid's
    // height, markings, grass with and without a grass map. The wide image
    // has whole groups of sixteen columns and a rest, every green value,
    // and steps from red 1 to 255 that span more than 255 voxels at scales 300 and 2000.
    // The square one is exactly four blocks of sixteen columns wide (its
    // last block has no column past it), one cache line per grid row. A
    // negative scale puts every height below the ground; heights above
    // 65535 do not fit in 16 bits.
    auto packed = [](int w, int h, unsigned seed) {
        Image image;
        image.width = w;
        image.height = h;
        std::mt19937 rng(seed);
        for (int i = 0; i < w * h; ++i)
        {
            int r = i % 11 == 0 ? 0 : i % 13 == 0 ? 1 : i % 17 == 0 ? 255 : (int)(rng() % 256);
            int g = i % 3 == 0 ? 0 : w > 9 ? i % 256 : (int)(rng() % 256);
            int b = i % 5 == 0 ? 20 : i % 7 == 0 ? 10 : i % 4 == 0 ? 3 : 0;
            image.pixels.add(packRgba((uint8_t)r, (uint8_t)g, (uint8_t)b));
        }
        return image;
    };
    Image image = packed(9, 7, 2), wide = packed(71, 23, 3), square = packed(64, 64, 4);
    auto tonesOf = [](const Image& from) {
        Image tones = from;
        for (uint32_t& p : tones.pixels)
            p = (p * 2654435761u) | 0xff000000u;
        return tones;
    };
    Image grassMap = tonesOf(image), wideGrassMap = tonesOf(wide), squareGrassMap = tonesOf(square);
    Image single;
    single.width = single.height = 1;
    single.pixels.add(packRgba(255, 200, 20));
    struct Case
    {
        const Image* image;
        const Image* grass;
        int scale, sizeZ;
        bool filled;  // the grid holds voxels before the call
    } cases[] = {
        {&image, nullptr, 64, 80, false}, {&image, &grassMap, 64, 80, false}, {&image, nullptr, 200, 60, false},
        {&image, nullptr, 0, 10, false},  {&single, nullptr, 64, 80, false},  {&single, nullptr, 64, 30, false},
        {&wide, nullptr, 64, 80, false},  {&wide, &wideGrassMap, 64, 80, true}, {&wide, nullptr, 64, 40, true},
        {&wide, nullptr, 300, 320, false},  {&wide, nullptr, 2000, 2100, false}, {&square, nullptr, 64, 80, false},
        {&square, &squareGrassMap, 64, 80, true}, {&wide, &wideGrassMap, -64, 20, false},
        {&image, nullptr, 70000, 70100, false},
    };
    // On the calling thread, then on a pool of three workers; with the
    // widest vectors the processor has, then with the SSE2 rows.
    for (int processors : {0, 4})
        for (bool wideVectors : {true, false})
        {
            setProcessorCountOverride(processors);
            for (const Case& c : cases)
            {
                LegacyHeightmapParams p;
                p.image = c.image;
                p.grassMap = c.grass;
                p.heightScale = c.scale;
                p.wideVectors = wideVectors;
                VoxObject fast, plain;
                ASSERT_TRUE(fast.allocate(c.image->width, c.image->height, c.sizeZ));
                if (c.filled)
                    for (uint64_t i = 0; i < fast.byteCount(); ++i)
                        fast.data[i] = (uint8_t)(i % 7 == 0 ? 0 : 1 + i % 5);
                ASSERT_TRUE(plain.copy(fast));
                ASSERT_TRUE(generateLegacyHeightmap(fast, p, nullptr));
                reference::generateLegacyHeightmap(plain, p);
                EXPECT_EQ(firstDifference(fast, plain), -1) << c.image->width << " " << c.scale << " " << c.sizeZ << " "
                                                            << (c.grass != nullptr) << " " << processors << " "
                                                            << wideVectors;
            }
        }
    setProcessorCountOverride(0);

    QX_REQUIRE_CORPUS();
    Image corpus;
    ASSERT_TRUE(loadImage(corpus, corpusPath("images/misc/gimp_overlay_out.png").c_str(), false));
    LegacyHeightmapParams p;
    p.image = &corpus;
    p.heightScale = 64;
    VoxObject fast, plain;
    ASSERT_TRUE(fast.allocate(corpus.width, corpus.height, 80));
    ASSERT_TRUE(plain.allocate(corpus.width, corpus.height, 80));
    ASSERT_TRUE(generateLegacyHeightmap(fast, p, nullptr));
    reference::generateLegacyHeightmap(plain, p);
    EXPECT_EQ(firstDifference(fast, plain), -1);
}

TEST_F(MatchReference, HeightmapGivesTheReferenceGrid)
{
    QX_REQUIRE_CORPUS();
    FloatImage height;
    Image colour;
    ASSERT_TRUE(loadFloatImage(height, corpusPath("images/heightmap/ps_height_1k.png").c_str(), false));
    ASSERT_TRUE(loadImage(colour, corpusPath("images/misc/gimp_overlay_out.png").c_str(), false));
    // Material ids 1 and 2 in bands, 3 (no rule) and 0 (nothing) in patches.
    Image material;
    material.width = material.height = 64;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            material.pixels.add(packRgba((uint8_t)(x < 4 && y < 4 ? 0 : x > 60 ? 3 : 1 + (y / 8) % 2), 0, 0));
    VoxPalette palette;
    for (int i = 1; i <= 40; ++i)
        palette.colours[i] = packRgba((uint8_t)(i * 6), (uint8_t)(255 - i * 5), (uint8_t)(i * 3 + 40));
    updateColourTables(palette);
    FloatImage density = floatFrom(colour);
    HeightmapGrass grass;
    grass.density = &density;
    grass.height = &density;
    grass.maxDensity = 0.9f;
    grass.maxHeight = 5;
    // Ranges of lengths that are not multiples of four, beside colours
    // that lie outside them.
    grass.paletteRange = makePaletteRange(33, 39);
    HeightmapParams p;
    p.palette = &palette;
    p.colorImage = &colour;
    p.materialImage = &material;
    p.grass = &grass;
    HeightmapMaterialRule rule;
    rule.id = 1;
    rule.paletteRange = makePaletteRange(1, 13);
    p.rules.push_back(rule);
    rule.id = 2;
    rule.paletteRange = makePaletteRange(17, 30);
    p.rules.push_back(rule);

    // Tiny maps: zero and negative heights, tops past the grid, one column.
    FloatImage tiny;
    tiny.width = 3;
    tiny.height = 2;
    for (float v : {0.0f, 0.5f, 1.0f, -0.2f, 0.01f, 0.3f})
        tiny.values.add(v);
    FloatImage one;
    one.width = one.height = 1;
    one.values.add(0.7f);
    struct Case
    {
        const FloatImage* height;
        int scale, sizeZ;
    } cases[] = {{&tiny, 20, 12}, {&tiny, 5, 30}, {&one, 10, 4}, {&height, 65, 69}};
    // Grass in the ground's colour, then from a colour map of its own.
    Image speckle;
    speckle.width = 37;
    speckle.height = 23;
    std::mt19937 rng(4);
    for (int i = 0; i < 37 * 23; ++i)
        speckle.pixels.add(rng());
    // Then a palette of near twins (one step of blue apart) and exact
    // duplicates, where the nearest colour is a close call.
    VoxPalette twins = palette;
    for (int i = 2; i <= 40; i += 2)
        twins.colours[i] = twins.colours[i - 1] + (i % 4 == 0 ? 0u : 0x10000u);
    updateColourTables(twins);
    const std::pair<const VoxPalette*, const Image*> runs[] = {{&palette, nullptr}, {&twins, &speckle}};
    // On the calling thread, then (first palette only) on a pool of three
    // workers.
    for (int processors : {0, 4})
        for (const auto& [pal, grassColour] : runs)
            for (const Case& c : cases)
            {
                if (processors != 0 && pal != &palette)
                    continue;
                setProcessorCountOverride(processors);
                p.palette = pal;
                grass.color = grassColour;
                p.height = c.height;
                p.heightScale = c.scale;
                VoxObject fast, plain;
                ASSERT_TRUE(fast.allocate(c.height->width, c.height->height, c.sizeZ));
                ASSERT_TRUE(plain.allocate(c.height->width, c.height->height, c.sizeZ));
                generateHeightmap(fast, p);
                setProcessorCountOverride(0);
                reference::generateHeightmap(plain, p);
                EXPECT_EQ(firstDifference(fast, plain), -1)
                    << c.height->width << " " << c.scale << " " << !!grassColour << " " << processors;
            }
}
