// Loading the committed fixtures (made by tests/data/io/make-fixtures.sh) and
// hand-written TGA/TIFF bytes through loadImage and loadFloatImage.
#include "core/TPath.h"
#include "io/Image.h"

#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Checks what loadImage and loadFloatImage return for known pictures, value by value, along with
// normalize and savePngFile. Expected values come from the constant tables below, which hold the
// fixtures' samples with the top row first, and rgba packs them the way Image stores its pixels.
// Cases without a fixture are built as bytes, by hand for TGA and with makeTiff for TIFF, then
// written to a TempDir so that they pass through the same file-based loaders.
std::string fixture(const char* name)
{
    return testDataPath(std::string("io/") + name);
}

// Both tables describe 4 x 2 pictures. Entries 0, 2 and 3 are zero, the midpoint and the maximum,
// which the signed checks map to -1, 0 and just below 1.
const uint8_t kGrey8[8] = {0, 64, 128, 255, 10, 20, 30, 200};
const uint16_t kGrey16[8] = {0, 1000, 32768, 65535, 12345, 54321, 300, 65000};
// rgb.ppm of the fixture script, top row first.
const uint8_t kRgb[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}, {40, 50, 60}, {250, 128, 1}};

// Red takes the lowest byte and alpha the highest: rgba(10, 20, 30) is 0xFF1E140A. The casts come
// before the shifts because 255 << 24 does not fit in an int.
uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    return (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16) | ((uint32_t)a << 24);
}

// Shared by formats that store rows and channels differently; each must come out top row first
// with alpha 255. A failed ASSERT returns from this helper only, so the calling test continues.
void expectRgbFixture(const Image& img)
{
    ASSERT_TRUE(img.isValid());
    ASSERT_EQ(3, img.width);
    ASSERT_EQ(2, img.height);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(rgba(kRgb[i][0], kRgb[i][1], kRgb[i][2]), img.pixels[i]) << "pixel " << i;
    EXPECT_FALSE(img.hasTransparency);
}

// Minimal little-endian TIFF: one uncompressed strip, one sample per pixel.
std::vector<uint8_t> makeTiff(int width, int height, int bits, int sampleFormat, const void* samples)
{
    size_t dataBytes = (size_t)width * height * bits / 8;
    std::vector<uint8_t> f;
    auto u16 = [&](uint16_t v) { f.push_back((uint8_t)v); f.push_back((uint8_t)(v >> 8)); };
    auto u32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) f.push_back((uint8_t)(v >> (8 * k))); };
    f.insert(f.end(), {'I', 'I', 42, 0});
    // The directory follows the samples, which start right after the 8-byte header. Four 32-bit
    // samples take 16 bytes, so the directory offset is 24.
    u32(8 + (uint32_t)dataBytes);
    const uint8_t* s = (const uint8_t*)samples;
    // Samples are copied in the host's byte order, so the host must be little-endian for them to
    // agree with the II mark.
    f.insert(f.end(), s, s + dataBytes);
    struct Tag { uint16_t id, type; uint32_t value; };
    // Entries are id, type and value, in the ascending id order TIFF asks for. Type 3 is a 16-bit
    // value and type 4 a 32-bit one. Tag 273 points the single strip at offset 8, and 339 tells
    // unsigned (1), signed (2) and float (3) samples apart.
    const Tag tags[] = {{256, 4, (uint32_t)width}, {257, 4, (uint32_t)height}, {258, 3, (uint32_t)bits},
                        {259, 3, 1}, {262, 3, 1}, {273, 4, 8}, {277, 3, 1}, {278, 4, (uint32_t)height},
                        {279, 4, (uint32_t)dataBytes}, {339, 3, (uint32_t)sampleFormat}};
    u16((uint16_t)(sizeof(tags) / sizeof(tags[0])));
    for (const Tag& t : tags)
    {
        u16(t.id);
        u16(t.type);
        u32(1);
        // A 16-bit value fills the first half of the 4-byte value field and needs two bytes of
        // padding; without them the later entries would shift off their 12-byte grid.
        if (t.type == 3)
        {
            u16((uint16_t)t.value);
            u16(0);
        }
        else
            u32(t.value);
    }
    // A zero offset ends the chain of directories.
    u32(0);
    return f;
}

}  // namespace

TEST(ImageLoad, ExtensionDecidesReaderAnyCase)
{
    TempDir dir;
    std::vector<uint8_t> png = readFileBytes(fixture("grey8.png"));
    struct Case { const char* name; bool loads; } cases[] = {
        {"a.png", true}, {"a.PNG", true}, {"a.Png", true}, {"a.tiff", false}, {"a.jpeg", false},
        {"a.bmp", false}, {"a.png.bak", false}, {"png", false},
    };
    // The bytes are the same valid PNG under each name, so a different outcome can only come from
    // the name. In a.png.bak the last extension counts, and plain png has none.
    for (const Case& c : cases)
    {
        ASSERT_TRUE(writeFileBytes(dir.file(c.name), png));
        Image img;
        EXPECT_EQ(c.loads, loadImage(img, dir.file(c.name).c_str(), false)) << c.name;
    }
    // A TGA name with PNG bytes goes to the TGA reader, which refuses them.
    ASSERT_TRUE(writeFileBytes(dir.file("b.tga"), png));
    Image img;
    EXPECT_FALSE(loadImage(img, dir.file("b.tga").c_str(), false));
    EXPECT_FALSE(loadImage(img, dir.file("missing.png").c_str(), false));
}

TEST(ImageLoad, GreyPngAsFloatAndColour)
{
    FloatImage f;
    ASSERT_TRUE(loadFloatImage(f, fixture("grey8.png").c_str(), false));
    ASSERT_TRUE(f.isValid());
    ASSERT_EQ(4, f.width);
    ASSERT_EQ(2, f.height);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(kGrey8[i] / 255.0f, f.values[i]);

    // Signed loading maps v to (v - 128) / 128, so 255 gives 127/128 and 8-bit input does not
    // reach +1.
    FloatImage s;
    ASSERT_TRUE(loadFloatImage(s, fixture("grey8.png").c_str(), true));
    EXPECT_TRUE(s.isSigned);
    EXPECT_FLOAT_EQ(-1.0f, s.values[0]);           // 0
    EXPECT_FLOAT_EQ(0.0f, s.values[2]);            // 128
    EXPECT_FLOAT_EQ(127.0f / 128.0f, s.values[3]); // 255

    Image c;
    ASSERT_TRUE(loadImage(c, fixture("grey8.png").c_str(), false));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(rgba(kGrey8[i], kGrey8[i], kGrey8[i]), c.pixels[i]);
    EXPECT_FALSE(c.hasTransparency);

    Image lin;
    ASSERT_TRUE(loadImage(lin, fixture("grey8.png").c_str(), true));
    // trunc(255 * (c / 255)^2.2)
    EXPECT_EQ(rgba(0, 0, 0), lin.pixels[0]);
    EXPECT_EQ(rgba(12, 12, 12), lin.pixels[1]);
    // 255 * (128 / 255)^2.2 is about 55.98, so this pixel tells truncation from rounding, which
    // would give 56.
    EXPECT_EQ(rgba(55, 55, 55), lin.pixels[2]);
    EXPECT_EQ(rgba(255, 255, 255), lin.pixels[3]);
}

TEST(ImageLoad, SixteenBitPngKeepsPrecision)
{
    FloatImage f;
    ASSERT_TRUE(loadFloatImage(f, fixture("grey16.png").c_str(), false));
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(kGrey16[i] / 65535.0f, f.values[i]) << i;
    FloatImage s;
    ASSERT_TRUE(loadFloatImage(s, fixture("grey16.png").c_str(), true));
    EXPECT_FLOAT_EQ(-1.0f, s.values[0]);
    EXPECT_FLOAT_EQ(0.0f, s.values[2]);
    EXPECT_FLOAT_EQ(32767.0f / 32768.0f, s.values[3]);
    // The signed midpoint is 32768 here: (1000 - 32768) / 32768 is about -0.97.
    EXPECT_FLOAT_EQ((1000 - 32768) / 32768.0f, s.values[1]);

    Image c;
    ASSERT_TRUE(loadImage(c, fixture("grey16.png").c_str(), false));
    for (int i = 0; i < 8; ++i)
    {
        // Colour loading keeps the high byte and drops the low one: 1000 becomes 3, where
        // rescaling by 255 / 65535 with rounding would give 4.
        uint8_t hi = (uint8_t)(kGrey16[i] >> 8);
        EXPECT_EQ(rgba(hi, hi, hi), c.pixels[i]) << i;
    }
}

TEST(ImageLoad, AlphaSources)
{
    Image ga;
    ASSERT_TRUE(loadImage(ga, fixture("greyalpha.png").c_str(), false));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(rgba(kGrey8[i], kGrey8[i], kGrey8[i], (uint8_t)(255 - kGrey8[i])), ga.pixels[i]) << i;
    EXPECT_TRUE(ga.hasTransparency);

    Image pal;
    ASSERT_TRUE(loadImage(pal, fixture("palette_trns.png").c_str(), false));
    ASSERT_EQ(6, pal.pixels.count());
    EXPECT_TRUE(pal.hasTransparency);
    // Only alpha is compared for this pixel; its colour is left open, which is why the loop below
    // skips index 2.
    EXPECT_EQ(0u, pal.pixels[2] >> 24);  // the blue pixel was made transparent
    for (int i : {0, 1, 3, 4, 5})
        EXPECT_EQ(rgba(kRgb[i][0], kRgb[i][1], kRgb[i][2]), pal.pixels[i]) << i;

    FloatImage f;
    EXPECT_FALSE(loadFloatImage(f, fixture("greyalpha.png").c_str(), false));
    EXPECT_FALSE(loadFloatImage(f, fixture("palette_trns.png").c_str(), false));
    // Four channels lose their alpha and load.
    ASSERT_TRUE(loadFloatImage(f, fixture("rgba_opaque.png").c_str(), false));
    // Pixel 5 is (250, 128, 1), so the float value is the red channel alone; an average would be
    // about 126 / 255.
    EXPECT_FLOAT_EQ(250 / 255.0f, f.values[5]);

    Image opaque;
    ASSERT_TRUE(loadImage(opaque, fixture("rgba_opaque.png").c_str(), false));
    expectRgbFixture(opaque);
}

TEST(ImageLoad, InterlacedPngEqualsPlain)
{
    Image a, b;
    ASSERT_TRUE(loadImage(a, fixture("rgb_interlaced.png").c_str(), false));
    ASSERT_TRUE(loadImage(b, fixture("rgb_plain16x11.png").c_str(), false));
    // At 16 x 11 all seven interlace passes contain pixels, and the height is not a multiple of
    // the 8-pixel block. The count check below must come before memcmp, which reads both arrays to
    // the same length.
    ASSERT_EQ(16, a.width);
    ASSERT_EQ(11, a.height);
    ASSERT_EQ(b.pixels.count(), a.pixels.count());
    EXPECT_EQ(0, memcmp(a.pixels.data(), b.pixels.data(), sizeof(uint32_t) * (size_t)a.pixels.count()));
    Image rgb;
    ASSERT_TRUE(loadImage(rgb, fixture("rgb.png").c_str(), false));
    expectRgbFixture(rgb);
}

TEST(ImageLoad, TgaRowOrderRleAndPixelDepths)
{
    Image bottomUp, rle;
    ASSERT_TRUE(loadImage(bottomUp, fixture("rgb_bottomup.tga").c_str(), false));
    expectRgbFixture(bottomUp);
    ASSERT_TRUE(loadImage(rle, fixture("rgb_rle.tga").c_str(), false));
    expectRgbFixture(rle);

    // The same picture stored top-down (descriptor bit 5) loads identically.
    Image td;
    ASSERT_TRUE(loadImage(td, fixture("rgb_topdown.tga").c_str(), false));
    expectRgbFixture(td);

    TempDir dir;
    // 16-bit pixels: 0x7FFF is 248 in every channel; colour-mapped 8-bit
    // indices into a 24-bit map (2 entries), both 2x1 top-down.
    std::vector<uint8_t> t16 = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 16, 0x20, 0xFF, 0x7F, 0x1F, 0x00};
    // Map entries are stored blue first, so 3, 2, 1 is the colour (1, 2, 3). The indices are 1
    // then 0, which puts the second entry in the first pixel and exposes a reader that ignores
    // them.
    std::vector<uint8_t> mapped = {0, 1, 1, 0, 0, 2, 0, 24, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0x20,
                                   3, 2, 1, 30, 20, 10, 1, 0};
    ASSERT_TRUE(writeFileBytes(dir.file("t16.tga"), t16));
    ASSERT_TRUE(writeFileBytes(dir.file("mapped.tga"), mapped));
    Image a, b;
    ASSERT_TRUE(loadImage(a, dir.file("t16.tga").c_str(), false));
    EXPECT_EQ(rgba(248, 248, 248), a.pixels[0]);
    EXPECT_EQ(rgba(0, 0, 248), a.pixels[1]);
    ASSERT_TRUE(loadImage(b, dir.file("mapped.tga").c_str(), false));
    EXPECT_EQ(rgba(10, 20, 30), b.pixels[0]);
    EXPECT_EQ(rgba(1, 2, 3), b.pixels[1]);

    FloatImage f;
    ASSERT_TRUE(loadFloatImage(f, fixture("rgb_rle.tga").c_str(), false));
    EXPECT_FLOAT_EQ(250 / 255.0f, f.values[5]);
}

TEST(ImageLoad, TiffIntegerFloatAndSigned)
{
    FloatImage g8, g16;
    ASSERT_TRUE(loadFloatImage(g8, fixture("grey8.tif").c_str(), false));
    ASSERT_TRUE(loadFloatImage(g16, fixture("grey16.tif").c_str(), false));
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_FLOAT_EQ(kGrey8[i] / 255.0f, g8.values[i]) << i;
        EXPECT_FLOAT_EQ(kGrey16[i] / 65535.0f, g16.values[i]) << i;
    }
    Image c;
    ASSERT_TRUE(loadImage(c, fixture("grey8.tif").c_str(), false));
    EXPECT_EQ(rgba(128, 128, 128), c.pixels[2]);

    TempDir dir;
    // Only a maximum above 1 causes scaling. Negative values survive it, -2 becoming -0.5, unlike
    // the negative integer samples further down, which end at 0.
    struct FloatCase { float values[4]; float divisor; } floatCases[] = {
        {{1.0f, 4.0f, -2.0f, 0.5f}, 4.0f},  // maximum 4: every value divided by 4
        {{0.5f, 0.25f, -0.5f, 0.0f}, 1.0f},  // maximum 0.5: unchanged
    };
    for (const FloatCase& fc : floatCases)
    {
        ASSERT_TRUE(writeFileBytes(dir.file("f.tif"), makeTiff(2, 2, 32, 3, fc.values)));
        FloatImage f;
        ASSERT_TRUE(loadFloatImage(f, dir.file("f.tif").c_str(), false));
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(fc.values[i] / fc.divisor, f.values[i]);
        Image refused;
        EXPECT_FALSE(loadImage(refused, dir.file("f.tif").c_str(), false));
    }

    // Signed 16-bit samples, as in SRTM elevation tiles with nodata -32768.
    const int16_t elevations[4] = {-32768, -5, 3776, 32767};
    ASSERT_TRUE(writeFileBytes(dir.file("s.tif"), makeTiff(2, 2, 16, 2, elevations)));
    FloatImage u, s;
    // Unsigned loading clamps negative samples to 0 and divides the rest by 32767, so both -32768
    // and -5 give 0 and 32767 gives exactly 1.
    ASSERT_TRUE(loadFloatImage(u, dir.file("s.tif").c_str(), false));
    EXPECT_EQ(0.0f, u.values[0]);
    EXPECT_EQ(0.0f, u.values[1]);
    EXPECT_FLOAT_EQ(3776 / 32767.0f, u.values[2]);
    EXPECT_FLOAT_EQ(1.0f, u.values[3]);
    // Signed loading divides by 32768 instead, so -32768 lands on -1 and -5 keeps its sign.
    ASSERT_TRUE(loadFloatImage(s, dir.file("s.tif").c_str(), true));
    EXPECT_FLOAT_EQ(-1.0f, s.values[0]);
    EXPECT_FLOAT_EQ(-5 / 32768.0f, s.values[1]);
    EXPECT_FLOAT_EQ(3776 / 32768.0f, s.values[2]);
}

TEST(ImageLoad, Jpeg)
{
    Image c;
    ASSERT_TRUE(loadImage(c, fixture("rgb.jpg").c_str(), false));
    ASSERT_EQ(3, c.width);
    ASSERT_EQ(2, c.height);
    EXPECT_FALSE(c.hasTransparency);
    // JPEG is lossy, so each channel may be off by up to 12 levels. The shift by 8 * k picks red,
    // green, then blue.
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(kRgb[i][k], (int)((c.pixels[i] >> (8 * k)) & 0xFF), 12) << "pixel " << i << " channel " << k;
    FloatImage f;
    ASSERT_TRUE(loadFloatImage(f, fixture("rgb.jpg").c_str(), false));
    EXPECT_NEAR(1.0f, f.values[0], 12 / 255.0f);
}

TEST(ImageLoad, NormalizeStretchesDarkImages)
{
    // The unsigned results follow (v - lowest) / highest: with 0.1, 0.3 and 0.5 the middle value
    // gives 0.2 / 0.5 = 0.4 and the top 0.8, not 1. The lowest would become 0 and is raised to the
    // floor. Signed input is only divided by its largest magnitude, so zero stays in place and
    // data that already reaches -1 is unchanged.
    struct Case
    {
        bool isSigned;
        float floor;
        std::vector<float> in, out;
    } cases[] = {
        {false, 0.01f, {0.1f, 0.3f, 0.5f}, {0.01f, 0.4f, 0.8f}},  // lowest raised to the floor
        {false, 0.01f, {0.0f, 0.25f, 0.5f}, {0.0f, 0.5f, 1.0f}},   // lowest 0: no floor
        {false, 0.5f, {0.2f, 1.0f}, {0.2f, 1.0f}},                 // already reaches 1
        {false, 0.5f, {0.3f, 0.3f}, {0.3f, 0.3f}},                 // flat
        {true, 0.0f, {-0.25f, 0.0f, 0.5f}, {-0.5f, 0.0f, 1.0f}},
        {true, 0.0f, {-1.0f, 0.5f}, {-1.0f, 0.5f}},
    };
    for (const Case& c : cases)
    {
        FloatImage img;
        img.width = (int)c.in.size();
        img.height = 1;
        img.isSigned = c.isSigned;
        for (float v : c.in)
            img.values.add(v);
        img.normalize(c.floor);
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_NEAR(c.out[i], img.values[(int)i], 1e-6f) << "case " << (&c - cases) << " value " << i;
    }
}

TEST(ImageLoad, SavePngRoundTripsThroughTempFile)
{
    TempDir dir;
    // The third pixel has alpha 0 but the colour 9, 8, 7, so the comparison fails if saving or
    // loading multiplies colour by alpha or clears hidden pixels.
    const uint8_t rgbaPixels[] = {1, 2, 3, 4, 250, 251, 252, 255, 9, 8, 7, 0, 100, 110, 120, 130};
    std::string path = dir.file("out.png");
    // The target already exists with other content, so the save has to replace it.
    ASSERT_TRUE(writeFileBytes(path, {'o', 'l', 'd'}));
    ASSERT_TRUE(savePngFile(path.c_str(), 2, 2, rgbaPixels, true));
    Image img;
    ASSERT_TRUE(loadImage(img, path.c_str(), false));
    ASSERT_EQ(4, img.pixels.count());
    EXPECT_EQ(0, memcmp(img.pixels.data(), rgbaPixels, sizeof(rgbaPixels)));
    EXPECT_TRUE(img.hasTransparency);

    const uint8_t rgbPixels[] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    ASSERT_TRUE(savePngFile(path.c_str(), 3, 1, rgbPixels, false));
    FloatImage f;
    ASSERT_TRUE(loadFloatImage(f, path.c_str(), false));
    EXPECT_FLOAT_EQ(40 / 255.0f, f.values[1]);

    // A refused save leaves the old file and no temporary behind.
    EXPECT_FALSE(savePngFile(path.c_str(), 0, 1, rgbPixels, false));
    EXPECT_FALSE(savePngFile((dir.path() + "/no/such/folder/x.png").c_str(), 1, 1, rgbPixels, false));
    // Finding out.png alone shows that neither the successful saves nor the refused ones left an
    // extra file; the width of 3 below shows it is still the second save.
    TArray<TString> names;
    ASSERT_TRUE(listFolder(dir.path().c_str(), names, true));
    ASSERT_EQ(1, names.count());
    EXPECT_STREQ("out.png", names[0].c_str());
    ASSERT_TRUE(loadImage(img, path.c_str(), false));
    EXPECT_EQ(3, img.width);
}
