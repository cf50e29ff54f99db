// Every corpus .vox file: load, write back without a scene rebuild, compare
// chunk by chunk with the original bytes, decoded models and placements; and
// damaged copies that must load or fail cleanly.
#include "VoxTestUtil.h"
#include "TestSupport.h"

#include "vox/VoxReader.h"
#include "vox/VoxWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

namespace
{
// EXPECT is used because ASSERT cannot leave a function that returns a value; after a failed save
// the caller goes on with whatever bytes came out.
Bytes saveToBytes(VoxDocument& doc)
{
    TArray<uint8_t> out;
    EXPECT_TRUE(saveVoxToMemory(doc, out, false));
    return Bytes(out.begin(), out.end());
}

// Compares decoded grids and not chunks, so two models match even if they are stored in different
// forms. The ASSERTs leave this helper alone: the calling test goes on after a fatal mismatch.
void expectSameModels(const VoxDocument& a, const VoxDocument& b, const std::string& name)
{
    ASSERT_EQ(a.sizeChunkCount(), b.sizeChunkCount()) << name;
    for (int i = 0; i < a.sizeChunkCount(); ++i)
    {
        VoxObject ga, gb;
        ASSERT_TRUE(a.decodeModel(i, ga)) << name << " model " << i;
        ASSERT_TRUE(b.decodeModel(i, gb)) << name << " model " << i;
        ASSERT_EQ(ga.byteCount(), gb.byteCount()) << name;
        EXPECT_EQ(0, memcmp(ga.data, gb.data, ga.byteCount())) << name << " model " << i;
    }
}

// Instances are matched by their place in the list, so the scene walk must also produce them in
// the same order.
void expectSameInstances(const VoxDocument& a, const VoxDocument& b, const std::string& name)
{
    ASSERT_EQ(a.shapeInstances().count(), b.shapeInstances().count()) << name;
    for (int i = 0; i < a.shapeInstances().count(); ++i)
    {
        EXPECT_EQ(a.shapeInstances()[i].world, b.shapeInstances()[i].world) << name << " instance " << i;
        EXPECT_EQ(a.shapeInstances()[i].modelIndex, b.shapeInstances()[i].modelIndex) << name;
        EXPECT_EQ(a.shapeInstances()[i].name, b.shapeInstances()[i].name) << name;
    }
}

TEST(CorpusVox, RoundTripKeepsEveryChunk)
{
    QX_REQUIRE_CORPUS();
    std::vector<std::string> files = corpusFiles("vox", ".vox");
    // With no files the loop below would pass without checking anything.
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files)
    {
        Bytes original = readFileBytes(path);
        VoxDocument doc;
        ASSERT_TRUE(loadVox(doc, path.c_str())) << path;
        Bytes written = saveToBytes(doc);

        std::vector<RawChunk> before, after;
        ASSERT_TRUE(rawChunks(original, before)) << path;
        ASSERT_TRUE(rawChunks(written, after)) << path;
        ASSERT_EQ(before.size(), after.size()) << path;
        for (size_t i = 0; i < before.size(); ++i)
        {
            // A wrong id stops the test, since later chunks would no longer line up; differing
            // content is reported and the loop continues.
            ASSERT_EQ(before[i].id, after[i].id) << path << " chunk " << i;
            EXPECT_EQ(before[i].content, after[i].content) << path << " chunk " << i << " " << before[i].id;
        }
        // The version that was read is written back.
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + 8, written.begin())) << path;

        VoxDocument again;
        ASSERT_TRUE(loadVoxFromMemory(again, written.data(), (int64_t)written.size())) << path;
        expectSameModels(doc, again, path);
        expectSameInstances(doc, again, path);
        // Saving the reloaded document must give the same bytes again, so repeated load and save
        // cycles do not drift.
        EXPECT_EQ(written, saveToBytes(again)) << path;
    }
}

// Copies of chunks and of a whole chunk tree are deep: a document made of
// copies writes the same bytes, and the copied scene nodes are new objects
// with the same fields (deleting the original first shows any sharing under
// ASan).
TEST(CorpusVox, ChunkCopiesAreDeepAndWriteTheSameBytes)
{
    QX_REQUIRE_CORPUS();
    for (const std::string& path : corpusFiles("vox", ".vox"))
    {
        // Held by pointer so that the original can be destroyed in the middle of the test while
        // both copies live on.
        auto doc = std::make_unique<VoxDocument>();
        ASSERT_TRUE(loadVox(*doc, path.c_str())) << path;
        Bytes written = saveToBytes(*doc);
        VoxDocument copy;
        for (const VoxChunk* c : doc->root().children)
            copy.appendChunk(c->clone());
        // The tree clone belongs to the caller, here through unique_ptr. The cast relies on the
        // root being a VoxChunk_MAIN, whose node list is cloned with it.
        std::unique_ptr<VoxChunk> root(doc->root().clone());
        const auto& main = static_cast<const VoxChunk_MAIN&>(*root);
        ASSERT_EQ(doc->root().nodes.count(), main.nodes.count()) << path;
        for (int i = 0; i < main.nodes.count(); ++i)
        {
            const SceneNode* a = doc->root().nodes[i];
            const SceneNode* b = main.nodes[i];
            EXPECT_NE(a, b) << path;
            EXPECT_TRUE(a->kind == b->kind && a->nodeId == b->nodeId && a->name == b->name) << path << " node " << i;
        }
        EXPECT_EQ(doc->root().children.count(), main.children.count()) << path;
        // From here on just the cloned chunks are used; any pointer still shared with the original
        // would now dangle.
        doc.reset();
        // The header's version may differ; the chunks may not.
        Bytes again = saveToBytes(copy);
        ASSERT_EQ(written.size(), again.size()) << path;
        EXPECT_TRUE(std::equal(written.begin() + 8, written.end(), again.begin() + 8)) << path;
    }
}

TEST(CorpusVox, InstancedSceneFlattensWhole)
{
    QX_REQUIRE_CORPUS();
    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, corpusPath("vox/opengametools/test_multiple_model_scene.vox").c_str()));
    EXPECT_EQ(43, doc.countChunks(kChunknSHP));
    // More instances than shape chunks: a shape node reached by several paths counts once per
    // path, and the voxel sum below adds its model each time.
    EXPECT_EQ(104, doc.shapeInstances().count());
    uint64_t voxels = 0;
    for (const ShapeInstance& inst : doc.shapeInstances())
    {
        VoxObject g;
        ASSERT_TRUE(doc.decodeModel(inst.modelIndex, g));
        voxels += g.countVoxels(g.bounds());
    }
    EXPECT_EQ(12926u, voxels);

    VoxDocument axes;
    ASSERT_TRUE(loadVox(axes, corpusPath("vox/dot_vox/axes.vox").c_str()));
    EXPECT_EQ(200, axes.root().fileVersion);
    EXPECT_EQ(10, axes.shapeInstances().count());
    EXPECT_EQ(4, axes.root().modelCount);
}

TEST(CorpusVox, RgbaOf1024BytesFillsEntriesOneTo255)
{
    QX_REQUIRE_CORPUS();
    std::string path = corpusPath("vox/voxel-model/character/chr_fox.vox");
    Bytes original = readFileBytes(path);
    std::vector<RawChunk> raw;
    ASSERT_TRUE(rawChunks(original, raw));
    const RawChunk* rgba = nullptr;
    for (const RawChunk& c : raw)
        if (c.id == "RGBA")
            rgba = &c;
    ASSERT_NE(nullptr, rgba);
    ASSERT_EQ(1024u, rgba->content.size());
    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, path.c_str()));
    VoxPalette p;
    ASSERT_TRUE(doc.readPalette(p));
    EXPECT_EQ(0u, p.colours[0]);
    for (int i = 1; i < 256; ++i)
    {
        // File entry i - 1 is palette index i: index 1 reads bytes 0 to 3 and index 255 reads
        // bytes 1016 to 1019. Bytes 1020 to 1023 have no index and are not compared.
        const uint8_t* c = &rgba->content[(size_t)(i - 1) * 4];
        ASSERT_EQ(packRgba(c[0], c[1], c[2], c[3]), p.colours[i]) << i;
    }
}

// Every truncation length (coarse steps on the larger files) and random byte
// flips must end in true or false; under ASan this also shows that nothing is
// read out of bounds or over-allocated.
TEST(CorpusVox, DamagedFilesLoadOrFailCleanly)
{
    QX_REQUIRE_CORPUS();
    std::mt19937 rng(12345);
    for (const std::string& path : corpusFiles("vox", ".vox"))
    {
        Bytes original = readFileBytes(path);
        // A 30000-byte file gives a step of 201, and one under 150 bytes a step of 1. Lengths
        // below 64 go one by one in any file, which covers the headers closely.
        size_t step = original.size() / 150 + 1;
        for (size_t len = 0; len <= original.size(); len += (len < 64 ? 1 : step))
        {
            VoxDocument doc;
            loadVoxFromMemory(doc, original.data(), (int64_t)len);
            VoxObject g;
            // Decoding is tried even after a failed load, so the document has to stay usable
            // whatever the load returned.
            doc.decodeModel(0, g);
        }
        for (int round = 0; round < 20; ++round)
        {
            Bytes damaged = original;
            // One to 16 single-bit flips; two can hit the same bit and cancel out. The position is
            // taken modulo the size, so the file must not be empty.
            int flips = 1 + (int)(rng() % 16);
            for (int f = 0; f < flips; ++f)
                damaged[rng() % damaged.size()] ^= (uint8_t)(1u << (rng() % 8));
            VoxDocument doc;
            if (loadVoxFromMemory(doc, damaged.data(), (int64_t)damaged.size()))
            {
                // At most four models are decoded, which bounds the time if damage leaves a long
                // list. Neither result is checked: surviving the calls is the test.
                for (int i = 0; i < doc.sizeChunkCount() && i < 4; ++i)
                {
                    VoxObject g;
                    doc.decodeModel(i, g);
                }
                TArray<uint8_t> out;
                saveVoxToMemory(doc, out, false);
            }
        }
    }
}
}  // namespace
