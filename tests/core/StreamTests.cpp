#include "core/TStream.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Records each write() call so the buffering decisions are visible.
class RecordingOutput : public TOutputStream
{
public:
    bool write(const void* src, size_t size) override
    {
        calls.push_back(size);
        if (failAfter >= 0 && (int)calls.size() > failAfter)
            return false;
        bytes.insert(bytes.end(), (const uint8_t*)src, (const uint8_t*)src + size);
        return true;
    }
    std::vector<size_t> calls;
    std::vector<uint8_t> bytes;
    int failAfter = -1;  // calls that succeed before write starts failing
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint8_t)(i * 7 + seed);
    return v;
}
}  // namespace

TEST(TMemoryStream, CapacityGrowsTo2SizePlus2PositionPlus32)
{
    struct Case
    {
        std::vector<size_t> writes;
        int64_t capacity;
    };
    const Case cases[] = {
        {{}, 256},
        {{256}, 256},             // the inline block is used up exactly
        {{300}, 632},             // 2*300 + 2*0 + 32
        {{257}, 546},
        {{200, 100}, 632},        // 2*100 + 2*200 + 32
        {{10, 300}, 652},
        {{300, 400}, 1432},       // 632 < 700: 2*400 + 2*300 + 32
    };
    for (const Case& c : cases)
    {
        TMemoryStream s;
        std::vector<uint8_t> all;
        for (size_t n : c.writes)
        {
            std::vector<uint8_t> data = pattern(n, (uint8_t)all.size());
            EXPECT_TRUE(s.write(data.data(), data.size()));
            all.insert(all.end(), data.begin(), data.end());
        }
        EXPECT_EQ(s.capacity(), c.capacity) << "after " << c.writes.size() << " writes";
        ASSERT_EQ(s.size(), (int64_t)all.size());
        EXPECT_EQ(std::vector<uint8_t>(s.data(), s.data() + s.size()), all);
    }
}

TEST(TMemoryStream, TypedReadsSetAStickyErrorAndCountOnlySuccesses)
{
    TMemoryStream s;
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    s.write(bytes, sizeof(bytes));

    EXPECT_EQ(s.readU16(), 0x0201);
    EXPECT_EQ(s.readInt32(), 0x06050403);
    EXPECT_FALSE(s.error);
    EXPECT_EQ(s.bytesRead, 6);
    EXPECT_EQ(s.readInt32(), 0);  // one byte left
    EXPECT_TRUE(s.error);
    EXPECT_EQ(s.bytesRead, 6);
    EXPECT_EQ(s.readU8(), 0x07);  // a failed read consumes nothing
    EXPECT_TRUE(s.error);         // and the flag stays set
    EXPECT_EQ(s.bytesRead, 7);
    EXPECT_TRUE(s.atEnd());
    EXPECT_EQ(s.readU8(), 0);

    // Any byte order other than 1 swaps multi-byte values.
    TMemoryStream swapped;
    swapped.write(bytes, sizeof(bytes));
    swapped.TInputStream::byteOrder = 0;  // the output side keeps its own
    EXPECT_EQ(swapped.readU16(), 0x0102);
    EXPECT_EQ(swapped.readInt32(), 0x03040506);
    EXPECT_FALSE(swapped.error);
}

TEST(TMemoryStream, ReadRefusesSizesBeyondWhatRemains)
{
    TMemoryStream s;
    s.write("abcd", 4);
    char out[4];
    EXPECT_FALSE(s.read(out, 5));
    EXPECT_FALSE(s.read(out, SIZE_MAX));  // must not pass as a negative count
    EXPECT_FALSE(s.read(out, SIZE_MAX - 2));
    EXPECT_EQ(s.readPosition(), 0);
    EXPECT_TRUE(s.read(out, 4));
    EXPECT_TRUE(s.read(out, 0));
    EXPECT_FALSE(s.read(out, 1));
}

TEST(TInputStream, ReadCString)
{
    std::string longText(200, 'k');  // longer than any internal piece
    TMemoryStream s;
    s.write("abc\0\0", 5);
    s.write(longText.c_str(), longText.size() + 1);
    s.write("tail", 4);  // no terminator before the end
    EXPECT_STREQ(s.readCString().c_str(), "abc");
    EXPECT_STREQ(s.readCString().c_str(), "");
    EXPECT_EQ(longText, s.readCString().c_str());
    EXPECT_STREQ(s.readCString().c_str(), "tail");
    EXPECT_TRUE(s.atEnd());
    EXPECT_STREQ(s.readCString().c_str(), "");
    EXPECT_EQ(s.bytesRead, s.size());
    EXPECT_FALSE(s.error);
}

TEST(TOutputStream, WriteBufferedBranches)
{
    // Buffer of 8 bytes; each step writes n bytes and expects these write() calls.
    struct Step
    {
        size_t n;
        std::vector<size_t> calls;
    };
    const Step steps[] = {
        {5, {}},        // fits
        {3, {}},        // fills the buffer exactly, still nothing written
        {1, {8}},       // the full buffer goes out, the byte is kept
        {8, {8}},       // 7 fill the buffer, 1 is kept
        {20, {8, 13}},  // 7 fill the buffer, the other 13 go out directly
        {11, {8}},      // empty buffer: 8 fill it, 3 are kept
        {13, {8, 8}},   // 5 fill it; the rest equals the capacity and goes out directly
        {0, {}},
        {2, {}},
    };
    RecordingOutput out;
    uint8_t buffer[8];
    out.setBuffer(buffer, sizeof(buffer));
    std::vector<uint8_t> expected;
    for (const Step& s : steps)
    {
        std::vector<uint8_t> data = pattern(s.n, (uint8_t)expected.size());
        expected.insert(expected.end(), data.begin(), data.end());
        out.calls.clear();
        EXPECT_TRUE(out.writeBuffered(data.data(), data.size()));
        EXPECT_EQ(out.calls, s.calls) << "writing " << s.n;
        EXPECT_EQ(out.bytesWritten, (int64_t)expected.size());
    }
    out.calls.clear();
    EXPECT_TRUE(out.flushBuffer());
    EXPECT_EQ(out.calls, std::vector<size_t>{2});
    EXPECT_EQ(out.bytes, expected);

    RecordingOutput direct;  // no buffer: every call goes straight through
    EXPECT_TRUE(direct.writeBuffered("abc", 3));
    EXPECT_EQ(direct.calls, std::vector<size_t>{3});

    RecordingOutput failing;
    failing.failAfter = 0;
    failing.setBuffer(buffer, sizeof(buffer));
    EXPECT_TRUE(failing.writeBuffered("abcdef", 6));
    EXPECT_FALSE(failing.writeBuffered("ghijkl", 6));
}

TEST(TOutputStream, CopyFromMovesPiecesOf4096)
{
    std::vector<uint8_t> data = pattern(10000);
    TMemoryStream in;
    in.write(data.data(), data.size());
    RecordingOutput out;
    EXPECT_TRUE(out.copyFrom(in, 10000));
    EXPECT_EQ(out.calls, (std::vector<size_t>{4096, 4096, 1808}));
    EXPECT_EQ(out.bytes, data);
    EXPECT_EQ(out.bytesWritten, 10000);

    in.rewind();
    RecordingOutput tooMuch;
    EXPECT_FALSE(tooMuch.copyFrom(in, 10001));  // the last piece cannot be read

    in.rewind();
    RecordingOutput failing;
    failing.failAfter = 1;
    EXPECT_FALSE(failing.copyFrom(in, 10000));
    EXPECT_EQ(failing.calls.size(), 2u);
}

TEST(TFileStreams, RoundTripThroughABufferedFile)
{
    TempDir dir;
    std::string path = dir.file("data.bin");
    std::vector<uint8_t> data = pattern(5000);
    {
        uint8_t buffer[1000];  // must outlive the stream, whose destructor flushes it
        TFileOutputStream out(path.c_str());
        ASSERT_TRUE(out.isOpen());
        out.setBuffer(buffer, sizeof(buffer));
        for (size_t at = 0; at < data.size(); at += 333)
            EXPECT_TRUE(out.writeBuffered(data.data() + at, std::min<size_t>(333, data.size() - at)));
        // the destructor writes the buffered tail
    }
    EXPECT_EQ(readFileBytes(path), data);

    TFileInputStream in(path.c_str());
    ASSERT_TRUE(in.isOpen());
    std::vector<uint8_t> back(5000);
    EXPECT_TRUE(in.read(back.data(), back.size()));
    EXPECT_EQ(back, data);
    EXPECT_FALSE(in.read(back.data(), 1));
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(in.readU8(), 0);
    EXPECT_TRUE(in.error);
}

TEST(TFileStreams, UnopenedFilesFailEveryCall)
{
    TempDir dir;
    TFileInputStream missing(dir.file("missing.bin").c_str());
    EXPECT_FALSE(missing.isOpen());
    uint8_t b;
    EXPECT_FALSE(missing.read(&b, 1));
    EXPECT_EQ(missing.readInt32(), 0);
    EXPECT_TRUE(missing.error);

    TFileOutputStream intoFolder(dir.path().c_str());  // a folder cannot be opened for writing
    EXPECT_FALSE(intoFolder.isOpen());
    EXPECT_FALSE(intoFolder.write("x", 1));
    EXPECT_FALSE(intoFolder.close());
}
