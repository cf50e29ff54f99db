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

TEST(CorpusGeneratorCli, TerrainFromHeightMapMeshAndSettingsFile)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    const std::string height = corpusPath("images/heightmap/ps_height_1k.png");
    const std::string colour = corpusPath("images/misc/gimp_overlay_out.png");

    // Options, then the settings they make: the file reproduces the run.
    CliRun exported = runQuarrow({"terrain", "--heightmap", height, "--color-map", colour, "--size-x", "96",
                                  "--size-y", "80", "--size-z", "24", "--fill-layers", "2", "--snow-coverage", "0.5",
                                  "--export-settings", dir.file("t.xml"), "-q"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.vox")));
    std::vector<uint8_t> xml = readFileBytes(dir.file("t.xml"));
    EXPECT_TRUE(contains(std::string(xml.begin(), xml.end()), "<size x=\"96\" y=\"80\" z=\"24\"/>"));
    // Snow is not stored in the file: given again on the command line.
    std::vector<std::string> args = {"terrain", "--settings", dir.file("t.xml"), "--snow-coverage", "0.5",
                                     "--seed", "4", "-q", "-o"};
    args.push_back(dir.file("a.vox"));
    CliRun first = runQuarrow(args);
    ASSERT_EQ(first.status, 0) << first.err;
    args.back() = dir.file("b.vox");
    ASSERT_EQ(runQuarrow(args).status, 0);
    EXPECT_EQ(readFileBytes(dir.file("a.vox")), readFileBytes(dir.file("b.vox")));
    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, dir.file("a.vox").c_str()));
    EXPECT_GT(doc.totalVoxelCount(), 96u * 80u);
    // An option after the file overrides it.
    args.insert(args.begin() + 3, {"--size-x", "40"});
    args.back() = dir.file("c.vox");
    ASSERT_EQ(runQuarrow(args).status, 0);
    VoxDocument narrow;
    ASSERT_TRUE(loadVox(narrow, dir.file("c.vox").c_str()));
    EXPECT_LT(narrow.totalVoxelCount(), doc.totalVoxelCount());

    // Settings files that cannot be taken: usage error, nothing written.
    ASSERT_TRUE(writeFileBytes(dir.file("v4.xml"), std::vector<uint8_t>{'<', 'q', 'u', 'a', 'r', 'r', 'o', 'w', ' ',
                                                                        'v', 'e', 'r', 's', 'i', 'o', 'n', '=', '"',
                                                                        '4', '"', '/', '>'}));
    ASSERT_TRUE(writeFileBytes(dir.file("bad.xml"), std::vector<uint8_t>{'<', 'q', 'u', 'a'}));
    for (const char* name : {"v4.xml", "bad.xml", "missing.xml"})
    {
        CliRun refused = runQuarrow({"terrain", "--settings", dir.file(name), "-q", "-o", dir.file("r.vox")});
        EXPECT_EQ(refused.status, 2) << name;
        EXPECT_TRUE(contains(refused.err, "Cannot import settings file")) << refused.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("r.vox")));
    }

    // A corpus mesh: with normals it takes the default flood fill; without
    // them only fill type None. The head is open: the flood's warning is
    // logged once, and the layer still runs.
    CliRun ninja = runQuarrow({"terrain", "--mesh", corpusPath("obj/three.js/ninja/ninjaHead_Low.obj"), "--scale",
                               "0.5", "--fill-layers", "1", "--default-index", "9", "-o", dir.file("n.vox")});
    ASSERT_EQ(ninja.status, 0) << ninja.err;
    const std::string warning = "Mesh is not manifold, flood-filling will not work properly!\n";
    size_t at = ninja.err.find(warning);
    EXPECT_NE(at, std::string::npos) << ninja.err.substr(0, 400);
    EXPECT_EQ(ninja.err.find(warning, at + 1), std::string::npos);
    VoxDocument head;
    ASSERT_TRUE(loadVox(head, dir.file("n.vox").c_str()));
    EXPECT_GT(head.totalVoxelCount(), 1000u);
    const std::string bunny = corpusPath("obj/bullet3/bunny.obj");
    CliRun noNormals = runQuarrow({"terrain", "--mesh", bunny, "-q", "-o", dir.file("bunny.vox")});
    EXPECT_EQ(noNormals.status, 1);
    EXPECT_TRUE(contains(noNormals.err, "Mesh is missing normals")) << noNormals.err;
    CliRun open = runQuarrow({"terrain", "--mesh", bunny, "--fill-type", "None", "--scale", "20", "--default-index",
                              "4", "-q", "-o", dir.file("bunny.vox")});
    EXPECT_EQ(open.status, 0) << open.err;
}
