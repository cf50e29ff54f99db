/*
 * Tests the terrain generator at three levels: generateHeightmap on tiny maps whose columns can be
 * worked out by hand, the material list with its settings text, and the whole tool on corpus
 * images. Fixture holds a set of parameters to which a test adds its height map, and columnSpan
 * reduces a column to its lowest and highest terrain voxel for comparison with the height formula.
 * Sizes out of range must end in a single OK box. The tests that depend on random numbers set the
 * seed themselves and clear it at the end.
 */
#include "generators/HeightmapTool.h"

#include "core/TRandom.h"
#include "core/VoxFeedback.h"
#include "generators/SurfaceLayers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
Image solidImage(int w, int h, uint32_t pixel)
{
    Image image;
    image.width = w;
    image.height = h;
    for (int i = 0; i < w * h; ++i)
        image.pixels.add(pixel);
    return image;
}

FloatImage heights(int w, int h, float value)
{
    FloatImage image;
    image.width = w;
    image.height = h;
    for (int i = 0; i < w * h; ++i)
        image.values.add(value);
    return image;
}

// Lowest and highest solid z of a column (-1, -1 when empty), skipping snow.
void columnSpan(const VoxObject& o, int x, int y, int& bottom, int& top)
{
    // Both stay -1 if the column holds nothing but air and snow. Gaps between the two ends go
    // unnoticed, so a span does not prove that the column is filled.
    bottom = top = -1;
    for (int z = 0; z < (int)o.sizeZ; ++z)
    {
        uint8_t v = o.at(x, y, z);
        // Snow lies on top of the terrain, so counting it would put the top one voxel too high for
        // the height formula.
        if (v && v != kSnowIndex)
        {
            if (bottom < 0)
                bottom = z;
            top = z;
        }
    }
}

// The parameters point at the palette and images in the same object, so a copy would still refer
// to the first one. The height map is left unset: a test must assign params.height before it
// generates.
struct Fixture
{
    VoxPalette palette;
    Image colour = solidImage(2, 2, packRgba(120, 90, 60));
    Image material = solidImage(2, 2, packRgba(1, 0, 0));
    HeightmapParams params;

    Fixture()
    {
        // The same colour as the colour image, so the nearest match is exact and ground voxels get
        // index 1. Index 2 is the distant alternative in the rule's range.
        palette.colours[1] = packRgba(120, 90, 60);
        palette.colours[2] = packRgba(10, 10, 10);
        updateColourTables(palette);
        params.palette = &palette;
        params.colorImage = &colour;
        params.materialImage = &material;
        HeightmapMaterialRule rule;
        // Equal to the red value of the material image. Columns whose material has no matching
        // rule stay empty.
        rule.id = 1;
        rule.paletteRange = makePaletteRange(1, 2);
        params.rules.push_back(rule);
    }
};
}  // namespace

TEST(Heightmap, ColumnsOfSimpleMaps)
{
    struct Case
    {
        float value;      // every height sample
        int maxHeight;    // heightScale = maxHeight + 1, target Z = maxHeight
        int top;          // expected top of an inner column, -1 empty
        int bottom;
    } cases[] = {
        {0.0f, 10, -1, -1},  // h = 0: empty
        {0.01f, 10, 1, 0},   // any positive height gives a voxel: trunc(max(1, 0.11)); neighbours reach 0
        {0.5f, 10, 5, 5},    // flat: a one-voxel sheet at trunc(11 * 0.5)
        {1.0f, 10, 9, 9},    // top 11 clamped to Z - 1 = 9 without grass room
    };
    for (const Case& c : cases)
    {
        Fixture f;
        FloatImage h = heights(6, 5, c.value);
        f.params.height = &h;
        f.params.heightScale = c.maxHeight + 1;
        VoxObject o;
        ASSERT_TRUE(o.allocate(6, 5, (uint64_t)c.maxHeight));
        generateHeightmap(o, f.params);
        int bottom, top;
        columnSpan(o, 2, 2, bottom, top);
        EXPECT_EQ(top, c.top) << c.value;
        EXPECT_EQ(bottom, c.bottom) << c.value;
        // An empty column has top -1, which is no valid z to read.
        if (c.top >= 0)
        {
            EXPECT_EQ(o.at(2, 2, c.top), 1);
        }
    }
    // A material id without a rule (and id 0) leaves the column empty; image
    // row 0 is the far edge (largest y).
    Fixture f;
    FloatImage h = heights(2, 2, 0.5f);
    // Pixel 0 is the left end of image row 0 and belongs to column (0, 1); pixel 3 is the right
    // end of row 1 and belongs to (1, 0). Column (1, 1) keeps id 1 and reaches trunc(5 * 0.5) = 2.
    f.material.pixels[0] = packRgba(0, 0, 0);
    f.material.pixels[3] = packRgba(7, 0, 0);
    f.params.height = &h;
    f.params.heightScale = 5;
    VoxObject o;
    ASSERT_TRUE(o.allocate(2, 2, 4));
    generateHeightmap(o, f.params);
    int bottom, top;
    columnSpan(o, 0, 1, bottom, top);
    EXPECT_EQ(top, -1);
    columnSpan(o, 1, 0, bottom, top);
    EXPECT_EQ(top, -1);
    columnSpan(o, 1, 1, bottom, top);
    EXPECT_EQ(top, 2);
}

TEST(Heightmap, ProjectionTextureOnSteepColumns)
{
    // Flat on the left, a cliff rising 10 voxels a column on the right. The
    // rule projects texture 0 (red over blue, repeating every 4 voxels at a
    // texel scale of 0.25) where the slope passes 30 degrees.
    Fixture f;
    f.palette.colours[3] = packRgba(255, 0, 0);
    f.palette.colours[4] = packRgba(0, 0, 255);
    // The fixture built its tables before colours 3 and 4 were set, so they have to be built again
    // before the generator looks up colours.
    updateColourTables(f.palette);
    Image texture = solidImage(1, 2, packRgba(255, 0, 0));
    texture.pixels[1] = packRgba(0, 0, 255);
    f.params.projections[0].texture = &texture;
    // Does not overlap the ground's range of 1 to 2, so the index of a voxel tells whether its
    // colour came from the texture or from the colour map.
    f.params.projections[0].paletteRange = makePaletteRange(3, 4);
    f.params.projections[0].texelScale = 0.25f;
    f.params.rules[0].projection = 0;
    f.params.rules[0].maxAngle = 30;
    FloatImage h = heights(8, 3, 0.2f);
    for (int y = 0; y < 3; ++y)
        for (int x = 4; x < 8; ++x)
            h.values[x + y * 8] = 0.2f + 0.25f * (float)(x - 3);
    f.params.height = &h;
    f.params.heightScale = 40;
    VoxObject o;
    ASSERT_TRUE(o.allocate(8, 3, 50));
    generateHeightmap(o, f.params);
    // Column 3 is left out because it borders on the cliff, where the slope is no longer flat.
    for (int x : {0, 1, 2})
    {
        int bottom, top;
        columnSpan(o, x, 1, bottom, top);
        ASSERT_EQ(top, 8) << x;
        EXPECT_EQ(o.at(x, 1, 8), 1) << x;  // the ground colour
    }
    bool red = false, blue = false;
    for (int x : {5, 6, 7})
    {
        int bottom, top;
        columnSpan(o, x, 1, bottom, top);
        // The wall has to be closed down towards the neighbour some 10 voxels lower; a thin sheet
        // as on flat ground would leave holes between the columns.
        ASSERT_GT(top - bottom, 8) << x;
        for (int z = bottom; z <= top; ++z)
        {
            uint8_t v = o.at(x, 1, z);
            ASSERT_TRUE(v == 3 || v == 4) << x << "," << z << ": " << (int)v;
            red |= v == 3;
            blue |= v == 4;
            // Keeps the voxel one repeat higher inside the column, since above the top there is
            // only air to compare with.
            if (z + 4 <= top)
            {
                EXPECT_EQ(o.at(x, 1, z + 4), v) << x << "," << z;  // one texture repeat up
            }
        }
    }
    EXPECT_TRUE(red && blue);
}

TEST(Heightmap, MaterialEntriesAndSettingsText)
{
    HeightmapToolSettings s;
    Image map = solidImage(4, 4, packRgba(3, 0, 0));
    map.pixels[1] = packRgba(9, 0, 0);
    map.pixels[2] = packRgba(0, 0, 0);
    ASSERT_TRUE(materialEntriesFromMap(map, s.materials));
    // Ids 3 and 9 give one entry apiece, behind two entries that come before them in the list. Id
    // 0 means no material and gets none.
    ASSERT_EQ(s.materials.count(), 4);
    EXPECT_STREQ(s.materials[0].name.c_str(), "Projective material 0");
    EXPECT_STREQ(s.materials[2].name.c_str(), "Index=3");
    EXPECT_STREQ(s.materials[3].name.c_str(), "Index=9");
    EXPECT_EQ(s.materials[3].id, 9);
    TString message;
    // The star reaches the entry for id 3 but not the projective one, whose rows stay 0. The
    // second part, after the semicolon, then addresses a single entry by its name.
    ASSERT_TRUE(applyHeightmapMaterialSettings(s.materials, "*:rows=2;Index=9:type=Rock,maxangle=40,projection=1",
                                               message));
    EXPECT_EQ(s.materials[0].colorRows, 0);
    EXPECT_EQ(s.materials[2].colorRows, 2);
    EXPECT_EQ(s.materials[3].materialType, kMaterialTypeRock);
    EXPECT_EQ(s.materials[3].maxAngle, 40.0f);
    // Two kinds of refusal: a value out of range, and an entry name without a colon and settings.
    EXPECT_FALSE(applyHeightmapMaterialSettings(s.materials, "*:rows=99", message));
    EXPECT_FALSE(applyHeightmapMaterialSettings(s.materials, "Index=3", message));

    // Fifteen different ids, 1 to 15, are more than the list accepts. The refusal must leave the
    // number of entries as it was.
    Image many = solidImage(15, 1, 0);
    for (int i = 0; i < 15; ++i)
        many.pixels[i] = packRgba((uint8_t)(i + 1), 0, 0);
    TArray<TerrainMaterial> before = s.materials;
    EXPECT_FALSE(materialEntriesFromMap(many, s.materials));
    EXPECT_EQ(s.materials.count(), before.count());
}

TEST(Heightmap, DriverRefusesSizesThatWouldCrash)
{
    struct Case
    {
        int sizeX, sizeY, maxHeight, layers;
        const char* message;
    } cases[] = {
        {0, 0, 0, 0, "Size X and Size Y must be at least 1"},
        {16, 16, 0, 0, "Max height must be at least 1"},
        {16, 16, 8, 100000, "Num layers must be between 0 and 256"},
    };
    for (const Case& c : cases)
    {
        HeightmapToolSettings s;
        s.sizeX = c.sizeX;
        s.sizeY = c.sizeY;
        s.maxHeight = c.maxHeight;
        s.fillLayers = c.layers;
        RecordingFeedback f;
        EXPECT_FALSE(runHeightmapTool(s, nullptr, nullptr, &f));
        // The box must also be the first event recorded, because its text is read from events[0]
        // below.
        ASSERT_EQ(f.count('a'), 1);
        EXPECT_EQ(strncmp(f.events[0].text.c_str(), c.message, strlen(c.message)), 0) << f.events[0].text.c_str();
    }
}

// Runs the driver on a corpus height map at its own size (no resize) into a
// preview grid.
static bool runOnCorpus(const std::string& heightMap, const std::string& colour, const std::string& material,
                        int maxHeight, float snow, GeneratedScene& scene, FloatImage& loaded)
{
    // Loaded ahead of the run because its size becomes the grid's size. The caller gets the same
    // image back and can compare it with the grid pixel by pixel.
    if (!loadFloatImage(loaded, heightMap.c_str(), false))
        return false;
    HeightmapToolSettings s;
    s.heightMapPath = heightMap.c_str();
    s.colorMapPath = colour.c_str();
    s.materialMapPath = material.c_str();
    s.sizeX = loaded.width;
    s.sizeY = loaded.height;
    s.maxHeight = maxHeight;
    s.snowCoverage = snow;
    s.materialText = "*:rows=1";
    s.previewOnly = true;
    s.paletteIterations = 2;
    return runHeightmapTool(s, nullptr, &scene, nullptr);
}

TEST(CorpusHeightmap, EveryColumnTopFollowsTheHeightFormula)
{
    QX_REQUIRE_CORPUS();
    setRandomRunSeed(21);
    TempDir dir;
    // One pixel of material id 1 covers the whole map, so the height alone decides whether a
    // column is empty.
    std::vector<uint8_t> one = {1, 0, 0, 255};
    ASSERT_TRUE(savePngFile(dir.file("material.png").c_str(), 1, 1, one.data(), true));
    const std::string colour = corpusPath("images/misc/gimp_overlay_out.png");
    for (const char* name : {"images/heightmap/ps_height_1k.png", "images/heightmap/mt_fuji_90m.tif"})
    {
        GeneratedScene scene;
        FloatImage h;
        ASSERT_TRUE(runOnCorpus(corpusPath(name), colour, dir.file("material.png"), 64, 0.4f, scene, h)) << name;
        const VoxObject& o = scene.grid;
        ASSERT_EQ(o.sizeX, (uint64_t)h.width);
        ASSERT_EQ(o.sizeY, (uint64_t)h.height);
        int wrong = 0, filled = 0, snow = 0, badSnow = 0;
        for (int y = 0; y < h.height; ++y)
            for (int x = 0; x < h.width; ++x)
            {
                // Image row (H - 1 - y) holds column y; top = trunc(max(1, 65 h))
                // clamped to the 64 voxels of the grid; empty for h <= 0.
                double v = h.values[x + (h.height - 1 - y) * h.width];
                // For example 0.5 gives trunc(32.5) = 32, 0.001 is raised to 1, and 1.0 gives 65,
                // which is cut to 63.
                int expected = v > 0 ? std::min(63, (int)std::max(1.0, 65.0 * (double)(float)v)) : -1;
                int bottom, top;
                columnSpan(o, x, y, bottom, top);
                wrong += top != expected;
                filled += top >= 0;
                for (int z = 0; z < (int)o.sizeZ; ++z)
                    if (o.at(x, y, z) == kSnowIndex)
                    {
                        ++snow;
                        // Snow may be one voxel thick and must lie directly on the terrain with
                        // air above it. In a stack of two both voxels would count as bad: the
                        // lower has something above it, the upper lies at top + 2.
                        bool onTop = z == top + 1;
                        for (int above = z + 1; above < (int)o.sizeZ; ++above)
                            onTop = onTop && o.at(x, y, above) == 0;
                        badSnow += !onTop;
                    }
            }
        EXPECT_EQ(wrong, 0) << name;
        // Without these lower bounds an empty grid or a run without snow could pass the snow check
        // unnoticed.
        EXPECT_GT(filled, h.width * h.height / 2) << name;
        EXPECT_GT(snow, 0) << name;
        EXPECT_EQ(badSnow, 0) << name;
    }
    clearRandomRunSeed();
}

TEST(CorpusHeightmap, FixedSeedGivesIdenticalFiles)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    std::vector<uint8_t> one = {1, 0, 0, 255};
    ASSERT_TRUE(savePngFile(dir.file("material.png").c_str(), 1, 1, one.data(), true));
    HeightmapToolSettings s;
    s.heightMapPath = corpusPath("images/heightmap/wm_height_out.png").c_str();
    s.colorMapPath = corpusPath("images/misc/gimp_overlay_out.png").c_str();
    s.materialMapPath = dir.file("material.png").c_str();
    s.sizeX = s.sizeY = 256;  // resized from 512
    s.maxHeight = 32;
    s.grassMaxHeight = 4;
    // Reuses the height map for grass density and height, so grass is in play together with snow
    // and fill layers when the two files are compared.
    s.grassDensityPath = s.heightMapPath;
    s.grassHeightPath = s.heightMapPath;
    s.grassMaterial.colorRows = 1;
    s.grassMaxDensity = 1.0f;
    s.snowCoverage = 0.5f;
    s.fillLayers = 2;
    s.materialText = "*:rows=2";
    std::vector<uint8_t> files[2];
    for (int run = 0; run < 2; ++run)
    {
        // Set again for both runs so that they start from the same random state. The output names
        // differ, so the file's contents must not depend on its name.
        setRandomRunSeed(1234);
        s.outputPath = dir.file(run ? "b.vox" : "a.vox").c_str();
        ShapeStats stats;
        ASSERT_TRUE(runHeightmapTool(s, &stats, nullptr, nullptr));
        // More than 65536 voxels means more than one per column on average.
        EXPECT_GT(stats.totalVolume, 256u * 256u);
        files[run] = readFileBytes(s.outputPath.c_str());
    }
    // Two failed reads would also compare equal, so the first file must have contents.
    EXPECT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]);
    clearRandomRunSeed();
}
