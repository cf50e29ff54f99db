// Compressed models: the codec against plain zlib, the in-place conversion of
// documents, and the two drivers in single-file and folder mode.
#include "AppTestSupport.h"

#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "support/TestSupport.h"
#include "vox/VoxCompress.h"
#include "vox/VoxQXCZ.h"
#include "vox/VoxReader.h"
#include "vox/VoxWriter.h"

#include <cstring>
#include <zlib.h>

namespace
{
// The model's XYZI list right after its SIZE, or null.
const VoxChunk_XYZI* xyziOf(const VoxDocument& document, int model)
{
    // The lookup and the id test both come before the cast: the chunk after a SIZE may be a
    // compressed one, and casting that to a voxel list would read the wrong type.
    VoxDocument::ModelRef ref;
    if (!document.findModel(model, ref) || !ref.voxels || ref.voxels->id != kChunkXYZI)
        return nullptr;
    return static_cast<const VoxChunk_XYZI*>(ref.voxels);
}

// Null becomes an empty list, so a model that is absent or still compressed shows up as a mismatch
// with the expected voxels, not as a crash.
std::vector<uint32_t> list(const VoxChunk_XYZI* xyzi)
{
    return xyzi ? std::vector<uint32_t>(xyzi->voxels.begin(), xyzi->voxels.end()) : std::vector<uint32_t>();
}

// A single-model document whose XYZI holds the given voxels.
void makeModel(VoxDocument& document, int sx, int sy, int sz, const std::vector<uint32_t>& voxels)
{
    auto* size = new VoxChunk_SIZE();
    size->sizeX = sx;
    size->sizeY = sy;
    size->sizeZ = sz;
    auto* xyzi = new VoxChunk_XYZI();
    for (uint32_t v : voxels)
        xyzi->voxels.add(v);
    // The order matters, because a voxel list belongs to the SIZE before it. In a document that
    // was empty these become chunks 0 and 1, which is why tests below look for the model's data at
    // chunks()[1].
    document.appendChunk(size);
    document.appendChunk(xyzi);
}

// Inflates the payload with zlib alone, in one call, so the stream is judged independently of our
// decoder. The output has 64 bytes more room than the limit, so a stream that is too long shows in
// the returned size. lastResult tells a flushed stream (Z_OK) from a finished one (Z_STREAM_END).
std::vector<uint8_t> plainInflate(const TArray<uint8_t>& payload, size_t limit, int& lastResult)
{
    z_stream z;
    // inflateInit reads the input and allocator fields, so they have to be set first; zero means
    // no input yet and zlib's own allocator.
    memset(&z, 0, sizeof(z));
    inflateInit(&z);
    std::vector<uint8_t> out(limit + 64);
    z.next_in = const_cast<Bytef*>(payload.data());
    z.avail_in = (uInt)payload.count();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    lastResult = inflate(&z, Z_SYNC_FLUSH);
    // total_out counts the bytes actually written, so the unused slack drops off here.
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}
}  // namespace

TEST(QXCZPayload, InflatesWithPlainZlibToTheGridAndIsNeverFinished)
{
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(40, 30, 20));  // 24000 bytes: three 8192-byte pieces
    // 7919 leaves 2 when divided by 13, so of every 13 bytes those at 0, 1, 7 and 8 are filled and
    // the rest are empty. The value is i % 255 + 1, from 1 to 255, so a filled voxel never turns
    // into 0, the empty one.
    for (uint64_t i = 0; i < grid.byteCount(); ++i)
        grid.data[i] = (uint8_t)((i * 7919) % 13 < 4 ? (i % 255) + 1 : 0);
    VoxChunk_QXCZ* chunk = makeQXCZFromGrid(grid, 6);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->sizeX, 40);
    EXPECT_EQ(chunk->sizeZ, 20);
    // zlib header (window 15) and a sync-flush marker at the end, no stream end.
    ASSERT_GE(chunk->compressed.count(), 6);
    EXPECT_EQ(chunk->compressed[0], 0x78);
    // The check above guarantees 6 bytes, 2 of header and 4 of marker, so n - 4 stays inside the
    // payload.
    int n = chunk->compressed.count();
    EXPECT_EQ(0, memcmp(chunk->compressed.data() + n - 4, "\x00\x00\xff\xff", 4));
    int result = 0;
    std::vector<uint8_t> bytes = plainInflate(chunk->compressed, grid.byteCount(), result);
    EXPECT_EQ(result, Z_OK);  // not Z_STREAM_END: the stream is never finished
    ASSERT_EQ(bytes.size(), grid.byteCount());
    EXPECT_EQ(0, memcmp(bytes.data(), grid.data, bytes.size()));
    // The chunk was never put into a document, so the test has to free it.
    delete chunk;
}

TEST(QXCZPayload, FinishedStreamIsRejected)
{
    uint8_t grid[64] = {0};
    grid[5] = 3;
    uint8_t packed[256];
    // In and out: compress2 takes the buffer's capacity here and leaves the packed length, which
    // then sizes the payload.
    uLongf packedSize = sizeof(packed);
    ASSERT_EQ(compress2(packed, &packedSize, grid, sizeof(grid), 9), Z_OK);  // ends with Z_FINISH
    VoxChunk_QXCZ chunk;
    // 4 x 4 x 4 is 64, exactly the size of the grid that was packed. Size and content therefore
    // fit, and the finished stream is the only reason left for the refusal.
    chunk.sizeX = 4;
    chunk.sizeY = 4;
    chunk.sizeZ = 4;
    chunk.compressed.resize((int)packedSize);
    memcpy(chunk.compressed.data(), packed, packedSize);
    EXPECT_EQ(decodeQXCZ(chunk), nullptr);
}

TEST(QXCZPayload, ShortPayloadLeavesTheRestEmpty)
{
    // The payload of the first 16 bytes handed to a 4x4x4 chunk.
    uint8_t half[16];
    for (int i = 0; i < 16; ++i)
        half[i] = (uint8_t)(i % 3 ? 0 : 9);
    VoxChunk_QXCZ chunk;
    chunk.sizeX = chunk.sizeY = chunk.sizeZ = 4;
    // 16 bytes are the layer z = 0 of the chunk. The other 48 bytes never arrive and must decode
    // as empty voxels.
    ASSERT_TRUE(compressGrid(half, sizeof(half), 9, chunk.compressed));
    VoxChunk_XYZI* xyzi = decodeQXCZ(chunk);
    ASSERT_NE(xyzi, nullptr);
    std::vector<uint32_t> expected;
    // x runs fastest, then y: byte 6 is voxel (2, 1, 0). The multiples of 3 are filled, so six
    // voxels are expected, already in the order the decoder gives.
    for (uint32_t i = 0; i < 16; ++i)
        if (half[i])
            expected.push_back(packVoxel(i % 4, i / 4, 0, 9));
    EXPECT_EQ(list(xyzi), expected);
    // The decoder hands back a new list that belongs to the caller.
    delete xyzi;
}

TEST(QXCZPayload, LevelsOutsideOneToNineAreClamped)
{
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(64, 64, 16));
    for (uint64_t i = 0; i < grid.byteCount(); ++i)
        grid.data[i] = (uint8_t)(i % 97 < 30 ? i % 5 + 1 : 0);
    // EXPECT rather than ASSERT inside the lambda: a failing ASSERT returns without a value, which
    // does not compile in a function that returns one.
    auto payload = [&](int level) {
        TArray<uint8_t> bytes;
        EXPECT_TRUE(compressGrid(grid.data, grid.byteCount(), level, bytes));
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    const std::vector<uint8_t> one = payload(1), nine = payload(9);
    // The two ends must differ first, or the comparisons below would also pass for a coder that
    // ignores the level.
    EXPECT_NE(one, nine);
    // Zlib itself takes 0 as "store without compressing"; here it must give the same bytes as
    // level 1.
    for (int level : {-5, 0, 1})
        EXPECT_EQ(payload(level), one) << level;
    for (int level : {9, 10, 100})
        EXPECT_EQ(payload(level), nine) << level;
}

TEST(CompressModels, SingleVoxelAndUnsortedListsRoundTrip)
{
    struct Case
    {
        int sx, sy, sz;
        std::vector<uint32_t> voxels;
        // Kept apart from the input because compression goes through a grid, which remembers
        // neither the order of the list nor voxels outside the size.
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {1, 1, 1, {packVoxel(0, 0, 0, 7)}, {packVoxel(0, 0, 0, 7)}},
        // any order in, sorted by z, y, x out; voxels outside the size dropped
        {3, 3, 3,
         {packVoxel(2, 2, 2, 1), packVoxel(0, 0, 1, 2), packVoxel(1, 0, 0, 3), packVoxel(0, 1, 0, 4),
          packVoxel(5, 0, 0, 9)},
         {packVoxel(1, 0, 0, 3), packVoxel(0, 1, 0, 4), packVoxel(0, 0, 1, 2), packVoxel(2, 2, 2, 1)}},
    };
    for (const Case& c : cases)
    {
        VoxDocument document;
        makeModel(document, c.sx, c.sy, c.sz, c.voxels);
        ASSERT_TRUE(compressModels(document, 9, nullptr));
        // The compressed chunk takes the place of the list, so it still follows its SIZE.
        EXPECT_EQ(document.chunks()[1]->id, kChunkQXCZ);
        ASSERT_TRUE(decompressModels(document));
        EXPECT_EQ(list(xyziOf(document, 0)), c.expected);
    }
}

TEST(CompressModels, ReportsChunksAndStopsOnCancel)
{
    VoxDocument document;
    for (int m = 0; m < 3; ++m)
        makeModel(document, 2, 2, 2, {packVoxel(1, 1, 1, (uint32_t)m + 1)});
    RecordingFeedback feedback;
    ASSERT_TRUE(compressModels(document, 5, &feedback));
    EXPECT_TRUE(feedback.contains('b', "compressing file..."));
    // Progress counts chunks, not models: three models of a SIZE and a voxel list each make 6.
    EXPECT_TRUE(feedback.contains('p', "Chunk 1/6"));
    EXPECT_TRUE(feedback.contains('p', "Chunk 5/6"));
    EXPECT_EQ(feedback.count('e'), 1);
    EXPECT_EQ(document.countChunks(kChunkQXCZ), 3);

    VoxDocument partly;
    for (int m = 0; m < 3; ++m)
        makeModel(partly, 2, 2, 2, {packVoxel(0, 0, 0, 1)});
    RecordingFeedback cancelling;
    cancelling.cancelAfterProgress = 2;  // after "Chunk 2/6"
    EXPECT_FALSE(compressModels(partly, 5, &cancelling));
    // Chunk 1 is a SIZE and chunk 2 the first voxel list, so one model is converted before the
    // cancel takes effect. It is not turned back, and the two later models remain lists.
    EXPECT_EQ(partly.countChunks(kChunkQXCZ), 1);
    EXPECT_EQ(partly.countChunks(kChunkXYZI), 2);
}

TEST(CompressModels, ModelsTheDecoderWouldRefuseStayVoxelLists)
{
    VoxDocument document;
    makeModel(document, 4096, 4096, 2048, {packVoxel(1, 1, 1, 3)});  // 2^35 bytes
    makeModel(document, 0, 4, 4, {packVoxel(0, 0, 0, 3)});
    auto* orphan = new VoxChunk_XYZI();  // no SIZE before it
    orphan->voxels.add(packVoxel(0, 0, 0, 1));
    // At index 0 nothing can precede the list, so there are no dimensions to build a grid from.
    document.insertChunk(0, orphan);
    // Models that cannot be compressed are passed over; the call still succeeds.
    ASSERT_TRUE(compressModels(document, 9, nullptr));
    EXPECT_EQ(document.countChunks(kChunkQXCZ), 0);
    EXPECT_EQ(document.countChunks(kChunkXYZI), 3);
}

TEST(CompressModels, DamagedCompressedFilesEndCleanly)
{
    // Every truncation and a byte patch at every position of a small
    // compressed file: load and decompress must fail or succeed, never crash.
    VoxDocument document;
    makeModel(document, 5, 4, 3, {packVoxel(1, 2, 0, 4), packVoxel(4, 3, 2, 9)});
    makeModel(document, 2, 2, 2, {packVoxel(1, 1, 1, 1)});
    ASSERT_TRUE(compressModels(document, 9, nullptr));
    TArray<uint8_t> bytes;
    ASSERT_TRUE(saveVoxToMemory(document, bytes, false));
    std::vector<uint8_t> file(bytes.begin(), bytes.end());
    int decoded = 0;
    // The last round uses the full length, so the undamaged file is tried as well and at least one
    // decode is due.
    for (size_t length = 0; length <= file.size(); ++length)
    {
        VoxDocument damaged;
        if (loadVoxFromMemory(damaged, file.data(), (int64_t)length))
            decoded += decompressModels(damaged);
    }
    for (size_t at = 0; at < file.size(); ++at)
    {
        std::vector<uint8_t> patched = file;
        // XOR with a nonzero value changes the byte whatever it was, and each round starts from a
        // fresh copy, so exactly one byte is wrong at a time.
        patched[at] ^= 0xa5;
        VoxDocument damaged;
        if (loadVoxFromMemory(damaged, patched.data(), (int64_t)patched.size()))
            decoded += decompressModels(damaged);
    }
    // Shows that the loops got as far as decompressing; if every load had failed, they would have
    // tested nothing of the decoder.
    EXPECT_GT(decoded, 0);
}

TEST(CorpusCompression, EveryFileRoundTripsThroughCompressedModels)
{
    QX_REQUIRE_CORPUS();
    std::vector<std::string> files = corpusFiles("vox", ".vox");
    // With no files the loop below would pass without checking anything.
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files)
    {
        SCOPED_TRACE(path);
        VoxDocument original;
        ASSERT_TRUE(loadVox(original, path.c_str()));
        // Taken from a document of its own, because compressModels changes the one it is given.
        std::vector<ModelVoxels> before = modelVoxels(original);

        // Through the file format too: compress, save, load, decompress.
        VoxDocument work;
        ASSERT_TRUE(loadVox(work, path.c_str()));
        ASSERT_TRUE(compressModels(work, 9, nullptr));
        EXPECT_EQ(work.countChunks(kChunkXYZI), 0);
        TArray<uint8_t> bytes;
        ASSERT_TRUE(saveVoxToMemory(work, bytes, false));
        VoxDocument packed;
        ASSERT_TRUE(loadVoxFromMemory(packed, bytes.data(), bytes.count()));
        // Compared while the models are still compressed, so a fault in the stored payload shows
        // up apart from one in decompressModels.
        EXPECT_EQ(modelVoxels(packed), before);
        ASSERT_TRUE(decompressModels(packed));
        EXPECT_EQ(packed.countChunks(kChunkQXCZ), 0);
        // Each conversion swaps one chunk for another, so the count has to end where it began.
        EXPECT_EQ(packed.chunks().count(), original.chunks().count());
        for (int m = 0; m < (int)before.size(); ++m)
            EXPECT_EQ(list(xyziOf(packed, m)), before[(size_t)m].voxels) << "model " << m;
    }
}

// ---- drivers

namespace
{
struct Folder
{
    TempDir dir;
    std::string top, nested;
};

// a.vox at the top, b.vox in a subfolder, both plain voxel lists.
void makeFolder(Folder& f)
{
    f.top = f.dir.file("a.vox");
    f.nested = f.dir.path() + "/sub/b.vox";
    ASSERT_TRUE(createFolders((f.dir.path() + "/sub").c_str()));
    for (const std::string& path : {f.top, f.nested})
    {
        VoxDocument document;
        makeModel(document, 4, 4, 4, {packVoxel(1, 2, 3, 5), packVoxel(0, 0, 0, 1)});
        ASSERT_TRUE(saveVox(document, path.c_str(), false, nullptr));
    }
}

// Reads the file back from disk, so it reports what a tool really wrote: 1 or 0 for the
// single-model files used here.
int compressedModels(const std::string& path)
{
    VoxDocument document;
    EXPECT_TRUE(loadVox(document, path.c_str())) << path;
    return document.countChunks(kChunkQXCZ);
}
}  // namespace

TEST(CompressTool, FolderModeRecursesOnlyWhenAskedAndDecompressAlwaysDoes)
{
    for (bool recurse : {false, true})
    {
        // A new folder for each round, because the tools rewrite the files where they are.
        Folder f;
        makeFolder(f);
        RecordingFeedback feedback;
        EXPECT_TRUE(compressTool(f.dir.path().c_str(), "", recurse, 9, &feedback));
        EXPECT_TRUE(feedback.contains('b', recurse ? "Compressing 2 files..." : "Compressing 1 files..."));
        EXPECT_EQ(compressedModels(f.top), 1);
        EXPECT_EQ(compressedModels(f.nested), recurse ? 1 : 0);

        // Decompress descends whatever recurse says.
        ASSERT_TRUE(compressTool(f.dir.path().c_str(), "", true, 9, nullptr));
        // Both files are compressed by now in either round, so b.vox going back to 0 proves the
        // descent even with recurse false.
        EXPECT_TRUE(decompressTool(f.dir.path().c_str(), "", false, nullptr));
        EXPECT_EQ(compressedModels(f.top), 0);
        EXPECT_EQ(compressedModels(f.nested), 0);
    }
}

TEST(CompressTool, FolderModeSkipsFilesThatDoNotLoad)
{
    Folder f;
    makeFolder(f);
    ASSERT_TRUE(writeFileBytes(f.dir.file("broken.vox"), {'n', 'o', 'p', 'e'}));
    // A file that does not load does not fail the run: the others are still converted, and its own
    // bytes stay as they were.
    EXPECT_TRUE(compressTool(f.dir.path().c_str(), "", false, 9, nullptr));
    EXPECT_EQ(compressedModels(f.top), 1);
    EXPECT_EQ(readFileBytes(f.dir.file("broken.vox")), std::vector<uint8_t>({'n', 'o', 'p', 'e'}));
}

TEST(CompressTool, OverwriteAnsweredNoLeavesTheFileUntouched)
{
    Folder f;
    makeFolder(f);
    std::vector<uint8_t> before = readFileBytes(f.top);
    RecordingFeedback no;
    no.answers.add(kAnswerNo);
    // Input and output are the same path, which is what brings up the question.
    EXPECT_FALSE(compressTool(f.top.c_str(), f.top.c_str(), false, 9, &no));
    ASSERT_EQ(no.count('a'), 1);
    // The question is the first event recorded, so it comes before any work is reported.
    EXPECT_EQ(no.events[0].value, kAskYesNo);
    EXPECT_TRUE(no.contains('a', "Overwrite existing file?"));
    EXPECT_EQ(readFileBytes(f.top), before);
    // Without anyone to answer, the answer is No.
    EXPECT_FALSE(compressTool(f.top.c_str(), f.top.c_str(), false, 9, nullptr));
    EXPECT_EQ(readFileBytes(f.top), before);

    RecordingFeedback yes;
    yes.answers.add(kAnswerYes);
    EXPECT_TRUE(compressTool(f.top.c_str(), f.top.c_str(), false, 9, &yes));
    EXPECT_EQ(compressedModels(f.top), 1);
}

TEST(CompressTool, SingleFileAndInvalidInput)
{
    Folder f;
    makeFolder(f);
    std::string packed = f.dir.file("packed.vox"), plain = f.dir.file("plain.vox");
    RecordingFeedback feedback;
    ASSERT_TRUE(compressTool(f.top.c_str(), packed.c_str(), false, 3, &feedback));
    EXPECT_EQ(feedback.count('a'), 0);  // different paths: no question
    EXPECT_EQ(compressedModels(packed), 1);
    ASSERT_TRUE(decompressTool(packed.c_str(), plain.c_str(), false, nullptr));
    VoxDocument a, b;
    ASSERT_TRUE(loadVox(a, f.top.c_str()));
    ASSERT_TRUE(loadVox(b, plain.c_str()));
    EXPECT_EQ(modelVoxels(a), modelVoxels(b));
    // makeFolder stored (1, 2, 3) first; the round trip returns the voxels sorted by z, y, x, so
    // (0, 0, 0) now leads.
    EXPECT_EQ(list(xyziOf(b, 0)), std::vector<uint32_t>({packVoxel(0, 0, 0, 1), packVoxel(1, 2, 3, 5)}));

    RecordingFeedback invalid;
    EXPECT_FALSE(compressTool(f.dir.file("missing.vox").c_str(), packed.c_str(), false, 9, &invalid));
    ASSERT_EQ(invalid.count('a'), 1);
    EXPECT_EQ(invalid.events[0].value, kAskOk);
    EXPECT_TRUE(invalid.contains('a', "No valid input, check if file or path is valid"));
    // Decompress says why it stopped too.
    RecordingFeedback told;
    EXPECT_FALSE(decompressTool(f.dir.file("missing.vox").c_str(), plain.c_str(), false, &told));
    EXPECT_EQ(told.count('a'), 1);
    EXPECT_TRUE(told.contains('a', "No valid input, check if file or path is valid"));
    RecordingFeedback damaged;
    // This file exists, so it passes the input check that stopped the missing one and fails only
    // at loading, with a different message.
    ASSERT_TRUE(writeFileBytes(f.dir.file("damaged.vox"), {'V', 'O', 'X'}));
    EXPECT_FALSE(decompressTool(f.dir.file("damaged.vox").c_str(), plain.c_str(), false, &damaged));
    EXPECT_TRUE(damaged.contains('a', ("Failed to load vox-file '" + f.dir.file("damaged.vox") + "'").c_str()));
}

TEST(CompressTool, CorruptModelIsNotWritten)
{
    TempDir dir;
    VoxDocument document;
    makeModel(document, 4, 4, 4, {packVoxel(1, 1, 1, 2)});
    ASSERT_TRUE(compressModels(document, 9, nullptr));
    // A finished stream where a flushed one belongs.
    uint8_t grid[64] = {0};
    uint8_t packed[256];
    uLongf packedSize = sizeof(packed);
    ASSERT_EQ(compress2(packed, &packedSize, grid, sizeof(grid), 9), Z_OK);
    // The cast relies on the compressModels call above, which put a compressed chunk at index 1.
    // Only its payload is replaced; the SIZE still says 4 x 4 x 4, which matches the 64 packed
    // bytes.
    auto* chunk = static_cast<VoxChunk_QXCZ*>(document.chunks()[1]);
    chunk->compressed.resize((int)packedSize);
    memcpy(chunk->compressed.data(), packed, packedSize);
    std::string in = dir.file("in.vox"), out = dir.file("out.vox");
    ASSERT_TRUE(saveVox(document, in.c_str(), false, nullptr));
    EXPECT_FALSE(decompressTool(in.c_str(), out.c_str(), false, nullptr));
    // A model that fails to decode stops the tool before the output file is created.
    EXPECT_FALSE(fileExists(out.c_str()));
}

TEST(CompressTool, ModelsWiderThanAVoxelListStayCompressed)
{
    // A voxel list stores coordinates as bytes: x = 299 would come back as 43.
    TempDir dir;
    VoxObject wide, small;
    ASSERT_TRUE(wide.allocate(300, 1, 2));
    wide.at(299, 0, 1) = 4;
    wide.at(0, 0, 0) = 2;
    ASSERT_TRUE(small.allocate(2, 2, 2));
    small.at(1, 1, 1) = 6;
    VoxDocument document;
    document.insertModel(wide);  // uncompressed document: still stored whole
    // The wide model was inserted before this and is compressed because of its size; the small one
    // is compressed only because of this flag. Hence the two compressed chunks.
    document.root().compressNewModels = true;
    document.insertModel(small);
    EXPECT_EQ(document.countChunks(kChunkQXCZ), 2);
    std::string in = dir.file("wide.vox"), out = dir.file("out.vox");
    ASSERT_TRUE(saveVox(document, in.c_str(), false, nullptr));

    RecordingFeedback feedback;
    ASSERT_TRUE(decompressTool(in.c_str(), out.c_str(), false, &feedback));
    EXPECT_TRUE(feedback.contains(
        'l', ("1 model(s) of '" + in + "' are larger than 256 voxels on a side and stay compressed").c_str()));
    EXPECT_TRUE(feedback.contains('a', "1 model(s) are larger than 256 voxels on a side and stay compressed"));
    VoxDocument back;
    ASSERT_TRUE(loadVox(back, out.c_str()));
    EXPECT_EQ(back.countChunks(kChunkQXCZ), 1);
    // The small model in the same file is still turned into a list; one oversized model does not
    // hold back the others.
    EXPECT_EQ(list(xyziOf(back, 1)), std::vector<uint32_t>({packVoxel(1, 1, 1, 6)}));
    VoxObject grid;
    ASSERT_TRUE(back.decodeModel(0, grid));
    ASSERT_EQ(grid.sizeX, 300u);
    EXPECT_EQ(grid.at(299, 0, 1), 4);
    EXPECT_EQ(grid.at(0, 0, 0), 2);
    // Exactly two voxels: nothing was lost and no wrapped copy turned up at x = 43.
    EXPECT_EQ(grid.countVoxels(grid.bounds()), 2u);

    // Starts at a value no count can have, so a call that never writes it cannot pass.
    int kept = -1;
    ASSERT_TRUE(decompressModels(back, &kept));
    EXPECT_EQ(kept, 1);
    // The wide model is the document's first, so its data is chunk 1. decodeQXCZ produces a voxel
    // list and must refuse this width, while decodeModel above reads the same model into a grid.
    EXPECT_EQ(decodeQXCZ(*static_cast<const VoxChunk_QXCZ*>(back.chunks()[1])), nullptr);
}
