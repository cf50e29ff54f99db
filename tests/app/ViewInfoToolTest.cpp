// What View/Info reports about a document, and the unique-names pass.
#include "AppTestSupport.h"

#include "app/tools/ViewInfoTool.h"
#include "support/TestSupport.h"
#include "vox/VoxInfo.h"
#include "vox/VoxReader.h"

#include <cstring>

namespace
{
// nTRN names by node id, as stored in the chunks.
std::vector<std::pair<int, std::string>> transformNames(const VoxDocument& document)
{
    // Entries follow chunk order, not sorted ids. The unique-names test relies on this when it
    // takes entry 0 as the root and the rest as shapes in file order.
    std::vector<std::pair<int, std::string>> names;
    for (const VoxChunk* c : document.chunks())
        if (c->id == kChunknTRN)
        {
            const auto* t = static_cast<const VoxChunk_nTRN*>(c);
            // The placeholder keeps a missing attribute apart from one that is present but empty.
            const TString* name = t->attributes.find("_name");
            names.push_back({t->nodeId, name ? name->c_str() : "(none)"});
        }
    return names;
}

// Each entry of cubes is the edge length of one model, and a shape's first number picks the model.
// The document is used after dir has gone out of scope.
bool loadScene(VoxDocument& document, const std::vector<int>& cubes, const std::vector<TestShape>& shapes)
{
    TempDir dir;
    std::string path = dir.file("scene.vox");
    return makeSceneFile(path, cubes, shapes) && loadVox(document, path.c_str());
}
}  // namespace

TEST(ViewInfo, OverlapsCountSharedVoxelsNotTouchingFaces)
{
    // A cube of edge 2 placed at x covers x-1 to x. Shapes at 0 and 1 therefore share the slab x =
    // 0, while shapes at 0 and 2 only touch. All three axes must overlap, and pairs are counted,
    // so three shapes on one spot give 3.
    struct Case
    {
        const char* what;
        std::vector<TestShape> shapes;
        int overlaps;
    };
    const Case cases[] = {
        {"three shapes, two share voxels", {{0, 0, 0, 0, "a"}, {0, 1, 0, 0, "b"}, {0, 10, 0, 0, "c"}}, 1},
        {"face to face", {{0, 0, 0, 0, "a"}, {0, 2, 0, 0, "b"}}, 0},
        {"edge to edge apart on y only", {{0, 0, 0, 0, "a"}, {0, 1, 2, 0, "b"}}, 0},
        {"one voxel shared at a corner", {{0, 0, 0, 0, "a"}, {0, 1, 1, 1, "b"}}, 1},
        {"three on one spot", {{0, 0, 0, 0, "a"}, {0, 0, 0, 0, "b"}, {0, 0, 0, 0, "c"}}, 3},
    };
    for (const Case& c : cases)
    {
        VoxDocument document;
        ASSERT_TRUE(loadScene(document, {2}, c.shapes)) << c.what;
        VoxDocumentInfo info;
        inspectDocument(document, info);
        EXPECT_EQ(info.overlappingPairs, c.overlaps) << c.what;
        EXPECT_EQ(info.shapeCount, (int)c.shapes.size()) << c.what;
        // Each cube of edge 2 adds its full 8 voxels, so shared voxels count once per shape.
        EXPECT_EQ(info.totalVolume, 8u * c.shapes.size()) << c.what;
    }
}

TEST(ViewInfo, RowsOfASmallScene)
{
    TempDir dir;
    std::string path = dir.file("scene.vox");
    ASSERT_TRUE(makeSceneFile(path, {2, 3}, {{0, 0, 0, 0, "a"}, {1, 10, 0, 0, "b"}}));
    // The same record carries the input path in and the report rows out.
    ViewInfoSettings s;
    s.input = path.c_str();
    VoxDocumentInfo info;
    ASSERT_TRUE(inspectViewInfo(s, info));
    EXPECT_STREQ(s.numShapes.c_str(), "2");
    // x: [-1, 0] and [9, 11]; y and z: the taller model, 3 voxels.
    EXPECT_STREQ(s.sceneSize.c_str(), "x=13 y=3 z=3");
    EXPECT_STREQ(s.overlapping.c_str(), "0");
    // The two cubes add up to 8 + 27 voxels.
    EXPECT_STREQ(s.volume.c_str(), "35");
    EXPECT_STREQ(s.compressed.c_str(), "False");
    EXPECT_STREQ(s.remapped.c_str(), "False");

    // A file that does not load leaves the rows as they were.
    s.input = dir.file("missing.vox").c_str();
    EXPECT_FALSE(inspectViewInfo(s, info));
    EXPECT_STREQ(s.numShapes.c_str(), "2");
}

TEST(ViewInfo, PaletteCells)
{
    // Rows run from the bottom up, eight cells each, starting at entry 1: (31 - row) * 8 + cell +
    // 1. Row 30, cell 0 gives 9. The top right cell would be 256 and wraps to entry 0.
    const struct
    {
        int row, cell, entry;
    } cases[] = {
        {31, 0, 1}, {31, 7, 8}, {30, 0, 9}, {0, 0, 249}, {0, 6, 255}, {0, 7, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paletteCellEntry(c.row, c.cell), c.entry) << c.row << "," << c.cell;
    VoxDocumentInfo info;
    // Every colour carries its own index in the low byte, so the value returned tells which entry
    // was read.
    for (int i = 0; i < 256; ++i)
        info.palette.colours[i] = 0xff000000u | (uint32_t)i;
    EXPECT_EQ(paletteCellColour(info, 31, 0), 0xff000001u);
    EXPECT_EQ(paletteCellColour(info, 0, 6), 0xff0000ffu);
    EXPECT_EQ(paletteCellColour(info, 0, 7), 0xff000000u);
}

TEST(UniqueNames, LaterDuplicateKeepsTheNameAndUnnamedGetCounters)
{
    struct Case
    {
        const char* what;
        std::vector<TestShape> shapes;
        // transform node ids 2, 4, 6... in file order (0 is the root's)
        std::vector<const char*> names;
    };
    // The expected names follow from working from the last shape to the first. With three unnamed
    // shapes the last takes shp_0 and the first shp_2; a counter name already in use is passed
    // over, so when the last shape is called shp_0 the middle one gets shp_1.
    const Case cases[] = {
        {"two doors", {{0, 0, 0, 0, "door"}, {0, 4, 0, 0, "door"}}, {"shp_0", "door"}},
        {"unnamed", {{0, 0, 0, 0, ""}, {0, 4, 0, 0, ""}, {0, 8, 0, 0, ""}}, {"shp_2", "shp_1", "shp_0"}},
        {"shp_0 taken by the last", {{0, 0, 0, 0, ""}, {0, 4, 0, 0, ""}, {0, 8, 0, 0, "shp_0"}},
         {"shp_2", "shp_1", "shp_0"}},
        {"all distinct", {{0, 0, 0, 0, "a"}, {0, 4, 0, 0, "b"}}, {"a", "b"}},
    };
    for (const Case& c : cases)
    {
        VoxDocument document;
        ASSERT_TRUE(loadScene(document, {2}, c.shapes)) << c.what;
        // Read before the pass, which renames inside the same document.
        std::string rootName = transformNames(document)[0].second;
        generateUniqueNames(document);
        auto names = transformNames(document);
        // Guards the indexing below; the extra entry is the root transform.
        ASSERT_EQ(names.size(), c.names.size() + 1) << c.what;
        // The root transform sits above a group and keeps its name.
        EXPECT_EQ(names[0].second, rootName) << c.what;
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(names[i + 1].second, c.names[i]) << c.what << " #" << i;
    }
}

TEST(CorpusViewInfo, FileWithoutPaletteShowsTheFormatsDefaultColours)
{
    QX_REQUIRE_CORPUS();
    VoxDocument document;
    ASSERT_TRUE(loadVox(document, corpusPath("vox/voxel-model/procedure/menger.vox").c_str()));
    VoxDocumentInfo info;
    inspectDocument(document, info);
    EXPECT_FALSE(info.hasPalette);
    // Entries of the default palette as the format's document lists them.
    struct
    {
        int entry;
        uint32_t colour;
    } expected[] = {{1, 0xffffffffu}, {2, 0xffccffffu}, {37, 0xffffffccu}, {109, 0xffffff66u}, {111, 0xff99ff66u}};
    for (const auto& e : expected)
        EXPECT_EQ(info.palette.colours[e.entry], e.colour) << e.entry;
    // Row 31, cell 0 is entry 1, so the default colours must reach the palette cells as well as
    // the raw table.
    EXPECT_EQ(paletteCellColour(info, 31, 0), 0xffffffffu);
}

TEST(CorpusViewInfo, ShapesAreInstancesAndOverlapsMatchAPairwiseTest)
{
    QX_REQUIRE_CORPUS();
    for (const std::string& path : corpusFiles("vox", ".vox"))
    {
        SCOPED_TRACE(path);
        VoxDocument document;
        ASSERT_TRUE(loadVox(document, path.c_str()));
        VoxDocumentInfo info;
        inspectDocument(document, info);
        // The boxes are rebuilt here from the instances and compared pair by pair, giving a slow
        // but independent count to hold inspectDocument against.
        std::vector<VoxBox> boxes;
        for (const ShapeInstance& inst : document.shapeInstances())
        {
            VoxDocument::ModelRef ref;
            // Instances whose model is missing or has an empty side get no box, and the reported
            // shape count must leave them out too.
            if (!document.findModel(inst.modelIndex, ref) || ref.size->sizeX <= 0 || ref.size->sizeY <= 0 ||
                ref.size->sizeZ <= 0)
                continue;
            boxes.push_back(modelBox(inst.world, ref.size->sizeX, ref.size->sizeY, ref.size->sizeZ));
        }
        int64_t pairs = 0;
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size(); ++j)
            {
                const VoxBox &a = boxes[i], &b = boxes[j];
                // Box limits are inclusive, so the comparison is strict. A maximum of 0 against a
                // minimum of 0 shares a layer of voxels; 0 against 1 merely touches and counts as
                // apart.
                bool apart = a.maxX < b.minX || b.maxX < a.minX || a.maxY < b.minY || b.maxY < a.minY ||
                             a.maxZ < b.minZ || b.maxZ < a.minZ;
                pairs += !apart;
            }
        EXPECT_EQ(info.shapeCount, (int)boxes.size());
        EXPECT_EQ(info.overlappingPairs, pairs);
        EXPECT_EQ(info.totalVolume, document.totalShapeVolume());
        EXPECT_EQ(info.layers.count(), document.countChunks(kChunkLAYR));
    }
    // The loop above would pass on an empty file list, and it compares computed values only with
    // each other. This scene pins fixed results.
    VoxDocument scene;
    ASSERT_TRUE(loadVox(scene, corpusPath("vox/opengametools/test_multiple_model_scene.vox").c_str()));
    VoxDocumentInfo info;
    inspectDocument(scene, info);
    EXPECT_EQ(info.shapeCount, 104);
    EXPECT_TRUE(info.remapped);
    EXPECT_FALSE(info.compressed);
}
