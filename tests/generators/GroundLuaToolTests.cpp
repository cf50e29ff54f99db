/*
 * Turns small images made in memory into voxel grids with generateLegacyHeightmap and compares the
 * columns index by index, then runs the whole tool on PNG files in a temporary folder. Red sets
 * the height of a column, green its grass and blue the marking on top. The fixture seeds the
 * random numbers before a test and clears the seed afterwards, so that blade lengths and tones
 * repeat from run to run. Refused input is recognised by the text of the OK box that a
 * RecordingFeedback has kept.
 */
#include "generators/GroundLuaTool.h"

#include "core/TRandom.h"
#include "core/VoxFeedback.h"
#include "io/Image.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
Image flatImage(int w, int h, uint32_t pixel)
{
    Image image;
    image.width = w;
    image.height = h;
    for (int i = 0; i < w * h; ++i)
        image.pixels.add(pixel);
    return image;
}

// The texts of the OK boxes a run showed.
std::vector<std::string> askedTexts(const RecordingFeedback& f)
{
    std::vector<std::string> out;
    for (const RecordingFeedback::Event& e : f.events)
        if (e.kind == 'a')
            out.push_back(e.text.c_str());
    return out;
}

class GroundLua : public ::testing::Test
{
protected:
    void SetUp() override { setRandomRunSeed(99); }
    void TearDown() override { clearRandomRunSeed(); }
};
}  // namespace

TEST_F(GroundLua, FlatColumnsMarkingsAndHoles)
{
    // Every case is a 5 x 5 image of one pixel value; the middle column is
    // checked from z 0 up.
    struct Case
    {
        uint32_t pixel;
        int scale;
        std::vector<int> column;  // expected indices from z 0 up, then empty
    } cases[] = {
        {packRgba(255, 0, 0), 64, [] {
             // 61 empty voxels cover z 0 to 60, index 41 follows at 61, 62 and 63, and the top of
             // 25 lies at 64, the full scale for red 255.
             std::vector<int> c(61, 0);
             c.insert(c.end(), {41, 41, 41, 25});
             return c;
         }()},
        {packRgba(255, 0, 20), 3, {41, 41, 41, 74}},
        {packRgba(255, 0, 10), 3, {41, 41, 41, 75}},
        {packRgba(255, 0, 5), 3, {41, 41, 41, 73}},
        {packRgba(255, 25, 0), 3, {41, 41, 41, 25}},  // G <= 25: no blade
        {packRgba(0, 255, 20), 64, {}},                // R = 0: a hole
        {packRgba(40, 0, 0), 0, {25}},                 // no scale: the top at 0
    };
    for (const Case& c : cases)
    {
        Image image = flatImage(5, 5, c.pixel);
        VoxObject o;
        // The top voxel can lie at z = scale, so the grid needs at least scale + 1 layers. The
        // rest is headroom in which a stray blade would show.
        ASSERT_TRUE(o.allocate(5, 5, (uint64_t)c.scale + 16));
        LegacyHeightmapParams p;
        p.image = &image;
        p.heightScale = c.scale;
        ASSERT_TRUE(generateLegacyHeightmap(o, p, nullptr));
        // Goes past the end of the expected list up to the grid's height, so a voxel above the top
        // counts as an error too.
        for (int z = 0; z < (int)o.sizeZ; ++z)
            EXPECT_EQ(o.at(2, 2, z), z < (int)c.column.size() ? c.column[z] : 0)
                << std::hex << c.pixel << std::dec << " z=" << z;
    }
}

TEST_F(GroundLua, GrassLengthsTonesAndRowOrder)
{
    // Full grass (G = 255): blades of 0 ... 10 voxels of index 225 or 226;
    // with a grass map, tones 227 ... 234 only. Image row 0 is the far edge.
    Image image = flatImage(64, 64, packRgba(255, 255, 0));
    image.pixels[0] = packRgba(0, 0, 0);  // top-left pixel: a hole at (0, 63)
    Image grass = flatImage(64, 64, packRgba(128, 128, 128));
    for (const Image* map : {(const Image*)nullptr, (const Image*)&grass})
    {
        VoxObject o;
        // The ground's top is at z 3 and blades start at 4. A blade of 10 ends at 13, so the 19
        // layers cut none short.
        ASSERT_TRUE(o.allocate(64, 64, 3 + 16));
        LegacyHeightmapParams p;
        p.image = &image;
        p.grassMap = map;
        p.heightScale = 3;
        ASSERT_TRUE(generateLegacyHeightmap(o, p, nullptr));
        int counts[256] = {0}, longest = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
            {
                int length = 0;
                // Stops at the first gap, so the length is that of the unbroken run standing on
                // the ground.
                for (int z = 4; z < 19 && o.at(x, y, z); ++z)
                {
                    ++counts[o.at(x, y, z)];
                    ++length;
                }
                longest = std::max(longest, length);
            }
        // Without the row flip these two results would change places: the hole would be at y 0 and
        // the ground voxel at y 63.
        EXPECT_EQ(o.at(0, 63, 3), 0);
        EXPECT_EQ(o.at(0, 0, 3), 25);
        EXPECT_EQ(longest, 10);
        if (!map)
        {
            EXPECT_GT(counts[225], 0);
            EXPECT_GT(counts[226], 0);
            EXPECT_NEAR((double)counts[225] / (counts[225] + counts[226]), 0.5, 0.05);
        }
        else
        {
            int tones = 0;
            for (int i = 227; i <= 234; ++i)
                tones += counts[i];
            EXPECT_EQ(counts[225] + counts[226], 0);
            EXPECT_GT(tones, 0);
        }
    }
}

TEST_F(GroundLua, DriverWritesTheFixedPaletteAndRefusesBadInput)
{
    TempDir dir;
    std::vector<uint8_t> rgba(8 * 6 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        // Red runs from 100 to 147 over the 48 pixels, so there are no holes, and green 0 keeps
        // blades out of the first run.
        rgba[i] = (uint8_t)(100 + i / 4);
        rgba[i + 1] = 0;
        rgba[i + 2] = 0;
        rgba[i + 3] = 255;
    }
    ASSERT_TRUE(savePngFile(dir.file("ground.png").c_str(), 8, 6, rgba.data(), true));
    // Uses the first 24 pixels of the same buffer. Its width of 4 against 8 is what the first
    // refused case relies on.
    ASSERT_TRUE(savePngFile(dir.file("grass.png").c_str(), 4, 6, rgba.data(), true));

    GroundLuaSettings s;
    s.heightMapPath = dir.file("ground.png").c_str();
    s.outputPath = dir.file("out.vox").c_str();
    s.heightScale = 20;
    // Changes one channel, so that red 1 in palette entry 41 below proves that the setting reached
    // the file.
    s.surfaces[kLegacyRock].color[0] = 1;
    ShapeStats stats;
    ASSERT_TRUE(runGroundLuaTool(s, &stats, nullptr, nullptr));
    EXPECT_GT(stats.totalVolume, 0u);
    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, s.outputPath.c_str()));
    VoxPalette palette;
    ASSERT_TRUE(doc.readPalette(palette));
    EXPECT_EQ(palette.colours[41], packRgba(1, 103, 95));
    EXPECT_EQ(palette.colours[25], packRgba(87, 77, 63));
    EXPECT_EQ(palette.colours[234], packRgba(114, 104, 66));
    EXPECT_EQ(palette.materials[75].roughness, 0.4f);

    struct Bad
    {
        const char* grass;
        int scale;
        const char* message;
    } bad[] = {
        {"grass.png", 20, "The grassmap (4x6) must have the size of the heightmap (8x6)"},
        {"", -1, "Height Scale must be zero or larger"},
        {"missing.png", 20, "Failed to load grassmap: "},
    };
    for (const Bad& b : bad)
    {
        GroundLuaSettings t = s;
        // An empty name must stay an empty path and not become the folder's path, so that the case
        // with scale -1 fails on its scale alone.
        t.grassMapPath = *b.grass ? dir.file(b.grass).c_str() : "";
        t.heightScale = b.scale;
        RecordingFeedback f;
        EXPECT_FALSE(runGroundLuaTool(t, &stats, nullptr, &f));
        std::vector<std::string> asked = askedTexts(f);
        ASSERT_EQ(asked.size(), 1u);
        // rfind from position 0 matches at the start or not at all, so whatever follows the prefix
        // may vary.
        EXPECT_EQ(asked[0].rfind(b.message, 0), 0u) << asked[0];
    }

    // A fixed seed gives byte-identical files.
    s.grassMapPath = "";
    // Full green brings in the random blades; with green 0 the comparison would say little about
    // the seed.
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgba[i + 1] = 255;
    ASSERT_TRUE(savePngFile(dir.file("ground.png").c_str(), 8, 6, rgba.data(), true));
    ASSERT_TRUE(runGroundLuaTool(s, &stats, nullptr, nullptr));
    // Read before the second run, which overwrites the same path. The seed is not set again in
    // between, so the first run must leave no random state behind that changes the second.
    std::vector<uint8_t> first = readFileBytes(s.outputPath.c_str());
    ASSERT_TRUE(runGroundLuaTool(s, &stats, nullptr, nullptr));
    EXPECT_EQ(first, readFileBytes(s.outputPath.c_str()));
}
