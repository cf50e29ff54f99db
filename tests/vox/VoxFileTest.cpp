// Reading and writing .vox files: hand-made files for the reader's rules,
// golden bytes for the writer.
#include "VoxTestUtil.h"
#include "TestSupport.h"

#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "vox/VoxQXCZ.h"
#include "vox/VoxReader.h"
#include "vox/VoxSerialize.h"
#include "vox/VoxWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

namespace
{
// An empty Bytes may pass a null pointer with length 0, which the loader must turn down without
// reading from it.
bool load(VoxDocument& doc, const Bytes& bytes)
{
    return loadVoxFromMemory(doc, bytes.data(), (int64_t)bytes.size());
}

Bytes save(VoxDocument& doc, bool rebuild = false)
{
    TArray<uint8_t> out;
    EXPECT_TRUE(saveVoxToMemory(doc, out, rebuild));
    return Bytes(out.begin(), out.end());
}

TEST(VoxWriter, EmptyDocumentIsTwentyBytes)
{
    VoxDocument doc;
    // Four bytes of magic, a little-endian version of 150, then the MAIN chunk header: its id, a
    // content size of 0 and a children size of 0. That is 4 + 4 + 12 = 20 bytes.
    const Bytes expected = {'V', 'O', 'X', ' ', 150, 0, 0, 0, 'M', 'A', 'I', 'N', 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, save(doc));
    TempDir dir;
    ASSERT_TRUE(saveVox(doc, dir.file("empty.vox").c_str(), false, nullptr));
    EXPECT_EQ(expected, readFileBytes(dir.file("empty.vox")));
}

TEST(VoxWriter, CheckerTracksPositionsOnly)
{
    FileWriterChecker checker(8);
    // The checker adds up lengths without touching data, so a null pointer is fine here: 8 + 100 =
    // 108.
    checker.serialize(nullptr, 100);
    EXPECT_EQ(108, checker.tell());
}

TEST(VoxReader, RejectsBadHeaders)
{
    // In turn: no data at all, a file cut inside the magic, a wrong fourth magic byte, and a first
    // chunk that is not MAIN. Each must fail and leave a document without chunks.
    const Bytes cases[] = {
        {},
        {'V', 'O', 'X'},
        {'V', 'O', 'X', 'X', 150, 0, 0, 0, 'M', 'A', 'I', 'N', 0, 0, 0, 0, 0, 0, 0, 0},
        {'V', 'O', 'X', ' ', 150, 0, 0, 0, 'P', 'A', 'C', 'K', 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Bytes& b : cases)
    {
        VoxDocument doc;
        EXPECT_FALSE(load(doc, b));
        EXPECT_EQ(0, doc.chunks().count());
    }
    VoxDocument doc;
    EXPECT_FALSE(loadVox(doc, "/nonexistent/folder/file.vox"));
}

TEST(VoxReader, SingleModelGetsDefaultSceneSeveralModelsGetNone)
{
    VoxDocument one;
    // One model and no scene chunks: the loader adds transform 0 pointing at shape 1, which uses
    // model 0. The load fills the instance list as well, with no call to computeWorldTransforms
    // here.
    ASSERT_TRUE(load(one, voxFile({sizeChunk(2, 2, 2), xyziChunk({packVoxel(1, 1, 1, 3)})})));
    ASSERT_EQ(2, one.nodes().count());
    auto* t = static_cast<TransformNode*>(one.nodes()[0]);
    auto* s = static_cast<ShapeNode*>(one.nodes()[1]);
    EXPECT_EQ(kNodeTransform, t->kind);
    EXPECT_EQ(0, t->nodeId);
    EXPECT_EQ(1, t->childId);
    EXPECT_EQ(TString("shape"), t->name);
    EXPECT_EQ(VoxTransform(), t->local);
    EXPECT_EQ(kNodeShape, s->kind);
    EXPECT_EQ(0, s->modelIndex);
    EXPECT_EQ(1, one.root().modelCount);
    ASSERT_EQ(1, one.shapeInstances().count());

    VoxDocument two;
    // With two models and no scene chunks no nodes are made, though both models are counted.
    ASSERT_TRUE(load(two, voxFile({sizeChunk(1, 1, 1), xyziChunk({}), sizeChunk(1, 1, 1), xyziChunk({})})));
    EXPECT_EQ(0, two.nodes().count());
    EXPECT_EQ(2, two.root().modelCount);
}

TEST(VoxReader, SceneChunksAndTheirRules)
{
    // Content of nTRN in order: node id, attributes, child id, a reserved -1, layer id, frame
    // count, then one dict per frame.
    Bytes trn;
    putInt(trn, 0);
    putDict(trn, {{"_name", "door"}, {"_hidden", "0"}});
    putInt(trn, 1);
    putInt(trn, -1);
    putInt(trn, 2);
    putInt(trn, 2);  // two frames, as animated files have
    putDict(trn, {{"_r", "4"}, {"_t", "1 -2 3"}, {"_f", "0"}});
    // The hexadecimal 0x10 must be read as 16, while the unknown _extra key has to survive into
    // the saved bytes.
    putDict(trn, {{"_t", "0x10 0 0"}, {"_f", "7"}, {"_extra", "kept"}});
    Bytes shp;
    putInt(shp, 1);
    putDict(shp, {});
    putInt(shp, 2);  // two models
    putInt(shp, 0);
    putDict(shp, {{"_f", "0"}});
    // The file has just one model, so index 5 points at nothing; the entry is still kept for
    // writing, and the node takes the first one.
    putInt(shp, 5);
    putDict(shp, {{"_f", "3"}});
    Bytes file = voxFile({sizeChunk(3, 3, 3), xyziChunk({packVoxel(0, 0, 0, 1)}), chunk("nTRN", trn), chunk("nSHP", shp)},
                         200);
    VoxDocument doc;
    ASSERT_TRUE(load(doc, file));
    ASSERT_EQ(2, doc.nodes().count());
    auto* t = static_cast<TransformNode*>(doc.nodes()[0]);
    EXPECT_EQ(TString("door"), t->name);
    EXPECT_EQ(2, t->layerId);
    EXPECT_EQ(VoxTransform().r[0][0], t->local.r[0][0]);
    EXPECT_EQ(1, t->local.t[0]);
    EXPECT_EQ(-2, t->local.t[1]);
    EXPECT_EQ(3, t->local.t[2]);
    auto* s = static_cast<ShapeNode*>(doc.nodes()[1]);
    EXPECT_EQ(0, s->modelIndex);
    // The nSHP content above holds no layer; the 2 comes from the transform that points at the
    // shape.
    EXPECT_EQ(2, s->layerId);

    auto* trnChunk = static_cast<VoxChunk_nTRN*>(doc.findChunk(kChunknTRN));
    // The chunk keeps both frames although the node uses the first alone; that is what lets the
    // save below reproduce the file.
    ASSERT_EQ(2, trnChunk->frames.count());
    EXPECT_EQ(16, trnChunk->frames[1].transform.t[0]);
    EXPECT_EQ(7, trnChunk->frames[1].frameIndex);

    // Written back without a rebuild, every frame and model entry survives
    // and the version is kept.
    Bytes again = save(doc);
    // A byte comparison also demands the original spelling: _t must go back as 0x10, not 16.
    EXPECT_EQ(file, again);
}

TEST(VoxReader, PaletteChunksAndUnknownChunks)
{
    Bytes rgba;
    // The first byte of each entry holds its position, so the shift by one shows: file entry 0
    // lands in colours[1] and entry 254 in colours[255], while colours[0] stays 0.
    for (int i = 0; i < 256; ++i)
    {
        rgba.push_back((uint8_t)i);
        rgba.push_back(1);
        rgba.push_back(2);
        rgba.push_back(255);
    }
    Bytes abcd = {1, 2, 3, 4, 5, 6, 7};
    Bytes file = voxFile({chunk("RGBA", rgba), chunk("ABCD", abcd)});
    VoxDocument doc;
    ASSERT_TRUE(load(doc, file));
    auto* c = static_cast<VoxChunk_RGBA*>(doc.findChunk(kChunkRGBA));
    EXPECT_EQ(0u, c->colours[0]);
    EXPECT_EQ(packRgba(0, 1, 2, 255), c->colours[1]);
    EXPECT_EQ(packRgba(254, 1, 2, 255), c->colours[255]);
    VoxChunk* unknown = doc.chunks()[1];
    ASSERT_EQ(voxChunkId("ABCD"), unknown->id);
    ASSERT_EQ(7, unknown->content.count());

    Bytes written = save(doc);
    std::vector<RawChunk> raw;
    ASSERT_TRUE(rawChunks(written, raw));
    ASSERT_EQ(2u, raw.size());
    // All 256 entries go back, the 256th (no palette index) as it was read.
    EXPECT_EQ(rgba, raw[0].content);
    EXPECT_EQ(abcd, raw[1].content);

    // Older files of ours hold 1020 bytes: read alike, written as 1024.
    Bytes shortRgba(rgba.begin(), rgba.begin() + 1020);
    VoxDocument old;
    ASSERT_TRUE(load(old, voxFile({chunk("RGBA", shortRgba), chunk("ABCD", abcd)})));
    auto* oc = static_cast<VoxChunk_RGBA*>(old.findChunk(kChunkRGBA));
    EXPECT_EQ(0, memcmp(oc->colours, c->colours, sizeof(oc->colours)));
    std::vector<RawChunk> oldRaw;
    ASSERT_TRUE(rawChunks(save(old), oldRaw));
    ASSERT_EQ(1024u, oldRaw[0].content.size());
    EXPECT_TRUE(std::equal(shortRgba.begin(), shortRgba.end(), oldRaw[0].content.begin()));
    EXPECT_EQ(Bytes(4, 0), Bytes(oldRaw[0].content.begin() + 1020, oldRaw[0].content.end()));
    // ABCD is found intact after the short palette, so the reader moved on by the chunk's stated
    // size and not by 1024.
    EXPECT_EQ(abcd, oldRaw[1].content);
}

TEST(VoxReader, ModelCountIncludesCompressedModels)
{
    VoxObject g;
    ASSERT_TRUE(g.allocate(2, 1, 1));
    g.at(1, 0, 0) = 7;
    VoxDocument doc;
    // Makes insertModel store QXCZ chunks in place of XYZI, so the model count after reloading
    // cannot come from XYZI chunks.
    doc.root().compressNewModels = true;
    doc.insertModel(g);
    doc.insertModel(g);
    Bytes bytes = save(doc);
    VoxDocument back;
    ASSERT_TRUE(load(back, bytes));
    EXPECT_EQ(2, back.root().modelCount);
    EXPECT_EQ(2, back.countChunks(kChunkQXCZ));
    VoxObject m;
    ASSERT_TRUE(back.decodeModel(1, m));
    EXPECT_EQ(7, m.at(1, 0, 0));
}

TEST(VoxReader, CountsAreBoundedByTheBytesLeft)
{
    // Counts that promise far more than the chunk holds.
    Bytes grp;
    putInt(grp, 0);
    putInt(grp, 0x7fffffff);  // dict pairs
    Bytes note;
    putInt(note, 0x7fffffff);
    putInt(note, 0x7fffffff);  // a string length
    Bytes xyzi;
    putInt(xyzi, 0x7fffffff);
    Bytes trn;
    putInt(trn, 0);
    putInt(trn, 0);
    putInt(trn, 0);
    putInt(trn, 0);
    putInt(trn, 0);
    putInt(trn, 0x7fffffff);  // frames
    // The three sizes multiply to 2^90, beyond 64 bits. nGRP, NOTE and XYZI are each followed by
    // another chunk, so the reader must resume at the end given by the chunk header, not where
    // parsing gave up.
    Bytes file = voxFile({chunk("nGRP", grp), chunk("NOTE", note), sizeChunk(1 << 30, 1 << 30, 1 << 30),
                          chunk("XYZI", xyzi), chunk("nTRN", trn)});
    VoxDocument doc;
    // Impossible counts do not fail the load; they leave short or empty lists.
    ASSERT_TRUE(load(doc, file));
    EXPECT_EQ(0, static_cast<VoxChunk_nGRP*>(doc.findChunk(kChunknGRP))->attributes.pairs.count());
    EXPECT_LE(static_cast<VoxChunk_NOTE*>(doc.findChunk(kChunkNOTE))->texts.count(), 1);
    EXPECT_EQ(0, static_cast<VoxChunk_XYZI*>(doc.findChunk(kChunkXYZI))->voxels.count());
    EXPECT_EQ(0, static_cast<VoxChunk_nTRN*>(doc.findChunk(kChunknTRN))->frames.count());
    // A huge SIZE decodes to at most the 8-bit coordinate range.
    VoxObject grid;
    ASSERT_TRUE(doc.decodeModel(0, grid));
    EXPECT_EQ(256u, grid.sizeX);
}

TEST(VoxWriter, RebuildSceneWritesNodesAndDropsOldSceneChunks)
{
    VoxDocument doc;
    Bytes grp;
    putInt(grp, 1);
    putDict(grp, {{"_hidden", "1"}});
    putInt(grp, 0);
    ASSERT_TRUE(load(doc, voxFile({sizeChunk(1, 1, 1), xyziChunk({}), chunk("nGRP", grp), chunk("RGBA", Bytes(1024))})));
    doc.clearNodes();
    doc.addShape(nullptr, "", 0, VoxTransform());
    Bytes bytes = save(doc, true);
    std::vector<RawChunk> raw;
    ASSERT_TRUE(rawChunks(bytes, raw));
    // SIZE, XYZI, nTRN, nSHP, RGBA: the new scene sits between the models and the palette, and the
    // loaded nGRP is gone.
    ASSERT_EQ(5u, raw.size());
    EXPECT_EQ("nTRN", raw[2].id);
    EXPECT_EQ("nSHP", raw[3].id);
    EXPECT_EQ("RGBA", raw[4].id);
    // The empty name is still written as a "_name" pair.
    Bytes trn;
    // Node 0, its attributes, child 1, reserved -1, layer 0, then one frame. The identity rotation
    // (code 4) and the zero offset are both written out, not left off as defaults.
    putInt(trn, 0);
    putDict(trn, {{"_name", ""}});
    putInt(trn, 1);
    putInt(trn, -1);
    putInt(trn, 0);
    putInt(trn, 1);
    putDict(trn, {{"_r", "4"}, {"_t", "0 0 0"}});
    EXPECT_EQ(trn, raw[2].content);
    Bytes shp;
    putInt(shp, 1);
    putDict(shp, {});
    putInt(shp, 1);
    putInt(shp, 0);
    putInt(shp, 0);
    EXPECT_EQ(shp, raw[3].content);

    doc.clearNodes();
    bytes = save(doc, true);
    raw.clear();
    ASSERT_TRUE(rawChunks(bytes, raw));
    // Without nodes a rebuild writes no scene chunks: SIZE, XYZI and RGBA remain.
    EXPECT_EQ(3u, raw.size());
}

// A chunk that claims a content of 2 GB; only the dry run ever sees it.
class HugeChunk : public VoxChunk
{
public:
    HugeChunk() : VoxChunk(voxChunkId("HUGE")) {}
    // One chunk claims 1100000000 bytes and fits a signed 32-bit size; two add up to 2200000000,
    // above the limit of 2147483647. That is why the tests append it twice.
    void writeContent(ISerialize& s) const override
    {
        // The dry run uses a FileWriterChecker, which does not touch the null data. Any other
        // serializer means that real writing or reading has begun, and that is reported as a test
        // failure.
        if (s.isReading() || dynamic_cast<FileWriterChecker*>(&s) == nullptr)
            ADD_FAILURE() << "the real write must not start";
        else
            s.serialize(nullptr, 1100000000);
    }
};

TEST(VoxWriter, OverflowFailsBeforeTheFileIsCreated)
{
    VoxDocument doc;
    doc.appendChunk(new HugeChunk());
    doc.appendChunk(new HugeChunk());
    TempDir dir;
    std::string path = dir.file("big.vox");
    RecordingFeedback feedback;
    EXPECT_FALSE(saveVox(doc, path.c_str(), false, &feedback));
    EXPECT_FALSE(fileExists(path.c_str()));
    EXPECT_EQ(1, feedback.count('a'));
    EXPECT_TRUE(feedback.contains('a', "Vox-format chunk overflow detected, try use \"compress\" option to reduce size"));
}

TEST(VoxWriter, FailedSaveKeepsTheOldFile)
{
    TempDir dir;
    std::string path = dir.file("keep.vox");
    ASSERT_TRUE(writeFileBytes(path, {1, 2, 3}));
    VoxDocument doc;
    doc.appendChunk(new HugeChunk());
    doc.appendChunk(new HugeChunk());
    EXPECT_FALSE(saveVox(doc, path.c_str(), false, nullptr));
    EXPECT_EQ(Bytes({1, 2, 3}), readFileBytes(path));
    VoxDocument ok;
    EXPECT_FALSE(saveVox(ok, (dir.path() + "/missing/x.vox").c_str(), false, nullptr));
    EXPECT_TRUE(saveVox(ok, path.c_str(), false, nullptr));
    EXPECT_EQ(20u, readFileBytes(path).size());
    // Nothing but the target is left in the folder.
    TArray<TString> names;
    listFolder(dir.path().c_str(), names, true);
    EXPECT_EQ(1, names.count());
}

TEST(VoxQXCZ, PayloadIsASyncFlushedUnfinishedZlibStream)
{
    VoxObject g;
    ASSERT_TRUE(g.allocate(40, 30, 20));
    // Sets each seventh byte to a value from 1 to 251, never 0, which gives a sparse but varied
    // grid of 40 * 30 * 20 = 24000 bytes.
    for (uint64_t i = 0; i < g.byteCount(); i += 7)
        g.data[i] = (uint8_t)(i % 251 + 1);
    for (int level : {-3, 0, 1, 5, 9, 12})
    {
        VoxChunk_QXCZ* q = makeQXCZFromGrid(g, level);
        ASSERT_NE(nullptr, q);
        // Plain zlib inflates it to the grid bytes, and the stream is not finished.
        z_stream z;
        memset(&z, 0, sizeof(z));
        ASSERT_EQ(Z_OK, inflateInit(&z));
        // Sixteen spare bytes let a stream with too much data show itself: total_out would exceed
        // the grid size.
        Bytes out(g.byteCount() + 16);
        z.next_in = q->compressed.data();
        z.avail_in = (uInt)q->compressed.count();
        z.next_out = out.data();
        z.avail_out = (uInt)out.size();
        // Z_OK rather than Z_STREAM_END shows that no final block was written.
        EXPECT_EQ(Z_OK, inflate(&z, Z_SYNC_FLUSH));
        EXPECT_EQ(g.byteCount(), z.total_out);
        inflateEnd(&z);
        EXPECT_EQ(0, memcmp(out.data(), g.data, g.byteCount()));
        // Levels below 2 behave as 1 and above 9 as 9.
        int clamped = level < 2 ? 1 : (level > 9 ? 9 : level);
        VoxChunk_QXCZ* ref = makeQXCZFromGrid(g, clamped);
        EXPECT_EQ(ref->compressed.count(), q->compressed.count());
        delete ref;
        delete q;
    }
}

TEST(VoxQXCZ, DecodeRejectsFinishedAndCorruptStreamsAndShortPayloadsStayEmpty)
{
    VoxObject g;
    ASSERT_TRUE(g.allocate(16, 16, 16));
    g.at(3, 4, 5) = 9;
    // A finished stream.
    Bytes finished(compressBound(4096));
    uLongf n = (uLongf)finished.size();
    // compress ends its stream, so the data is right and the end marker alone must make decodeQXCZ
    // return null. n goes in as the capacity and comes out as the length used.
    ASSERT_EQ(Z_OK, compress(finished.data(), &n, g.data, 4096));
    VoxChunk_QXCZ q;
    q.sizeX = q.sizeY = q.sizeZ = 16;
    q.compressed.resize((int)n);
    memcpy(q.compressed.data(), finished.data(), n);
    EXPECT_EQ(nullptr, decodeQXCZ(q));
    // Garbage.
    for (int i = 0; i < q.compressed.count(); ++i)
        q.compressed[i] = (uint8_t)(i * 37);
    // The first garbage byte is 0, which cannot start a zlib header, so the stream is invalid from
    // its first byte.
    EXPECT_EQ(nullptr, decodeQXCZ(q));
    // A payload for a smaller grid than the sizes: the rest stays empty.
    VoxObject small;
    ASSERT_TRUE(small.allocate(16, 16, 8));
    small.at(1, 2, 3) = 4;
    VoxChunk_QXCZ* part = makeQXCZFromGrid(small, 9);
    // The payload holds 16 * 16 * 8 = 2048 bytes, and the sizes now ask for 4096.
    part->sizeZ = 16;
    VoxObject decoded;
    ASSERT_TRUE(decodeQXCZGrid(*part, decoded));
    EXPECT_EQ(4, decoded.at(1, 2, 3));
    EXPECT_EQ(1u, decoded.countVoxels(decoded.bounds()));
    // More data than the sizes allow is cut at the grid's size.
    part->sizeZ = 4;
    VoxObject cut;
    ASSERT_TRUE(decodeQXCZGrid(*part, cut));
    // 16 * 16 * 4 = 1024. The voxel at z = 3 lies in the last layer kept, so it survives the cut.
    EXPECT_EQ(1024u, cut.byteCount());
    EXPECT_EQ(4, cut.at(1, 2, 3));
    delete part;
    // Region form and voxel-list form give the same grid.
    VoxChunk_XYZI list;
    list.voxels = encodeVoxels(g);
    list.voxels.add(packVoxel(200, 0, 0, 1));  // outside: ignored
    VoxChunk_QXCZ* a = makeQXCZFromVoxels(list, 16, 16, 16, 6);
    VoxChunk_XYZI* back = decodeQXCZ(*a);
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(1, back->voxels.count());
    EXPECT_EQ(packVoxel(3, 4, 5, 9), back->voxels[0]);
    delete back;
    delete a;
    // Box corners are inclusive: 3 to 3 on x is one cell, so the region becomes a 1 x 1 x 1 grid
    // holding just that voxel.
    VoxChunk_QXCZ* r = makeQXCZFromRegion(g, VoxBox(3, 4, 5, 3, 4, 5), 9);
    VoxObject one;
    ASSERT_TRUE(decodeQXCZGrid(*r, one));
    EXPECT_EQ(1u, one.byteCount());
    EXPECT_EQ(9, one.data[0]);
    delete r;
}
}  // namespace
