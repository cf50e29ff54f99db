/*
 * Runs replacePalette and remapPalette on real files in a temporary folder and reads the results
 * back. Helpers write a tiny scene and flat grey images, then reduce any vox file to its merged
 * voxel indices or to the colours those indices show. The two operations are opposites: replacing
 * must leave the indices alone while the colours change, and remapping must move the indices while
 * the colours stay. Calls that are refused must also leave no output file behind. The last two
 * tests repeat this on corpus scenes.
 */
#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "generators/PaletteFile.h"
#include "io/Image.h"
#include "vox/VoxCompress.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"
#include "vox/VoxWriter.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Alpha stays at the initial 255, because the loop overwrites the first three bytes of each pixel.
bool savePalettePng(const std::string& path, int width, int height, uint8_t grey)
{
    std::vector<uint8_t> rgba((size_t)width * height * 4, 255);
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgba[i] = rgba[i + 1] = rgba[i + 2] = grey;
    return savePngFile(path.c_str(), width, height, rgba.data(), true);
}

// Uses two different indices, 1 and 200, so a replace that renumbers voxels shows up in
// worldIndices.
bool saveSmallScene(const std::string& path)
{
    VoxDocument doc;
    VoxObject g;
    g.allocate(2, 1, 1);
    g.at(0, 0, 0) = 1;
    g.at(1, 0, 0) = 200;
    const int32_t zero[3] = {0, 0, 0};
    doc.addShape(doc.createRoot(nullptr, zero), "m", doc.insertModel(g), VoxTransform());
    VoxPalette palette;
    // The low 24 bits are 0x0000ff, which matches none of the greys the replace test expects, so a
    // palette left unchanged cannot pass.
    fillPalette(palette, 0xff0000ffu);
    doc.writePalette(palette);
    return saveVox(doc, path.c_str(), true, nullptr);
}

// Expected curve for one channel: power 2.2, rounded down. For 128 the product is about 55.98, so
// the result is 55; rounding to nearest would give 56.
uint8_t linearised(uint8_t c)
{
    double v = std::floor(255.0 * std::pow(c / 255.0, 2.2));
    return (uint8_t)std::min(255.0, std::max(0.0, v));
}

// The colour every placed voxel shows: palette entry of its index.
std::vector<uint32_t> voxelColours(const std::string& path)
{
    VoxDocument doc;
    EXPECT_TRUE(loadVox(doc, path.c_str()));
    VoxObject grid;
    EXPECT_TRUE(mergeObjects(doc, grid, nullptr, nullptr, nullptr));
    VoxPalette palette;
    doc.readPalette(palette);
    std::vector<uint32_t> out;
    // Index 0 is an empty cell and is skipped. Colours come out in storage order, so equal lists
    // mean the same colours in the same sequence, whatever indices carry them.
    for (uint64_t i = 0; i < grid.byteCount(); ++i)
        if (grid.data[i])
            out.push_back(palette.colours[grid.data[i]]);
    return out;
}

// Unlike voxelColours this keeps the empty cells, so a voxel that moved also makes two results
// differ. The bytes are copied because the grid ends with the function.
std::vector<uint8_t> worldIndices(const std::string& path)
{
    VoxDocument doc;
    EXPECT_TRUE(loadVox(doc, path.c_str()));
    VoxObject grid;
    EXPECT_TRUE(mergeObjects(doc, grid, nullptr, nullptr, nullptr));
    return std::vector<uint8_t>(grid.data, grid.data + grid.byteCount());
}
}  // namespace

TEST(PaletteFile, ReplaceChecksItsInputsInOrder)
{
    TempDir dir;
    const std::string in = dir.file("in.vox"), png = dir.file("p.png"), out = dir.file("out.vox");
    ASSERT_TRUE(saveSmallScene(in));
    ASSERT_TRUE(savePalettePng(png, 256, 1, 128));
    ASSERT_TRUE(savePalettePng(dir.file("tall.png"), 256, 2, 128));
    ASSERT_TRUE(savePalettePng(dir.file("narrow.png"), 255, 1, 128));
    struct Case
    {
        std::string input, source, output, message;
    };
    // Each row spoils one argument and keeps the other two good. The ending of the source decides
    // whether the png or the vox message is expected.
    const Case cases[] = {
        {"", png, out, "No input vox-file specified"},
        {in, "", out, "No input palette-file specified"},
        {in, png, "", "No output vox-file specified"},
        {dir.file("missing.vox"), png, out, "Loading input '" + dir.file("missing.vox") + "' failed"},
        {in, dir.file("tall.png"), out, "Loading png '" + dir.file("tall.png") + "' failed, size must be 256x1"},
        {in, dir.file("narrow.png"), out, "Loading png '" + dir.file("narrow.png") + "' failed, size must be 256x1"},
        {in, dir.file("missing.vox"), out, "Loading vox '" + dir.file("missing.vox") + "' failed"},
        // Capitals are neither ending: false, and nothing said.
        {in, dir.file("P.PNG"), out, ""},
    };
    for (const Case& c : cases)
    {
        RecordingFeedback feedback;
        // The function takes the output before the source, while the struct lists the source
        // first.
        EXPECT_FALSE(replacePalette(c.input.c_str(), c.output.c_str(), c.source.c_str(), &feedback)) << c.message;
        if (c.message.empty())
        {
            EXPECT_EQ(feedback.events.count(), 0);
        }
        else
        {
            EXPECT_TRUE(feedback.contains('a', c.message.c_str())) << c.message;
        }
        // All rows share one output path and nothing deletes it, so a file written by one row
        // would fail the rows after it too.
        EXPECT_FALSE(fileExists(out.c_str())) << c.message;
    }
}

TEST(PaletteFile, ReplaceTakesLinearisedPixelsAndKeepsTheVoxels)
{
    TempDir dir;
    const std::string in = dir.file("in.vox"), out = dir.file("out.vox");
    ASSERT_TRUE(saveSmallScene(in));
    // A middle value plus both ends of the range. Each pass writes the same output again, so an
    // existing file has to be overwritten.
    for (uint8_t grey : {128, 255, 0})
    {
        ASSERT_TRUE(savePalettePng(dir.file("p.png"), 256, 1, grey));
        ASSERT_TRUE(replacePalette(in.c_str(), out.c_str(), dir.file("p.png").c_str(), nullptr));
        VoxDocument doc;
        ASSERT_TRUE(loadVox(doc, out.c_str()));
        VoxPalette palette;
        ASSERT_TRUE(doc.readPalette(palette));
        // The mask drops alpha. Grey 128 must arrive as 0x37, which is 55.
        for (int i = 1; i < 256; ++i)
            ASSERT_EQ(palette.colours[i] & 0xffffff, grey == 128 ? 0x373737u : grey == 255 ? 0xffffffu : 0u) << i;
        EXPECT_EQ(worldIndices(out), worldIndices(in));
    }
    // Ties the helper to the literal 0x37 above, since the corpus test takes its expected colours
    // from it.
    EXPECT_EQ(linearised(128), 55);
}

TEST(PaletteFile, RemapWithoutRemappingSaysSoAndWritesNothing)
{
    TempDir dir;
    ASSERT_TRUE(saveSmallScene(dir.file("in.vox")));
    RecordingFeedback feedback;
    EXPECT_FALSE(remapPalette(dir.file("in.vox").c_str(), dir.file("out.vox").c_str(), &feedback));
    EXPECT_TRUE(feedback.contains('a', kNoRemappingMessage));
    EXPECT_FALSE(fileExists(dir.file("out.vox").c_str()));
    // An empty input path must fail cleanly with no feedback object as well.
    EXPECT_FALSE(remapPalette("", dir.file("out.vox").c_str(), nullptr));
}

TEST(CorpusPaletteFile, RemapKeepsEveryVoxelsColourCompressedOrNot)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    const std::string scene = corpusPath("vox/opengametools/test_multiple_model_scene.vox");
    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, scene.c_str()));
    ASSERT_TRUE(doc.findChunk(kChunkIMAP));
    ASSERT_TRUE(compressModels(doc, 6, nullptr));
    ASSERT_TRUE(saveVox(doc, dir.file("packed.vox").c_str(), false, nullptr));
    // Taken once from the source scene and used as the reference for both the plain and the packed
    // input.
    const std::vector<uint32_t> colours = voxelColours(scene);
    for (const std::string& in : {scene, dir.file("packed.vox")})
    {
        SCOPED_TRACE(in);
        ASSERT_TRUE(remapPalette(in.c_str(), dir.file("out.vox").c_str(), nullptr));
        VoxDocument out;
        ASSERT_TRUE(loadVox(out, dir.file("out.vox").c_str()));
        EXPECT_FALSE(out.findChunk(kChunkIMAP));
        EXPECT_EQ(voxelColours(dir.file("out.vox")), colours);
        // The indices must really have moved; dropping the map and leaving the voxels as they were
        // would fail here.
        EXPECT_NE(worldIndices(dir.file("out.vox")), worldIndices(scene));
    }

    // A map that uses an index twice is refused, nothing written.
    static_cast<VoxChunk_IMAP*>(doc.findChunk(kChunkIMAP))->map[7] =
        static_cast<VoxChunk_IMAP*>(doc.findChunk(kChunkIMAP))->map[8];
    ASSERT_TRUE(saveVox(doc, dir.file("broken.vox").c_str(), false, nullptr));
    RecordingFeedback feedback;
    EXPECT_FALSE(remapPalette(dir.file("broken.vox").c_str(), dir.file("none.vox").c_str(), &feedback));
    // Uses a name of its own, because out.vox already exists from the loop above.
    EXPECT_FALSE(fileExists(dir.file("none.vox").c_str()));
    EXPECT_EQ(feedback.count('a'), 1);
}

TEST(CorpusPaletteFile, ReplaceOnEveryCorpusFileKeepsIndicesAndTakesTheImagesColours)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    const std::string png = corpusPath("images/palette/pico-8.png");
    Image raw;
    ASSERT_TRUE(loadImage(raw, png.c_str(), false));
    ASSERT_EQ(raw.width, 256);
    for (const std::string& path : corpusFiles("vox", ".vox"))
    {
        SCOPED_TRACE(path);
        // Every scene writes to this same path, so it must be read back before the next pass.
        const std::string out = dir.file("out.vox");
        ASSERT_TRUE(replacePalette(path.c_str(), out.c_str(), png.c_str(), nullptr));
        EXPECT_EQ(worldIndices(out), worldIndices(path));
        VoxDocument doc;
        ASSERT_TRUE(loadVox(doc, out.c_str()));
        VoxPalette palette;
        ASSERT_TRUE(doc.readPalette(palette));
        // Pixel i lands on index i + 1: pixel 0 becomes colour 1 and pixel 254 becomes colour 255.
        // Pixel 255 is not compared.
        for (int i = 0; i < 255; ++i)
        {
            uint32_t p = raw.pixel(i, 0), c = palette.colours[i + 1];
            ASSERT_EQ(c & 0xff, linearised(p & 0xff)) << i;
            ASSERT_EQ((c >> 8) & 0xff, linearised((p >> 8) & 0xff)) << i;
            ASSERT_EQ((c >> 16) & 0xff, linearised((p >> 16) & 0xff)) << i;
            // Alpha is carried over as it is, without the curve applied to the three colour
            // channels.
            ASSERT_EQ(c >> 24, p >> 24) << i;
        }
    }
}
