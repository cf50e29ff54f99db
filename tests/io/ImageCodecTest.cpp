// The decoders on damaged and hostile bytes: every truncation, patched
// bytes, absurd declared sizes. Each must end in false or a consistent image,
// print nothing, and never allocate for a size the bytes cannot justify.
#include "io/ImageCodecs.h"

#include "TestSupport.h"

#include <cstring>

namespace
{

// Feeds in-memory bytes straight to the PNG, JPEG, TGA and TIFF decoders, without going through
// loadImage. The sweep test picks the decoder for each fixture by its Codec and passes accepted
// results to expectConsistent; a refusal needs no further check. The other tests drop known tail
// bytes or rewrite size and type fields, and where they patch a fixture they first assert the
// layout that their fixed offsets rely on.
enum Codec
{
    kPng,
    kJpeg,
    kTga,
    kTiff,
};

bool decode(Codec codec, const std::vector<uint8_t>& bytes, bool colour, DecodedImage& out)
{
    const uint8_t* p = bytes.data();
    switch (codec)
    {
    case kPng: return decodePng(p, bytes.size(), colour, out);
    case kJpeg: return decodeJpeg(p, bytes.size(), out);
    case kTga: return decodeTga(p, bytes.size(), colour, out);
    case kTiff: return decodeTiff(p, bytes.size(), colour, out);
    }
    return false;
}

// A failed ASSERT leaves only this helper, so the caller's sweep goes on. The buffer may be larger
// than needed but not smaller: 3 x 2 pixels of 3 channels at 8 bits need 18 bytes. The size_t cast
// comes first so that the product is not computed in int.
void expectConsistent(const DecodedImage& img)
{
    ASSERT_GE(img.width, 1);
    ASSERT_GE(img.height, 1);
    ASSERT_GE(img.channels, 1);
    ASSERT_GE(img.bytes.size(), (size_t)img.width * img.height * img.channels * (img.bitDepth / 8));
}

struct Fixture
{
    const char* name;
    Codec codec;
};

// Keep these files small: every byte costs one truncation and three patches under two colour
// settings, so a 36-byte TGA takes 288 decodes.
const Fixture kFixtures[] = {
    {"grey8.png", kPng},      {"grey16.png", kPng},   {"greyalpha.png", kPng}, {"palette_trns.png", kPng},
    {"rgb_interlaced.png", kPng}, {"rgb.jpg", kJpeg}, {"rgb_bottomup.tga", kTga}, {"rgb_rle.tga", kTga},
    {"grey8.tif", kTiff},     {"grey16.tif", kTiff},
};

// Stores v most significant byte first, as PNG does: 60000 is 0xEA60 and becomes 00 00 EA 60. The
// caller makes sure that at + 4 stays within b.
void putBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + (size_t)k] = (uint8_t)(v >> (24 - 8 * k));
}

}  // namespace

TEST(ImageCodec, EveryTruncationAndPatchEndsCleanlyAndSilently)
{
    // Capture spans the whole sweep and ends before the comparisons. GoogleTest prints its failure
    // messages to stdout as well, so an inconsistent image also makes the check on out fail.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (const Fixture& fx : kFixtures)
    {
        std::vector<uint8_t> whole = readFileBytes(testDataPath(std::string("io/") + fx.name));
        ASSERT_FALSE(whole.empty()) << fx.name;
        for (bool colour : {true, false})
        {
            // Starts with no bytes at all, where data() may be null, and stops one byte short of
            // the whole file.
            for (size_t n = 0; n < whole.size(); ++n)
            {
                std::vector<uint8_t> cut(whole.begin(), whole.begin() + (ptrdiff_t)n);
                DecodedImage img;
                if (decode(fx.codec, cut, colour, img))
                    expectConsistent(img);
            }
            for (size_t at = 0; at < whole.size(); ++at)
                for (uint8_t value : {0x00, 0xFF, 0x80})
                {
                    std::vector<uint8_t> patched = whole;
                    patched[at] = value;
                    DecodedImage img;
                    if (decode(fx.codec, patched, colour, img))
                        expectConsistent(img);
                }
        }
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("", out);
    EXPECT_EQ("", err);
}

TEST(ImageCodec, TruncatedFilesLoadWhatTheyHold)
{
    // TGA: the last stored row missing (the image's top row, stored bottom
    // up) reads as zeros; every other pixel is as in the whole file.
    std::vector<uint8_t> tga = readFileBytes(testDataPath("io/rgb_bottomup.tga"));
    // 18 header bytes and two rows of 9 bytes with nothing after them, so cutting 9 bytes removes
    // exactly one stored row.
    ASSERT_EQ(tga.size(), 18u + 3 * 2 * 3);
    DecodedImage whole, cut;
    ASSERT_TRUE(decodeTga(tga.data(), tga.size(), false, whole));
    ASSERT_TRUE(decodeTga(tga.data(), tga.size() - 9, false, cut));
    ASSERT_EQ(cut.bytes.size(), whole.bytes.size());
    size_t row = (size_t)whole.width * (size_t)whole.channels;
    for (size_t i = 0; i < cut.bytes.size(); ++i)
        EXPECT_EQ(cut.bytes[i], i < row ? 0 : whole.bytes[i]) << i;

    // JPEG: a file missing only its end marker decodes to the same pixels.
    std::vector<uint8_t> jpg = readFileBytes(testDataPath("io/rgb.jpg"));
    ASSERT_GT(jpg.size(), 2u);
    ASSERT_EQ(jpg[jpg.size() - 2], 0xFF);
    ASSERT_EQ(jpg[jpg.size() - 1], 0xD9);
    DecodedImage full, noEnd;
    ASSERT_TRUE(decodeJpeg(jpg.data(), jpg.size(), full));
    ASSERT_TRUE(decodeJpeg(jpg.data(), jpg.size() - 2, noEnd));
    EXPECT_EQ(noEnd.width, full.width);
    EXPECT_EQ(noEnd.bytes, full.bytes);
}

TEST(ImageCodec, DeclaredSizesBeyondTheBytesAreRefused)
{
    // PNG: a 3x2 RGB file claiming 60000 x 60000 pixels (CRC fixed up so only
    // the size is wrong).
    std::vector<uint8_t> png = readFileBytes(testDataPath("io/rgb.png"));
    // The 8-byte signature and the header chunk (4 length, 4 type, 13 data and 4 CRC bytes) make
    // 33. Width sits at 16, height at 20 and the CRC at 29.
    ASSERT_GT(png.size(), 33u);
    putBe32(png, 16, 60000);
    putBe32(png, 20, 60000);
    uint32_t crc = 0xFFFFFFFFu;
    // The CRC covers the chunk's type and data, bytes 12 to 28, but not its length. The mask 0 -
    // (crc & 1) is either all ones or zero, so the polynomial is applied without a branch.
    for (size_t i = 12; i < 29; ++i)
    {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    putBe32(png, 29, ~crc);
    DecodedImage img;
    EXPECT_FALSE(decodePng(png.data(), png.size(), true, img));
    EXPECT_TRUE(img.bytes.empty());

    // TGA: 32767 x 32767 true-colour pixels promised by an 18-byte header,
    // and the zero and negative sizes.
    struct TgaCase { int16_t w, h; uint8_t type; } tgaCases[] = {
        {32767, 32767, 2}, {32767, 32767, 10}, {0, 4, 2}, {4, 0, 2}, {-3, 4, 2}, {4, -3, 10},
    };
    for (const TgaCase& c : tgaCases)
    {
        // Sizes go in low byte first, so -3 is stored as FD FF.
        std::vector<uint8_t> tga = {0, 0, c.type, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    (uint8_t)c.w, (uint8_t)(c.w >> 8), (uint8_t)c.h, (uint8_t)(c.h >> 8), 24, 0};
        tga.resize(18 + 64, 0x11);
        DecodedImage t;
        EXPECT_FALSE(decodeTga(tga.data(), tga.size(), true, t)) << c.w << "x" << c.h;
        EXPECT_TRUE(t.bytes.empty());
    }
    // Image types outside 1..11.
    for (uint8_t type : {0, 12, 255})
    {
        std::vector<uint8_t> tga = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3};
        DecodedImage t;
        EXPECT_FALSE(decodeTga(tga.data(), tga.size(), true, t)) << (int)type;
    }

    // TIFF: the 8-bit grey fixture claiming 100000 x 100000 pixels.
    std::vector<uint8_t> tif = readFileBytes(testDataPath("io/grey8.tif"));
    ASSERT_GE(tif.size(), 8u);
    ASSERT_EQ('I', tif[0]);
    uint32_t ifd = tif[4] | (tif[5] << 8) | (tif[6] << 16) | ((uint32_t)tif[7] << 24);
    ASSERT_LT(ifd + 2, tif.size());
    int entries = tif[ifd] | (tif[ifd + 1] << 8);
    int patchedTags = 0;
    for (int e = 0; e < entries; ++e)
    {
        size_t at = ifd + 2 + 12 * (size_t)e;
        int tag = tif[at] | (tif[at + 1] << 8);
        int type = tif[at + 2] | (tif[at + 3] << 8);
        if (tag == 256 || tag == 257)
        {
            // 100000 is 0x186A0. A type 3 value has only 16 bits and keeps 0x86A0, which is still
            // far more than the file holds.
            if (type == 3)
                tif[at + 8] = 0xA0, tif[at + 9] = 0x86;  // 34464 (16 bits)
            else
                tif[at + 8] = 0xA0, tif[at + 9] = 0x86, tif[at + 10] = 0x01;  // 100000
            ++patchedTags;
        }
    }
    // Unless both width and height were rewritten, a refusal below would not show that the size
    // caused it.
    ASSERT_EQ(2, patchedTags);
    for (bool colour : {true, false})
    {
        DecodedImage t;
        EXPECT_FALSE(decodeTiff(tif.data(), tif.size(), colour, t));
        EXPECT_TRUE(t.bytes.empty());
    }
}
