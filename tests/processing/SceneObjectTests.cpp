/*
 * Builds small voxel scenes in memory and checks how their placed shapes are merged into one grid,
 * turned into separate objects, pasted and copied to extra layers. Most tests go through
 * SceneBuilder: models first, then shapes that refer to them by index, then done(), which computes
 * the world transforms that the merge reads. Expected boxes follow one placement rule: a model is
 * centred on size/2 with integer division, then rotated and moved. The corpus test at the end
 * applies that rule voxel by voxel to whole scenes and compares the outcome with mergeObjects.
 */
#include "core/TMemory.h"
#include "core/VoxFeedback.h"
#include "vox/VoxQXCZ.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_map>

namespace
{
// With fill 0 nothing is written after allocate, so the tests count on a new grid being all zero:
// RotateGridTurnsSizesAndVoxels sets one voxel and expects exactly one non-zero byte.
VoxObject makeGrid(int x, int y, int z, uint8_t fill = 0)
{
    VoxObject g;
    g.allocate(x, y, z);
    if (fill)
        memset(g.data, fill, g.byteCount());
    return g;
}

// Code 4 is the unrotated placement. Adding 16 negates the X row, which the first test sees as
// r[0][0] == -1.
VoxTransform translated(int x, int y, int z, uint32_t rotationCode = 4)
{
    VoxTransform t;
    decodeRotation(rotationCode, t.r);
    t.t[0] = x;
    t.t[1] = y;
    t.t[2] = z;
    return t;
}

// Root transform and group, then one transform + shape per call.
struct SceneBuilder
{
    // The document lives inside the builder, and done() returns a reference to it, so the builder
    // has to outlive every use of that reference.
    VoxDocument doc;
    GroupNode* root;
    SceneBuilder() { root = doc.createRoot(nullptr, nullptr); }
    int model(const VoxObject& grid) { return doc.insertModel(grid); }
    void shape(int modelIndex, const VoxTransform& t, const char* name = "s", int layer = 0)
    {
        doc.addShape(root, name, modelIndex, t);
        // addShape appends the transform and then its shape, so the transform is the second node
        // from the end. The cast depends on that order.
        static_cast<TransformNode*>(doc.nodes()[doc.nodes().count() - 2])->layerId = layer;
    }
    // Call this after the last shape or node is added, since world transforms are computed from
    // the tree as it stands at that moment.
    VoxDocument& done()
    {
        doc.computeWorldTransforms();
        return doc;
    }
};

uint64_t countNonZero(const VoxObject& g)
{
    uint64_t n = 0;
    for (uint64_t i = 0; i < g.byteCount(); ++i)
        n += g.data[i] != 0;
    return n;
}
}  // namespace

TEST(SceneObjects, RotatedShapeIsBakedAndPlacedByItsWorldBox)
{
    SceneBuilder b;
    VoxObject g = makeGrid(3, 1, 1);
    g.at(0, 0, 0) = 5;
    int m = b.model(g);
    // The flip maps cell x to -(x - 1) - 1, because a mirrored cell's lower corner is one further
    // down. Cells 0, 1, 2 land on 0, -1, -2, so the voxel stored at index 0 ends up at index 2 of
    // a box that starts at -2.
    b.shape(m, translated(0, 0, 0, 4 + 16), "flipped");
    VoxDocument& doc = b.done();

    TArray<VoxSceneObject*> objects;
    ASSERT_TRUE(generateObjects(doc, objects, true, nullptr));
    ASSERT_EQ(objects.count(), 1);
    const VoxSceneObject& o = *objects[0];
    EXPECT_EQ(o.name, TString("flipped"));
    ASSERT_EQ(o.grid.sizeX, 3u);
    EXPECT_EQ(o.grid.at(2, 0, 0), 5);
    EXPECT_EQ(o.grid.at(0, 0, 0), 0);
    EXPECT_EQ(o.position[0], -2.0f);
    EXPECT_EQ(o.position[1], 0.0f);
    EXPECT_EQ(o.position[2], 0.0f);
    // The turn is already in the baked voxels, so the object's own rotation has to be identity or
    // it would be applied twice. The transform still holds the original matrix.
    EXPECT_EQ(o.rotation.w, 1.0f);
    EXPECT_EQ(o.transform.r[0][0], -1);

    // Without baking the grid stays as stored.
    TArray<VoxSceneObject*> raw;
    ASSERT_TRUE(generateObjects(doc, raw, false, nullptr));
    EXPECT_EQ(raw[0]->grid.at(0, 0, 0), 5);

    VoxObject merged;
    VoxBox box;
    ASSERT_TRUE(mergeObjects(doc, merged, &box, nullptr, nullptr));
    EXPECT_EQ(box, VoxBox(-2, 0, 0, 0, 0, 0));
    EXPECT_EQ(merged.at(2, 0, 0), 5);
    // generateObjects hands its objects over to the caller, which deletes them.
    for (VoxSceneObject* p : objects)
        delete p;
    for (VoxSceneObject* p : raw)
        delete p;
}

TEST(SceneObjects, RotateGridTurnsSizesAndVoxels)
{
    VoxObject g = makeGrid(3, 2, 1);
    g.at(2, 1, 0) = 7;
    // x' = -y, y' = x: a quarter turn about Z.
    int32_t r[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    VoxObject turned = rotateGrid(g, r);
    ASSERT_EQ(turned.sizeX, 2u);
    ASSERT_EQ(turned.sizeY, 3u);
    ASSERT_EQ(turned.sizeZ, 1u);
    // The half sizes are 1, 1, 0, so voxel (2, 1, 0) is (1, 0, 0) from the centre. It turns to (0,
    // 1, 0), and the negative X row takes one off, giving (-1, 1, 0). The turned box starts at
    // (-1, -1, 0), hence index (0, 2, 0).
    EXPECT_EQ(turned.at(0, 2, 0), 7);
    EXPECT_EQ(countNonZero(turned), 1u);
}

TEST(SceneObjects, MergeOfTwoShapesCoversBothBoxes)
{
    SceneBuilder b;
    int m = b.model(makeGrid(2, 2, 2, 3));
    b.shape(m, translated(0, 0, 0), "a", 0);
    b.shape(m, translated(10, 0, 0), "b", 2);
    VoxDocument& doc = b.done();

    VoxObject merged;
    VoxBox box;
    ASSERT_TRUE(mergeObjects(doc, merged, &box, nullptr, nullptr));
    // A size of 2 has half 1, so the first cube covers -1..0 and the second 9..10 on X. The union
    // is 12 wide and holds 2 * 8 = 16 voxels, with the gap left at zero.
    EXPECT_EQ(box, VoxBox(-1, -1, -1, 10, 0, 0));
    EXPECT_EQ(merged.sizeX, 12u);
    EXPECT_EQ(merged.sizeY, 2u);
    EXPECT_EQ(merged.sizeZ, 2u);
    EXPECT_EQ(countNonZero(merged), 16u);

    TArray<int32_t> layer2;
    layer2.add(2);
    // The same grid and box are passed again on purpose: results of the previous merge must be
    // replaced, not extended.
    ASSERT_TRUE(mergeObjects(doc, merged, &box, &layer2, nullptr));
    EXPECT_EQ(box, VoxBox(9, -1, -1, 10, 0, 0));

    // A selection that matches nothing gives an empty grid, not one sized
    // from the untouched start box.
    TArray<int32_t> none;
    none.add(7);
    ASSERT_TRUE(mergeObjects(doc, merged, &box, &none, nullptr));
    EXPECT_EQ(merged.byteCount(), 0u);
    EXPECT_TRUE(box.isEmpty());
}

TEST(SceneObjects, InstancedShapeNodeIsMergedOncePerPlacement)
{
    SceneBuilder b;
    int m = b.model(makeGrid(1, 1, 1, 9));
    b.shape(m, translated(0, 0, 0), "first");
    // A second transform pointing at the same shape node.
    TArray<SceneNode*>& nodes = b.doc.nodes();
    // Node ids equal positions in the node array, so the id is taken from the count before the
    // node is added.
    auto* extra = new TransformNode(nodes.count());
    extra->name = "second";
    extra->local = translated(5, 0, 0);
    extra->childId = nodes[nodes.count() - 1]->nodeId;
    nodes.add(extra);
    // The node is reached only through its parent's child list. Without this entry the second
    // placement would not become a shape instance.
    b.root->childIds.add(extra->nodeId);
    VoxDocument& doc = b.done();
    ASSERT_EQ(doc.shapeInstances().count(), 2);

    VoxObject merged;
    VoxBox box;
    ASSERT_TRUE(mergeObjects(doc, merged, &box, nullptr, nullptr));
    EXPECT_EQ(box.sizeX(), 6);
    EXPECT_EQ(countNonZero(merged), 2u);

    TArray<VoxSceneObject*> objects;
    ASSERT_TRUE(generateObjects(doc, objects, true, nullptr));
    ASSERT_EQ(objects.count(), 2);
    EXPECT_EQ(objects[1]->name, TString("second"));
    for (VoxSceneObject* p : objects)
        delete p;
}

TEST(SceneObjects, BrokenCompressedModelKeepsLaterModelIndices)
{
    SceneBuilder b;
    b.model(makeGrid(4, 4, 4, 1));
    int good = b.model(makeGrid(1, 1, 1, 42));
    // Model 0 becomes a QXCZ chunk whose payload does not inflate.
    VoxDocument::ModelRef ref;
    // The reference gives the voxel chunk that belongs to model 0, so the loop below can swap
    // exactly that chunk and leave the size chunk and the order of models alone.
    ASSERT_TRUE(b.doc.findModel(0, ref));
    TArray<VoxChunk*>& chunks = b.doc.chunks();
    for (int i = 0; i < chunks.count(); ++i)
        if (chunks[i] == ref.voxels)
        {
            auto* q = new VoxChunk_QXCZ();
            // The size stays 4, matching the model it replaces, so the broken model still claims
            // -2..1 on each axis.
            q->sizeX = q->sizeY = q->sizeZ = 4;
            for (int k = 0; k < 16; ++k)
                q->compressed.add(0xff);
            delete chunks[i];
            chunks[i] = q;
        }
    b.shape(0, translated(0, 0, 0));
    b.shape(good, translated(3, 0, 0));
    VoxDocument& doc = b.done();

    VoxObject merged;
    VoxBox box;
    ASSERT_TRUE(mergeObjects(doc, merged, &box, nullptr, nullptr));
    // Models are decoded when pasted, so the broken one's place is part of
    // the scene box; it contributes no voxel.
    EXPECT_EQ(box, VoxBox(-2, -2, -2, 3, 1, 1));
    EXPECT_EQ(countNonZero(merged), 1u);
    // The good voxel sits at world (3, 0, 0) and the box starts at (-2, -2, -2), which gives index
    // (5, 2, 2). Had the broken model been dropped from the numbering, index 1 would no longer
    // find it.
    EXPECT_EQ(merged.at(5, 2, 2), 42);
}

TEST(SceneObjects, PasteGrowsTheTargetAndOverwrites)
{
    VoxObject target = makeGrid(2, 2, 2, 1);
    VoxObject src = makeGrid(2, 1, 1, 4);
    src.at(1, 0, 0) = 0;  // zero bytes leave the target as it is
    // The box starts one cell left of the target, so the target grows from 2 to 3 on X. The 8 old
    // voxels survive and one new one is added, which makes the 9 counted below.
    ASSERT_TRUE(paste(target, src, VoxBox(-1, 0, 0, 0, 0, 0)));
    ASSERT_EQ(target.sizeX, 3u);
    ASSERT_EQ(target.sizeY, 2u);
    EXPECT_EQ(target.at(0, 0, 0), 4);
    EXPECT_EQ(target.at(1, 0, 0), 1);  // old content moved by one
    EXPECT_EQ(target.at(2, 1, 1), 1);
    EXPECT_EQ(countNonZero(target), 9u);

    // The maximum corner lies below the minimum here, so the extent has to come from the source
    // grid: X covers 2..3 and the target grows to 4. Coordinates count from the target's new first
    // cell, not from where it began.
    ASSERT_TRUE(paste(target, src, VoxBox(2, 1, 1, 0, 0, 0)));
    EXPECT_EQ(target.at(2, 1, 1), 4);
    EXPECT_EQ(target.sizeX, 4u);
}

TEST(SceneObjects, ReferenceLayerCopiesTheSceneBelowTheRoot)
{
    SceneBuilder b;
    int m = b.model(makeGrid(1, 1, 1, 1));
    b.shape(m, translated(0, 0, 0));
    VoxDocument& doc = b.done();
    ASSERT_EQ(doc.nodes().count(), 4);

    addReferenceLayer(doc);
    TArray<SceneNode*>& nodes = doc.nodes();
    // Nodes 0 to 3 are the root transform, the group, and the shape's transform and shape. Only
    // the last two are copied, as nodes 4 and 5, and the copy hangs under the same group.
    ASSERT_EQ(nodes.count(), 6);
    ASSERT_EQ(nodes[4]->kind, kNodeTransform);
    auto* t = static_cast<TransformNode*>(nodes[4]);
    EXPECT_EQ(t->nodeId, 4);
    EXPECT_EQ(t->childId, 5);
    EXPECT_EQ(t->layerId, 15);
    ASSERT_EQ(nodes[5]->kind, kNodeShape);
    EXPECT_EQ(nodes[5]->nodeId, 5);
    EXPECT_EQ(static_cast<ShapeNode*>(nodes[5])->modelIndex, m);
    EXPECT_EQ(static_cast<ShapeNode*>(nodes[5])->layerId, 15);
    const TArray<int32_t>& children = static_cast<GroupNode*>(nodes[1])->childIds;
    ASSERT_EQ(children.count(), 2);
    EXPECT_EQ(children[1], 4);
    EXPECT_EQ(doc.sizeChunkCount(), 1);  // models are shared

    auto* layer = static_cast<VoxChunk_LAYR*>(doc.findChunk(kChunkLAYR));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->layerId, 15);
    EXPECT_EQ(*layer->attributes.find("_name"), TString("$REF"));
    EXPECT_EQ(*layer->attributes.find("_hidden"), TString("1"));
    EXPECT_EQ(*layer->attributes.find("_color"), TString("255 0 255"));
    // The copy has to show up as an instance without the test computing world transforms again.
    EXPECT_EQ(doc.shapeInstances().count(), 2);
}

TEST(SceneObjects, LockedLayerTwiceAddsTwoRecolouredCopies)
{
    SceneBuilder b;
    VoxObject g = makeGrid(2, 1, 1);
    g.at(0, 0, 0) = 3;
    int m = b.model(g);
    b.shape(m, translated(0, 0, 0), "base", 0);
    b.shape(m, translated(9, 0, 0), "other", 3);
    VoxDocument& doc = b.done();
    auto* rgba = new VoxChunk_RGBA();
    doc.appendChunk(rgba);

    const uint32_t colour = packRgba(10, 20, 30, 255);
    addLockedLayer(doc, colour);
    addLockedLayer(doc, colour);

    // One original model plus one recoloured model per call. Unlike the reference layer, a locked
    // copy cannot share its model because its voxel values change.
    EXPECT_EQ(doc.sizeChunkCount(), 3);
    EXPECT_EQ(rgba->colours[249], colour);
    int locked = 0, lockedLayers = 0;
    for (const ShapeInstance& inst : doc.shapeInstances())
    {
        if (inst.layerId != 14)
            continue;
        ++locked;
        EXPECT_EQ(inst.name, TString("base"));  // layer 3 content is not copied
        VoxObject copy;
        ASSERT_TRUE(doc.decodeModel(inst.modelIndex, copy));
        EXPECT_EQ(copy.at(0, 0, 0), 249);
        EXPECT_EQ(copy.at(1, 0, 0), 0);
    }
    // Two and not three: the second call must copy the base shape again but not the locked copy
    // made by the first.
    EXPECT_EQ(locked, 2);
    for (const VoxChunk* c : doc.chunks())
        if (c->id == kChunkLAYR && static_cast<const VoxChunk_LAYR*>(c)->layerId == 14)
        {
            ++lockedLayers;
            auto* l = static_cast<const VoxChunk_LAYR*>(c);
            EXPECT_EQ(*l->attributes.find("_name"), TString("$LOCKED"));
            EXPECT_EQ(*l->attributes.find("_color"), TString("0 255 255"));
        }
    // The second call has to reuse the layer chunk of the first instead of adding another for
    // layer 14.
    EXPECT_EQ(lockedLayers, 1);
    auto* base = static_cast<VoxChunk_LAYR*>(doc.findChunk(kChunkLAYR));
    bool defaultNamed = false;
    for (const VoxChunk* c : doc.chunks())
        if (c->id == kChunkLAYR && static_cast<const VoxChunk_LAYR*>(c)->layerId == 0)
            defaultNamed = *static_cast<const VoxChunk_LAYR*>(c)->attributes.find("_name") == TString("default");
    EXPECT_NE(base, nullptr);
    EXPECT_TRUE(defaultNamed);
}

namespace
{
// GCC defines a macro for the sanitizer while Clang answers through __has_feature. The inner test
// is nested because a preprocessor without __has_feature could not parse the call on the same
// line.
bool underAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Caps the address space of this (child) process at its current size plus
// extra bytes, so that an allocation the code should never make fails.
void capAddressSpace(uint64_t extra)
{
    // The first number in statm is the total program size in pages, so it is multiplied by the
    // page size to get the bytes RLIMIT_AS expects. If it cannot be read, the cap is extra alone.
    FILE* f = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f)
    {
        if (fscanf(f, "%lu", &pages) != 1)
            pages = 0;
        fclose(f);
    }
    rlimit limit;
    // The hard limit is lowered as well, and an unprivileged process cannot raise it again, so
    // this belongs in a child that is about to exit.
    limit.rlim_cur = limit.rlim_max = (rlim_t)(pages * (uint64_t)sysconf(_SC_PAGE_SIZE) + extra);
    setrlimit(RLIMIT_AS, &limit);
}
}  // namespace

TEST(SceneObjects, OnlyModelsOfPlacedShapesAreDecoded)
{
    if (underAddressSanitizer())
        GTEST_SKIP() << "the address space cap does not mix with the sanitizer's shadow memory";
    // 300 empty 256^3 models (4.8 GB as grids) and one placed 256^3 model
    // with two voxels: decoding every model runs out of the capped address
    // space before the placed one is reached.
    SceneBuilder b;
    for (int i = 0; i < 300; ++i)
    {
        auto* size = new VoxChunk_SIZE();
        size->sizeX = size->sizeY = size->sizeZ = 256;
        b.doc.appendChunk(size);
        b.doc.appendChunk(new VoxChunk_XYZI());
        // Chunks appended directly bypass insertModel, so the model count is kept in step by hand.
        ++b.doc.root().modelCount;
    }
    VoxObject pair = makeGrid(256, 256, 256);
    pair.at(0, 0, 0) = pair.at(255, 255, 255) = 5;
    int m = b.model(pair);
    // Frees 16 MB before the fork, so that it does not count towards the size from which the
    // child's cap is measured.
    pair.release();
    b.shape(m, translated(0, 0, 0));
    b.shape(m, translated(4, 0, 0));
    VoxDocument& doc = b.done();
    // The child has 128 MB to spare and a 256^3 grid takes 16 MB, so the merged grid, a decoded
    // model and two object grids fit, but not 300 models. The result travels back as the exit
    // code.
    EXPECT_EXIT(
        {
            capAddressSpace(128u << 20);
            VoxObject merged;
            TArray<VoxSceneObject*> objects;
            bool ok = mergeObjects(doc, merged, nullptr, nullptr, nullptr) && countNonZero(merged) == 4 &&
                      generateObjects(doc, objects, false, nullptr) && objects.count() == 2;
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SceneObjects, ScenesPastTheMemoryLimitFailWithTheirSize)
{
    // Two one-voxel shapes 100000 apart on every axis: 10^15 bytes merged.
    SceneBuilder b;
    int m = b.model(makeGrid(1, 1, 1, 2));
    b.shape(m, translated(0, 0, 0));
    b.shape(m, translated(100000, 100000, 100000));
    VoxDocument& doc = b.done();
    RecordingFeedback fb;
    VoxObject merged;
    VoxBox box;
    EXPECT_FALSE(mergeObjects(doc, merged, &box, nullptr, &fb));
    EXPECT_EQ(merged.byteCount(), 0u);
    ASSERT_EQ(fb.count('a'), 1);
    EXPECT_EQ(fb.events[0].value, kAskOk);
    // 100001^3 is about 1.00003 * 10^15 bytes. Divided by 2^40 that is 909.5, shown as 910 TB.
    TString expected = TString::format("The merged scene needs a grid of 100001 x 100001 x 100001 voxels (910 TB), "
                                       "more than the memory limit of %s",
                                       byteSizeText(memoryLimit()).c_str());
    EXPECT_TRUE(fb.contains('a', expected.c_str())) << fb.events[0].text.c_str();

    // Many placements of one model whose copies together pass the limit.
    SceneBuilder many;
    int cube = many.model(makeGrid(256, 256, 256, 1));
    // The smallest number of 16 MB copies whose sum passes the limit: with a limit of 1 GB it
    // would be 64 + 1. They all share one place, so only the sum over separate objects is too
    // large, not the scene box.
    uint64_t copies = memoryLimit() / (256u * 256u * 256u) + 1;
    for (uint64_t i = 0; i < copies; ++i)
        many.shape(cube, translated(0, 0, 0));
    RecordingFeedback fb2;
    TArray<VoxSceneObject*> objects;
    EXPECT_FALSE(generateObjects(many.done(), objects, false, &fb2));
    // The total has to be checked before the first object is made, so there is nothing to delete
    // here.
    EXPECT_EQ(objects.count(), 0);
    EXPECT_EQ(fb2.count('a'), 1);
}

TEST(SceneObjects, CancelStopsMergeAndKeepsObjectsMade)
{
    SceneBuilder b;
    int m = b.model(makeGrid(1, 1, 1, 1));
    for (int i = 0; i < 4; ++i)
        b.shape(m, translated(i * 2, 0, 0));
    VoxDocument& doc = b.done();
    RecordingFeedback fb;
    fb.cancelAfterProgress = 2;
    VoxObject merged;
    EXPECT_FALSE(mergeObjects(doc, merged, nullptr, nullptr, &fb));
    RecordingFeedback fb2;
    fb2.cancelAfterProgress = 2;
    TArray<VoxSceneObject*> objects;
    EXPECT_FALSE(generateObjects(doc, objects, true, &fb2));
    // A cancel returns false but leaves the finished object in the array, and the caller still has
    // to delete it.
    EXPECT_EQ(objects.count(), 1);
    EXPECT_TRUE(fb2.contains('b', "Generating objects..."));
    for (VoxSceneObject* p : objects)
        delete p;
}

namespace
{
// World position of every voxel of every instance, later ones overwriting:
// p = R (v - size/2) + t, one less on axes whose row is negative.
std::unordered_map<uint64_t, uint8_t> bruteForceMerge(const VoxDocument& doc)
{
    std::unordered_map<uint64_t, uint8_t> world;
    for (const ShapeInstance& inst : doc.shapeInstances())
    {
        VoxObject g;
        // A model that does not decode adds no voxels, the same as in mergeObjects.
        if (!doc.decodeModel(inst.modelIndex, g))
            continue;
        int64_t h[3] = {(int64_t)g.sizeX / 2, (int64_t)g.sizeY / 2, (int64_t)g.sizeZ / 2};
        for (uint64_t z = 0; z < g.sizeZ; ++z)
            for (uint64_t y = 0; y < g.sizeY; ++y)
                for (uint64_t x = 0; x < g.sizeX; ++x)
                {
                    uint8_t v = g.at(x, y, z);
                    if (!v)
                        continue;
                    int64_t local[3] = {(int64_t)x - h[0], (int64_t)y - h[1], (int64_t)z - h[2]};
                    uint64_t key = 0;
                    for (int i = 0; i < 3; ++i)
                    {
                        const int32_t* row = inst.world.r[i];
                        int64_t p = row[0] * local[0] + row[1] * local[1] + row[2] * local[2] + inst.world.t[i];
                        // A cell spans v to v + 1, so its mirror spans -v - 1 to -v and its lower
                        // corner is one less than the negated coordinate.
                        if (row[0] < 0 || row[1] < 0 || row[2] < 0)
                            p -= 1;
                        // Each axis gets 21 bits after an offset of 2^20, so -2 is stored as
                        // 1048574. Coordinates must stay within -2^20 to 2^20 - 1, or they would
                        // spill into the next axis.
                        key |= (uint64_t)(uint32_t)(p + (1 << 20)) << (21 * i);
                    }
                    world[key] = v;
                }
    }
    return world;
}
}  // namespace

TEST(CorpusSceneObjects, MergeEqualsBruteForcePaste)
{
    QX_REQUIRE_CORPUS();
    std::vector<std::string> files = corpusFiles("vox", ".vox");
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files)
    {
        SCOPED_TRACE(path);
        VoxDocument doc;
        ASSERT_TRUE(loadVox(doc, path.c_str()));
        VoxObject merged;
        VoxBox box;
        ASSERT_TRUE(mergeObjects(doc, merged, &box, nullptr, nullptr));
        std::unordered_map<uint64_t, uint8_t> expected = bruteForceMerge(doc);
        // Equal counts together with the lookups below make the comparison exact: a stray voxel in
        // the merged grid would raise its count.
        ASSERT_EQ(countNonZero(merged), expected.size());
        for (const auto& kv : expected)
        {
            int64_t p[3];
            // Reverses the key packing: take 21 bits per axis, then subtract the 2^20 offset.
            for (int i = 0; i < 3; ++i)
                p[i] = (int64_t)((kv.first >> (21 * i)) & ((1 << 21) - 1)) - (1 << 20);
            ASSERT_EQ(merged.at(p[0] - box.minX, p[1] - box.minY, p[2] - box.minZ), kv.second);
        }
    }
}
