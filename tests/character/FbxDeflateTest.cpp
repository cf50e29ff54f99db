#include "character/fbx/FbxDeflate.h"
#include "character/fbx/FbxDocument.h"
#include "core/TThread.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> bytesOf(const std::vector<int32_t>& items)
{
    std::vector<uint8_t> bytes(items.size() * 4);
    for (size_t i = 0; i < items.size(); ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = (uint8_t)((uint32_t)items[i] >> (8 * b));
    return bytes;
}

// The stream must inflate to the array in both zlib (what most FBX readers
// link) and libdeflate, with a valid checksum.
void expectRoundTrip(const std::vector<int32_t>& items, const std::string& name)
{
    SCOPED_TRACE(name);
    std::vector<uint8_t> raw = bytesOf(items);
    TArray<uint8_t> stream;
    ASSERT_TRUE(deflateRuns(raw.data(), items.size(), SIZE_MAX, stream));
    std::vector<uint8_t> inflated(raw.size() + 1);
    uLongf size = (uLongf)inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &size, stream.data(), (uLong)stream.count()), Z_OK);
    ASSERT_EQ(size, raw.size());
    EXPECT_EQ(memcmp(inflated.data(), raw.data(), raw.size()), 0);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t actual = 0;
    EXPECT_EQ(libdeflate_zlib_decompress(d, stream.data(), (size_t)stream.count(), inflated.data(), raw.size(),
                                         &actual),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(actual, raw.size());
    EXPECT_EQ(memcmp(inflated.data(), raw.data(), raw.size()), 0);
}

// runs[i] copies of values[i]
std::vector<int32_t> runsOf(const std::vector<int32_t>& values, const std::vector<int>& runs)
{
    std::vector<int32_t> items;
    for (size_t i = 0; i < values.size(); ++i)
        items.insert(items.end(), (size_t)runs[i], values[i]);
    return items;
}
}  // namespace

TEST(FbxDeflate, RunsInflateToTheArray)
{
    // one run of every length up to past two maximal copies: every split of
    // a long copy, with four literals first (the first run) and with one
    // (the second run shares its upper bytes with the first)
    for (int length = 1; length <= 140; ++length)
    {
        expectRoundTrip(runsOf({7}, {length}), "one run of " + std::to_string(length));
        expectRoundTrip(runsOf({-1, -2}, {3, length}), "after a run of -1: " + std::to_string(length));
    }
    struct Case
    {
        const char* name;
        std::vector<int32_t> values;
        std::vector<int> runs;
    };
    const Case cases[] = {
        {"corner normal indices", {0, 2, 4, 2, 3, 4, 5, 5, 1, 0}, {6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},
        {"upper bytes change", {0x100, 0x200, 0x10000, 0x1000000, INT32_MIN, INT32_MAX, 0}, {5, 1, 9, 2, 300, 4, 1}},
        {"negative and positive", {-5, 5, -5, 5, -1, 0}, {2, 1, 1, 70, 3, 1000}},
        {"single element", {42}, {1}},
    };
    for (const Case& c : cases)
        expectRoundTrip(runsOf(c.values, c.runs), c.name);

    // Stretches of runs seen before, which are copied whole: again and
    // again right after (copies that overlap what they copy), ending inside
    // a longer run, to the array's end, and from beyond the 32 KB window.
    std::mt19937 random(16);
    std::vector<int32_t> stretch, values;
    std::vector<int> runs;
    for (int i = 0; i < 1000; ++i)
    {
        stretch.push_back((int32_t)(random() % 6));
        runs.push_back(i % 7 == 0 ? 12 : 6);
    }
    std::vector<int32_t> faces = runsOf(stretch, runs);
    struct Repeat
    {
        const char* name;
        std::vector<int32_t> items;
    };
    std::vector<Repeat> repeats = {{"two runs again and again", runsOf({3, 0x10005, 3, 0x10005, 3, 0x10005, 3}, {6, 2, 6, 2, 6, 2, 9})},
                                   {"faces twice", faces}};
    repeats[1].items.insert(repeats[1].items.end(), faces.begin(), faces.end());
    repeats.push_back(repeats[1]);
    repeats.back().name = "faces twice, the last run longer";
    repeats.back().items.insert(repeats.back().items.end(), 5, repeats.back().items.back());
    repeats.push_back({"faces, others beyond the window, faces", faces});
    for (int i = 0; i < 3000; ++i)
        repeats.back().items.insert(repeats.back().items.end(), 3, (int32_t)random());
    repeats.back().items.insert(repeats.back().items.end(), faces.begin(), faces.end());
    for (const Repeat& r : repeats)
        expectRoundTrip(r.items, r.name);
    // the second time the faces cost little: some hundred copies of 258
    // bytes instead of a literal and a copy for each run again
    TArray<uint8_t> once, twice;
    std::vector<uint8_t> onceBytes = bytesOf(faces), twiceBytes = bytesOf(repeats[1].items);
    ASSERT_TRUE(deflateRuns(onceBytes.data(), faces.size(), SIZE_MAX, once));
    ASSERT_TRUE(deflateRuns(twiceBytes.data(), repeats[1].items.size(), SIZE_MAX, twice));
    EXPECT_LT(twice.count(), once.count() * 3 / 2);

    // short random runs of many values, and literal counts that grow as
    // Fibonacci numbers: a Huffman tree of more than 15 levels must be
    // limited and still form a complete code
    values.clear();
    runs.clear();
    for (int i = 0; i < 20000; ++i)
    {
        values.push_back((int32_t)(random() % 1000) - 500);
        runs.push_back(1 + (int)(random() % 9));
    }
    expectRoundTrip(runsOf(values, runs), "random runs");
    values.clear();
    runs.clear();
    int a = 1, b = 1;
    for (int v = 0; v < 26; ++v)
    {
        for (int k = 0; k < a; ++k)
        {
            values.push_back(v);
            runs.push_back(1);
            values.push_back(255);
            runs.push_back(1);
        }
        int next = a + b;
        a = b;
        b = next;
    }
    expectRoundTrip(runsOf(values, runs), "skewed literal counts");
}

TEST(FbxDeflate, LongRunsAndTheSizeLimit)
{
    std::vector<uint8_t> faces = bytesOf(runsOf({0, 2, 4, 2, 3}, {6, 6, 6, 6, 6}));
    EXPECT_TRUE(hasLongRuns(faces.data(), faces.size() / 4));
    std::vector<uint8_t> alternating = bytesOf(runsOf({1, 2, 1, 2, 1, 2}, {1, 1, 1, 1, 1, 1}));
    EXPECT_FALSE(hasLongRuns(alternating.data(), alternating.size() / 4));
    TArray<uint8_t> stream;
    // short runs (the stretches hasLongRuns samples can miss them) of values
    // that do not repeat are refused
    std::vector<int32_t> changing;
    for (int i = 0; i < 1000; ++i)
        changing.push_back((int32_t)((uint32_t)i * 2654435761u));
    std::vector<uint8_t> changingBytes = bytesOf(changing);
    EXPECT_FALSE(deflateRuns(changingBytes.data(), changing.size(), SIZE_MAX, stream));
    std::vector<uint8_t> zeros(4096, 0);
    ASSERT_TRUE(deflateRuns(zeros.data(), 1024, zeros.size(), stream));
    size_t size = (size_t)stream.count();
    EXPECT_LT(size, 64u);
    EXPECT_TRUE(deflateRuns(zeros.data(), 1024, size + 1, stream));
    EXPECT_FALSE(deflateRuns(zeros.data(), 1024, size, stream));
}

namespace
{
// Mesh-like numbers of elementSize bytes: runs of one element of each
// length, stretches of earlier elements again (some from beyond the 32 KB
// window), lattice coordinates with zero halves, and noise.
std::vector<uint8_t> meshLikeBytes(size_t size, int elementSize, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes;
    while (bytes.size() < size)
    {
        size_t elements = bytes.size() / (size_t)elementSize;
        switch (random() % 4)
        {
        case 0:
            if (elements > 0)
            {
                size_t back = 1 + random() % std::min<size_t>(elements, 12000), length = 1 + random() % 80;
                for (size_t k = 0; k < length * (size_t)elementSize; ++k)
                    bytes.push_back(bytes[bytes.size() - back * (size_t)elementSize]);
            }
            break;
        case 1:
        {
            uint64_t v = (uint64_t)(random() % 64) << (elementSize == 8 ? 52 : 20);
            for (int b = 0; b < elementSize; ++b)
                bytes.push_back((uint8_t)(v >> (8 * b)));
            break;
        }
        case 2:
            for (int b = 0; b < elementSize; ++b)
                bytes.push_back((uint8_t)random());
            break;
        default:
        {
            size_t length = 1 + random() % 300;
            uint64_t v = random() % 3;
            for (size_t k = 0; k < length; ++k)
                for (int b = 0; b < elementSize; ++b)
                    bytes.push_back((uint8_t)(v >> (8 * b)));
            break;
        }
        }
    }
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> inflate(const TArray<uint8_t>& stream, size_t size)
{
    std::vector<uint8_t> out(size + 1);
    uLongf got = (uLongf)out.size();
    if (uncompress(out.data(), &got, stream.data(), (uLong)stream.count()) != Z_OK)
        return {};
    out.resize(got);
    return out;
}
}  // namespace

TEST(FbxDeflate, WordsInOneStreamOrInJoinedPieces)
{
    for (int elementSize : {4, 8})
        for (size_t size : {(size_t)0, (size_t)4, (size_t)6, (size_t)1000, (size_t)300001, (size_t)1 << 20})
        {
            SCOPED_TRACE(std::to_string(elementSize) + "-byte elements, " + std::to_string(size) + " bytes");
            std::vector<uint8_t> bytes = meshLikeBytes(size, elementSize, (uint32_t)size);
            TArray<uint8_t> stream;
            ASSERT_TRUE(deflateWordsStream(bytes.data(), size, elementSize, SIZE_MAX, stream));
            EXPECT_TRUE(inflate(stream, size) == bytes);

            // pieces of uneven sizes, each made alone, joined between one
            // header and one trailer
            TArray<uint8_t> joined;
            joined.resize(2);
            zlibStreamHeader(joined.data());
            for (size_t begin = 0, k = 0; begin < size || k == 0; ++k)
            {
                size_t piece = std::min(size - begin, (size_t)(k % 2 ? 777 : 100000));
                TArray<uint8_t> blocks;
                ASSERT_TRUE(deflateWords(bytes.data() + begin, piece, elementSize, begin + piece == size, SIZE_MAX, blocks));
                for (uint8_t b : blocks)
                    joined.add(b);
                begin += piece;
            }
            uint8_t trailer[4];
            zlibStreamTrailer(bytes.data(), size, trailer);
            for (uint8_t b : trailer)
                joined.add(b);
            EXPECT_TRUE(inflate(joined, size) == bytes);
        }
}

TEST(FbxDeflate, ScratchKeptFromPieceToPieceGivesTheSameBlocks)
{
    // the same piece with fresh working memory, after another piece, and
    // where the tables' positions start again from zero
    std::vector<uint8_t> other = meshLikeBytes(50000, 4, 1), bytes = meshLikeBytes(70000, 4, 2);
    TArray<uint8_t> fresh, after, restarted;
    ASSERT_TRUE(deflateWords(bytes.data(), bytes.size(), 4, true, SIZE_MAX, fresh));
    FbxDeflateScratch scratch;
    ASSERT_TRUE(deflateWords(other.data(), other.size(), 4, false, SIZE_MAX, after, &scratch));
    ASSERT_TRUE(deflateWords(bytes.data(), bytes.size(), 4, true, SIZE_MAX, after, &scratch));
    scratch.base = (size_t)INT32_MAX - 100;
    ASSERT_TRUE(deflateWords(bytes.data(), bytes.size(), 4, true, SIZE_MAX, restarted, &scratch));
    auto same = [&](const TArray<uint8_t>& a) {
        return a.count() == fresh.count() && memcmp(a.data(), fresh.data(), (size_t)a.count()) == 0;
    };
    EXPECT_TRUE(same(after));
    EXPECT_TRUE(same(restarted));
}

TEST(FbxDeflate, WordsSeenBeyondTheWindowAreNotCopied)
{
    // a stretch, 40 KB of other words, the stretch again: only its copies
    // within 32 KB may be used
    std::mt19937 random(5);
    std::vector<uint8_t> stretch(4000), bytes;
    for (uint8_t& b : stretch)
        b = (uint8_t)random();
    bytes = stretch;
    for (int i = 0; i < 40000; ++i)
        bytes.push_back((uint8_t)random());
    bytes.insert(bytes.end(), stretch.begin(), stretch.end());
    bytes.insert(bytes.end(), stretch.begin(), stretch.end());
    for (int elementSize : {4, 8})
    {
        TArray<uint8_t> stream;
        ASSERT_TRUE(deflateWordsStream(bytes.data(), bytes.size(), elementSize, SIZE_MAX, stream));
        EXPECT_TRUE(inflate(stream, bytes.size()) == bytes);
    }
}

TEST(FbxDeflate, FourRareLiteralsInARow)
{
    // Words that never repeat (two counting bytes, two zeros) and, now and
    // then, a word of four rare bytes: one block of literals only, whose
    // rare bytes get the longest codes, four of them in a row.
    std::mt19937 random(9);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 200000; ++i)
    {
        uint8_t word[4] = {(uint8_t)(64 + i % 192), (uint8_t)(64 + i / 192 % 192), 0, 0};
        if (i % 2000 == 1999)
            for (uint8_t& b : word)
                b = (uint8_t)(1 + random() % 63);
        bytes.insert(bytes.end(), word, word + 4);
    }
    TArray<uint8_t> stream;
    ASSERT_TRUE(deflateWordsStream(bytes.data(), bytes.size(), 4, SIZE_MAX, stream));
    EXPECT_TRUE(inflate(stream, bytes.size()) == bytes);
}

TEST(FbxDeflate, WordsThatDoNotShrinkAreRefused)
{
    std::mt19937 random(3);
    std::vector<uint8_t> noise(100000);
    for (uint8_t& b : noise)
        b = (uint8_t)random();
    TArray<uint8_t> stream;
    EXPECT_FALSE(deflateWordsStream(noise.data(), noise.size(), 4, noise.size(), stream));
    EXPECT_FALSE(deflateWords(noise.data(), noise.size(), 8, false, noise.size(), stream));
    std::vector<uint8_t> zeros(100000, 0);
    ASSERT_TRUE(deflateWordsStream(zeros.data(), zeros.size(), 8, zeros.size(), stream));
    EXPECT_LT(stream.count(), 2000);
}

namespace
{
template <typename T>
FbxValue arrayValue(char type, const std::vector<T>& items)
{
    return FbxValue::makeArray(type, items.data(), (int)items.size());
}

// Arrays of every element type, two of them over several writer pieces.
FbxDocument numbersDocument()
{
    FbxDocument doc;
    FbxRecord objects;
    objects.name = "Objects";
    std::vector<int32_t> corners, indices;
    std::vector<double> coordinates;
    std::vector<int64_t> times;
    std::vector<float> weights;
    std::vector<uint8_t> flags;
    for (int i = 0; i < 700000; ++i)
    {
        corners.push_back(i / 6 % 6);
        indices.push_back(i % 3 == 2 ? -(i / 2) - 1 : i / 3);
    }
    for (int i = 0; i < 300000; ++i)
        coordinates.push_back(10.0 * (i % 97) + (i % 5 == 0 ? 0.1 * i : 0));
    for (int i = 0; i < 5000; ++i)
    {
        times.push_back((int64_t)i * 1924423250);
        weights.push_back(i % 7 == 0 ? 1.0f : 0.25f * (float)(i % 13));
        flags.push_back((uint8_t)(i % 3 == 0));
    }
    const FbxValue values[] = {arrayValue('i', corners), arrayValue('i', indices), arrayValue('d', coordinates),
                               arrayValue('l', times),   arrayValue('f', weights), arrayValue('b', flags)};
    for (const FbxValue& v : values)
    {
        FbxRecord r;
        r.name = "A";
        r.values.add(v);
        objects.children.add(r);
    }
    doc.root.children.add(objects);
    return doc;
}
}  // namespace

TEST(FbxDeflate, NumberAwareDocumentsReadBackTheSameOnAnyWorkerCount)
{
    FbxDocument doc = numbersDocument();
    TArray<uint8_t> plain;
    ASSERT_TRUE(writeFbxBinary(doc, 7400, plain));
    doc.numberAwareDeflate = true;
    TArray<uint8_t> files[3];
    const int processors[3] = {1, 8, 2};  // 2: one worker, the writer beside it
    TempDir dir;
    std::string saved = dir.file("saved.fbx");
    for (int k = 0; k < 3; ++k)
    {
        setProcessorCountOverride(processors[k]);
        ASSERT_TRUE(writeFbxBinary(doc, 7400, files[k]));
        // a saved file is written while its arrays are still compressed, and
        // the offsets of records around them go in once they are known
        for (uint32_t version : {7400u, 7500u})
        {
            TArray<uint8_t> bytes;
            ASSERT_TRUE(writeFbxBinary(doc, version, bytes));
            ASSERT_TRUE(saveFbxDocument(doc, version, saved.c_str()));
            EXPECT_EQ(readFileBytes(saved), std::vector<uint8_t>(bytes.begin(), bytes.end()))
                << version << ", " << processors[k] << " processors";
        }
    }
    setProcessorCountOverride(0);
    // the pieces do not depend on the workers
    for (int k = 1; k < 3; ++k)
    {
        ASSERT_EQ(files[0].count(), files[k].count());
        EXPECT_EQ(memcmp(files[0].data(), files[k].data(), (size_t)files[0].count()), 0) << processors[k];
    }
    EXPECT_LT(files[0].count(), plain.count());
    FbxDocument back;
    ASSERT_TRUE(readFbxBinary(files[0].data(), (size_t)files[0].count(), back));
    EXPECT_TRUE(back.root.find("Objects") && *back.root.find("Objects") == *doc.root.find("Objects"));
}
