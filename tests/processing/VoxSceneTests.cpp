/*
 * Checks how VoxScene::generate cuts one grid of voxels into shapes and writes them to disk, and
 * how optimizeFile recuts an existing scene. A typical test fills scene.grid, sets Params,
 * generates into a temporary folder and loads the result again, so the expectations are about what
 * a reader gets back. From there shapesOf gives the name, place and size of each shape, while
 * mergedContent flattens the scene again to compare voxels regardless of how they were cut. Tests
 * that need the shared corpus start with QX_REQUIRE_CORPUS and are skipped when it is absent,
 * unless the environment demands it.
 */
#include "core/TPath.h"
#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "processing/OptimizeFile.h"
#include "processing/ShapeOptimizer.h"
#include "processing/VoxScene.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"
#include "vox/VoxWriter.h"

#include "support/GridSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// One placed shape in plain types that are easy to compare: t is the world translation, which the
// tests expect at the shape's centre, and size is that of its model in voxels.
struct Shape
{
    std::string name;
    int model;
    int32_t t[3];
    int32_t size[3];
};

// Follows the order of shapeInstances(), which the tests rely on when they index the result. Two
// placements of one model give two entries with the same model number.
std::vector<Shape> shapesOf(const VoxDocument& doc)
{
    std::vector<Shape> out;
    for (const ShapeInstance& inst : doc.shapeInstances())
    {
        VoxDocument::ModelRef ref;
        // The size starts at zero and stays so when the model is not found, so a size expectation
        // then fails instead of reading an unset reference.
        Shape s{inst.name.c_str(), inst.modelIndex, {inst.world.t[0], inst.world.t[1], inst.world.t[2]}, {0, 0, 0}};
        if (doc.findModel(inst.modelIndex, ref))
            s.size[0] = ref.size->sizeX, s.size[1] = ref.size->sizeY, s.size[2] = ref.size->sizeZ;
        out.push_back(s);
    }
    return out;
}

// The content of a merged scene cropped to its voxels, and where that crop
// sits in the world.
struct WorldContent
{
    VoxObject grid;
    VoxBox world;
};

// The crop makes grids comparable even when their scenes were cut or placed differently; the
// position it removes is kept in world.
WorldContent mergedContent(const VoxDocument& doc)
{
    WorldContent c;
    VoxObject merged;
    VoxBox box;
    EXPECT_TRUE(mergeObjects(doc, merged, &box, nullptr, nullptr));
    VoxBox tight = merged.occupiedBounds(merged.bounds());
    merged.crop(tight, c.grid);
    // tight counts cells from the corner of the merged grid, so both its ends are shifted by the
    // minimum of box. With box.minX at -10 and voxels in cells 3 to 7, world X runs from -7 to -3.
    c.world = VoxBox(box.minX + tight.minX, box.minY + tight.minY, box.minZ + tight.minZ, box.minX + tight.maxX,
                     box.minY + tight.maxY, box.minZ + tight.maxZ);
    return c;
}

// Sizes are compared first, so the byte count of a also holds for b. Empty grids skip memcmp,
// which must not be given null pointers even for a length of zero.
bool sameBytes(const VoxObject& a, const VoxObject& b)
{
    return a.sizeX == b.sizeX && a.sizeY == b.sizeY && a.sizeZ == b.sizeZ &&
           (a.byteCount() == 0 || memcmp(a.data, b.data, a.byteCount()) == 0);
}

// Returns false both when generating fails and when the written file does not load. Note that
// generate takes volume before shapes, the reverse of the order here.
bool runGenerate(VoxScene& scene, const std::string& path, const VoxScene::Params& p, VoxDocument& result,
                 int* shapes = nullptr, uint64_t* volume = nullptr)
{
    if (!scene.generate(TString(path.c_str()), p, volume, shapes, nullptr))
        return false;
    return loadVox(result, path.c_str());
}
}  // namespace

// Tests both sides of the 256 limit on a shape's side. The column starts at X 3, so a single shape
// for width 256 also shows that cutting begins at the occupied voxels: cuts at multiples of 256
// from the grid's edge would split cells 3 to 258.
TEST(VoxScene, ColumnsOf256And257AndTheShapeNames)
{
    TempDir dir;
    for (int width : {256, 257})
    {
        VoxScene scene;
        scene.grid.allocate(300, 4, 4);
        // Box bounds are inclusive, hence the -1: width 257 fills X 3 to 259 and is 2 cells deep
        // in Y and Z.
        fillBox(scene.grid, VoxBox(3, 0, 0, 3 + width - 1, 1, 1), 5);
        VoxScene::Params p;
        VoxDocument doc;
        int shapes = 0;
        uint64_t volume = 0;
        ASSERT_TRUE(runGenerate(scene, dir.file("cols.vox"), p, doc, &shapes, &volume));
        std::vector<Shape> s = shapesOf(doc);
        ASSERT_EQ((int)s.size(), width == 256 ? 1 : 2);
        EXPECT_EQ(shapes, (int)s.size());
        EXPECT_EQ(s[0].name, "shape_0");
        EXPECT_EQ(s[0].size[0], 256);
        if (width == 257)
        {
            EXPECT_EQ(s[1].name, "shape_1");
            EXPECT_EQ(s[1].size[0], 1);
            EXPECT_EQ(volume, (256u + 1u) * 2u * 2u);
        }
    }
}

// The block is 10 by 6 by 2 with its centre at (15, 7, 8). By default the pivot is the middle of
// the occupied box in X and Y and its lowest cell in Z, so the shape lands at (0, 0, 1).
TEST(VoxScene, PivotCentresTheOccupiedBoundsAndStandsOnZero)
{
    TempDir dir;
    VoxScene scene;
    scene.grid.allocate(30, 30, 30);
    fillBox(scene.grid, VoxBox(10, 4, 7, 19, 9, 8), 1);
    VoxScene::Params p;
    VoxDocument doc;
    ASSERT_TRUE(runGenerate(scene, dir.file("pivot.vox"), p, doc));
    std::vector<Shape> s = shapesOf(doc);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].t[0], 0);  // pivot X 15, box centre 15
    EXPECT_EQ(s[0].t[1], 0);
    EXPECT_EQ(s[0].t[2], 1);  // centre 8 minus Z min 7

    VoxScene centred;
    centred.grid.allocate(30, 30, 30);
    fillBox(centred.grid, VoxBox(10, 4, 7, 19, 9, 8), 1);
    p.centerOnGrid = true;
    // Offsets with fractions show the rounding: they are cut towards zero, so 2.9 moves by 2 and
    // -1.5 by -1, where rounding down would give -2.
    p.offset[0] = 2.9f;
    p.offset[2] = -1.5f;
    VoxDocument doc2;
    ASSERT_TRUE(runGenerate(centred, dir.file("pivot2.vox"), p, doc2));
    s = shapesOf(doc2);
    // With centerOnGrid the X and Y pivot is the middle of the 30-cell grid, 15, so Y becomes 7 -
    // 15 = -8. Z is still measured from the lowest voxel, giving 1 before the offset and 0 after
    // it.
    EXPECT_EQ(s[0].t[0], 15 - 15 + 2);
    EXPECT_EQ(s[0].t[1], 7 - 15);
    EXPECT_EQ(s[0].t[2], 1 - 1);
}

// Run with and without an extension, since the box suffix goes before ".vox" and the extension is
// added when the given name has none.
TEST(VoxScene, MultiFileNamesBoxesAndShapes)
{
    TempDir dir;
    for (const char* name : {"big.vox", "noext"})
    {
        VoxScene scene;
        scene.grid.allocate(300, 300, 100);
        memset(scene.grid.data, 3, scene.grid.byteCount());
        VoxScene::Params p;
        p.multiFile = true;
        p.compress = true;  // ignored in multi-file mode
        ASSERT_TRUE(scene.generate(TString(dir.file(name).c_str()), p, nullptr, nullptr, nullptr));
        std::string stem = dir.file(name);
        // The length test comes first because size() - 4 is unsigned and would wrap round for a
        // shorter name.
        if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".vox") == 0)
            stem.resize(stem.size() - 4);
        std::string file = stem + "_(0 0 0).vox";
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        VoxDocument doc;
        ASSERT_TRUE(loadVox(doc, file.c_str()));
        // No compressed model may appear although compress was set.
        EXPECT_EQ(doc.countChunks(kChunkQXCZ), 0);
        std::vector<Shape> s = shapesOf(doc);
        ASSERT_EQ(s.size(), 4u);
        // File box X -106..405, centre 150: shapes 0..149 and 150..299.
        EXPECT_EQ(s[0].size[0], 150);
        EXPECT_EQ(s[0].t[0], 75 - 150);
        // The second shape is the neighbour in +X, so shapes are expected with X running fastest.
        EXPECT_EQ(s[1].t[0], 225 - 150);
        EXPECT_EQ(s[0].size[2], 100);
        // Z is centred here too: a shape 100 high sits with its middle on zero, unlike the
        // single-file output, which stands on zero.
        EXPECT_EQ(s[0].t[2], 50 - 50);
        WorldContent c = mergedContent(doc);
        EXPECT_EQ(c.grid.byteCount(), 300u * 300u * 100u);
    }
}

TEST(VoxScene, MultiFileKeepsEveryVoxelWhereFileBoxesAreNotWholeShapes)
{
    // Nine shape columns over two files: each file box is 4.5 shapes wide.
    struct Case
    {
        int x, y, z;
        int files;
    };
    const Case cases[] = {{2304, 1, 1, 2}, {1, 3, 2000, 2}, {1800, 300, 1, 2}};
    for (const Case& c : cases)
    {
        // A new folder for each case, so the file count below sees only that case's output.
        TempDir dir;
        VoxScene scene;
        ASSERT_TRUE(scene.grid.allocate(c.x, c.y, c.z));
        uint64_t expected[256] = {0};
        for (uint64_t i = 0; i < scene.grid.byteCount(); ++i)
        {
            // Gives indices 1 to 250 with a hole wherever i % 7 is 3. For i = 9 the value is 1 +
            // (279 + 1) % 250 = 31, while i = 10 stays empty.
            uint8_t v = (uint8_t)(i % 7 == 3 ? 0 : 1 + (i * 31 + i / 9) % 250);
            scene.grid.data[i] = v;
            ++expected[v];
        }
        VoxScene::Params p;
        p.multiFile = true;
        ASSERT_TRUE(scene.generate(TString(dir.file("out.vox").c_str()), p, nullptr, nullptr, nullptr));
        TArray<TString> names;
        ASSERT_TRUE(listFolder(dir.path().c_str(), names, false));
        EXPECT_EQ(names.count(), c.files) << c.x << "x" << c.y << "x" << c.z;
        uint64_t got[256] = {0};
        for (const TString& n : names)
        {
            VoxDocument doc;
            ASSERT_TRUE(loadVox(doc, (dir.path() + "/" + n.c_str()).c_str()));
            for (const Shape& shape : shapesOf(doc))
            {
                EXPECT_LE(std::max({shape.size[0], shape.size[1], shape.size[2]}), 256);
                VoxObject g;
                ASSERT_TRUE(doc.decodeModel(shape.model, g));
                for (uint64_t i = 0; i < g.byteCount(); ++i)
                    ++got[g.data[i]];
            }
        }
        // Compares how often each index occurs, so a voxel lost or written twice at a file border
        // changes a count. Index 0 is left out because the shapes need not cover the same empty
        // cells as the grid.
        for (int v = 1; v < 256; ++v)
            EXPECT_EQ(got[v], expected[v]) << "index " << v << " in " << c.x << "x" << c.y << "x" << c.z;
    }
}

// Merging keeps only voxels, so the palette, index map, materials and notes can reach the output
// only through sourceDocument.
TEST(VoxScene, SourceDocumentPaletteIsCopiedUnchanged)
{
    QX_REQUIRE_CORPUS();
    VoxDocument source;
    ASSERT_TRUE(loadVox(source, corpusPath("vox/opengametools/test_multiple_model_scene.vox").c_str()));
    TempDir dir;
    VoxScene scene;
    ASSERT_TRUE(mergeObjects(source, scene.grid, nullptr, nullptr, nullptr));
    VoxScene::Params p;
    p.sourceDocument = &source;
    VoxDocument out;
    ASSERT_TRUE(runGenerate(scene, dir.file("copy.vox"), p, out));
    for (uint32_t id : {kChunkRGBA, kChunkIMAP, kChunkMATL, kChunkNOTE})
    {
        TArray<uint8_t> a, b;
        std::vector<std::vector<uint8_t>> from, to;
        for (const VoxChunk* c : source.chunks())
            if (c->id == id)
            {
                // Each chunk is copied into a document of its own and saved, which turns it into
                // bytes that can be compared. The lists must then agree in number, order and
                // content.
                VoxDocument one;
                one.appendChunk(c->clone());
                saveVoxToMemory(one, a, false);
                from.emplace_back(a.begin(), a.end());
            }
        for (const VoxChunk* c : out.chunks())
            if (c->id == id)
            {
                VoxDocument one;
                one.appendChunk(c->clone());
                saveVoxToMemory(one, b, false);
                to.emplace_back(b.begin(), b.end());
            }
        EXPECT_EQ(from, to) << chunkIdText(id).c_str();
    }
}

// The three blocks lie far apart in X, each within one 64-wide cell, so exactly three shapes must
// remain after the empty cells drop out.
TEST(VoxScene, TrimmedShapesAreTightAndTheSameSetEveryRun)
{
    TempDir dir;
    auto build = [](VoxScene& s) {
        s.grid.allocate(600, 40, 20);
        fillBox(s.grid, VoxBox(5, 3, 2, 40, 10, 6), 1);
        fillBox(s.grid, VoxBox(300, 20, 0, 310, 39, 19), 2);
        fillBox(s.grid, VoxBox(590, 0, 10, 599, 5, 12), 3);
    };
    std::vector<std::tuple<int, int, int, int, int, int>> first;
    for (int run = 0; run < 3; ++run)
    {
        VoxScene scene;
        build(scene);
        VoxScene::Params p;
        p.trimShapes = true;
        p.maxShapeSize[0] = 64;
        VoxDocument doc;
        ASSERT_TRUE(runGenerate(scene, dir.file("trim.vox"), p, doc));
        std::vector<std::tuple<int, int, int, int, int, int>> set;
        for (const Shape& s : shapesOf(doc))
        {
            set.emplace_back(s.t[0], s.t[1], s.t[2], s.size[0], s.size[1], s.size[2]);
            EXPECT_EQ(s.name, "shape_" + std::to_string(s.model));
        }
        // Sorting makes the comparison independent of shape order. The tuples begin with X, so the
        // block at 5 to 40 comes first and its width is 36.
        std::sort(set.begin(), set.end());
        ASSERT_EQ(set.size(), 3u);
        EXPECT_EQ(std::get<3>(set[0]), 36);  // 5..40, not the 64-wide cell
        if (run == 0)
            first = set;
        else
            EXPECT_EQ(set, first);
    }
}

// Shapes made on a pool of many workers are written in box order: every
// run gives the file of a single worker.
TEST(VoxScene, ManyShapesGiveTheSameFileOnAnyPool)
{
    TempDir dir;
    std::vector<std::vector<uint8_t>> files;
    // The single-worker run is the reference; the pool is repeated three times to give a
    // timing-dependent order more chances to show.
    for (int processors : {1, 9, 9, 9})
    {
        VoxScene scene;
        ASSERT_TRUE(scene.grid.allocate(96, 80, 12));
        // Places 120 blocks, one in each 8 by 8 tile, with varying sizes. At x = 8, y = 0 the
        // block covers X 9 to 13, Y 2 to 3 and Z 1 to 2 with index 9.
        for (int32_t y = 0; y < 80; y += 8)
            for (int32_t x = 0; x < 96; x += 8)
                fillBox(scene.grid, VoxBox(x + 1, y + 2, 1, x + 2 + (x + y) % 5, y + 3 + x % 4, 2 + y % 7), 1 + (x + y) % 200);
        VoxScene::Params p;
        p.trimShapes = true;
        p.maxShapeSize[0] = p.maxShapeSize[1] = 8;
        setProcessorCountOverride(processors);
        bool ok = scene.generate(TString(dir.file("many.vox").c_str()), p, nullptr, nullptr, nullptr);
        // Reset before the assertion, since a failing ASSERT_TRUE leaves the test at once and
        // later tests would keep the override.
        setProcessorCountOverride(0);
        ASSERT_TRUE(ok);
        files.push_back(readFileBytes(dir.file("many.vox").c_str()));
    }
    for (size_t i = 1; i < files.size(); ++i)
        EXPECT_EQ(files[i], files[0]) << i;
}

// Cancelling during the optimizer must make generate return false before a file appears under the
// target name.
TEST(VoxScene, CancelledOptimizerWritesNothing)
{
    TempDir dir;
    VoxScene scene;
    scene.grid.allocate(64, 64, 64);
    fillBox(scene.grid, VoxBox(0, 0, 0, 63, 63, 63), 1);
    VoxScene::Params p;
    p.optimize = true;
    p.optimizeCount = 40;
    p.optimizeType = kOptimizeModel;
    RecordingFeedback fb;
    fb.cancelAfterProgress = 1;
    EXPECT_FALSE(scene.generate(TString(dir.file("never.vox").c_str()), p, nullptr, nullptr, &fb));
    EXPECT_FALSE(std::filesystem::exists(dir.file("never.vox")));
}

TEST(VoxScene, EmptyGridStillWritesThePalette)
{
    TempDir dir;
    VoxScene scene;
    scene.grid.allocate(8, 8, 8);
    VoxScene::Params p;
    p.palette.colours[1] = packRgba(1, 2, 3);
    // Starts at -1 so that the 0 expected below can only come from generate.
    int shapes = -1;
    VoxDocument doc;
    ASSERT_TRUE(runGenerate(scene, dir.file("empty.vox"), p, doc, &shapes));
    EXPECT_EQ(shapes, 0);
    VoxPalette read;
    ASSERT_TRUE(doc.readPalette(read));
    EXPECT_EQ(read.colours[1], packRgba(1, 2, 3));
}

// Each corpus scene is merged and cut again in four ways. Voxels and position are checked
// separately, because the merged contents are cropped before they are compared.
TEST(CorpusVoxScene, RecutScenesKeepEveryVoxelInPlace)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    struct Variant
    {
        const char* name;
        bool optimize, trim, compress;
        int type, maxSize;
    } variants[] = {{"grid", false, false, false, 0, 256},
                    {"small", false, true, true, 0, 40},
                    {"model", true, false, false, kOptimizeModel, 64},
                    {"uniform", true, true, false, kOptimizeTerrainUniform, 32}};
    for (const std::string& path : corpusFiles("vox", ".vox"))
    {
        VoxDocument source;
        ASSERT_TRUE(loadVox(source, path.c_str()));
        WorldContent before = mergedContent(source);
        for (const Variant& v : variants)
        {
            SCOPED_TRACE(path + " " + v.name);
            VoxScene scene;
            // The grid is merged afresh for each variant, so none starts from what an earlier
            // generate left behind.
            ASSERT_TRUE(mergeObjects(source, scene.grid, nullptr, nullptr, nullptr));
            VoxBox occupied = scene.grid.occupiedBounds(scene.grid.bounds());
            VoxScene::Params p;
            p.optimize = v.optimize;
            p.trimShapes = v.trim;
            p.compress = v.compress;
            p.optimizeType = v.type;
            p.optimizeCount = 6;
            p.maxShapeSize[0] = p.maxShapeSize[1] = p.maxShapeSize[2] = v.maxSize;
            p.sourceDocument = &source;
            VoxDocument out;
            ASSERT_TRUE(runGenerate(scene, dir.file("recut.vox"), p, out));
            WorldContent after = mergedContent(out);
            ASSERT_TRUE(sameBytes(before.grid, after.grid));
            // A scene without voxels has no bounds from which a pivot could be reckoned.
            if (occupied.isEmpty())
                continue;
            // The whole scene moves by the pivot only.
            int32_t px = (occupied.minX + occupied.maxX + 1) / 2, py = (occupied.minY + occupied.maxY + 1) / 2;
            // For occupied X 10 to 19 the pivot is (10 + 19 + 1) / 2 = 15, so the scene must now
            // begin at -5.
            EXPECT_EQ(after.world.minX, occupied.minX - px);
            EXPECT_EQ(after.world.minY, occupied.minY - py);
            EXPECT_EQ(after.world.minZ, 0);
        }
    }
}

// Covers the path from file to file: the reported statistics are checked against the reloaded
// output, and voxels and palette against the input.
TEST(CorpusOptimizeFile, RecutsAFileIntoTheTargetCountAndKeepsItsPalette)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    const std::string input = corpusPath("vox/voxel-model/monument/monu9.vox");
    const int32_t maxSize[3] = {64, 64, 64};
    ShapeStats stats;
    RecordingFeedback fb;
    ASSERT_TRUE(optimizeFile(input.c_str(), dir.file("out.vox").c_str(), maxSize, 12, true, kOptimizeModel, &stats, &fb));
    EXPECT_TRUE(fb.contains('b', "Optimizing scene, Target=12 Type=Model"));
    VoxDocument source, out;
    ASSERT_TRUE(loadVox(source, input.c_str()));
    ASSERT_TRUE(loadVox(out, dir.file("out.vox").c_str()));
    EXPECT_EQ(stats.shapeCount, 12);
    EXPECT_EQ(stats.totalVolume, out.totalShapeVolume());
    EXPECT_GT(out.countChunks(kChunkQXCZ), 0);
    EXPECT_TRUE(sameBytes(mergedContent(source).grid, mergedContent(out).grid));
    VoxPalette a, b;
    source.readPalette(a);
    out.readPalette(b);
    EXPECT_EQ(memcmp(a.colours, b.colours, sizeof(a.colours)), 0);

    // A missing input must fail with a single 'a' entry in the feedback and leave no output
    // behind.
    RecordingFeedback missing;
    EXPECT_FALSE(optimizeFile(dir.file("none.vox").c_str(), dir.file("x.vox").c_str(), maxSize, 4, false,
                              kOptimizeModel, nullptr, &missing));
    EXPECT_EQ(missing.count('a'), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.vox")));
}
