/*
 * These tests write small solid-colour images, run them through the texture slab code and compare
 * the resulting voxels with values worked out by hand. The first tests call the size, path and
 * slab functions directly on in-memory images; the last writes PNG files to a temporary directory,
 * runs the whole tool and loads the .vox files back. Solid colours and a four-colour palette make
 * the palette index of a voxel show which image or mip level it came from.
 */
#include "generators/TextureTool.h"

#include "core/TRandom.h"
#include "core/VoxFeedback.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace
{
// Adds exactly w * h pixels, row by row, so the pixel count agrees with the stored width and
// height.
Image solidImage(int w, int h, uint32_t pixel)
{
    Image image;
    image.width = w;
    image.height = h;
    for (int i = 0; i < w * h; ++i)
        image.pixels.add(pixel);
    return image;
}

// Palette whose indices 1 ... 4 hold four far-apart colours.
VoxPalette fourColours()
{
    VoxPalette palette;
    palette.colours[1] = packRgba(255, 0, 0);
    palette.colours[2] = packRgba(0, 255, 0);
    palette.colours[3] = packRgba(0, 0, 255);
    palette.colours[4] = packRgba(255, 255, 255);
    // Runs after the last colour is set, so that the tables are brought up to date with all four.
    updateColourTables(palette);
    return palette;
}

// Reads from z = 0 upwards, so position z in the result is height z and a whole column can be
// compared in one expectation.
std::vector<int> column(const VoxObject& o, int x, int y)
{
    std::vector<int> out;
    for (uint64_t z = 0; z < o.sizeZ; ++z)
        out.push_back(o.at((uint64_t)x, (uint64_t)y, z));
    return out;
}

// Whether some event of the kind holds text.
bool mentions(const RecordingFeedback& f, char kind, const char* text)
{
    for (const RecordingFeedback::Event& e : f.events)
        if (e.kind == kind && strstr(e.text.c_str(), text))
            return true;
    return false;
}

// Byte c of the packed pixel becomes channel c, lowest byte first, which puts the top eight bits
// in the alpha channel.
bool savePng(const std::string& path, int w, int h, uint32_t pixel)
{
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            rgba[i + c] = (uint8_t)(pixel >> (8 * c));
    return savePngFile(path.c_str(), w, h, rgba.data(), true);
}
}  // namespace

TEST(Texture, SlabSize)
{
    struct Case
    {
        // A side of 0 is to be derived from the image's aspect: width 64 for a 200x100 image gives
        // 64 * 100 / 200 = 32. A derived side never drops below 1 here, as 3 * 1 / 1000 must give
        // 1. With both sides given, the 7x3 image has no say.
        int w, h, iw, ih;
        bool ok;
        int outW, outH;
    } cases[] = {
        {64, 0, 200, 100, true, 64, 32},
        {0, 32, 200, 100, true, 64, 32},
        {0, 10, 1000, 1, true, 10000, 10},  // wide image: the aspect is not an integer 0
        {3, 0, 1000, 1, true, 3, 1},
        {16, 16, 7, 3, true, 16, 16},
        {0, 0, 10, 10, false, 0, 0},
        {-5, 10, 10, 10, false, 0, 0},
        {10, -1, 10, 10, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        int32_t w = 0, h = 0;
        EXPECT_EQ(textureSlabSize(c.w, c.h, c.iw, c.ih, w, h), c.ok) << c.w << "x" << c.h;
        if (c.ok)
        {
            EXPECT_EQ(w, c.outW);
            EXPECT_EQ(h, c.outH);
        }
    }
    // Only the last extension of the file name is replaced. A dot in a directory name does not
    // count, so a.b/photo has .vox appended.
    EXPECT_EQ(std::string(textureOutputPath("dir/photo.png").c_str()), "dir/photo.vox");
    EXPECT_EQ(std::string(textureOutputPath("a.b/photo").c_str()), "a.b/photo.vox");
    EXPECT_EQ(std::string(textureOutputPath("x.tar.tga").c_str()), "x.tar.vox");
}

TEST(Texture, SlabHeightsHolesAndDisplacement)
{
    VoxPalette palette = fourColours();
    Image image = solidImage(4, 4, packRgba(250, 10, 10));
    image.pixels[0] = packRgba(0, 250, 0, 10);  // top-left: transparent below 128
    // A map of one value displaces each column alike, so any opaque column can stand for the rest.
    FloatImage signedMap;
    signedMap.width = signedMap.height = 1;
    signedMap.values.add(-1.0f);
    signedMap.isSigned = true;
    struct Case
    {
        int maxHeight, depth;
        const FloatImage* displacement;
        int expectedTop;  // -1: empty
    } cases[] = {
        {0, 1, nullptr, 0},        // one voxel thick
        {10, 11, nullptr, 9},      // ten voxels everywhere
        {5, 11, &signedMap, 0},    // signed -1: max(0, -5 - 1 + 5)
    };
    for (const Case& c : cases)
    {
        VoxObject o;
        ASSERT_TRUE(o.allocate(4, 4, (uint64_t)c.depth));
        TextureSlabParams p;
        p.palette = &palette;
        p.range = makePaletteRange(1, 4);
        p.image = &image;
        p.maxHeight = c.maxHeight;
        p.displacement = c.displacement;
        p.isSigned = c.displacement != nullptr;
        p.alphaThreshold = 128;
        p.pointSampling = true;
        generateTextureSlab(o, p);
        // The column is filled from z = 0 up to and including expectedTop: a top of 9 in a depth
        // of 11 gives ten ones and one zero. In the signed case the sum is -1 and is raised to 0,
        // which still leaves one voxel.
        std::vector<int> expected((size_t)c.depth, 0);
        for (int z = 0; z <= c.expectedTop; ++z)
            expected[(size_t)z] = 1;
        EXPECT_EQ(column(o, 2, 1), expected) << c.maxHeight;
        // Image row 0 is the slab's largest y: the transparent pixel's hole.
        EXPECT_EQ(column(o, 0, 3), std::vector<int>((size_t)c.depth, 0));
    }
}

TEST(Texture, MipLevelsMixFinerWithWeightOfTheFraction)
{
    VoxPalette palette = fourColours();
    MipChain mips;
    mips.levels.add(solidImage(4, 4, packRgba(255, 0, 0)));
    mips.levels.add(solidImage(2, 2, packRgba(0, 255, 0)));
    mips.levels.add(solidImage(1, 1, packRgba(0, 0, 255)));
    struct Case
    {
        float level;
        // The fraction weights the finer level and the rest goes to the next coarser one. Level
        // 1.99 is 0.99 green and 0.01 blue, nearest to index 2; level 1.0 has no fraction and is
        // wholly blue, index 3. Level 0.0 is expected to give the full-size image, and 5.0 is held
        // to the last level.
        int index;
    } cases[] = {{1.0f, 3}, {1.99f, 2}, {0.1f, 2}, {0.0f, 1}, {5.0f, 3}};
    for (const Case& c : cases)
    {
        VoxObject o;
        ASSERT_TRUE(o.allocate(2, 2, 1));
        TextureSlabParams p;
        p.palette = &palette;
        p.range = makePaletteRange(1, 4);
        p.image = &mips.level(0);
        p.mips = &mips;
        p.level = c.level;
        generateTextureSlab(o, p);
        EXPECT_EQ(o.at(1, 1, 0), c.index) << c.level;
    }
}

TEST(Texture, SeveralImagesOneFileEachAndSkipsReported)
{
    TempDir dir;
    setRandomRunSeed(5);
    ASSERT_TRUE(savePng(dir.file("a.png"), 20, 10, packRgba(200, 30, 30)));
    ASSERT_TRUE(savePng(dir.file("b.png"), 10, 10, packRgba(30, 200, 30)));
    ASSERT_TRUE(savePng(dir.file("c.png"), 10, 20, packRgba(30, 30, 200)));
    TextureToolSettings s;
    s.images.add(dir.file("a.png").c_str());
    s.images.add(dir.file("b.png").c_str());
    s.images.add(dir.file("c.png").c_str());
    // With several images each output is named after its own image, so this path must not be
    // created; the check after the loop confirms it.
    s.outputPath = dir.file("ignored.vox").c_str();
    s.width = 8;
    s.material.colorRows = 1;
    s.material.materialType = kMaterialTypeRock;
    ShapeStats stats;
    ASSERT_TRUE(runTextureTool(s, &stats, nullptr, nullptr));
    // Only the width is set, so each height follows its image: 8 * 10 / 20 = 4, 8 * 10 / 10 = 8
    // and 8 * 20 / 10 = 16.
    const int sizes[3][2] = {{8, 4}, {8, 8}, {8, 16}};
    const char* names[3] = {"a.vox", "b.vox", "c.vox"};
    uint64_t volume = 0;
    for (int i = 0; i < 3; ++i)
    {
        VoxDocument doc;
        ASSERT_TRUE(loadVox(doc, dir.file(names[i]).c_str())) << names[i];
        VoxObject model;
        ASSERT_TRUE(doc.decodeModel(0, model));
        EXPECT_EQ(model.sizeX, (uint64_t)sizes[i][0]);
        EXPECT_EQ(model.sizeY, (uint64_t)sizes[i][1]);
        volume += model.countVoxels(model.bounds());
    }
    // The statistics add up over the images of one run instead of holding the last one's volume.
    EXPECT_EQ(stats.totalVolume, volume);
    EXPECT_FALSE(std::filesystem::exists(dir.file("ignored.vox")));

    // A second image of stem "a" and a missing one are skipped and reported;
    // the others are still written.
    ASSERT_TRUE(savePng(dir.file("a.tga.png"), 4, 4, packRgba(1, 2, 3)));
    // The list now holds a.png twice, and both entries lead to a.vox. The repeated entry and the
    // missing file each need their own message, and the run as a whole returns false.
    TextureToolSettings t = s;
    t.images.add(dir.file("missing.png").c_str());
    t.images.add(dir.file("a.png").c_str());
    RecordingFeedback f;
    EXPECT_FALSE(runTextureTool(t, &stats, nullptr, &f));
    EXPECT_TRUE(mentions(f, 'a', "Failed to load image: "));
    EXPECT_TRUE(mentions(f, 'a', "another image already wrote"));

    // Both sizes zero, or no rows for the material: refused with a message.
    TextureToolSettings u = s;
    // The height was left unset in s and followed from the width, so without a width nothing fixes
    // the size.
    u.width = 0;
    RecordingFeedback g;
    EXPECT_FALSE(runTextureTool(u, &stats, nullptr, &g));
    EXPECT_TRUE(mentions(g, 'a', "At least one of (width, height) must be non-zero"));
    // The seed is process-wide, so it is cleared here to keep it from reaching later tests.
    clearRandomRunSeed();
}
