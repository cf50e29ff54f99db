#include "generators/TerrainPasses.h"
#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "generators/SurfaceLayers.h"

#include "MeshFixtures.h"
#include "TerrainReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
// Entry i is the grey (i, i, i).
VoxPalette greyPalette()
{
    VoxPalette palette;
    for (int i = 0; i < 256; ++i)
        palette.colours[i] = 0xff000000u | (uint32_t)(i * 0x010101);
    updateColourTables(palette);
    return palette;
}

Image solidImage(int w, int h, uint32_t rgba)
{
    Image image;
    image.width = w;
    image.height = h;
    image.pixels.resize(w * h);
    for (uint32_t& p : image.pixels)
        p = rgba;
    image.hasTransparency = (rgba >> 24) != 255;
    return image;
}

FloatImage solidFloat(float value, bool isSigned = false)
{
    FloatImage image;
    image.width = image.height = 2;
    image.values.resize(4);
    for (float& v : image.values)
        v = value;
    image.isSigned = isSigned;
    return image;
}

uint32_t grey(int g, int a = 255)
{
    return packRgba((uint8_t)g, (uint8_t)g, (uint8_t)g, (uint8_t)a);
}

uint64_t countValue(const VoxObject& grid, uint8_t value)
{
    uint64_t n = 0;
    for (uint64_t i = 0; i < grid.byteCount(); ++i)
        n += grid.data[i] == value;
    return n;
}

// A flat open sheet at height z over an n x n square starting at (1, 1).
Mesh flatSheet(int n, float z)
{
    return fixtures::heightField(n, n, TVec3(1, 1, 0), [z](int, int) { return z; }, false);
}

VoxelizeParams terrainParams(const VoxPalette& palette)
{
    VoxelizeParams p;
    p.palette = &palette;
    p.modelColouring = false;
    p.serialOnly = true;
    return p;
}

// The closed surface of a sphere of radius 7.5 about (10, 10, 10) in a 21^3
// grid, every voxel grey 100.
bool voxelizedSphere(VoxObject& grid, const VoxPalette& palette)
{
    Mesh sphere = fixtures::sphere(TVec3(10, 10, 10), 7.5f, 3);
    VoxelizeParams p;
    p.palette = &palette;
    p.range = makePaletteRange(100, 100);
    return grid.allocate(21, 21, 21) && voxelizeGroup(grid, sphere, -1, p, nullptr, nullptr);
}

// Empty cells that the outside reaches through empty cells (6-connected),
// from a plain breadth-first walk of the padded grid.
std::vector<bool> outsideCells(const VoxObject& grid)
{
    int64_t X = (int64_t)grid.sizeX, Y = (int64_t)grid.sizeY, Z = (int64_t)grid.sizeZ;
    std::vector<bool> out((size_t)grid.byteCount(), false);
    std::vector<int64_t> queue;
    auto visit = [&](int64_t x, int64_t y, int64_t z) {
        if (x < 0 || y < 0 || z < 0 || x >= X || y >= Y || z >= Z)
            return;
        uint64_t i = grid.index((uint64_t)x, (uint64_t)y, (uint64_t)z);
        if (grid.data[i] != 0 || out[i])
            return;
        out[i] = true;
        queue.push_back((int64_t)i);
    };
    for (int64_t z = 0; z < Z; ++z)
        for (int64_t y = 0; y < Y; ++y)
            for (int64_t x = 0; x < X; ++x)
                if (x == 0 || y == 0 || z == 0 || x == X - 1 || y == Y - 1 || z == Z - 1)
                    visit(x, y, z);
    for (size_t q = 0; q < queue.size(); ++q)
    {
        int64_t i = queue[q], x = i % X, y = i / X % Y, z = i / (X * Y);
        visit(x - 1, y, z), visit(x + 1, y, z), visit(x, y - 1, z), visit(x, y + 1, z), visit(x, y, z - 1),
            visit(x, y, z + 1);
    }
    return out;
}

bool hasSetNeighbour26(const VoxObject& grid, int64_t x, int64_t y, int64_t z, uint8_t except)
{
    for (int64_t dz = -1; dz <= 1; ++dz)
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx)
            {
                int64_t nx = x + dx, ny = y + dy, nz = z + dz;
                if (nx < 0 || ny < 0 || nz < 0 || nx >= (int64_t)grid.sizeX || ny >= (int64_t)grid.sizeY ||
                    nz >= (int64_t)grid.sizeZ)
                    continue;
                uint8_t v = grid.at((uint64_t)nx, (uint64_t)ny, (uint64_t)nz);
                if (v != 0 && v != except)
                    return true;
            }
    return false;
}
}  // namespace

TEST(TerrainColouring, SourceAlphaClipAndExtrusion)
{
    VoxPalette palette = greyPalette();
    Mesh sheet = flatSheet(6, 3.5f);
    FloatImage soil = solidFloat(1.0f);  // soil = floor(1 * 4) = 4 layers above the surface
    Image opaque = solidImage(4, 4, grey(255)), faint = solidImage(4, 4, grey(120, 50));
    struct Case
    {
        const char* name;
        const Image* colorMap;
        uint8_t expected;  // every surface voxel
        bool extruded;
    } cases[] = {
        {"no colour map: default index, no extrusion", nullptr, 7, false},
        {"alpha below the clip: marker, no extrusion", &faint, 254, false},
        {"white: the last terrain colour, extruded", &opaque, kTerrainLastColour, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoxObject grid;
        ASSERT_TRUE(grid.allocate(9, 9, 10));
        VoxelizeParams p = terrainParams(palette);
        p.colorMap = c.colorMap;
        p.defaultIndex = 7;
        p.alphaClip = 100;
        p.markerIndex = 254;
        p.soilMap = &soil;
        p.soilDepth = 3;
        ASSERT_TRUE(voxelizeGroup(grid, sheet, -1, p, nullptr, nullptr));
        // The sheet covers the cells (1 ... 7, 1 ... 7) of slice 3.
        for (int y = 1; y <= 7; ++y)
            for (int x = 1; x <= 7; ++x)
            {
                ASSERT_EQ(grid.at(x, y, 3), c.expected) << x << "," << y;
                for (int z = 4; z <= 7; ++z)
                    ASSERT_EQ(grid.at(x, y, z), c.extruded ? c.expected : 0) << x << "," << y << "," << z;
                ASSERT_EQ(grid.at(x, y, 8), 0);
            }
        EXPECT_EQ(grid.countVoxels(grid.bounds()), 49u * (c.extruded ? 5 : 1));
    }
}

// Nearest colours are remembered per thread from one colouring to the next:
// a new palette, or the same palette changed in place, is never answered
// from what an earlier palette gave.
TEST(TerrainColouring, RememberedColoursFollowThePalette)
{
    Mesh sheet = flatSheet(6, 3.5f);
    Image colours = solidImage(4, 4, grey(120));
    VoxPalette light = greyPalette(), dark = greyPalette();
    for (int i = 1; i <= 252; ++i)  // the only grey near 120 is entry 9
        dark.colours[i] = i == 9 ? grey(121) : grey(i < 9 ? 0 : 255);
    updateColourTables(dark);
    struct Step
    {
        const char* name;
        VoxPalette* palette;
        bool darken;  // change the palette in place first
        uint8_t low, high;  // the grey sampled comes out as 119 or 120
    } steps[] = {
        {"grey palette", &light, false, 119, 120},
        {"another palette", &dark, false, 9, 9},
        {"the grey palette again", &light, false, 119, 120},
        {"the grey palette changed in place", &light, true, 9, 9},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        if (step.darken)
        {
            *step.palette = dark;
        }
        VoxObject grid;
        ASSERT_TRUE(grid.allocate(9, 9, 10));
        VoxelizeParams p = terrainParams(*step.palette);
        p.colorMap = &colours;
        p.serialOnly = true;
        ASSERT_TRUE(voxelizeGroup(grid, sheet, -1, p, nullptr, nullptr));
        uint64_t found = countValue(grid, step.low) + (step.high != step.low ? countValue(grid, step.high) : 0);
        EXPECT_EQ(found, 49u);
    }
}

TEST(TerrainColouring, MipLevelsBlendTowardsTheFinerLevel)
{
    VoxPalette palette = greyPalette();
    MipChain mips;
    for (int g : {255, 255, 0, 200, 100})
        mips.levels.add(solidImage(2, 2, grey(g)));
    struct Case
    {
        float lod;
        uint8_t expected;
    } cases[] = {
        {2.25f, 150},  // 0.25 * level 2 (0) + 0.75 * level 3 (200)
        {3.0f, 100},   // level 3 has weight 0
        {9.0f, 100},   // beyond the chain: the last level alone
    };
    for (const Case& c : cases)
    {
        VoxObject grid;
        ASSERT_TRUE(grid.allocate(2, 2, 2));
        VoxelizeParams p = terrainParams(palette);
        p.mips = &mips;
        SurfaceVoxel sv{1, 1, 1, grid.index(1, 1, 1), {1, 0, 0}, TVec3(0, 0, 1), 0.3f, 0.6f};
        TArray<SurfaceVoxel> voxels;
        voxels.add(sv);
        colourTerrainVoxels(voxels, c.lod, p, grid);
        EXPECT_EQ(grid.at(1, 1, 1), c.expected) << "lod " << c.lod;
    }
}

TEST(TerrainColouring, MaterialMaskPicksTheRange)
{
    VoxPalette palette = greyPalette();
    Image mask = solidImage(1, 1, 0);
    VoxelizeParams p = terrainParams(palette);
    p.materialMask = &mask;
    p.channelRanges[0] = makePaletteRange(10, 20);
    p.channelRanges[1] = makePaletteRange(30, 40);
    p.channelRanges[2] = 0;  // blue carries no material
    p.channelRanges[3] = makePaletteRange(240, 255);
    struct Case
    {
        uint8_t r, g, b, a;
        PaletteRange expected;
    } cases[] = {
        {5, 5, 0, 0, makePaletteRange(10, 20)},      // tie goes to red
        {3, 9, 0, 9, makePaletteRange(30, 40)},      // green ties alpha and wins
        {0, 0, 200, 0, makePaletteRange(10, 20)},    // blue not in use: all in use are 0, red
        {1, 2, 3, 4, makePaletteRange(240, 252)},    // alpha, kept below the markers
    };
    for (const Case& c : cases)
        EXPECT_EQ(terrainColourRange(p, packRgba(c.r, c.g, c.b, c.a)), c.expected)
            << (int)c.r << "," << (int)c.g << "," << (int)c.b << "," << (int)c.a;
    VoxelizeParams plain = terrainParams(palette);
    EXPECT_EQ(terrainColourRange(plain, 0), makePaletteRange(1, kTerrainLastColour));

    // A white colour without a mask takes 252, never a marker index.
    Image white = solidImage(2, 2, grey(255));
    plain.colorMap = &white;
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(4, 4, 8));
    TArray<SurfaceVoxel> voxels;
    voxels.add(SurfaceVoxel{1, 1, 1, grid.index(1, 1, 1), {1, 0, 0}, TVec3(0, 0, 1), 0.5f, 0.5f});
    colourTerrainVoxels(voxels, 0, plain, grid);
    EXPECT_EQ(grid.at(1, 1, 1), kTerrainLastColour);

    // A mask texel that picks a channel without material writes 0 on the
    // voxel and along its extrusion, clearing them.
    Image red = solidImage(2, 2, grey(90));
    FloatImage soil = solidFloat(1.0f);
    p.channelRanges[0] = 0;
    p.colorMap = &red;
    p.soilMap = &soil;
    p.soilDepth = 2;
    memset(grid.data, 9, grid.byteCount());
    colourTerrainVoxels(voxels, 0, p, grid);  // mask texel 0: red's empty range
    for (int z = 1; z <= 4; ++z)
        EXPECT_EQ(grid.at(1, 1, z), 0) << z;
    EXPECT_EQ(grid.at(1, 1, 5), 9);
}

TEST(TerrainColouring, ExtrusionSegment)
{
    VoxPalette palette = greyPalette();
    struct Case
    {
        const char* name;
        float soilValue;
        int32_t soilDepth;
        float dispValue;
        int32_t dispHeight;
        bool hasSegment;
        float from, to, middle;  // z, from the surface point at z = 2.5
    } cases[] = {
        {"soil 0, displacement 0.4", 0, 0, 0.4f, 1, false, 0, 0, 0},
        {"displacement -0.9 truncates to 0", 0, 0, -0.9f, 1, false, 0, 0, 0},
        {"soil only", 0.5f, 3, 0, 0, true, 2.5f, 4.5f, 2.5f},
        {"soil over positive displacement", 0.5f, 3, 0.5f, 5, true, 2.5f, 7.0f, 5.0f},
        {"negative displacement deeper than the soil", 0.25f, 3, -0.6f, 5, true, -0.5f, 2.5f, 0.5f},
        {"soil thicker than the cavity", 1.0f, 5, -0.4f, 5, true, 0.5f, 6.5f, 6.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FloatImage soil = solidFloat(c.soilValue), disp = solidFloat(c.dispValue, true);
        VoxelizeParams p = terrainParams(palette);
        p.soilMap = &soil;
        p.soilDepth = c.soilDepth;
        p.displacementMap = &disp;
        p.displacementHeight = c.dispHeight;
        SurfaceVoxel sv{2, 2, 2, 0, {1, 0, 0}, TVec3(0, 0, 1), 0.5f, 0.5f};
        ExtrusionSegment s;
        ASSERT_EQ(extrusionSegment(sv, p, s), c.hasSegment);
        if (!c.hasSegment)
            continue;
        EXPECT_FLOAT_EQ(s.from.z, c.from);
        EXPECT_FLOAT_EQ(s.to.z, c.to);
        EXPECT_FLOAT_EQ(s.middle.z, c.middle);
        EXPECT_FLOAT_EQ(s.from.x, 2.5f);
    }
}

// The production walk, serial and on the pool, against the reference
// implementation, with every input of the colouring in use: colour map or
// mip chain, mask, alpha clip, soil and signed displacement, plus triangles
// that must be skipped (bad index, NaN corner).
TEST(TerrainColouring, VoxelizeMatchesTheReference)
{
    VoxPalette palette = greyPalette();
    for (int i = 0; i < 256; ++i)
        palette.colours[i] = packRgba((uint8_t)i, (uint8_t)(i * 7), (uint8_t)(255 - i), 255);
    updateColourTables(palette);
    int w = 24, h = 20;
    Mesh mesh = fixtures::heightField(w, h, TVec3(6, 6, 6),
                                      [](int i, int j) { return 5 + 3 * std::sin(i * 0.4f) * std::cos(j * 0.3f); },
                                      true);
    MeshTriangle bad = mesh.triangles[0];
    bad.corners[1].position = mesh.positions.count() + 5;
    mesh.triangles.add(bad);
    mesh.positions.add(TVec3(NAN, 1, 1));
    MeshTriangle nan = mesh.triangles[1];
    nan.corners[2].position = mesh.positions.count() - 1;
    mesh.triangles.add(nan);

    Image colours, mask;
    colours.width = mask.width = 37;
    colours.height = mask.height = 29;
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 37; ++x)
        {
            colours.pixels.add(packRgba((uint8_t)(x * 7), (uint8_t)(y * 9), (uint8_t)(x * y), (uint8_t)(x * 40 + y)));
            mask.pixels.add(packRgba((uint8_t)(x * 13), (uint8_t)(y * 17), (uint8_t)((x + y) * 5), (uint8_t)(x * y)));
        }
    MipChain mips;
    mips.levels.add(colours);
    for (int size : {18, 9, 4})
    {
        Image level = solidImage(size, size, 0);
        for (int k = 0; k < size * size; ++k)
            level.pixels[k] = packRgba((uint8_t)(k * 3), (uint8_t)(k * 5), (uint8_t)size, (uint8_t)(k * 11));
        mips.levels.add(level);
    }
    mips.bias = 0.3f;
    FloatImage soil, disp;
    soil.width = disp.width = 11;
    soil.height = disp.height = 7;
    for (int k = 0; k < 77; ++k)
    {
        soil.values.add((float)(k % 5) / 4);
        disp.values.add(std::sin((float)k) * 0.9f);
    }
    disp.isSigned = true;

    // Without extrusion the walk may hand out each triangle's cells in any
    // order; with it, the order of the plain walk decides overlapping writes.
    // With a clip marker of 0 the colouring writes zeros that a later
    // triangle's colour must not outlive, into an empty grid or over old
    // voxels, which it overwrites.
    for (int variant = 0; variant < 16; ++variant)
    {
        bool useMips = variant & 1, extrude = (variant & 2) == 0, zeroMarker = variant & 4, overOld = variant & 8;
        SCOPED_TRACE(std::string(useMips ? "mip chain" : "colour map") + (extrude ? ", extrusion" : ", no extrusion") +
                     (zeroMarker ? ", marker 0" : "") + (overOld ? ", over old voxels" : ""));
        VoxelizeParams p = terrainParams(palette);
        p.colorMap = &colours;
        p.mips = useMips ? &mips : nullptr;
        p.materialMask = &mask;
        p.channelRanges[0] = makePaletteRange(1, 60);
        p.channelRanges[1] = makePaletteRange(61, 120);
        p.channelRanges[3] = makePaletteRange(200, 255);
        p.alphaClip = 60;
        p.markerIndex = zeroMarker ? 0 : kTerrainClipMarker;
        if (extrude)
        {
            p.soilMap = &soil;
            p.soilDepth = 3;
            p.displacementMap = &disp;
            p.displacementHeight = 4;
        }
        VoxObject expected, serial, pooled;
        for (VoxObject* g : {&expected, &serial, &pooled})
        {
            ASSERT_TRUE(g->allocate(w + 13, h + 13, 22));
            for (uint64_t i = 0; overOld && i < g->byteCount(); ++i)
                g->data[i] = i % 3 ? (uint8_t)(i % 7 * 30) : 0;
        }
        reference::voxelizeTerrain(expected, mesh, -1, p);
        VoxelizeStats stats;
        ASSERT_TRUE(voxelizeGroup(serial, mesh, -1, p, &stats, nullptr));
        EXPECT_EQ(stats.skippedTriangles, 2);
        p.serialOnly = false;
        setProcessorCountOverride(4);  // a pool of three workers on any machine
        bool pooledOk = voxelizeGroup(pooled, mesh, -1, p, nullptr, nullptr);
        setProcessorCountOverride(0);
        ASSERT_TRUE(pooledOk);
        EXPECT_EQ(memcmp(expected.data, serial.data, expected.byteCount()), 0);
        EXPECT_EQ(memcmp(expected.data, pooled.data, expected.byteCount()), 0);
        if (overOld || zeroMarker)
            continue;
        EXPECT_GT(countValue(expected, kTerrainClipMarker), 0u);
        for (uint64_t i = 0; i < expected.byteCount(); ++i)
            ASSERT_TRUE(serial.data[i] <= kTerrainLastColour || serial.data[i] == kTerrainClipMarker);
    }
}

TEST(RasterLayerFill, OverwritesBelowTheSurfaceAndHonoursTheClip)
{
    VoxPalette palette = greyPalette();
    Mesh upper = flatSheet(5, 6.5f);
    Image opaque = solidImage(2, 2, grey(100)), clear = solidImage(2, 2, grey(100, 10));
    struct Case
    {
        const char* name;
        const Image* colorMap;
        uint8_t layerClip;
        bool layered;
    } cases[] = {
        {"no clip", &opaque, 0, true},
        {"opaque above the clip", &opaque, 50, true},
        {"transparent below the clip", &clear, 50, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoxObject grid;
        ASSERT_TRUE(grid.allocate(8, 8, 10));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                grid.at(x, y, 6) = 100;  // the surface, outside the fill range
                grid.at(x, y, 4) = 77;  // another surface within the layer depth
            }
        VoxelizeParams p = terrainParams(palette);
        p.colorMap = c.colorMap;
        p.layerClip = c.layerClip;
        p.fillRange = makePaletteRange(20, 40);
        p.layerDepth = 3;
        ASSERT_TRUE(rasterLayerFill(grid, upper, -1, p, nullptr));
        for (int y = 1; y <= 6; ++y)
            for (int x = 1; x <= 6; ++x)
            {
                ASSERT_EQ(grid.at(x, y, 6), 100);
                for (int z = 3; z <= 5; ++z)  // nearest grey of 100 in 20 ... 40
                    ASSERT_EQ(grid.at(x, y, z), c.layered ? 40 : (z == 4 ? 77 : 0)) << x << "," << y << "," << z;
                ASSERT_EQ(grid.at(x, y, 2), 0);
            }
    }
}

// A voxelized closed sphere: one flood call adds the shell of empty inside
// cells that have a voxel in their 3 x 3 x 3 block, reckoned independently,
// and the second call the next shell; both equal the reference flood.
TEST(FloodLayer, EachCallAddsOneShell)
{
    VoxPalette palette = greyPalette();
    VoxObject grid, expected;
    ASSERT_TRUE(voxelizedSphere(grid, palette));
    ASSERT_TRUE(expected.copy(grid));
    PaletteRange fill = makePaletteRange(1, 8);
    for (int layer = 0; layer < 2; ++layer)
    {
        SCOPED_TRACE(layer);
        RecordingFeedback feedback;
        std::vector<bool> outside = outsideCells(grid);
        std::set<uint64_t> shell;
        for (uint64_t z = 0; z < 21; ++z)
            for (uint64_t y = 0; y < 21; ++y)
                for (uint64_t x = 0; x < 21; ++x)
                {
                    uint64_t i = grid.index(x, y, z);
                    if (grid.data[i] == 0 && !outside[i] && hasSetNeighbour26(grid, x, y, z, 0))
                        shell.insert(i);
                }
        ASSERT_FALSE(shell.empty());
        VoxObject before;
        ASSERT_TRUE(before.copy(grid));
        VoxCell seed{10, 10, 10 - 6 + layer};
        EXPECT_EQ(floodLayer(grid, seed, grid.bounds(), palette, fill, 0, &feedback), shell.size());
        reference::floodLayer(expected, seed, expected.bounds(), palette, fill, 0);
        ASSERT_EQ(memcmp(grid.data, expected.data, grid.byteCount()), 0);
        for (uint64_t i = 0; i < grid.byteCount(); ++i)
        {
            bool added = before.data[i] != grid.data[i];
            ASSERT_EQ(added, shell.count(i) == 1) << i;
            if (added)  // grey 100 mapped into 1 ... 8, or a previous shell's 8
            {
                ASSERT_EQ(grid.data[i], 8);
            }
        }
        // The progress ends at the shell's share of the empty cells.
        ASSERT_GT(feedback.count('p'), 0);
        EXPECT_NEAR(feedback.events[feedback.events.count() - 1].value,
                    100.0 * (double)shell.size() / (double)countValue(before, 0), 1.0);
    }
    EXPECT_EQ(countValue(grid, 255), 0u);
    EXPECT_EQ(grid.at(10, 10, 10), 0);
}

namespace
{
// A flood from a seed through a box, with an ignored index.
struct FloodCase
{
    const char* name;
    VoxCell seed;
    VoxBox box;
    uint8_t ignored;
};
}  // namespace

TEST(FloodLayer, SeedsThatAddNothing)
{
    VoxPalette palette = greyPalette();
    const FloodCase cases[] = {
        {"no voxel in the seed's block", VoxCell{1, 1, 1}, VoxBox(0, 0, 0, 8, 8, 8), 0},
        {"only ignored markers in the block", VoxCell{4, 4, 3}, VoxBox(0, 0, 0, 8, 8, 8), 254},
        {"seed outside the box", VoxCell{4, 4, 3}, VoxBox(0, 0, 5, 8, 8, 8), 0},
        {"seed on a voxel", VoxCell{4, 4, 4}, VoxBox(0, 0, 0, 8, 8, 8), 0},
        {"seed beyond the grid", VoxCell{40, 4, 3}, VoxBox(-5, -5, -5, 50, 50, 50), 0},
    };
    for (const FloodCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        VoxObject grid;
        ASSERT_TRUE(grid.allocate(9, 9, 9));
        grid.at(4, 4, 4) = 254;
        VoxObject before;
        ASSERT_TRUE(before.copy(grid));
        EXPECT_EQ(floodLayer(grid, c.seed, c.box, palette, makePaletteRange(1, 8), c.ignored, nullptr), 0u);
        EXPECT_EQ(memcmp(grid.data, before.data, grid.byteCount()), 0);
    }
    // A box reaching past the grid is clipped to it: the shell around a
    // corner voxel stays inside.
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(3, 3, 3));
    grid.at(0, 0, 0) = 5;
    EXPECT_EQ(floodLayer(grid, VoxCell{1, 1, 1}, VoxBox(-9, -9, -9, 9, 9, 9), palette, makePaletteRange(1, 8), 0,
                         nullptr),
              7u);
}

// A rough height field over rows wider than a 64-cell word, with 255s and
// ignored markers among its colours: from seeds under it and above it, in
// the whole grid and in a box whose edges fall inside words, the flood
// equals the reference cell for cell.
TEST(FloodLayer, MatchesTheReferenceAcrossWordsAndBoxEdges)
{
    VoxPalette palette = greyPalette();
    VoxObject field;
    ASSERT_TRUE(field.allocate(150, 9, 12));
    uint32_t state = 12345;
    auto next = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    for (uint64_t y = 0; y < 9; ++y)
        for (uint64_t x = 0; x < 150; ++x)
        {
            uint64_t top = 4 + next(5);
            for (uint64_t z = top; z <= top + next(2); ++z)
            {
                uint32_t kind = next(10);
                field.at(x, y, z) = (uint8_t)(kind == 0 ? 255 : kind == 1 ? 254 : 1 + next(250));
            }
        }
    const FloodCase cases[] = {
        {"under the surface", VoxCell{70, 4, 3}, field.bounds(), 0},
        {"above the surface, markers ignored", VoxCell{70, 4, 10}, field.bounds(), 254},
        {"box edges inside words", VoxCell{70, 4, 3}, VoxBox(3, 1, 1, 130, 7, 10), 254},
    };
    // A fill range of all the field's colours keeps each cell's neighbour
    // as it was found, so a wrong pick shows; a narrow one maps them.
    for (const FloodCase& c : cases)
        for (PaletteRange fill : {makePaletteRange(1, 8), makePaletteRange(1, 252)})
        {
            SCOPED_TRACE(std::string(c.name) + ", fill up to " + std::to_string(rangeLast(fill)));
            VoxObject grid, expected;
            ASSERT_TRUE(grid.copy(field));
            ASSERT_TRUE(expected.copy(field));
            ASSERT_EQ(grid.at((uint64_t)c.seed.x, (uint64_t)c.seed.y, (uint64_t)c.seed.z), 0);
            uint64_t set = floodLayer(grid, c.seed, c.box, palette, fill, c.ignored, nullptr);
            reference::floodLayer(expected, c.seed, c.box, palette, fill, c.ignored);
            EXPECT_GT(set, 150u);
            EXPECT_EQ(memcmp(grid.data, expected.data, grid.byteCount()), 0);
            uint64_t changed = 0;
            for (uint64_t i = 0; i < grid.byteCount(); ++i)
                changed += grid.data[i] != field.data[i];
            EXPECT_EQ(changed, set);
        }
}

// The marker shell wraps the surface on the seed's side and never reaches
// the open middle of a closed surface.
TEST(MarkerShell, StaysNextToTheSurface)
{
    VoxPalette palette = greyPalette();
    VoxObject grid;
    ASSERT_TRUE(voxelizedSphere(grid, palette));
    std::vector<bool> outside = outsideCells(grid);
    uint64_t expected = 0;
    for (uint64_t z = 0; z < 21; ++z)
        for (uint64_t y = 0; y < 21; ++y)
            for (uint64_t x = 0; x < 21; ++x)
            {
                uint64_t i = grid.index(x, y, z);
                expected += grid.data[i] == 0 && !outside[i] && hasSetNeighbour26(grid, x, y, z, 0);
            }
    EXPECT_EQ(markerShell(grid, VoxCell{10, 10, 4}, grid.bounds(), 254), expected);
    EXPECT_EQ(countValue(grid, 254), expected);
    EXPECT_EQ(grid.at(10, 10, 10), 0);
    for (uint64_t z = 0; z < 21; ++z)
        for (uint64_t y = 0; y < 21; ++y)
            for (uint64_t x = 0; x < 21; ++x)
                if (grid.at(x, y, z) == 254)
                {
                    ASSERT_TRUE(hasSetNeighbour26(grid, x, y, z, 254));
                }
    EXPECT_EQ(markerShell(grid, VoxCell{10, 10, 10}, grid.bounds(), 254), 0u);
    EXPECT_EQ(markerShell(grid, VoxCell{10, 10, 4}, grid.bounds(), 0), 0u);
}

TEST(PostProcessDisplacement, CarvesAndCloses)
{
    VoxPalette palette = greyPalette();
    Mesh sheet = flatSheet(6, 8.5f);  // surface voxels in slice 8 over x, y = 1 ... 7
    PaletteRange fill = makePaletteRange(1, 8);

    // Negative displacement of 3: the cells 8, 7, 6 lose their voxels, cell 5
    // touches the bedrock (or the marker) below and stays. Columns on the
    // grid's border read no cell beyond it.
    for (bool markerMode : {false, true})
    {
        SCOPED_TRACE(markerMode ? "marker mode" : "fill range");
        VoxObject grid;
        ASSERT_TRUE(grid.allocate(9, 9, 12));
        for (uint64_t y = 0; y < 9; ++y)
            for (uint64_t x = 0; x < 9; ++x)
            {
                for (uint64_t z = 0; z <= 4; ++z)
                    grid.at(x, y, z) = markerMode ? (z == 4 ? 254 : 50) : 5;
                for (uint64_t z = 5; z <= 8; ++z)
                    grid.at(x, y, z) = 50;
            }
        FloatImage disp = solidFloat(-0.6f, true);
        VoxelizeParams p = terrainParams(palette);
        p.displacementMap = &disp;
        p.displacementHeight = 5;
        p.fillRange = fill;
        p.markerMode = markerMode;
        p.markerIndex = markerMode ? 254 : 0;
        ASSERT_TRUE(postProcessDisplacement(grid, sheet, -1, p, nullptr));
        for (uint64_t y = 1; y <= 7; ++y)
            for (uint64_t x = 1; x <= 7; ++x)
            {
                for (uint64_t z = 6; z <= 8; ++z)
                    ASSERT_EQ(grid.at(x, y, z), 0) << x << "," << y << "," << z;
                ASSERT_EQ(grid.at(x, y, 5), 50);
            }
        EXPECT_EQ(grid.at(0, 0, 8), 50);  // no surface voxel there
    }

    // Positive displacement of 2: the empty cells along S ... M whose six
    // neighbours are all set get the surface index mapped into the fill
    // range; a hole on the grid's border has a neighbour beyond it, which
    // counts as empty, and stays open.
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(8, 9, 12));
    memset(grid.data, 50, grid.byteCount());
    grid.at(4, 4, 9) = 0;
    grid.at(7, 4, 9) = 0;
    FloatImage disp = solidFloat(0.4f, true);
    VoxelizeParams p = terrainParams(palette);
    p.displacementMap = &disp;
    p.displacementHeight = 5;
    p.fillRange = fill;
    ASSERT_TRUE(postProcessDisplacement(grid, sheet, -1, p, nullptr));
    EXPECT_EQ(grid.at(4, 4, 9), 8);
    EXPECT_EQ(grid.at(7, 4, 9), 0);
    EXPECT_EQ(grid.at(4, 4, 10), 8);  // enclosed cells on the segment take the colour too
}

// A closed height-field block voxelized as terrain: each flood layer thickens
// the skin by one, so every inner column is at least layers + 1 deep under
// its top voxel and still hollow further down; snow then lies only on tops
// that have nothing above them.
TEST(TerrainPasses, FloodLayersThickenColumnsAndSnowStaysOnTop)
{
    VoxPalette palette = greyPalette();
    int w = 20, h = 16;
    auto height = [](int i, int j) { return 16 + 2.5f * std::sin(i * 0.5f) + 2.0f * std::cos(j * 0.4f); };
    Mesh block = fixtures::heightField(w, h, TVec3(2, 2, 2), height, true);
    ASSERT_TRUE(isClosedMesh(block, -1));
    Image colours = solidImage(8, 8, grey(140));
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(w + 5, h + 5, 25));
    VoxelizeParams p = terrainParams(palette);
    p.colorMap = &colours;
    ASSERT_TRUE(voxelizeGroup(grid, block, -1, p, nullptr, nullptr));
    const int layers = 3;
    PaletteRange fill = makePaletteRange(1, 8);
    for (int layer = 0; layer < layers; ++layer)
    {
        int32_t seed[3];
        ASSERT_TRUE(findInteriorSeed(block, -1, (float)layer + 1, p, grid, seed));
        ASSERT_GT(floodLayer(grid, VoxCell{seed[0], seed[1], seed[2]}, grid.bounds(), palette, fill, 0, nullptr), 0u);
    }
    ASSERT_EQ(countValue(grid, 255), 0u);
    int columns = 0;
    for (int y = 2 + 3; y <= 2 + h - 3; ++y)
        for (int x = 2 + 3; x <= 2 + w - 3; ++x)
        {
            int top = (int)grid.sizeZ - 1;
            while (top >= 0 && grid.at(x, y, top) == 0)
                --top;
            ASSERT_GE(top, 0);
            if (grid.at(x, y, top) == 0)
                continue;
            int depth = 0;
            while (top - depth >= 0 && grid.at(x, y, top - depth) != 0)
                ++depth;
            ASSERT_GE(depth, layers + 1) << x << "," << y;
            ++columns;
            // The floor in slice 2 has its own three shells up to slice 5.
            EXPECT_EQ(grid.at(x, y, 7), 0) << "hollow below the layers at " << x << "," << y;
        }
    EXPECT_GT(columns, 100);

    ASSERT_TRUE(applySnow(grid, 1.0f, 0, 90, 0, false, nullptr));
    uint64_t snow = 0;
    for (uint64_t z = 0; z < grid.sizeZ; ++z)
        for (uint64_t y = 0; y < grid.sizeY; ++y)
            for (uint64_t x = 0; x < grid.sizeX; ++x)
            {
                if (grid.at(x, y, z) != kSnowIndex)
                    continue;
                ++snow;
                ASSERT_GT(z, 0u);
                uint8_t below = grid.at(x, y, z - 1);
                ASSERT_TRUE(below != 0 && below != kSnowIndex);
                for (uint64_t up = z + 1; up < grid.sizeZ; ++up)
                    ASSERT_EQ(grid.at(x, y, up), 0);
            }
    EXPECT_GT(snow, 0u);
}

// Without extrusion a triangle leaves out the cells that later triangles
// wrote, read from the grid a row of the triangle's box at a time. Stretched
// height fields make boxes of many cells whose rows cross the words of the
// triangle's cell set at every offset; each grid against the reference.
TEST(TerrainColouring, LargeTrianglesLeaveOutLaterCellsAsTheReference)
{
    VoxPalette palette = greyPalette();
    for (int i = 0; i < 256; ++i)
        palette.colours[i] = packRgba((uint8_t)i, (uint8_t)(i * 7), (uint8_t)(255 - i), 255);
    updateColourTables(palette);
    Image colours;
    colours.width = 31;
    colours.height = 23;
    for (int k = 0; k < 31 * 23; ++k)
        colours.pixels.add(packRgba((uint8_t)(k * 7), (uint8_t)(k * 3), (uint8_t)(k * 11), 255));
    for (TVec3 stretch : {TVec3(5.3f, 4.7f, 3.1f), TVec3(7.9f, 3.3f, 2.2f), TVec3(2.6f, 9.1f, 4.3f)})
    {
        SCOPED_TRACE(stretch.toString().c_str());
        Mesh mesh = fixtures::heightField(9, 8, TVec3(0, 0, 0),
                                          [](int i, int j) { return 2 + 1.5f * std::sin(i * 0.9f + j * 0.5f); }, false);
        int64_t size[3] = {0, 0, 0};
        for (TVec3& q : mesh.positions)
        {
            q = TVec3(q.x * stretch.x + 1.3f, q.y * stretch.y + 1.6f, q.z * stretch.z + 1.1f);
            for (int a = 0; a < 3; ++a)
                size[a] = std::max(size[a], (int64_t)q[a] + 2);
        }
        VoxelizeParams p = terrainParams(palette);
        p.colorMap = &colours;
        p.channelRanges[0] = makePaletteRange(1, 255);
        VoxObject expected, serial;
        ASSERT_TRUE(expected.allocate(size[0], size[1], size[2]));
        ASSERT_TRUE(serial.allocate(size[0], size[1], size[2]));
        reference::voxelizeTerrain(expected, mesh, -1, p);
        ASSERT_TRUE(voxelizeGroup(serial, mesh, -1, p, nullptr, nullptr));
        EXPECT_GT(countValue(expected, 0), 0u);
        EXPECT_LT(countValue(expected, 0), expected.byteCount());
        EXPECT_EQ(memcmp(expected.data, serial.data, expected.byteCount()), 0);
    }
}
