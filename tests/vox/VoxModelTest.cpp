// Document model: transforms, rotation codes, grids, palettes and the
// chunk-list operations.
#include "vox/VoxDocument.h"
#include "vox/VoxScatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Bits 0-1 of a code give the column of the non-zero entry in row 0, bits 2-3 that of row 1; row 2
// takes the column left over. Bits 4, 5 and 6 make rows 0, 1 and 2 negative. Code 2 + (0 << 2) +
// 64 thus puts row 0 in column 2, row 1 in column 0, and row 2 in column 1 with a value of -1.
struct RotationCase
{
    uint32_t code;
    int32_t rows[3][3];
};

TEST(VoxRotation, DecodesAndEncodes)
{
    const RotationCase cases[] = {
        {4, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {1, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {4 + 16 + 32 + 64, {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
        {2 + (0 << 2) + 64, {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}}},
    };
    for (const RotationCase& c : cases)
    {
        int32_t r[3][3];
        decodeRotation(c.code, r);
        EXPECT_EQ(0, memcmp(r, c.rows, sizeof(r))) << "code " << c.code;
        EXPECT_EQ(c.code, encodeRotation(r)) << "code " << c.code;
    }
    // Every valid code survives a decode/encode round trip.
    for (uint32_t code = 0; code < 128; ++code)
    {
        // Column 3 does not exist and two rows cannot share a column, so such codes describe no
        // rotation. Six column pairs with eight sign patterns leave 48 codes to check.
        int c0 = code & 3, c1 = (code >> 2) & 3;
        if (c0 == 3 || c1 == 3 || c0 == c1)
            continue;
        int32_t r[3][3];
        decodeRotation(code, r);
        EXPECT_EQ(code, encodeRotation(r));
    }
}

TEST(VoxTransformMath, ComposeAndModelBox)
{
    VoxTransform parent;
    decodeRotation(1, parent.r);  // swaps x and y
    parent.t[0] = 10;
    VoxTransform local;
    local.t[0] = 1;
    local.t[1] = 2;
    local.t[2] = 3;
    // The parent turns the local offset and then adds its own: (1, 2, 3) becomes (2, 1, 3) and,
    // moved by (10, 0, 0), ends as (12, 1, 3).
    VoxTransform w = compose(parent, local);
    EXPECT_EQ(12, w.t[0]);
    EXPECT_EQ(1, w.t[1]);
    EXPECT_EQ(3, w.t[2]);

    VoxBox box = modelBox(VoxTransform(), 3, 4, 1);
    // The box is centred on the origin with inclusive corners. The low corner is minus half the
    // size, the half rounded down, so size 3 runs from -1 to 1 and size 4 from -2 to 1.
    EXPECT_EQ(VoxBox(-1, -2, 0, 1, 1, 0), box);
    // A half-turn about z keeps the same extent.
    VoxTransform turned;
    decodeRotation(4 + 16 + 32, turned.r);
    VoxBox b2 = modelBox(turned, 3, 4, 1);
    EXPECT_EQ(3, b2.sizeX());
    EXPECT_EQ(4, b2.sizeY());

    int32_t c[3];
    boxCenter(VoxBox(-1, -2, 0, 1, 1, 0), c);
    EXPECT_EQ(0, c[0]);
    EXPECT_EQ(0, c[1]);
    EXPECT_EQ(0, c[2]);
}

TEST(VoxEmission, EncodesLikeTheEditor)
{
    // emission goes in, flux and emit are the expected encoding, and readBack is what decoding
    // yields: emit * 10^(flux - 1), so 50 with flux 2 reads as 500. The range ends at 1e6: an
    // input of 1e7 is stored as 100 with flux 5 and comes back as 1e6.
    struct Case
    {
        float emission;
        int flux;
        float emit;
        float readBack;
    } cases[] = {
        {50, 1, 50, 50}, {500, 2, 50, 500}, {1e7f, 5, 100, 1e6f}, {0, 1, 0, 0}, {1e6f, 5, 100, 1e6f},
    };
    for (const Case& c : cases)
    {
        int flux;
        float emit;
        encodeEmission(c.emission, flux, emit);
        EXPECT_EQ(c.flux, flux) << c.emission;
        EXPECT_FLOAT_EQ(c.emit, emit) << c.emission;
        EXPECT_NEAR(c.readBack, decodeEmission((float)flux, emit), c.readBack * 1e-5f) << c.emission;
    }
}

TEST(VoxObjectGrid, BoxOperationsClipToTheGrid)
{
    VoxObject g;
    ASSERT_TRUE(g.allocate(4, 3, 2));
    g.at(1, 1, 0) = 5;
    g.at(2, 2, 1) = 7;
    g.at(3, 0, 1) = 255;
    EXPECT_EQ(VoxBox(1, 0, 0, 3, 2, 1), g.occupiedBounds(VoxBox(-10, -10, -10, 10, 10, 10)));
    EXPECT_TRUE(g.occupiedBounds(VoxBox(0, 0, 0, 0, 0, 0)).isEmpty());
    EXPECT_EQ(3u, g.countVoxels(VoxBox(-5, -5, -5, 50, 50, 50)));
    EXPECT_TRUE(g.isEmpty(VoxBox(10, 10, 10, 20, 20, 20)));
    EXPECT_TRUE(g.usesIndex(255));

    VoxObject part;
    ASSERT_TRUE(g.crop(VoxBox(1, 1, 0, 2, 2, 1), part));
    EXPECT_EQ(2u, part.sizeX);
    EXPECT_EQ(5, part.at(0, 0, 0));
    EXPECT_EQ(7, part.at(1, 1, 1));

    g.clearValue(255, g.bounds());
    EXPECT_FALSE(g.usesIndex(255));
    // Shrinks the grid in place and returns the kept box in the old coordinates. With 255 gone,
    // two voxels remain and span 2 x 2 x 2 cells.
    VoxBox trimmed = g.trimToContent();
    EXPECT_EQ(VoxBox(1, 1, 0, 2, 2, 1), trimmed);
    EXPECT_EQ(2u, g.sizeX);
    EXPECT_EQ(2u, g.countVoxels(g.bounds()));
    // After the trim the voxel of value 5 sits at (0, 0, 0), so this removes it and leaves one.
    g.clearBox(VoxBox(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(1u, g.countVoxels(g.bounds()));

    VoxObject huge;
    // The product of the sizes is 2^120, which wraps to 0 in 64 bits, so allocate has to notice
    // the overflow itself and leave data null.
    EXPECT_FALSE(huge.allocate(1ull << 40, 1ull << 40, 1ull << 40));
    EXPECT_EQ(nullptr, huge.data);
}

TEST(VoxEncode, ListsAreOrderedZThenYThenX)
{
    VoxObject g;
    ASSERT_TRUE(g.allocate(3, 3, 3));
    g.at(2, 0, 0) = 1;
    g.at(0, 2, 0) = 2;
    g.at(0, 0, 2) = 3;
    g.at(1, 1, 1) = 4;
    TArray<uint32_t> list = encodeVoxels(g);
    ASSERT_EQ(4, list.count());
    EXPECT_EQ(packVoxel(2, 0, 0, 1), list[0]);
    EXPECT_EQ(packVoxel(0, 2, 0, 2), list[1]);
    EXPECT_EQ(packVoxel(1, 1, 1, 4), list[2]);
    EXPECT_EQ(packVoxel(0, 0, 2, 3), list[3]);
    // Region coordinates are relative to the box's low corner, and both corners are inclusive. The
    // other three voxels each have a coordinate of 0 and fall outside.
    TArray<uint32_t> region = encodeRegion(g, VoxBox(1, 1, 1, 2, 2, 2));
    ASSERT_EQ(1, region.count());
    EXPECT_EQ(packVoxel(0, 0, 0, 4), region[0]);
}

// Every decode path against the literal rule: voxel (x, y, z) lands at
// x + y*sx + z*sx*sy when inside, later voxels win, the spare byte ends 0.
TEST(VoxDecode, ScatterPathsMatchTheLiteralRule)
{
    enum Order
    {
        Random,
        Sorted,  // by position, repeats kept
        Strict,  // by position, each place once
    };
    struct Case
    {
        uint32_t sx, sy, sz;
        size_t count;
        Order order;
    };
    // A size of 256 takes in each possible byte coordinate, so nothing is outside on that axis. A
    // size of 0 leaves no cells, and the last case has no voxels.
    const Case cases[] = {
        {81, 81, 81, 4099, Sorted},    {81, 81, 81, 4099, Random},     {256, 256, 256, 1000, Random},
        {256, 3, 256, 517, Random},    {7, 256, 1, 33, Random},        {0, 5, 5, 40, Random},
        {1, 1, 1, 15, Random},         {200, 150, 2, 16, Strict},      {81, 81, 81, 200000, Strict},
        {81, 81, 81, 200000, Sorted},  {256, 256, 256, 70001, Random}, {64, 64, 64, 70001, Strict},
        {5, 5, 5, 0, Random},
    };
    uint32_t seed = 12345;
    // A fixed seed and wrapping 32-bit arithmetic give the same lists on each run. The state
    // carries over between cases, so adding or moving a case changes the lists after it.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const Case& c : cases)
    {
        std::vector<uint32_t> list(c.count);
        for (uint32_t& v : list)
        {
            // Coordinates mostly inside, some outside on each axis.
            auto coord = [&](uint32_t size) { return next() % 8 == 0 ? (next() >> 8) & 0xff : (size ? (next() >> 8) % size : 0); };
            // When a draw is a multiple of 8 the coordinate is any byte, inside or not; otherwise
            // it is reduced modulo the size. A size of 0 gives 0 there, which avoids dividing by
            // zero.
            uint32_t x = coord(c.sx), y = coord(c.sy), z = coord(c.sz);
            v = packVoxel((uint8_t)x, (uint8_t)y, (uint8_t)z, (uint8_t)(1 + (next() >> 8) % 255));
        }
        // x, y and z fill the low three bytes with z highest, so comparing them as one number
        // sorts by z, then y, then x.
        auto position = [](uint32_t v) { return v & 0xffffff; };
        // A stable sort keeps repeats of a position in their drawn order. That order decides the
        // result, since the later voxel must win.
        if (c.order != Random)
            std::stable_sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) { return position(a) < position(b); });
        // std::unique drops adjacent repeats alone, so it depends on the sort just done.
        if (c.order == Strict)
            list.erase(std::unique(list.begin(), list.end(), [&](uint32_t a, uint32_t b) { return position(a) == position(b); }),
                       list.end());
        const size_t bytes = (size_t)c.sx * c.sy * c.sz;
        std::vector<uint8_t> expected(bytes + 1, 0);
        for (uint32_t v : list)
        {
            // In an 81 x 81 x 81 grid, voxel (1, 2, 3) goes to 1 + 2 * 81 + 3 * 81 * 81 = 19846.
            uint32_t x = v & 0xff, y = (v >> 8) & 0xff, z = (v >> 16) & 0xff;
            if (x < c.sx && y < c.sy && z < c.sz)
                expected[x + (size_t)y * c.sx + (size_t)z * c.sx * c.sy] = (uint8_t)(v >> 24);
        }
        const ScatterPath paths[] = {ScatterPath::Scalar, ScatterPath::Best};
        for (ScatterPath path : paths)
        {
            std::vector<uint8_t> grid(bytes + 1, 0);
            scatterVoxels(list.data(), list.size(), c.sx, c.sy, c.sz, grid.data(), path);
            EXPECT_TRUE(grid == expected) << c.sx << "x" << c.sy << "x" << c.sz << " count " << list.size()
                                          << " order " << c.order << " path " << (int)path;
        }
    }
}

static TArray<TString> chunkIds(const VoxDocument& doc)
{
    TArray<TString> ids;
    for (const VoxChunk* c : doc.chunks())
        ids.add(chunkIdText(c->id));
    return ids;
}

TEST(VoxDocumentModels, InsertModelGoesAfterTheModelRunAddModelAtTheEnd)
{
    VoxDocument doc;
    for (int i = 0; i < 2; ++i)
    {
        doc.appendChunk(new VoxChunk_SIZE());
        doc.appendChunk(new VoxChunk_XYZI());
    }
    doc.appendChunk(new VoxChunk_RGBA());
    doc.root().modelCount = 2;
    VoxObject g;
    ASSERT_TRUE(g.allocate(2, 2, 2));
    g.at(1, 1, 1) = 9;
    EXPECT_EQ(2, doc.insertModel(g));
    TArray<TString> ids = chunkIds(doc);
    const char* expected[] = {"SIZE", "XYZI", "SIZE", "XYZI", "SIZE", "XYZI", "RGBA"};
    ASSERT_EQ(7, ids.count());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(TString(expected[i]), ids[i]);

    // addModel puts its chunks after RGBA. The box has equal inclusive corners, so the new model
    // is the single cell (1, 1, 1).
    EXPECT_EQ(3, doc.addModel(g, VoxBox(1, 1, 1, 1, 1, 1)));
    ids = chunkIds(doc);
    EXPECT_EQ(TString("RGBA"), ids[6]);
    EXPECT_EQ(TString("SIZE"), ids[7]);
    VoxObject back;
    ASSERT_TRUE(doc.decodeModel(3, back));
    EXPECT_EQ(1u, back.sizeX);
    EXPECT_EQ(9, back.at(0, 0, 0));

    // Compressed new models decode to the same grid.
    doc.root().compressNewModels = true;
    EXPECT_EQ(4, doc.insertModel(g));
    // It went in after the first model run, so it is the fourth SIZE.
    ASSERT_EQ(kChunkQXCZ, doc.chunks()[7]->id);
    VoxObject fromQ;
    ASSERT_TRUE(doc.decodeModel(3, fromQ));
    EXPECT_EQ(0, memcmp(fromQ.data, g.data, 8));
}

TEST(VoxScene, AddShapeAndCreateRootNumberNodesInOrder)
{
    VoxDocument doc;
    int32_t t[3] = {5, 6, 7};
    // createRoot makes transform 0 and group 1. Each addShape then adds a transform and a shape,
    // ids 2 and 3, then 4 and 5, and the group lists the transforms.
    GroupNode* root = doc.createRoot(nullptr, t);
    VoxTransform local;
    local.t[0] = 1;
    ShapeNode* a = doc.addShape(root, "a", 0, local);
    ShapeNode* b = doc.addShape(root, "b", 1, VoxTransform());
    ASSERT_EQ(6, doc.nodes().count());
    EXPECT_EQ(1, root->nodeId);
    EXPECT_EQ(3, a->nodeId);
    EXPECT_EQ(5, b->nodeId);
    ASSERT_EQ(2, root->childIds.count());
    EXPECT_EQ(2, root->childIds[0]);
    EXPECT_EQ(4, root->childIds[1]);
    EXPECT_EQ(TString("<root>"), doc.nodes()[0]->name);
    doc.computeWorldTransforms();
    EXPECT_EQ(6, a->world.t[0]);
    EXPECT_EQ(7, a->world.t[2]);
    EXPECT_EQ(TString("a"), a->name);
    EXPECT_EQ(TString("<root>"), root->name);
    ASSERT_EQ(2, doc.shapeInstances().count());
}

TEST(VoxScene, WalkRecordsInstancesAndSurvivesCyclesAndDanglingIds)
{
    VoxDocument doc;
    // 0 T -> 1 G {2, 4, 6, 99}; 2 T(x=10) -> 3 S; 4 T(x=20) -> 3 S (instance);
    // 6 T -> 1 (cycle back to the group)
    auto* t0 = new TransformNode(0);
    t0->childId = 1;
    auto* g1 = new GroupNode(1);
    g1->childIds.add(2);
    g1->childIds.add(4);
    g1->childIds.add(6);
    g1->childIds.add(99);
    auto* t2 = new TransformNode(2);
    t2->childId = 3;
    t2->local.t[0] = 10;
    t2->name = "left";
    t2->layerId = 3;
    auto* s3 = new ShapeNode(3);
    s3->modelIndex = 0;
    auto* t4 = new TransformNode(4);
    t4->childId = 3;
    t4->local.t[0] = 20;
    t4->name = "right";
    auto* t6 = new TransformNode(6);
    t6->childId = 1;
    for (SceneNode* n : {(SceneNode*)t0, (SceneNode*)g1, (SceneNode*)t2, (SceneNode*)s3, (SceneNode*)t4,
                         (SceneNode*)t6})
        doc.nodes().add(n);
    doc.computeWorldTransforms();
    const TArray<ShapeInstance>& inst = doc.shapeInstances();
    // Both routes to shape 3 count. The missing id 99 is skipped, and the way back to group 1
    // through node 6 adds nothing.
    ASSERT_EQ(2, inst.count());
    EXPECT_EQ(10, inst[0].world.t[0]);
    EXPECT_EQ(TString("left"), inst[0].name);
    EXPECT_EQ(3, inst[0].layerId);
    EXPECT_EQ(20, inst[1].world.t[0]);
    EXPECT_EQ(TString("right"), inst[1].name);
    // The shape node keeps its first placement.
    EXPECT_EQ(10, s3->world.t[0]);
    EXPECT_EQ(TString("left"), s3->name);

    // Model volumes count once per instance.
    doc.appendChunk(new VoxChunk_SIZE());
    auto* size = static_cast<VoxChunk_SIZE*>(doc.chunks()[0]);
    size->sizeX = 2;
    size->sizeY = 3;
    size->sizeZ = 4;
    EXPECT_EQ(48u, doc.totalShapeVolume());
}

TEST(VoxScene, FanOutIsBounded)
{
    // 40 levels of a group listing its child twice describe 2^40 instances.
    VoxDocument doc;
    for (int level = 0; level < 40; ++level)
    {
        auto* t = new TransformNode(level * 2);
        t->childId = level * 2 + 1;
        auto* g = new GroupNode(level * 2 + 1);
        // Both entries name the next level's transform, and on the last level id 80, the shape
        // itself. Each level doubles the number of paths.
        g->childIds.add(level * 2 + 2);
        g->childIds.add(level * 2 + 2);
        doc.nodes().add(t);
        doc.nodes().add(g);
    }
    auto* s = new ShapeNode(80);
    doc.nodes().add(s);
    doc.computeWorldTransforms();
    // Reaching the bound must cut the list short, not empty it; 1 << 20 is 1048576 instances.
    EXPECT_GT(doc.shapeInstances().count(), 0);
    EXPECT_LE(doc.shapeInstances().count(), 1 << 20);
}

TEST(VoxPaletteDoc, ReadPaletteRules)
{
    VoxDocument doc;
    VoxPalette p;
    p.colours[3] = 0x11223344;
    EXPECT_FALSE(doc.readPalette(p));
    EXPECT_EQ(0x11223344u, p.colours[3]);

    auto* rgba = new VoxChunk_RGBA();
    rgba->colours[1] = 0xff0000ff;
    doc.appendChunk(rgba);
    struct M
    {
        int id;
        std::vector<std::pair<const char*, const char*>> attrs;
    };
    const M mats[] = {
        {1, {{"_type", "_metal"}, {"_rough", "0.25"}, {"_metal", "0.75"}}},
        {2, {{"_type", "_glass"}, {"_rough", "0.5"}}},
        {3, {{"_type", "_emit"}, {"_emit", "50"}, {"_flux", "2"}}},
        {4, {{"_type", "_plastic"}, {"_rough", "0.125"}}},
        {5, {{"_type", "_blend"}, {"_rough", "0.3"}}},
        {300, {{"_type", "_metal"}}},
    };
    for (const M& m : mats)
    {
        auto* c = new VoxChunk_MATL();
        c->materialId = m.id;
        for (auto& a : m.attrs)
            c->attributes.set(a.first, a.second);
        doc.appendChunk(c);
    }
    VoxPalette q;
    // With 0.1 set beforehand, the later check for 1.0 shows that _blend, read as diffuse, resets
    // the roughness: neither the old value nor the chunk's 0.3 is used.
    q.materials[5].roughness = 0.1f;
    EXPECT_TRUE(doc.readPalette(q));
    EXPECT_EQ(0xff0000ffu, q.colours[1]);
    EXPECT_EQ(0u, q.colours[0]);
    EXPECT_EQ(kMaterialMetal, q.materials[1].kind);
    EXPECT_FLOAT_EQ(0.25f, q.materials[1].roughness);
    EXPECT_FLOAT_EQ(0.75f, q.materials[1].metalness);
    EXPECT_EQ(kMaterialGlass, q.materials[2].kind);
    EXPECT_EQ(kMaterialEmit, q.materials[3].kind);
    EXPECT_FLOAT_EQ(500.0f, q.materials[3].emission);
    EXPECT_EQ(kMaterialMetal, q.materials[4].kind);
    EXPECT_FLOAT_EQ(0.125f, q.materials[4].roughness);
    EXPECT_EQ(kMaterialDiffuse, q.materials[5].kind);
    EXPECT_FLOAT_EQ(1.0f, q.materials[5].roughness);

    // writePalette then readPalette gives the same materials back.
    VoxDocument out;
    q.hasMaterials = true;
    out.writePalette(q);
    EXPECT_EQ(257, out.chunks().count());
    VoxPalette r;
    EXPECT_TRUE(out.readPalette(r));
    for (int i = 1; i <= 4; ++i)
    {
        EXPECT_EQ(q.materials[i].kind, r.materials[i].kind) << i;
        EXPECT_NEAR(q.materials[i].roughness, r.materials[i].roughness, 1e-6) << i;
        EXPECT_NEAR(q.materials[i].emission, r.materials[i].emission, 1e-3) << i;
    }
}

TEST(VoxPaletteDoc, ApplyImapPermutesColoursMaterialsAndVoxels)
{
    VoxDocument doc;
    doc.appendChunk(new VoxChunk_SIZE());
    auto* x = new VoxChunk_XYZI();
    x->voxels.add(packVoxel(0, 0, 0, 1));
    x->voxels.add(packVoxel(1, 0, 0, 2));
    doc.appendChunk(x);
    auto* rgba = new VoxChunk_RGBA();
    for (int i = 0; i < 256; ++i)
        rgba->colours[i] = 0xff000000u | (uint32_t)i;
    doc.appendChunk(rgba);
    auto* imap = new VoxChunk_IMAP();
    // The map swaps 1 and 2 and leaves the rest as they are. A swap is its own inverse, so this
    // test does not tell in which direction the map is applied.
    imap->map[1] = 2;
    imap->map[2] = 1;
    doc.appendChunk(imap);
    auto* m = new VoxChunk_MATL();
    m->materialId = 1;
    doc.appendChunk(m);

    // Colours seen by each voxel do not change under a permutation.
    uint32_t before0 = rgba->colours[x->voxels[0] >> 24], before1 = rgba->colours[x->voxels[1] >> 24];
    doc.applyImap();
    EXPECT_EQ(nullptr, doc.findChunk(kChunkIMAP));
    // rgba and x are still valid: colours and voxels are rewritten in place, and together, so each
    // voxel looks up the same colour as before.
    EXPECT_EQ(before0, rgba->colours[x->voxels[0] >> 24]);
    EXPECT_EQ(before1, rgba->colours[x->voxels[1] >> 24]);
    EXPECT_EQ(2, m->materialId);

    // The identity map changes nothing but still goes away.
    doc.appendChunk(new VoxChunk_IMAP());
    uint32_t v0 = x->voxels[0];
    doc.applyImap();
    EXPECT_EQ(v0, x->voxels[0]);
    EXPECT_EQ(nullptr, doc.findChunk(kChunkIMAP));
}

TEST(VoxPaletteDoc, CopyPaletteReplacesPaletteChunksAndNotesKeepReverseOrder)
{
    VoxDocument src;
    src.appendChunk(new VoxChunk_RGBA());
    TString texts[32];
    for (int i = 0; i < 32; ++i)
        texts[i] = TString::format("row%i", i);
    src.setNotes(texts);
    auto* note = static_cast<VoxChunk_NOTE*>(src.findChunk(kChunkNOTE));
    ASSERT_EQ(32, note->texts.count());
    // setNotes stores the texts last first: texts[i] goes to place 31 - i.
    EXPECT_EQ(TString("row31"), note->texts[0]);
    EXPECT_EQ(TString("row0"), note->texts[31]);

    VoxDocument dst;
    dst.appendChunk(new VoxChunk_SIZE());
    dst.appendChunk(new VoxChunk_RGBA());
    dst.appendChunk(new VoxChunk_MATL());
    // The RGBA and MATL of dst are both dropped, although src has no MATL to put in its place, and
    // the chunks of src follow SIZE.
    dst.copyPalette(src);
    ASSERT_EQ(3, dst.chunks().count());
    EXPECT_EQ(kChunkSIZE, dst.chunks()[0]->id);
    EXPECT_EQ(kChunkRGBA, dst.chunks()[1]->id);
    EXPECT_EQ(kChunkNOTE, dst.chunks()[2]->id);
}

TEST(VoxLayers, ReadLayersAndColour)
{
    VoxDocument doc;
    auto* a = new VoxChunk_LAYR();
    a->attributes.set("_name", "ground");
    a->attributes.set("_hidden", "1");
    auto* b = new VoxChunk_LAYR();
    doc.appendChunk(a);
    doc.appendChunk(b);
    // The colour is stored as decimal text, red first. Layer b has no _name or _hidden, so it
    // reads as unnamed and visible.
    VoxDocument::setLayerColor(*b, packRgba(10, 20, 30));
    TArray<VoxLayerInfo> layers = doc.readLayers();
    ASSERT_EQ(2, layers.count());
    EXPECT_EQ(TString("ground"), layers[0].name);
    EXPECT_TRUE(layers[0].hidden);
    EXPECT_TRUE(layers[1].name.isEmpty());
    EXPECT_FALSE(layers[1].hidden);
    EXPECT_EQ(TString("10 20 30"), *b->attributes.find("_color"));
}
}  // namespace
