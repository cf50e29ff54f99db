// quarrow heightmap, texture and ground as a user runs them: results on
// corpus images, exit status 1 when an image is skipped or nothing was
// generated, byte-identical files for one --seed.
#include "AppTestSupport.h"

#include "io/Image.h"
#include "support/TestSupport.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"

#include <filesystem>

namespace
{
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool writeSolidPng(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
    return savePngFile(path.c_str(), w, h, rgb.data(), false);
}
}  // namespace

TEST(CorpusGeneratorCli, HeightmapTextureAndGround)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    const std::string height = corpusPath("images/heightmap/wm_height_out.png");
    const std::string colour = corpusPath("images/misc/gimp_overlay_out.png");
    ASSERT_TRUE(writeSolidPng(dir.file("material.png"), 2, 2, 1, 0, 0));

    // A terrain with snow and fill layers; the same seed writes the same bytes.
    std::vector<std::string> args = {"heightmap", height, "--size-x", "128", "--size-y", "128", "--max-height", "24",
                                     "--color-map", colour, "--material-map", dir.file("material.png"),
                                     "--snow-coverage", "0.5", "--fill-layers", "2", "--seed", "9", "-q", "-o"};
    args.push_back(dir.file("a.vox"));
    CliRun first = runQuarrow(args);
    ASSERT_EQ(first.status, 0) << first.err;
    args.back() = dir.file("b.vox");
    ASSERT_EQ(runQuarrow(args).status, 0);
    EXPECT_EQ(readFileBytes(dir.file("a.vox")), readFileBytes(dir.file("b.vox")));
    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, dir.file("a.vox").c_str()));
    EXPECT_GT(doc.totalVoxelCount(), 128u * 128u);

    // No colour rows for the material: every column is empty, exit 1.
    args.back() = dir.file("empty.vox");
    args.insert(args.end() - 2, {"--materials", "*:rows=0"});
    CliRun empty = runQuarrow(args);
    EXPECT_EQ(empty.status, 1);
    EXPECT_TRUE(contains(empty.err, "Nothing was generated")) << empty.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.vox")));

    // Texture: a missing image is reported, the other is written, exit 1.
    std::filesystem::copy_file(colour, dir.file("overlay.png"));
    CliRun texture = runQuarrow({"texture", dir.file("overlay.png"), dir.file("missing.png"), "--width", "64",
                                 "--color-rows", "2", "--material", "Rock", "-q"});
    EXPECT_EQ(texture.status, 1);
    EXPECT_TRUE(contains(texture.err, "Failed to load image: ")) << texture.err;
    VoxDocument slab;
    ASSERT_TRUE(loadVox(slab, dir.file("overlay.vox").c_str()));
    EXPECT_EQ(slab.totalVoxelCount(), 64u * 64u);

    // ground.lua: a grass map of another size is refused.
    ASSERT_TRUE(writeSolidPng(dir.file("grass.png"), 3, 3, 200, 0, 0));
    CliRun ground = runQuarrow({"ground", height, "--grass-map", dir.file("grass.png"), "--height-scale", "32", "-q",
                                "-o", dir.file("g.vox")});
    EXPECT_EQ(ground.status, 1);
    EXPECT_TRUE(contains(ground.err, "must have the size of the heightmap")) << ground.err;
    CliRun ok = runQuarrow({"ground", height, "--height-scale", "32", "-q", "-o", dir.file("g.vox")});
    EXPECT_EQ(ok.status, 0) << ok.err;
}
