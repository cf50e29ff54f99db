// Filters, resizing, mip chains, level choice and the samplers.
#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "io/MipChain.h"
#include "io/ResampleFilter.h"
#include "io/TextureSampling.h"

#include "TestSupport.h"

#include <cmath>
#include <cstring>

namespace
{

// Red sits in the lowest byte and alpha in the highest, the order channel() relies on. The
// widening casts come before the shifts because 255 shifted by 24 does not fit a signed int.
uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    return (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16) | ((uint32_t)a << 24);
}

// The transparency flag is independent of the fill's alpha, so a test can pair any alpha with
// either setting.
Image makeImage(int w, int h, uint32_t fill, bool transparent = false)
{
    Image img;
    img.width = w;
    img.height = h;
    img.pixels.resize(w * h);
    for (uint32_t& p : img.pixels)
        p = fill;
    img.hasTransparency = transparent;
    return img;
}

// Deterministic noise so that a wrong tap or weight shows.
Image makePattern(int w, int h)
{
    Image img = makeImage(w, h, 0);
    uint32_t s = 12345;
    for (uint32_t& p : img.pixels)
    {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
        // platform. All four bytes vary, alpha included, which is why the image is marked
        // transparent.
        s = s * 1664525u + 1013904223u;
        p = s;
    }
    img.hasTransparency = true;
    return img;
}

// k runs from 0 for red to 3 for alpha; the cast drops the higher channels.
uint8_t channel(uint32_t p, int k)
{
    return (uint8_t)(p >> (8 * k));
}

}  // namespace

TEST(Resample, FilterNamesExactAndCaseSensitive)
{
    // The order must follow the enum values, as the index is cast to FilterType.
    const char* names[] = {"None", "Gaussian", "Bicubic", "Catmull", "Mitchell", "Cardinal",
                           "BSpline", "Lanczos1", "Lanczos2", "Lanczos3", "Lanczos4", "Lanczos5"};
    for (int i = 0; i < kFilterTypeCount; ++i)
    {
        EXPECT_STREQ(names[i], filterTypeName((FilterType)i));
        EXPECT_EQ(i, filterTypeFromName(names[i]));
    }
    // Wrong case, a trailing blank, an empty string and an unknown name all give kFilterNone, so
    // the result alone does not tell them from a genuine "None".
    for (const char* other : {"gaussian", "LANCZOS3", "Lanczos3 ", "", "Lanczos6"})
        EXPECT_EQ(kFilterNone, filterTypeFromName(other)) << other;
    EXPECT_EQ(kFilterNone, filterTypeFromName(nullptr));
    // 12 is the first value past the last filter, and the lookup must not read beyond its table.
    EXPECT_EQ(nullptr, filterTypeName((FilterType)12));
}

TEST(Resample, TapWindowsRadiiAndWeights)
{
    // kFilterNone has its first tap after its last, an empty window, so a loop over it does not
    // run at all. The other windows hold an even number of taps, with one more to the right than
    // to the left: Lanczos3 spans -2 to 3.
    struct Case { FilterType type; int first, last; } cases[] = {
        {kFilterNone, 1, 0},      {kFilterLanczos1, 0, 1}, {kFilterLanczos3, -2, 3},
        {kFilterLanczos5, -4, 5}, {kFilterBicubic, -1, 2}, {kFilterMitchell, -1, 2},
    };
    for (const Case& c : cases)
    {
        ResampleFilter f(64, 64, 32, 32, c.type, false);
        EXPECT_EQ(c.first, f.firstTap()) << filterTypeName(c.type);
        EXPECT_EQ(c.last, f.lastTap()) << filterTypeName(c.type);
    }
    // Gaussian downscale by 4: h = trunc(sqrt(32)) + 1 = 6, g = 6 * 1.4142135.
    ResampleFilter g(64, 64, 16, 16, kFilterGaussian, false);
    EXPECT_EQ(6.0f, g.radius);
    EXPECT_FLOAT_EQ(6 * 1.4142135f, g.g);
    EXPECT_EQ(-5, g.firstTap());
    EXPECT_EQ(6, g.lastTap());
    // The weight at the centre is about 1.26 and not 1. Gaussian weights are not scaled to sum to
    // 1, so a resize has to divide by their total.
    EXPECT_FLOAT_EQ(1.0f / (2.5066283f * 0.31622776f), g.weight(0, 0));
    float d = 3;
    // With d / g = 3 / 8.485 = 0.354 the exponent is -0.5 * 0.125 / 0.1 = -0.625, giving about
    // 0.535 * 1.26 = 0.675.
    EXPECT_FLOAT_EQ(std::exp(-0.5f * (d / g.g) * (d / g.g) / 0.1f) / (2.5066283f * 0.31622776f), g.weight(3, 0));

    // Cubic kernels at 0, 1 and 1.5 for (B, C) = Mitchell (1/3, 1/3) and Bicubic (0, 1).
    ResampleFilter m(2, 2, 1, 1, kFilterMitchell, false);
    EXPECT_NEAR(16.0f / 18.0f, m.weight(0, 0), 1e-6f);
    // Offsets 0.6 and 0.8 are at distance 1, where the Mitchell kernel is B / 6 = 1/18. A per-axis
    // product would give another value.
    EXPECT_NEAR(1.0f / 18.0f, m.weight(0.6f, 0.8f), 1e-6f);  // radial distance 1
    ResampleFilter b(2, 2, 1, 1, kFilterBicubic, false);
    EXPECT_NEAR(1.0f, b.weight(0, 0), 1e-6f);
    // For (0, 1) the outer piece is -x^3 + 5x^2 - 8x + 4, which at 1.5 is -3.375 + 11.25 - 12 + 4
    // = -0.125. It reaches 0 at distance 2, where the kernel ends.
    EXPECT_NEAR(-0.125f, b.weight(1.5f, 0), 1e-5f);
    EXPECT_EQ(0.0f, b.weight(2, 0));
    // Lanczos is separable and vanishes at integer offsets but 0.
    ResampleFilter l(2, 2, 1, 1, kFilterLanczos3, false);
    EXPECT_NEAR(0.0f, l.weight(1, 0), 1e-6f);
    // The negative offset also checks that the kernel is symmetric.
    EXPECT_FLOAT_EQ(l.axisWeight(0.5f) * l.axisWeight(1.25f), l.weight(0.5f, -1.25f));
    // Just past the radius of 3 the weight must be exactly 0, not merely small.
    EXPECT_EQ(0.0f, l.weight(3.01f, 0));
}

TEST(Resample, ConstantImageStaysConstantWithEveryFilter)
{
    for (int t = kFilterGaussian; t < kFilterTypeCount; ++t)
        for (bool wrap : {false, true})
        {
            Image img = makeImage(37, 23, rgba(200, 100, 50, 255));
            // The width shrinks while the height grows, both by uneven factors. Near the borders
            // part of the window is lost, and only dividing by the weights actually used keeps the
            // colour constant. One unit of tolerance allows for truncating a sum such as 199.99.
            img.resize(13, 29, (FilterType)t, wrap);
            ASSERT_TRUE(img.isValid());
            for (uint32_t p : img.pixels)
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR((int)channel(rgba(200, 100, 50), k), (int)channel(p, k), 1)
                        << filterTypeName((FilterType)t) << " wrap " << wrap;
        }
    // With no taps nothing is summed, so the colour is black, while alpha is still 255 because the
    // image is not marked transparent.
    Image none = makeImage(8, 8, rgba(10, 10, 10));
    none.resize(4, 4, kFilterNone, false);
    for (uint32_t p : none.pixels)
        EXPECT_EQ(rgba(0, 0, 0, 255), p);
}

TEST(Resample, AlphaKeptOnlyForTransparentImages)
{
    // A filter with negative lobes produces less than 255 at the border of an
    // opaque image; without transparency the result is still 255.
    Image opaque = makePattern(40, 40);
    // The noisy alpha bytes stay in the pixels and only the flag changes. A result of 255
    // therefore shows that alpha was set and not filtered.
    opaque.hasTransparency = false;
    Image transparent = opaque;
    transparent.hasTransparency = true;
    opaque.resize(20, 20, kFilterLanczos3, false);
    transparent.resize(20, 20, kFilterLanczos3, false);
    bool sawLowAlpha = false;
    for (int i = 0; i < opaque.pixels.count(); ++i)
    {
        EXPECT_EQ(255, channel(opaque.pixels[i], 3));
        // A single pixel with lower alpha is enough. It shows that the flag makes the difference
        // and the check above is not met by chance.
        sawLowAlpha |= channel(transparent.pixels[i], 3) != 255;
    }
    EXPECT_TRUE(sawLowAlpha);
}

TEST(Resample, WrapBleedsAcrossTheEdge)
{
    // Only column 0 is white. Output column 31 is centred at 31 * 2 + 0.5 = 62.5, so with wrapping
    // the white column appears at 64, 1.5 pixels away; without it that tap lies outside.
    Image base = makeImage(64, 8, rgba(0, 0, 0));
    for (int y = 0; y < 8; ++y)
        base.pixels[y * 64] = rgba(255, 255, 255);
    // Filters whose weight 1.5 pixels out is positive (Lanczos3 would
    // subtract the column there and clamp to 0 either way).
    for (FilterType type : {kFilterGaussian, kFilterBSpline})
    {
        Image wrapped = base, clamped = base;
        wrapped.resize(32, 4, type, true);
        clamped.resize(32, 4, type, false);
        for (int y = 0; y < 4; ++y)
        {
            EXPECT_GT(channel(wrapped.pixel(31, y), 0), 0) << filterTypeName(type);
            EXPECT_EQ(0, channel(clamped.pixel(31, y), 0)) << filterTypeName(type);
            // A control: column 0 sees the white pixels without wrapping, so the zero above comes
            // from the edge handling and not from an empty result.
            EXPECT_GT(channel(clamped.pixel(0, y), 0), 0) << filterTypeName(type);
        }
    }
}

TEST(Resample, ParallelRowsEqualTheSerialLoop)
{
    Image source = makePattern(1024, 600);
    Image serial = source, parallel = source;
    // The override must be set before each resize it should affect. It goes back to 0 before the
    // checks, since a failing ASSERT leaves the test early and would otherwise keep 4 for later
    // tests.
    setProcessorCountOverride(1);
    serial.resize(512, 300, kFilterLanczos3, true);
    setProcessorCountOverride(4);
    parallel.resize(512, 300, kFilterLanczos3, true);
    setProcessorCountOverride(0);
    ASSERT_EQ(serial.pixels.count(), parallel.pixels.count());
    // Byte equality: splitting the rows among threads may not change even the rounding. The count
    // is asserted first so that memcmp stays inside both buffers.
    EXPECT_EQ(0, memcmp(serial.pixels.data(), parallel.pixels.data(), sizeof(uint32_t) * serial.pixels.count()));

    // The cached window weights agree with a direct evaluation per tap.
    Image small = makePattern(9, 7);
    Image viaResize = small;
    viaResize.resize(5, 4, kFilterMitchell, false);
    ResampleFilter f(9, 7, 5, 4, kFilterMitchell, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
        {
            // Maps the output pixel to source coordinates. For x = 1 the factor 9 / 5 gives cx =
            // 1.8 + 0.5 = 2.3, so the taps -1 to 2 visit columns 1 to 4.
            float cx = x * f.sx + 0.5f, cy = y * f.sy + 0.5f;
            float sum = 0, total = 0;
            for (int j = f.firstTap(); j <= f.lastTap(); ++j)
                for (int i = f.firstTap(); i <= f.lastTap(); ++i)
                {
                    int px = (int)cx + i, py = (int)cy + j;
                    // Taps outside the image are left out of sum and total alike instead of
                    // repeating the border pixel.
                    if (px < 0 || py < 0 || px >= 9 || py >= 7)
                        continue;
                    float w = f.weight(cx - px, cy - py);
                    // Negative lobes count at half strength, and the halved weight goes into the
                    // total too, or flat areas would change brightness.
                    if (w < 0)
                        w *= 0.5f;
                    sum += w * channel(small.pixel(px, py), 1);
                    total += w;
                }
            // Clamping comes before the conversion because negative lobes can push the result
            // outside 0 to 255. The test on total avoids a division by zero.
            float expected = std::fmin(std::fmax(total > 0 ? sum / total : sum, 0.0f), 255.0f);
            // The result is truncated, not rounded, and must match exactly, so resize needs the
            // same rule.
            EXPECT_EQ((int)expected, channel(viaResize.pixel(x, y), 1)) << x << "," << y;
        }
}

TEST(Resample, FloatResizeKeepsSignedRange)
{
    FloatImage f;
    f.width = 8;
    f.height = 8;
    f.isSigned = true;
    for (int i = 0; i < 64; ++i)
        f.values.add(i % 8 < 4 ? -0.75f : 0.25f);
    FloatImage u = f;
    u.isSigned = false;
    f.resize(4, 4, kFilterBSpline);
    u.resize(4, 4, kFilterBSpline);
    EXPECT_NEAR(-0.75f, f.value(0, 2), 0.05f);
    // Without isSigned the negative result is clamped to 0, although the source values are the
    // same.
    EXPECT_EQ(0.0f, u.value(0, 2));
    EXPECT_NEAR(0.25f, f.value(3, 2), 0.05f);
}

TEST(MipChainTest, LevelSizes)
{
    // Each side is halved and truncated but does not drop below 32: 100 goes to 50 and then 32,
    // not 25. A side that starts below 32 keeps its size, like the 20 in the last case, and the
    // chain ends when neither side can shrink.
    struct Case { int w, h; std::vector<std::pair<int, int>> levels; } cases[] = {
        {64, 64, {{64, 64}, {32, 32}}},
        {32, 32, {{32, 32}}},
        {5, 3, {{5, 3}}},
        {100, 40, {{100, 40}, {50, 32}, {32, 32}}},
        {1000, 20, {{1000, 20}, {500, 20}, {250, 20}, {125, 20}, {62, 20}, {32, 20}}},
    };
    for (const Case& c : cases)
    {
        MipChain chain;
        ASSERT_TRUE(chain.build(makeImage(c.w, c.h, rgba(1, 2, 3, 40), true), 0.5f, kFilterBicubic, false, nullptr));
        ASSERT_EQ((int)c.levels.size(), chain.levelCount()) << c.w << "x" << c.h;
        for (int i = 0; i < chain.levelCount(); ++i)
        {
            EXPECT_EQ(c.levels[(size_t)i].first, chain.level(i).width);
            EXPECT_EQ(c.levels[(size_t)i].second, chain.level(i).height);
            // The flag must be passed down, otherwise the smaller levels would get alpha 255
            // instead of 40. The tolerance i is 0 for level 0, which must be an exact copy.
            EXPECT_TRUE(chain.level(i).hasTransparency);
            // Each level may lose one unit to the truncation of sum / total.
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(channel(rgba(1, 2, 3, 40), k), channel(chain.level(i).pixel(0, 0), k), i);
        }
    }
}

TEST(MipChainTest, ProgressCancelAndLevelChoice)
{
    RecordingFeedback fb;
    MipChain chain;
    ASSERT_TRUE(chain.build(makeImage(100, 40, rgba(9, 9, 9)), 0.5f, kFilterLanczos2, true, &fb));
    // Progress text names the level being made and its size, after the limit of 32 has been
    // applied.
    EXPECT_TRUE(fb.contains('p', "Mip[1]: 50x32"));
    RecordingFeedback longChain;
    MipChain longer;
    ASSERT_TRUE(longer.build(makeImage(1000, 20, rgba(9, 9, 9)), 0.5f, kFilterLanczos2, true, &longChain));
    EXPECT_TRUE(longChain.contains('p', "Mip[3]: 125x20"));

    RecordingFeedback cancelling;
    cancelling.cancelAfterProgress = 1;
    MipChain partial;
    EXPECT_FALSE(partial.build(makeImage(512, 512, rgba(9, 9, 9)), 0.5f, kFilterBicubic, false, &cancelling));
    // Cancelling makes build return false but does not empty the chain: the source image and the
    // first reduced level remain.
    EXPECT_EQ(2, partial.levelCount());

    chain.bias = 0.5f;
    // The bias of 0.5 is added to one whole level, since halving once brings two texels per voxel
    // down to one.
    EXPECT_FLOAT_EQ(1.5f, chain.levelValue(4.0f, 1.0f));  // two texels per voxel
    // The chain has levels 0 to 2. Values are rounded down, so 1.7 picks 1, and then limited to
    // that range. NaN and infinity need handling before any conversion to int, which is undefined
    // for them.
    struct Case { float value; int level; } cases[] = {
        {-3.0f, 0}, {0.99f, 0}, {1.0f, 1}, {1.7f, 1}, {2.0f, 2}, {7.5f, 2}, {NAN, 0}, {INFINITY, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.level, chain.selectLevel(c.value)) << c.value;
}

TEST(Sampling, PointBilinearWrappedAndClamped)
{
    Image img = makeImage(4, 2, 0);
    // The rows hold 0, 30, 60, 90 and 120, 150, 180, 210, so each red value names its pixel.
    for (int i = 0; i < 8; ++i)
        img.pixels[i] = rgba((uint8_t)(i * 30), 0, 0, 255);
    // Point: floor(u * 4 - 0.5) clamped; wrapped first takes the fraction.
    EXPECT_EQ(0, channel(samplePoint(img, 0.0f, 0.0f, false), 0));
    // 0.7 * 4 - 0.5 = 2.3, which is column 2.
    EXPECT_EQ(60, channel(samplePoint(img, 0.7f, 0.0f, false), 0));
    EXPECT_EQ(90, channel(samplePoint(img, 1.5f, 0.0f, false), 0));  // clamped to u = 1
    EXPECT_EQ(60, channel(samplePoint(img, 1.7f, 0.0f, true), 0));   // wraps to 0.7
    // 0.9 * 2 - 0.5 = 1.3 selects the second row, which adds 120.
    EXPECT_EQ(120 + 60, channel(samplePoint(img, 0.7f, 0.9f, false), 0));
    // Bilinear halfway between columns 1 and 2 of the top row: 30 and 60.
    EXPECT_EQ(45, channel(sampleBilinear(img, 0.5f, 0.25f, false), 0));
    // The 8-bit form truncates each product: trunc(31 * 0.5) + trunc(61 * 0.5)
    // = 45, where the exact blend is 46.
    Image pair = makeImage(2, 1, rgba(31, 0, 0));
    pair.pixels[1] = rgba(61, 0, 0);
    EXPECT_EQ(45, channel(sampleBilinear(pair, 0.5f, 0.5f, false), 0));
    float real[4];
    // The float form returns channels scaled to 0..1 and does not truncate.
    sampleBilinear(img, 0.5f, 0.25f, false, real);
    EXPECT_NEAR(45 / 255.0f, real[0], 1e-6f);
    EXPECT_NEAR(1.0f, real[3], 1e-6f);
    // No blending between the last and first column when wrapping.
    sampleBilinear(img, 0.999f, 0.25f, true, real);
    // 0.999 * 4 - 0.5 = 3.496 lies about halfway past column 3. Blending with column 0 would give
    // roughly 45 instead of 90.
    EXPECT_NEAR(90 / 255.0f, real[0], 1e-6f);

    FloatImage f;
    f.width = 2;
    f.height = 1;
    f.values.add(0.0f);
    f.values.add(1.0f);
    EXPECT_FLOAT_EQ(0.5f, sampleBilinear(f, 0.5f, 0.5f, false));
    EXPECT_FLOAT_EQ(1.0f, samplePoint(f, 0.9f, 0.5f, false));
    // 1.1 wraps to 0.1, and 0.1 * 2 - 0.5 = -0.3 rounds down to -1, which is clamped to column 0
    // and not taken round to column 1. Without wrapping the result would be 1.
    EXPECT_FLOAT_EQ(0.0f, samplePoint(f, 1.1f, 0.5f, true));
}

TEST(Sampling, HeightNormal)
{
    FloatImage flat;
    flat.width = flat.height = 4;
    // The check relies on the 16 new values being equal; any flat height gives a normal straight
    // along +z.
    flat.values.resize(16);
    TVec3 n = heightNormal(flat, 0.5f, 0.5f, 64, 64, 10);
    EXPECT_EQ(TVec3(0, 0, 1), n);
    // Rising towards +x: the normal leans towards -x.
    FloatImage ramp = flat;
    // Heights rise by 0.25 per column and are the same in each row, so the normal may tilt in x
    // only.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ramp.values[x + y * 4] = x * 0.25f;
    n = heightNormal(ramp, 0.5f, 0.5f, 64, 64, 10);
    EXPECT_LT(n.x, 0);
    EXPECT_NEAR(0, n.y, 1e-6f);
    EXPECT_NEAR(1, n.length(), 1e-5f);
    FloatImage zero;
    zero.width = zero.height = 2;
    zero.values.resize(4);
    // Zeros for the fourth and fifth arguments must still give a unit normal along +z, not NaN
    // from a division.
    EXPECT_EQ(TVec3(0, 0, 1), heightNormal(zero, 0.5f, 0.5f, 0, 0, 1));
}
