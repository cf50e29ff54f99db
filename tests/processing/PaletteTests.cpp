/*
 * Checks palette generation: k-means clustering in L*a*b*, palette ranges built from images,
 * nearest-colour search, gamma and the placing of material colour rows. The k-means comparisons
 * send the same samples and the same seed through KMeans::genPalette and reference::genPalette and
 * require byte-identical colours, so a change that only alters rounding or the order of random
 * draws already fails them. Tests that cluster use a fixture that pins the seed, while the plain
 * Palette tests need no randomness from the code they check. Inputs come from locally seeded
 * generators, small hand-made images and the shared corpus.
 */
#include "core/VoxFeedback.h"
#include "processing/KMeans.h"
#include "processing/Palette.h"
#include "processing/PaletteSearch.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include "ReferenceImplementations.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace
{
// Pins the k-means seed for one test at a time. The override is reached through KMeans itself and
// not through this object, so TearDown has to remove it or it would carry over into later tests.
// That also covers tests that replace 12345 with seeds of their own.
class FixedSeed : public ::testing::Test
{
protected:
    // Tests that leave this seed in place pass the literal 12345 to the reference implementation,
    // so the two values must change together.
    void SetUp() override { KMeans::setSeedOverride(12345); }
    void TearDown() override { KMeans::clearSeedOverride(); }
};

// Flattens colours to four bytes each, so one vector comparison covers the number of colours,
// their order and all channels including alpha.
std::vector<uint8_t> bytesOf(const TArray<VoxColor>& colours)
{
    std::vector<uint8_t> b(colours.count() * 4);
    // An empty palette may have no storage, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!b.empty())
        memcpy(b.data(), colours.data(), b.size());
    return b;
}

// The view borrows the vector's storage, so the vector must outlive it and must not be resized
// meanwhile. The count comes from the vector and is not checked against w * h; callers pass
// matching sizes.
PixelView viewOf(const std::vector<uint32_t>& pixels, int w, int h)
{
    PixelView v;
    v.width = w;
    v.height = h;
    v.pixels = pixels.data();
    v.count = (int64_t)pixels.size();
    return v;
}

// L* is the x component of the Lab value. Red is the lowest byte of a colour, then green, then
// blue; alpha is ignored.
float lightness(VoxColor c)
{
    return rgbToLab((uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16)).x;
}

// Samples of several kinds: few colours with many repeats, smooth ramps and
// noise, so both duplicate-heavy and distinct-heavy inputs are covered.
std::vector<VoxColor> randomSamples(std::mt19937& rng, int count, int kind)
{
    std::vector<VoxColor> s(count);
    std::uniform_int_distribution<int> byte(0, 255);
    // Holds 1 to 12 colours, never none, so the modulo by its size below is valid. It is filled
    // for every kind, which means the generator advances by these draws even when the colours go
    // unused.
    std::vector<VoxColor> few(1 + rng() % 12);
    for (VoxColor& c : few)
        c = packRgba(byte(rng), byte(rng), byte(rng));
    for (int i = 0; i < count; ++i)
    {
        // Kind 0 repeats the few colours, kind 1 makes ramps that wrap at 256, and any other value
        // gives noise with random alpha as well.
        if (kind == 0)
            s[i] = few[rng() % few.size()];
        else if (kind == 1)
            s[i] = packRgba((uint8_t)(i * 7), (uint8_t)(i * 3 + byte(rng) % 4), (uint8_t)(200 - i % 50));
        else
            s[i] = packRgba(byte(rng), byte(rng), byte(rng), byte(rng));
    }
    return s;
}
}  // namespace

TEST_F(FixedSeed, GenPaletteMatchesTheReferenceImplementation)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 60; ++trial)
    {
        // Counts run from 1 to 3000, centres from 1 to 40 and iterations from 0 to 7. More centres
        // than samples and a run with no update step are therefore both possible inputs.
        int count = 1 + (int)(rng() % 3000);
        int k = 1 + (int)(rng() % 40);
        int iterations = (int)(rng() % 8);
        int kind = trial % 3;
        uint32_t seed = rng();
        std::vector<VoxColor> samples = randomSamples(rng, count, kind);
        SCOPED_TRACE(testing::Message() << "count " << count << " k " << k << " it " << iterations << " kind " << kind);
        TArray<VoxColor> fast, slow;
        // Replaces the fixture's seed for this trial. The fast version takes its seed from the
        // override and the reference takes it as an argument, so both must get the same value.
        KMeans::setSeedOverride(seed);
        KMeans::genPalette(fast, samples.data(), count, k, iterations, nullptr);
        reference::genPalette(slow, samples.data(), count, k, iterations, seed);
        ASSERT_EQ(bytesOf(fast), bytesOf(slow));
    }
}

TEST_F(FixedSeed, CorpusLikeTextureMatchesTheReferenceImplementation)
{
    // A larger photo-like input: gradients with noise, 256 centres.
    std::mt19937 rng(3);
    // The noise can push a channel past 255, where the cast wraps it: x = 127 gives 254, plus
    // noise of 7 is 261, stored as 5. Bright edges thus contain a few dark outliers.
    std::vector<VoxColor> samples(128 * 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            samples[y * 128 + x] = packRgba((uint8_t)(x * 2 + rng() % 8), (uint8_t)(y * 2 + rng() % 8),
                                            (uint8_t)((x + y) + rng() % 16));
    TArray<VoxColor> fast, slow;
    KMeans::genPalette(fast, samples.data(), (int)samples.size(), 256, 6, nullptr);
    reference::genPalette(slow, samples.data(), (int)samples.size(), 256, 6, 12345);
    EXPECT_EQ(bytesOf(fast), bytesOf(slow));
}

TEST_F(FixedSeed, GenPaletteMatchesTheReferenceImplementationWithManyCentres)
{
    // Hundreds of centres over dense colours, repeated centres drawn from few
    // colours, and greys whose a* and b* sit at the rounding noise around 0.
    struct Case
    {
        int count, k, iterations, kind;
    };
    // Kind 0 offers at most 12 distinct colours for 256 centres, so many centres coincide. The
    // last two cases sit at the limits of the sample count: one sample for 256 centres, and 257
    // samples, just one more than the centres.
    const Case cases[] = {{6000, 256, 5, 2}, {4000, 256, 4, 0}, {5000, 200, 6, 1}, {3000, 256, 5, 3},
                          {3000, 96, 8, 4},  {1, 256, 3, 2},    {257, 256, 2, 2}};
    std::mt19937 rng(11);
    for (const Case& c : cases)
    {
        std::vector<VoxColor> samples;
        if (c.kind <= 2)
            samples = randomSamples(rng, c.count, c.kind);
        else
            for (int i = 0; i < c.count; ++i)
            {
                // Kind 4 raises green by 0 or 1 and caps it at 255, so white stays white instead
                // of wrapping to a strong magenta.
                uint8_t v = (uint8_t)(rng() % 256);
                // Exact greys, or greys with one channel off by one.
                uint8_t w = c.kind == 3 ? v : (uint8_t)std::min(255, v + (int)(rng() % 2));
                samples.push_back(packRgba(v, w, v));
            }
        uint32_t seed = rng();
        SCOPED_TRACE(testing::Message() << "count " << c.count << " k " << c.k << " kind " << c.kind);
        TArray<VoxColor> fast, slow;
        KMeans::setSeedOverride(seed);
        KMeans::genPalette(fast, samples.data(), c.count, c.k, c.iterations, nullptr);
        reference::genPalette(slow, samples.data(), c.count, c.k, c.iterations, seed);
        ASSERT_EQ(bytesOf(fast), bytesOf(slow));
    }
}

TEST_F(FixedSeed, GenPaletteMatchesTheReferenceImplementationOnCorpusVoxelColours)
{
    QX_REQUIRE_CORPUS();
    int checked = 0;
    for (const std::string& path : corpusFiles("vox", ".vox"))
    {
        VoxDocument doc;
        VoxObject grid;
        VoxPalette palette;
        ASSERT_TRUE(loadVox(doc, path.c_str()));
        ASSERT_TRUE(mergeObjects(doc, grid, nullptr, nullptr, nullptr));
        // A scene without a readable palette is skipped and does not count as checked.
        if (!doc.readPalette(palette))
            continue;
        // Every colour of a scene, in voxel order, thinned to keep the
        // reference implementation quick.
        std::vector<VoxColor> samples;
        uint64_t filled = 0;
        for (uint64_t i = 0; i < grid.byteCount(); ++i)
            filled += grid.data[i] != 0;
        // Keeps at most 8000 samples. With 20000 set voxels the stride is 3 and 6667 are taken;
        // below 8000 it is 1 and all are taken. The added 1 also keeps the modulo below from
        // dividing by zero.
        uint64_t stride = filled / 8000 + 1, seen = 0;
        // The counter advances only on set voxels because the left operand is tested first, so
        // empty space does not affect the thinning.
        for (uint64_t i = 0; i < grid.byteCount(); ++i)
            if (grid.data[i] && seen++ % stride == 0)
                samples.push_back(palette.colours[grid.data[i]]);
        if (samples.empty())
            continue;
        SCOPED_TRACE(path);
        for (int k : {16, 256})
        {
            TArray<VoxColor> fast, slow;
            // The fixture's seed has to apply afresh to each call, since the reference starts from
            // 12345 for both values of k.
            KMeans::genPalette(fast, samples.data(), (int)samples.size(), k, 4, nullptr);
            reference::genPalette(slow, samples.data(), (int)samples.size(), k, 4, 12345);
            ASSERT_EQ(bytesOf(fast), bytesOf(slow));
        }
        ++checked;
    }
    // Without this the test would pass even if no corpus file had been compared.
    EXPECT_GT(checked, 10);
}

TEST_F(FixedSeed, SingleCentreEndsAtTheMeanAndCancelKeepsTheCentresReached)
{
    std::vector<VoxColor> samples = {packRgba(255, 0, 0), packRgba(0, 0, 255), packRgba(0, 0, 255)};
    TArray<VoxColor> one;
    // With one centre every sample belongs to it, so a single iteration reaches the mean whichever
    // sample was drawn at the start.
    KMeans::genPalette(one, samples.data(), 3, 1, 1, nullptr);
    // The expected mean is taken in L*a*b*, not in RGB, and blue counts twice because it occurs
    // twice.
    double sum[3] = {0, 0, 0};
    for (VoxColor c : samples)
    {
        TVec3 lab = rgbToLab((uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16));
        sum[0] += lab.x, sum[1] += lab.y, sum[2] += lab.z;
    }
    ASSERT_EQ(one.count(), 1);
    EXPECT_EQ(one[0], labToRgb(TVec3((float)(sum[0] / 3), (float)(sum[1] / 3), (float)(sum[2] / 3))));

    // Cancelled before the first update: the drawn centres are the result.
    RecordingFeedback fb;
    // Cancelling comes before the call, so none of the 10 iterations may change the result. It
    // must equal a run with 0 iterations, which draws the same centres from the same seed.
    fb.cancel();
    TArray<VoxColor> cancelled, drawn;
    KMeans::genPalette(cancelled, samples.data(), 3, 2, 10, &fb);
    KMeans::genPalette(drawn, samples.data(), 3, 2, 0, nullptr);
    EXPECT_EQ(bytesOf(cancelled), bytesOf(drawn));
}

TEST_F(FixedSeed, TransparentImageGivesNoColoursAndKeepsTheRange)
{
    // All 64 pixels have alpha 128, which is not opaque enough to count as a sample.
    std::vector<uint32_t> pixels(64, packRgba(200, 10, 10, 128));
    TArray<VoxColor> out;
    genImageColors(out, viewOf(pixels, 8, 8), 4, 0, 4, nullptr);
    EXPECT_EQ(out.count(), 0);

    VoxPalette palette;
    // The lighter colour is stored first on purpose, so that the swap shows that sorting takes
    // place even without samples.
    palette.colours[3] = packRgba(250, 250, 250);
    palette.colours[4] = packRgba(5, 5, 5);
    PixelView view = viewOf(pixels, 8, 8);
    genPaletteRangeFromImages(palette, &view, 1, makePaletteRange(3, 4), nullptr);
    // Unchanged colours, but sorted darkest first.
    EXPECT_EQ(palette.colours[3], packRgba(5, 5, 5));
    EXPECT_EQ(palette.colours[4], packRgba(250, 250, 250));
    // The single-image entry point runs on the already sorted range and must leave the order as it
    // is.
    genPaletteFromImage(palette, view, makePaletteRange(3, 4), 0, nullptr);
    EXPECT_EQ(palette.colours[3], packRgba(5, 5, 5));
}

TEST_F(FixedSeed, GeneratedRangeIsDarkestFirst)
{
    std::mt19937 rng(11);
    std::vector<uint32_t> pixels(32 * 32);
    for (uint32_t& p : pixels)
        p = packRgba((uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng(), 255);
    VoxPalette palette;
    palette.paletteIterations = 4;
    const PaletteRange range = makePaletteRange(9, 24);
    genPaletteFromImage(palette, viewOf(pixels, 32, 32), range, 0, nullptr);
    // Compares neighbours from (9, 10) to (23, 24). Equal lightness is allowed, since clusters may
    // share it.
    for (int i = 10; i <= 24; ++i)
        EXPECT_LE(lightness(palette.colours[i - 1]), lightness(palette.colours[i]));
    // Entries 8 and 25 border the range 9 to 24, so a write one place too far on either side shows
    // here.
    EXPECT_EQ(palette.colours[8], 0u);
    EXPECT_EQ(palette.colours[25], 0u);

    RecordingFeedback fb;
    // A null mask means that the whole image is sampled.
    genPaletteRange(palette, nullptr, viewOf(pixels, 32, 32), makePaletteRange(30, 37), &fb);
    EXPECT_TRUE(fb.contains('b', "Generating palette range(30 37)"));
    for (int i = 31; i <= 37; ++i)
        EXPECT_LE(lightness(palette.colours[i - 1]), lightness(palette.colours[i]));
}

TEST_F(FixedSeed, TonesBalanceGivesRareColoursTheirOwnEntries)
{
    // One dominant colour and five rare ones.
    const VoxColor rare[5] = {packRgba(255, 255, 0), packRgba(0, 255, 255), packRgba(255, 0, 255),
                              packRgba(0, 0, 0), packRgba(255, 255, 255)};
    // Each rare colour gets 100 of the 65536 pixels. Block r spans r * 1000 to r * 1000 + 693, so
    // the blocks never overlap and all five colours keep their full share, about 0.8 % together.
    std::vector<uint32_t> pixels(256 * 256, packRgba(120, 60, 30));
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < 100; ++i)
            pixels[r * 1000 + i * 7] = rare[r];
    // Counts how many rare colours come out exactly. The break stops at the first match, so a
    // colour that appears twice in the output still counts once.
    auto rareHits = [&](uint8_t balance) {
        TArray<VoxColor> out;
        genImageColors(out, viewOf(pixels, 256, 256), 8, balance, 16, nullptr);
        int hits = 0;
        for (VoxColor want : rare)
            for (VoxColor got : out)
                if (got == want)
                {
                    ++hits;
                    break;
                }
        return hits;
    };
    // Both runs ask for 8 colours, more than the 6 in the image, so only the balance decides
    // whether the rare ones are found.
    int plain = rareHits(0), balanced = rareHits(255);
    EXPECT_GE(balanced, 4);
    EXPECT_LE(plain, 1);
}

TEST(Palette, NearestIndexPrefersTheLowerIndexOnTies)
{
    VoxPalette palette;
    palette.colours[10] = packRgba(0, 0, 0);
    palette.colours[11] = packRgba(100, 100, 100);
    palette.colours[12] = packRgba(100, 100, 100);
    palette.colours[13] = packRgba(255, 255, 255);
    // The colours were written directly, so the tables derived from them are brought up to date
    // before the first lookup.
    updateColourTables(palette);
    const PaletteRange r = makePaletteRange(10, 13);
    EXPECT_EQ(nearestPaletteIndex(palette, packRgba(110, 100, 100), r), 11);
    EXPECT_EQ(nearestPaletteIndex(palette, packRgba(250, 250, 250), r), 13);
    EXPECT_EQ(nearestPaletteIndex(palette, packRgba(1, 0, 0), r), 10);
    // Black at index 10 would be closer but lies outside the range. On the next line the range is
    // empty, first above last, and the answer is 0.
    EXPECT_EQ(nearestPaletteIndex(palette, packRgba(1, 0, 0), makePaletteRange(12, 12)), 12);
    EXPECT_EQ(nearestPaletteIndex(palette, packRgba(1, 0, 0), makePaletteRange(13, 12)), 0);
}

// The search's quick L*a*b* value decides only clear cases; near twins (one
// step of blue apart), exact duplicates and a dense grey ramp make close
// calls, and ranges of every length modulo four end inside the lanes. Four
// colours searched at once get the same answers.
TEST(Palette, SearchGivesTheNearestIndexOfEveryColour)
{
    std::mt19937 rng(11);
    VoxPalette random, twins, greys;
    for (int i = 0; i < 256; ++i)
    {
        // Forces alpha to 255 and leaves the three colour channels random.
        random.colours[i] = rng() | 0xff000000u;
        greys.colours[i] = packRgba((uint8_t)i, (uint8_t)i, (uint8_t)i);
    }
    twins = random;
    // Each even entry is derived from the odd one before it: 4 is an exact copy of 3, while 6 is 5
    // plus 0x10000, one unit in the blue byte. Exact copies test that the lower index wins.
    for (int i = 2; i < 256; i += 2)
        twins.colours[i] = twins.colours[i - 1] + (i % 4 == 0 ? 0u : 0x10000u);
    // The lengths are 40, 2, 3, 1, 0, 6, 256 and 8. The range 20 to 19 is empty, and 250 to 255
    // ends at the last palette entry.
    const PaletteRange ranges[] = {makePaletteRange(1, 40),  makePaletteRange(9, 10),  makePaletteRange(3, 5),
                                   makePaletteRange(7, 7),   makePaletteRange(20, 19), makePaletteRange(250, 255),
                                   makePaletteRange(0, 255), makePaletteRange(17, 24)};
    for (VoxPalette* palette : {&random, &twins, &greys})
    {
        updateColourTables(*palette);
        const PaletteSearch search(*palette);
        for (PaletteRange range : ranges)
        {
            // Mismatches are counted and checked once per range, so a broken search gives two
            // failures per range instead of thousands.
            int mismatches = 0, mismatches4 = 0;
            uint32_t four[4];
            int expected[4], n = 0;
            for (int r = 0; r < 256; r += 5)
                for (int g = 0; g < 256; g += 3)
                    for (int b = 0; b < 256; b += 7)
                    {
                        // Alpha takes no part.
                        const uint32_t c = packRgba((uint8_t)r, (uint8_t)g, (uint8_t)b, (uint8_t)(r ^ b));
                        expected[n] = nearestPaletteIndex(*palette, c, range);
                        mismatches += search.nearest(c, range) != expected[n];
                        four[n++] = c;
                        // Four colours are collected before the batch search runs. The grid has 52
                        // * 86 * 37 = 165464 colours, a multiple of four, so no partial group is
                        // left at the end. Changing a step size could leave up to three colours
                        // out of the batch check.
                        if (n < 4)
                            continue;
                        int found[4];
                        search.nearest4(four, range, found);
                        for (int k = 0; k < 4; ++k)
                            mismatches4 += found[k] != expected[k];
                        n = 0;
                    }
            EXPECT_EQ(mismatches, 0) << rangeFirst(range) << "-" << rangeLast(range);
            EXPECT_EQ(mismatches4, 0) << rangeFirst(range) << "-" << rangeLast(range);
        }
    }
}

TEST(Palette, GammaMaterialTableAndColourRows)
{
    VoxPalette palette;
    palette.colours[1] = packRgba(0, 128, 255, 7);
    applyGamma(palette, 0.45454544f);
    // The result is rounded down: 128 gives about 186.4 and is stored as 186. The values 0 and 255
    // map to themselves, and alpha is set to 255 whatever it was.
    const uint8_t g128 = (uint8_t)std::floor(255.0f * std::pow(128.0f / 255.0f, 0.45454544f));
    EXPECT_EQ(palette.colours[1], packRgba(0, g128, 255, 255));
    // An entry that was never assigned also becomes opaque black.
    EXPECT_EQ(palette.colours[2], packRgba(0, 0, 0, 255));

    // Types 15 and -3 expect the same answer as type 0, so a number without a material of its own
    // falls back to "None" instead of reading outside the table.
    struct Row
    {
        int type;
        const char* display;
        const char* row;
        int first, last;
    } rows[] = {{0, "None", "none", 0, 0},        {2, "Wood", "wood", 57, 72},
                {9, "Foliage", "foliage", 9, 24}, {14, "Unphysical", "unphysical", 225, 240},
                {15, "None", "none", 0, 0},       {-3, "None", "none", 0, 0}};
    for (const Row& r : rows)
    {
        const MaterialTypeInfo& info = materialTypeInfo(r.type);
        EXPECT_STREQ(info.displayName, r.display);
        EXPECT_STREQ(info.rowName, r.row);
        EXPECT_EQ(fixedPaletteRange(r.type), makePaletteRange(r.first, r.last));
    }
    EXPECT_EQ(kMaterialTypeDisplayOrder[2], kMaterialTypeFoliage);
    EXPECT_EQ(kMaterialTypeDisplayOrder[14], kMaterialTypeUnphysical);
    // The set drops duplicates, so a size equal to the count proves that no type is listed twice
    // in the display order.
    std::set<int> seen(kMaterialTypeDisplayOrder, kMaterialTypeDisplayOrder + kMaterialTypeCount);
    EXPECT_EQ((int)seen.size(), (int)kMaterialTypeCount);

    // A row holds 8 colours and placing starts at index 1. Two rows take 1 to 16, zero rows give
    // an empty range with first above last, and one row takes 17 to 24.
    const int32_t counts[3] = {2, 0, 1};
    TArray<PaletteRange> ranges;
    ASSERT_TRUE(allocateColorRows(counts, 3, ranges));
    ASSERT_EQ(ranges.count(), 3);
    EXPECT_EQ(ranges[0], makePaletteRange(1, 16));
    EXPECT_GT(rangeFirst(ranges[1]), rangeLast(ranges[1]));
    EXPECT_EQ(ranges[2], makePaletteRange(17, 24));
    // 31 rows end at 248; one more row would pass 255 and wrap the 8-bit
    // range, so placing fails instead (33 rows gave 1..8, {32, 1} an empty
    // first range).
    struct Fit
    {
        std::vector<int32_t> rows;
        bool fits;
        int lastIndex;
    };
    const Fit fits[] = {{{31}, true, 248}, {{30, 1, 0}, true, 248}, {{32}, false, 0},
                        {{33}, false, 0},   {{32, 1}, false, 0},    {{31, 1}, false, 0}};
    for (const Fit& f : fits)
    {
        // Leaves an old range in the list, so that a count of 0 after a failure shows the list was
        // cleared and not merely left empty.
        ranges.add(makePaletteRange(5, 6));
        EXPECT_EQ(allocateColorRows(f.rows.data(), (int)f.rows.size(), ranges), f.fits) << f.rows[0];
        if (!f.fits)
        {
            EXPECT_EQ(ranges.count(), 0);
            continue;
        }
        int last = 0;
        for (PaletteRange r : ranges)
        {
            EXPECT_GE(rangeFirst(r), 1);  // index 0 is never handed out
            // Empty ranges are passed over. For {30, 1, 0} the ranges are 1 to 240, 241 to 248 and
            // an empty one, so the last index in use is 248.
            if (rangeLast(r) >= rangeFirst(r))
                last = rangeLast(r);
        }
        EXPECT_EQ(last, f.lastIndex);
    }
    EXPECT_EQ(colorRowsTitle(3, 26, false), TString("Materials    [color rows: used=3 free=26]"));
    EXPECT_EQ(colorRowsTitle(1, 28, true), TString("Material    [color rows: used=1 free=28]"));
}

TEST_F(FixedSeed, MasksAndMaterialMapsChooseTheSamples)
{
    // Blue where the 2-cell maps below give cell 0 (their lookup rounds
    // half a cell down), red where they give cell 1.
    const VoxColor blue = packRgba(0, 0, 255), red = packRgba(255, 0, 0);
    // Columns 0 to 5 are blue and 6 and 7 are red. If a lookup put the border elsewhere, both
    // colours would fall into one cell and the single-colour mean would shift away from the
    // expected value.
    std::vector<uint32_t> image(8 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            image[y * 8 + x] = x < 6 ? blue : red;
    // A 2x1 mask stretched over the image: only its left cell is set.
    std::vector<float> mask = {1.0f, 0.0f};
    FloatPixelView maskView;
    maskView.width = 2;
    maskView.height = 1;
    maskView.values = mask.data();
    maskView.count = 2;
    VoxPalette palette;
    genPaletteRange(palette, &maskView, viewOf(image, 8, 4), makePaletteRange(5, 5), nullptr);
    // The range has one entry, so it becomes the mean of the blue samples. The expected value goes
    // through L*a*b* and back as well, because that conversion need not return exactly the colour
    // it started from.
    EXPECT_EQ(palette.colours[5], labToRgb(rgbToLab(0, 0, 255)));

    // Material map: red byte 3 on the right half.
    std::vector<uint32_t> map = {packRgba(1, 0, 0), packRgba(3, 0, 0)};
    genPaletteRangeForMaterialId(palette, viewOf(map, 2, 1), viewOf(image, 8, 4), 3, makePaletteRange(6, 6), 0,
                                 nullptr);
    EXPECT_EQ(palette.colours[6], labToRgb(rgbToLab(255, 0, 0)));

    // Channels: left cell mostly green, right cell a red/blue tie that goes to red.
    std::vector<uint32_t> channelsMap = {packRgba(10, 200, 0, 0), packRgba(90, 0, 90, 0)};
    // Each cell goes to its strongest channel. The left cell (10, 200, 0) picks channel 1, whose
    // entry 21 becomes blue. The right cell (90, 0, 90) ties between channels 0 and 2, and the
    // lower one wins, so entry 20 becomes red and channel 2 gets no samples.
    MaterialChannel ch[4];
    ch[0] = {makePaletteRange(20, 20), 0, true};
    ch[1] = {makePaletteRange(21, 21), 255, true};
    ch[2] = {makePaletteRange(22, 22), 0, true};
    ch[3] = {makePaletteRange(23, 23), 0, false};
    // A recognisable colour is stored first, so that a channel without samples can be seen to
    // leave its entry alone.
    palette.colours[22] = packRgba(1, 2, 3);
    genPaletteRangesFromChannels(palette, viewOf(channelsMap, 2, 1), viewOf(image, 8, 4), ch, nullptr);
    EXPECT_EQ(palette.colours[20], labToRgb(rgbToLab(255, 0, 0)));
    EXPECT_EQ(palette.colours[21], labToRgb(rgbToLab(0, 0, 255)));
    EXPECT_EQ(palette.colours[22], packRgba(1, 2, 3));  // no samples: unchanged
}
