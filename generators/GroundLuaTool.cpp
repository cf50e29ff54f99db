#include "generators/GroundLuaTool.h"

#include "core/TRandom.h"
#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "io/Image.h"
#include "processing/ShapeOptimizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Rows with AVX-512 where the processor has it (checked at run time).
#define QUARROW_LEGACY_AVX512 1
#include <immintrin.h>
#endif

namespace
{
const LegacySurfaceInfo kSurfaces[kLegacySurfaceCount] = {
    {"Rock", 41, {106, 103, 95}, 1.0f},
    {"Dirt", 25, {87, 77, 63}, 0.9f},
    {"Grass 1", 225, {70, 88, 58}, 0.8f},
    {"Grass 2", 226, {71, 99, 57}, 0.8f},
    {"Tarmac", 73, {101, 100, 99}, 0.6f},
    {"Tarmac Track", 74, {76, 76, 76}, 0.7f},
    {"Tarmac Line", 75, {178, 178, 178}, 0.4f},
    {"Grass Map 0", 227, {68, 86, 58}, 0.8f},
    {"Grass Map 1", 228, {75, 89, 59}, 0.8f},
    {"Grass Map 2", 229, {81, 91, 60}, 0.8f},
    {"Grass Map 3", 230, {88, 94, 61}, 0.8f},
    {"Grass Map 4", 231, {95, 96, 63}, 0.8f},
    {"Grass Map 5", 232, {101, 99, 64}, 0.8f},
    {"Grass Map 6", 233, {108, 102, 65}, 0.8f},
    {"Grass Map 7", 234, {114, 104, 66}, 0.8f},
};
static_assert(sizeof(kSurfaces) / sizeof(kSurfaces[0]) == kLegacySurfaceCount, "one row per surface kind");

inline int redOf(uint32_t pixel)
{
    return (int)(pixel & 0xff);
}

// Height of a red value: (R * S) / 255 in integer arithmetic.
inline int64_t legacyHeight(int red, int64_t scale)
{
    return (int64_t)red * scale / 255;
}
}  // namespace

const LegacySurfaceInfo& legacySurfaceInfo(int kind)
{
    return kSurfaces[std::clamp(kind, 0, (int)kLegacySurfaceCount - 1)];
}

GroundLuaSettings::GroundLuaSettings()
{
    for (int k = 0; k < kLegacySurfaceCount; ++k)
    {
        std::copy(kSurfaces[k].color, kSurfaces[k].color + 3, surfaces[k].color);
        surfaces[k].roughness = kSurfaces[k].roughness;
    }
}

namespace
{
// The runs of one image row, column by column: fill in [low, top), the top
// voxel at top, grass in [top + 1, end). A hole (red 0) has low = top =
// kHole and end = 0, so it writes nothing whatever the z.
constexpr int32_t kHole = 1 << 30;

// The runs go on as holes for kRunPad columns on either side of the row, so
// that groups of columns starting before the row or ending past it need no
// masks.
constexpr int kRunPad = 64;

struct LegacyRowRuns
{
    int32_t *low, *top, *end;        // columns -kRunPad ... width + kRunPad - 1
    uint8_t *topIndex, *grassIndex;  // the same columns
    std::vector<uint32_t> pixels;    // see legacyRowPixels

    explicit LegacyRowRuns(int width)
        : pixels((size_t)width), words_(3 * padded(width), kHole), bytes_(2 * padded(width))
    {
        low = words_.data() + kRunPad;
        top = low + padded(width);
        end = top + padded(width);
        std::fill(end - kRunPad, end - kRunPad + padded(width), 0);
        topIndex = bytes_.data() + kRunPad;
        grassIndex = topIndex + padded(width);
    }
    LegacyRowRuns(const LegacyRowRuns&) = delete;
    LegacyRowRuns& operator=(const LegacyRowRuns&) = delete;

private:
    static size_t padded(int width) { return (size_t)width + 2 * kRunPad; }
    std::vector<int32_t> words_;
    std::vector<uint8_t> bytes_;
};

// The draws of TRandom15, two or three per grass column: the second and
// third states come straight from the state before the column (the
// recurrence applied twice or three times folds into one multiply and add),
// so the dependency from one column to the next is a single step.
struct LegacyDraws
{
    static constexpr uint32_t kA = 214013u, kC = 2531011u;
    static constexpr uint32_t kA2 = kA * kA, kC2 = kA * kC + kC;
    static constexpr uint32_t kA3 = kA2 * kA, kC3 = kA * kC2 + kC;

    static int draw(uint32_t state) { return (int)((state >> 16) & 0x7FFF); }
    static float unit(int draw) { return (float)draw / 32766.0f; }  // TRandom15::unit()
    // The grass formulas of a column with green G > 0.
    static int upperTone(int draw) { return std::clamp((int)(2.0f * unit(draw)), 0, 1); }
    static int length(int draw, int G) { return std::clamp((int)(unit(draw) * (float)G), 0, G - 1) / 25; }
    // The grass-map tone of a column whose grass map holds red g.
    static int mappedTone(int draw, int g)
    {
        return std::clamp((int)std::floor((unit(draw) * 0.6f - 0.3f + (float)g / 255.0f) * 8.0f + 0.5f), 0, 7);
    }
};

// n steps of the recurrence as one multiply and add: the state after them is
// state * mul + add.
struct LegacyJump
{
    uint32_t mul = 1, add = 0;

    static LegacyJump steps(int n)
    {
        LegacyJump j;
        for (int i = 0; i < n; ++i)
            j = {j.mul * LegacyDraws::kA, j.add * LegacyDraws::kA + LegacyDraws::kC};
        return j;
    }
};

// The grass formulas as integer look-ups, equal to them for every draw: each
// formula is a non-decreasing function of the draw (a quotient by a positive
// constant, a product with a positive count, truncation, a clamp), so it
// changes only at thresholds. A length grows by one at least every 3212
// draws (25 / 255 of the range), so a bucket of 2048 draws holds at most one
// threshold.
struct LegacyGrassTables
{
    static constexpr int kBucketShift = 11, kBuckets = (TRandom15::kMax + 1) >> kBucketShift;
    int upperFrom = 0;                // the first draw of the second grass index
    uint8_t lengthAt[256][kBuckets];  // the length at the bucket's first draw
    uint16_t nextAt[256][kBuckets];   // the first draw of the bucket with one more

    LegacyGrassTables()
    {
        upperFrom = firstReaching(0, TRandom15::kMax + 1, 1, [](int d) { return LegacyDraws::upperTone(d); });
        for (int G = 0; G < 256; ++G)
            for (int b = 0; b < kBuckets; ++b)
            {
                const int first = b << kBucketShift, end = first + (1 << kBucketShift);
                auto length = [G](int d) { return G > 0 ? LegacyDraws::length(d, G) : 0; };
                lengthAt[G][b] = (uint8_t)length(first);
                nextAt[G][b] = (uint16_t)firstReaching(first, end, lengthAt[G][b] + 1, length);
            }
    }

    int length(int draw, int G) const
    {
        const int b = draw >> kBucketShift;
        return lengthAt[G][b] + (draw >= nextAt[G][b]);
    }

private:
    // The first d in [first, end) with f(d) >= value, or end when none:
    // a binary search over a non-decreasing f.
    template <typename F>
    static int firstReaching(int first, int end, int value, F f)
    {
        int lo = first, hi = end;
        while (lo < hi)
        {
            const int mid = lo + (hi - lo) / 2;
            if (f(mid) >= value)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }
};

const LegacyGrassTables& legacyGrassTables()
{
    static const LegacyGrassTables tables;
    return tables;
}

// The constants of one call, copied so that the byte stores of the writes
// cannot make the compiler reload them. Heights are cut at zCut: a run that
// reaches the grid's top writes the same cells whether it ends there or above.
struct LegacyConstants
{
    int32_t heightOfRed[256];
    int32_t lowOfRed[256];  // max(0, height - 3): the run's lowest voxel
    // The two as 16-bit words for the wide rows, which take grids up to 65535
    // tall. Heights below 0 (a negative scale) become 0: each is only ever
    // the larger of itself and a run's low, which is 0 or more.
    uint16_t heightWordOfRed[256], lowWordOfRed[256];
    uint8_t topOfBlue[256];
    // The four values of topOfBlue: for blue 0, 20, 10 and any other.
    uint8_t topUnmarked, topTrack, topLine, topMarked;
    uint8_t fill = 0;
    int grassBase = 0, grassMapBase = 0;
    int32_t zCut = 0;

    LegacyConstants(const LegacyHeightmapParams& p, int64_t cut)
    {
        zCut = (int32_t)cut;
        for (int r = 0; r < 256; ++r)
        {
            const int64_t h = legacyHeight(r, p.heightScale);
            heightOfRed[r] = (int32_t)std::min(h, cut);
            lowOfRed[r] = (int32_t)std::min(std::max<int64_t>(0, h - 3), cut);
            heightWordOfRed[r] = (uint16_t)std::max(heightOfRed[r], 0);
            lowWordOfRed[r] = (uint16_t)lowOfRed[r];
        }
        topUnmarked = p.defaultTop;
        topTrack = (uint8_t)(p.markingBase + 1);
        topLine = (uint8_t)(p.markingBase + 2);
        topMarked = p.markingBase;
        for (int b = 0; b < 256; ++b)
            topOfBlue[b] = b == 0 ? topUnmarked : b == 20 ? topTrack : b == 10 ? topLine : topMarked;
        fill = p.groundFill;
        grassBase = p.grassBase;
        grassMapBase = p.grassMapBase;
    }
};

// The pixels of a row with the smallest red of each pixel and its four
// neighbours in the low byte (red, green and blue move up a byte); above and
// below are the row itself at the image's borders, which leaves the minimum
// unchanged.
void legacyRowPixels(const uint32_t* row, const uint32_t* above, const uint32_t* below, int W, uint32_t* out)
{
    auto column = [&](int x) {
        int lowRed = std::min(redOf(row[x]), std::min(redOf(above[x]), redOf(below[x])));
        lowRed = std::min(lowRed, redOf(row[x > 0 ? x - 1 : x]));
        out[x] = row[x] << 8 | (uint32_t)std::min(lowRed, redOf(row[x + 1 < W ? x + 1 : x]));
    };
    int x = 0;
#if defined(__SSE2__)
    // Four inner pixels at a time; the byte minimum of whole pixels holds
    // the minimum of the reds in the low bytes.
    if (W > 5)
    {
        column(0);
        const __m128i lowByte = _mm_set1_epi32(0xff);
        auto at = [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        for (x = 1; x + 5 <= W; x += 4)
        {
            const __m128i p = at(row + x);
            const __m128i low = _mm_min_epu8(_mm_min_epu8(p, at(row + x - 1)),
                                             _mm_min_epu8(at(row + x + 1), _mm_min_epu8(at(above + x), at(below + x))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_or_si128(_mm_slli_epi32(p, 8), _mm_and_si128(low, lowByte)));
        }
    }
#endif
    for (; x < W; ++x)
        column(x);
}

// Columns 0 ... W - 1 of a row's runs from its pixels (legacyRowPixels),
// starting the row's draws at state.
void legacyRunsColumns(const LegacyConstants& k, const uint32_t* pixels, const uint32_t* tones, int W,
                       uint32_t state, LegacyRowRuns& runs)
{
    const LegacyGrassTables& grass = legacyGrassTables();
    int32_t *const lows = runs.low, *const tops = runs.top, *const ends = runs.end;
    uint8_t *const topIndex = runs.topIndex, *const grassIndex = runs.grassIndex;
    for (int x = 0; x < W; ++x)
    {
        const uint32_t p = pixels[x];
        const int R = (int)((p >> 8) & 0xff), G = (int)((p >> 16) & 0xff);
        // Heights grow with the red value, so the smallest red of the
        // column and its neighbours gives the lowest of their heights (with a
        // negative scale every height is below 0 and the run starts at 0).
        const int32_t low = k.lowOfRed[p & 0xff];
        const int32_t top = std::max(low, k.heightOfRed[R]);
        lows[x] = R ? low : kHole;
        tops[x] = R ? top : kHole;
        topIndex[x] = k.topOfBlue[p >> 24];
        int length = 0;
        if (G != 0 && R != 0)
        {
            const uint32_t s1 = state * LegacyDraws::kA + LegacyDraws::kC;
            const uint32_t s2 = state * LegacyDraws::kA2 + LegacyDraws::kC2;
            length = grass.length(LegacyDraws::draw(s2), G);
            if (tones)
            {
                const uint32_t s3 = state * LegacyDraws::kA3 + LegacyDraws::kC3;
                grassIndex[x] =
                    (uint8_t)(k.grassMapBase + LegacyDraws::mappedTone(LegacyDraws::draw(s3), redOf(tones[x])));
                state = s3;
            }
            else
            {
                grassIndex[x] = (uint8_t)(k.grassBase + (LegacyDraws::draw(s1) >= grass.upperFrom));
                state = s2;
            }
        }
        ends[x] = R ? std::min(top + length + 1, k.zCut) : 0;
    }
}

// Column x's runs, one voxel at a time, cut at the grid's top Z.
inline void writeLegacyColumn(uint8_t* cell, int64_t slice, int64_t Z, const LegacyRowRuns& runs, uint8_t fill,
                              int x)
{
    const int64_t low = runs.low[x], top = runs.top[x];
    const int64_t fillEnd = std::min(top, Z), grassEnd = std::min<int64_t>(runs.end[x], Z);
    const uint8_t topIndex = runs.topIndex[x], grassIndex = runs.grassIndex[x];
    for (int64_t z = low; z < fillEnd; ++z)
        cell[z * slice] = fill;
    if (top < Z)
        cell[top * slice] = topIndex;
    for (int64_t z = top + 1; z < grassEnd; ++z)
        cell[z * slice] = grassIndex;
}

#if defined(__SSE2__)
// Sixteen columns x0 ... x0 + 15 at once, slice by slice: in each slice the
// columns' cells are sixteen neighbouring bytes, so one load, a select per
// byte and one store replace up to sixteen scattered byte stores. The runs are
// held as bytes relative to the group's lowest voxel; a group whose voxels
// span more than 255 slices goes column by column. Cells outside every run
// keep what the grid held.
void writeLegacyGroup(uint8_t* base, int64_t slice, int64_t Z, int64_t rowBytes, const LegacyRowRuns& runs, uint8_t fill,
                      int x0)
{
    auto load32 = [&](const int32_t* v, int k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x0 + 4 * k));
    };
    auto minMax = [](__m128i a, __m128i b, bool wantMin) {
        const __m128i less = _mm_cmplt_epi32(a, b);
        return wantMin ? _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b))
                       : _mm_or_si128(_mm_and_si128(less, b), _mm_andnot_si128(less, a));
    };
    __m128i lowest = load32(runs.low, 0), highest = load32(runs.end, 0);
    for (int k = 1; k < 4; ++k)
    {
        lowest = minMax(lowest, load32(runs.low, k), true);
        highest = minMax(highest, load32(runs.end, k), false);
    }
    lowest = minMax(lowest, _mm_shuffle_epi32(lowest, _MM_SHUFFLE(1, 0, 3, 2)), true);
    lowest = minMax(lowest, _mm_shuffle_epi32(lowest, _MM_SHUFFLE(2, 3, 0, 1)), true);
    highest = minMax(highest, _mm_shuffle_epi32(highest, _MM_SHUFFLE(1, 0, 3, 2)), false);
    highest = minMax(highest, _mm_shuffle_epi32(highest, _MM_SHUFFLE(2, 3, 0, 1)), false);
    const int64_t zLow = _mm_cvtsi128_si32(lowest), zEnd = std::min<int64_t>(_mm_cvtsi128_si32(highest), Z);
    if (zLow >= zEnd)
        return;
    if (zEnd - zLow > 255)
    {
        for (int x = x0; x < x0 + 16; ++x)
            writeLegacyColumn(base + x, slice, Z, runs, fill, x);
        return;
    }
    // Relative to zLow, saturated to 0 ... 255: holes and tops above the
    // grid become 255, which no relative z below 255 reaches.
    const __m128i zLow4 = _mm_set1_epi32((int32_t)zLow);
    auto relative = [&](const int32_t* v) {
        const __m128i a = _mm_packs_epi32(_mm_sub_epi32(load32(v, 0), zLow4), _mm_sub_epi32(load32(v, 1), zLow4));
        const __m128i b = _mm_packs_epi32(_mm_sub_epi32(load32(v, 2), zLow4), _mm_sub_epi32(load32(v, 3), zLow4));
        return _mm_packus_epi16(a, b);
    };
    const __m128i low = relative(runs.low), top = relative(runs.top), end = relative(runs.end);
    const __m128i fillV = _mm_set1_epi8((char)fill);
    const __m128i topV = _mm_loadu_si128(reinterpret_cast<const __m128i*>(runs.topIndex + x0));
    const __m128i grassV = _mm_loadu_si128(reinterpret_cast<const __m128i*>(runs.grassIndex + x0));
    const __m128i one = _mm_set1_epi8(1);
    __m128i z = _mm_setzero_si128();
    uint8_t* cell = base + x0 + zLow * slice;
    for (int64_t n = zEnd - zLow; n > 0; --n, cell += slice, z = _mm_add_epi8(z, one))
    {
        // Unsigned z >= v as max(z, v) == z.
        const __m128i atLeastLow = _mm_cmpeq_epi8(_mm_max_epu8(z, low), z);
        const __m128i atLeastTop = _mm_cmpeq_epi8(_mm_max_epu8(z, top), z);
        const __m128i atLeastEnd = _mm_cmpeq_epi8(_mm_max_epu8(z, end), z);
        const __m128i atTop = _mm_cmpeq_epi8(z, top);
        const __m128i above = _mm_or_si128(_mm_and_si128(atTop, topV), _mm_andnot_si128(atTop, grassV));
        const __m128i value = _mm_or_si128(_mm_and_si128(atLeastTop, above), _mm_andnot_si128(atLeastTop, fillV));
        const __m128i inRun = _mm_andnot_si128(atLeastEnd, atLeastLow);
        __m128i* at = reinterpret_cast<__m128i*>(cell);
        // The next row's columns lie one image row lower in each slice, most
        // often in the same slices: fetched now, they are cached when it comes.
        _mm_prefetch(reinterpret_cast<const char*>(cell - rowBytes), _MM_HINT_T0);
        const __m128i old = _mm_loadu_si128(at);
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(inRun, value), _mm_andnot_si128(inRun, old)));
    }
}
#endif

#ifdef QUARROW_LEGACY_AVX512
// GCC 12 warns about the undefined vectors inside its own AVX-512 intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#define QX_LEGACY_AVX512 __attribute__((target("avx512f,avx512bw,popcnt")))

bool legacyHasWidePath()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("popcnt");
    return has;
}

// The jumps of sixteen columns at a time, two draws per grass column or
// three with a grass map (m = 0, 1): lane i's state before the i-th grass
// column among them, from the state before the sixteen, and the state after
// p grass columns.
struct LegacyWideJumps
{
    uint32_t laneMul[2][16], laneAdd[2][16];
    LegacyJump after[2][17];

    LegacyWideJumps()
    {
        for (int m = 0; m < 2; ++m)
            for (int i = 0; i <= 16; ++i)
            {
                after[m][i] = LegacyJump::steps((2 + m) * i);
                if (i < 16)
                {
                    laneMul[m][i] = after[m][i].mul;
                    laneAdd[m][i] = after[m][i].add;
                }
            }
    }
};

// x / 25 as (x * 5243) >> 17 for the lengths 0 ... 254 (the error of the
// factor stays below the smallest distance to the next multiple of 25).
constexpr bool quotientBy25Holds()
{
    for (uint32_t x = 0; x < 255; ++x)
        if ((x * 5243u) >> 17 != x / 25)
            return false;
    return true;
}
static_assert(quotientBy25Holds(), "the grass length's division by 25");

// The draws after mul and add steps from each lane's state.
QX_LEGACY_AVX512 inline __m512i legacyWideDraws(__m512i state, uint32_t mul, uint32_t add)
{
    const __m512i s = _mm512_add_epi32(_mm512_mullo_epi32(state, _mm512_set1_epi32((int)mul)),
                                       _mm512_set1_epi32((int)add));
    return _mm512_and_si512(_mm512_srli_epi32(s, 16), _mm512_set1_epi32(0x7FFF));
}

// v as it is, rounded: the compiler cannot fuse a product passed through
// here with the sum that follows, which the scalar reckoning rounds apart.
QX_LEGACY_AVX512 inline __m512 legacyRounded(__m512 v)
{
    asm("" : "+v"(v));
    return v;
}

QX_LEGACY_AVX512 inline __m512 legacyWideUnit(__m512i draws)
{
    return _mm512_div_ps(_mm512_cvtepi32_ps(draws), _mm512_set1_ps(32766.0f));
}

// A table of 256 words as eight vectors of 32.
QX_LEGACY_AVX512 inline void legacyWideTable(const uint16_t* table, __m512i* words)
{
    for (int j = 0; j < 8; ++j)
        words[j] = _mm512_loadu_si512(table + 32 * j);
}

// The table's values (legacyWideTable) at the indices 0 ... 255 of the
// lanes: four two-vector permutes of 64 words each, then the index's top two
// bits choose. Cheaper than gathers.
QX_LEGACY_AVX512 inline __m512i legacyWideLookup(const __m512i* words, __m512i index)
{
    const __m512i a = _mm512_permutex2var_epi16(words[0], index, words[1]);
    const __m512i b = _mm512_permutex2var_epi16(words[2], index, words[3]);
    const __m512i c = _mm512_permutex2var_epi16(words[4], index, words[5]);
    const __m512i d = _mm512_permutex2var_epi16(words[6], index, words[7]);
    const __mmask32 bit6 = _mm512_test_epi16_mask(index, _mm512_set1_epi16(64));
    const __mmask32 bit7 = _mm512_test_epi16_mask(index, _mm512_set1_epi16(128));
    const __m512i value =
        _mm512_mask_blend_epi16(bit7, _mm512_mask_blend_epi16(bit6, a, b), _mm512_mask_blend_epi16(bit6, c, d));
    // The upper word of each lane looked up entry 0.
    return _mm512_and_si512(value, _mm512_set1_epi32(0xFFFF));
}

// legacyRowPixels and legacyRunsColumns sixteen columns at a time, the same
// formulas in the same float operations, straight from the image rows (as
// there, above and below are the row itself at the image's borders). The
// grass columns among the sixteen take the next states of the row's sequence
// in column order (an expand), so the only step carried from one block to
// the next is one multiply and add.
QX_LEGACY_AVX512 void legacyRunsWide(const LegacyConstants& k, const uint32_t* row, const uint32_t* above,
                                     const uint32_t* below, const uint32_t* ahead, const uint32_t* tones, int W,
                                     uint32_t state, LegacyRowRuns& runs)
{
    static const LegacyWideJumps jumps;
    __m512i heightOfRed[8], lowOfRed[8];
    legacyWideTable(k.heightWordOfRed, heightOfRed);
    legacyWideTable(k.lowWordOfRed, lowOfRed);
    const int m = tones ? 1 : 0;
    const __m512i laneMul = _mm512_loadu_si512(jumps.laneMul[m]), laneAdd = _mm512_loadu_si512(jumps.laneAdd[m]);
    const __m512i byte = _mm512_set1_epi32(0xff), one = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
    const __m512i hole = _mm512_set1_epi32(kHole), zCut = _mm512_set1_epi32(k.zCut);
    const __m512i upperFrom = _mm512_set1_epi32(legacyGrassTables().upperFrom);
    const __m512i grassBase = _mm512_set1_epi32(k.grassBase), grassMapBase = _mm512_set1_epi32(k.grassMapBase);
    for (int x = 0; x < W; x += 16)
    {
        const __mmask16 valid = W - x >= 16 ? (__mmask16)0xFFFF : (__mmask16)((1u << (W - x)) - 1);
        const __m512i p = _mm512_maskz_loadu_epi32(valid, row + x);
        // The image row after below: among the grid's lines the hardware
        // does not see it coming in time.
        _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
        // The neighbours left and right, the pixel itself past the row's ends.
        const __mmask16 hasLeft = x > 0 ? valid : (__mmask16)(valid & ~1u);
        const __mmask16 hasRight = W - x > 16 ? valid : (__mmask16)(valid >> 1);
        const __m512i left = _mm512_mask_loadu_epi32(p, hasLeft, row + x - 1);
        const __m512i right = _mm512_mask_loadu_epi32(p, hasRight, row + x + 1);
        const __m512i vertical = _mm512_min_epu8(_mm512_maskz_loadu_epi32(valid, above + x),
                                                 _mm512_maskz_loadu_epi32(valid, below + x));
        // The byte minimum of whole pixels holds the minimum of the reds.
        const __m512i lowRed =
            _mm512_and_si512(_mm512_min_epu8(_mm512_min_epu8(p, vertical), _mm512_min_epu8(left, right)), byte);
        const __m512i R = _mm512_and_si512(p, byte);
        const __m512i G = _mm512_and_si512(_mm512_srli_epi32(p, 8), byte);
        const __mmask16 solid = _mm512_mask_test_epi32_mask(valid, R, R);
        const __mmask16 grows = _mm512_mask_test_epi32_mask(solid, G, G);
        const __m512i low = legacyWideLookup(lowOfRed, lowRed);
        const __m512i top = _mm512_max_epi32(low, legacyWideLookup(heightOfRed, R));
        // topOfBlue by its four values.
        const __m512i blue = _mm512_and_si512(_mm512_srli_epi32(p, 16), byte);
        __m512i topIndex = _mm512_set1_epi32(k.topMarked);
        topIndex =
            _mm512_mask_mov_epi32(topIndex, _mm512_cmpeq_epi32_mask(blue, zero), _mm512_set1_epi32(k.topUnmarked));
        topIndex = _mm512_mask_mov_epi32(topIndex, _mm512_cmpeq_epi32_mask(blue, _mm512_set1_epi32(20)),
                                         _mm512_set1_epi32(k.topTrack));
        topIndex = _mm512_mask_mov_epi32(topIndex, _mm512_cmpeq_epi32_mask(blue, _mm512_set1_epi32(10)),
                                         _mm512_set1_epi32(k.topLine));
        const __m512i before = _mm512_maskz_expand_epi32(
            grows, _mm512_add_epi32(_mm512_mullo_epi32(_mm512_set1_epi32((int)state), laneMul), laneAdd));
        const __m512 lengthUnit = legacyWideUnit(legacyWideDraws(before, LegacyDraws::kA2, LegacyDraws::kC2));
        __m512i length = _mm512_cvttps_epi32(_mm512_mul_ps(lengthUnit, _mm512_cvtepi32_ps(G)));
        length = _mm512_min_epi32(_mm512_max_epi32(length, zero), _mm512_sub_epi32(G, one));
        length = _mm512_maskz_srli_epi32(grows, _mm512_mullo_epi32(length, _mm512_set1_epi32(5243)), 17);
        __m512i grass;
        if (tones)
        {
            // mappedTone, one operation at a time.
            const __m512i g = _mm512_and_si512(_mm512_maskz_loadu_epi32(valid, tones + x), byte);
            __m512 t = legacyWideUnit(legacyWideDraws(before, LegacyDraws::kA3, LegacyDraws::kC3));
            t = _mm512_sub_ps(legacyRounded(_mm512_mul_ps(t, _mm512_set1_ps(0.6f))), _mm512_set1_ps(0.3f));
            t = _mm512_add_ps(t, _mm512_div_ps(_mm512_cvtepi32_ps(g), _mm512_set1_ps(255.0f)));
            t = _mm512_add_ps(legacyRounded(_mm512_mul_ps(t, _mm512_set1_ps(8.0f))), _mm512_set1_ps(0.5f));
            __m512i tone = _mm512_cvttps_epi32(_mm512_roundscale_ps(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
            tone = _mm512_min_epi32(_mm512_max_epi32(tone, zero), _mm512_set1_epi32(7));
            grass = _mm512_add_epi32(grassMapBase, tone);
        }
        else
        {
            const __m512i draws = legacyWideDraws(before, LegacyDraws::kA, LegacyDraws::kC);
            grass = _mm512_mask_add_epi32(grassBase, _mm512_cmpge_epi32_mask(draws, upperFrom), grassBase, one);
        }
        const __m512i end = _mm512_maskz_min_epi32(solid, _mm512_add_epi32(_mm512_add_epi32(top, length), one), zCut);
        _mm512_mask_storeu_epi32(runs.low + x, valid, _mm512_mask_mov_epi32(hole, solid, low));
        _mm512_mask_storeu_epi32(runs.top + x, valid, _mm512_mask_mov_epi32(hole, solid, top));
        _mm512_mask_storeu_epi32(runs.end + x, valid, end);
        _mm512_mask_cvtepi32_storeu_epi8(runs.topIndex + x, valid, topIndex);
        _mm512_mask_cvtepi32_storeu_epi8(runs.grassIndex + x, valid, grass);
        const LegacyJump& next = jumps.after[m][_mm_popcnt_u32(grows)];
        state = state * next.mul + next.add;
    }
}

// The run bounds of the columns from v relative to zLow, saturated to 0 ...
// 255 as in writeLegacyGroup: sixteen of them, then sixty-four.
QX_LEGACY_AVX512 inline __m128i legacyWideRelative16(const int32_t* v, __m512i zLow)
{
    const __m512i d = _mm512_sub_epi32(_mm512_loadu_si512(v), zLow);
    return _mm512_cvtusepi32_epi8(_mm512_max_epi32(d, _mm512_setzero_si512()));
}

QX_LEGACY_AVX512 inline __m512i legacyWideRelative(const int32_t* v, __m512i zLow)
{
    __m512i bytes = _mm512_castsi128_si512(legacyWideRelative16(v, zLow));
    bytes = _mm512_inserti32x4(bytes, legacyWideRelative16(v + 16, zLow), 1);
    bytes = _mm512_inserti32x4(bytes, legacyWideRelative16(v + 32, zLow), 2);
    return _mm512_inserti32x4(bytes, legacyWideRelative16(v + 48, zLow), 3);
}

// A row's columns sixty-four at a time, slice by slice as writeLegacyGroup
// does with sixteen, with byte-masked stores: the cells outside every run
// are neither read nor written, so no load waits for the grid's memory.
// The groups start on the cache lines of the row's first slice, so in every
// slice of a grid whose slices are whole lines each store touches one line;
// the lanes before and after the row are holes (kRunPad).
QX_LEGACY_AVX512 void writeLegacyRowWide(uint8_t* base, int64_t slice, int64_t Z, const LegacyRowRuns& runs,
                                         uint8_t fill, int W)
{
    const int lead = (int)(reinterpret_cast<uintptr_t>(base) & 63);
    const __m512i fillV = _mm512_set1_epi8((char)fill), one = _mm512_set1_epi8(1);
    for (int x0 = -lead; x0 < W; x0 += 64)
    {
        __m512i lowest = _mm512_loadu_si512(runs.low + x0), highest = _mm512_loadu_si512(runs.end + x0);
        for (int q = 1; q < 4; ++q)
        {
            lowest = _mm512_min_epi32(lowest, _mm512_loadu_si512(runs.low + x0 + 16 * q));
            highest = _mm512_max_epi32(highest, _mm512_loadu_si512(runs.end + x0 + 16 * q));
        }
        const int64_t zLow = _mm512_reduce_min_epi32(lowest);
        const int64_t zEnd = std::min<int64_t>(_mm512_reduce_max_epi32(highest), Z);
        if (zLow >= zEnd)
            continue;
        if (zEnd - zLow > 255)
        {
            for (int x = std::max(x0, 0); x < std::min(x0 + 64, W); ++x)
                writeLegacyColumn(base + x, slice, Z, runs, fill, x);
            continue;
        }
        const __m512i zLow16 = _mm512_set1_epi32((int32_t)zLow);
        const __m512i low = legacyWideRelative(runs.low + x0, zLow16), top = legacyWideRelative(runs.top + x0, zLow16);
        const __m512i end = legacyWideRelative(runs.end + x0, zLow16);
        const __m512i topV = _mm512_loadu_si512(runs.topIndex + x0), grassV = _mm512_loadu_si512(runs.grassIndex + x0);
        __m512i z = _mm512_setzero_si512();
        uint8_t* cell = base + x0 + zLow * slice;
        for (int64_t n = zEnd - zLow; n > 0; --n, cell += slice, z = _mm512_add_epi8(z, one))
        {
            const __mmask64 inRun = _mm512_cmpge_epu8_mask(z, low) & _mm512_cmplt_epu8_mask(z, end);
            const __m512i above = _mm512_mask_blend_epi8(_mm512_cmpeq_epi8_mask(z, top), grassV, topV);
            const __m512i value = _mm512_mask_blend_epi8(_mm512_cmpge_epu8_mask(z, top), fillV, above);
            // The next row's line in this slice (as in writeLegacyGroup):
            // the stores do not wait for their lines, but the lines come in
            // sooner when asked for a row ahead.
            _mm_prefetch(reinterpret_cast<const char*>(cell - W), _MM_HINT_T0);
            _mm512_mask_storeu_epi8(cell, inRun, value);
        }
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The runs of image row y.
void legacyRowRuns(const LegacyConstants& k, const Image& image, const Image* grassMap, int y, uint32_t seed,
                   bool wide, LegacyRowRuns& runs)
{
    const int W = image.width, H = image.height;
    const uint32_t* const row = image.pixels.data() + (int64_t)y * W;
    const uint32_t *const above = y > 0 ? row - W : row, *const below = y + 1 < H ? row + W : row;
    const uint32_t* const tones = grassMap ? grassMap->pixels.data() + (int64_t)y * W : nullptr;
    const uint32_t state = TRandom15(deriveRandomSeed(seed, (uint64_t)y)).state();
#ifdef QUARROW_LEGACY_AVX512
    if (wide)
        return legacyRunsWide(k, row, above, below, image.pixels.data() + (int64_t)std::min(y + 2, H - 1) * W, tones,
                              W, state, runs);
#endif
    (void)wide;
    legacyRowPixels(row, above, below, W, runs.pixels.data());
    legacyRunsColumns(k, runs.pixels.data(), tones, W, state, runs);
}
}  // namespace

bool generateLegacyHeightmap(VoxObject& object, const LegacyHeightmapParams& params, VoxFeedback* feedback)
{
    const Image* image = params.image;
    if (!image || !image->isValid() || object.sizeX != (uint64_t)image->width ||
        object.sizeY != (uint64_t)image->height || !object.data)
        return true;
    const Image* grassMap = params.grassMap && params.grassMap->isValid() &&
                                    params.grassMap->width == image->width && params.grassMap->height == image->height
                                ? params.grassMap
                                : nullptr;
    const int W = image->width, H = image->height;
    const int64_t Z = (int64_t)object.sizeZ;
    const int64_t slice = (int64_t)(object.sizeX * object.sizeY);
    // Runs are held in 32 bits; a grid taller than that holds at most a few
    // columns and no height of the tool's range reaches it.
    const int64_t zCut = std::min<int64_t>(Z, kHole - 1);
    const uint32_t seed = randomRunSeed();
    const LegacyConstants constants(params, zCut);
#ifdef QUARROW_LEGACY_AVX512
    // The wide rows look heights up in 16-bit tables (legacyWideTable);
    // grids taller than that take the SSE2 rows.
    const bool wide = params.wideVectors && legacyHasWidePath() && zCut <= 0xFFFF;
#else
    const bool wide = false;
#endif
    uint8_t* const data = object.data;
    std::atomic<bool> cancelled{false};

    auto runRows = [&](int begin, int last) {
        LegacyRowRuns runs(W);
        const LegacyConstants k = constants;
        for (int y = begin; y <= last; ++y)
        {
            if (cancelled.load(std::memory_order_relaxed) || (feedback && feedback->isCancelled()))
            {
                cancelled.store(true);
                return;
            }
            legacyRowRuns(k, *image, grassMap, y, seed, wide, runs);
            // Column x of this row starts at base + x; each voxel up is a slice on.
            uint8_t* const base = data + (int64_t)(H - 1 - y) * W;
#ifdef QUARROW_LEGACY_AVX512
            if (wide)
            {
                writeLegacyRowWide(base, slice, zCut, runs, k.fill, W);
                continue;
            }
#endif
            int x = 0;
#if defined(__SSE2__)
            for (; x + 16 <= W; x += 16)
                writeLegacyGroup(base, slice, zCut, W, runs, k.fill, x);
#endif
            for (; x < W; ++x)
                writeLegacyColumn(base + x, slice, zCut, runs, k.fill, x);
        }
    };
    // With a single worker the rows run on the calling thread: starting and
    // joining a pool thread only adds waiting on a busy machine.
    const int workers = poolSizeCappedAt24();
    if (workers <= 1)
        runRows(0, H - 1);
    else
    {
        TThreadPool pool(workers);
        ParallellForRangePool(pool, H, runRows);
    }
    return !cancelled.load();
}

bool runGroundLuaTool(const GroundLuaSettings& s, ShapeStats* stats, GeneratedScene* preview, VoxFeedback* feedback)
{
    if (s.heightScale < 0)
    {
        if (feedback)
            feedback->ask(kAskOk, "Height Scale must be zero or larger (%i)", s.heightScale);
        return false;
    }
    Image image;
    if (!loadImage(image, s.heightMapPath.c_str(), false))
    {
        if (feedback)
            feedback->ask(kAskOk, "Failed to load heightmap: %s", s.heightMapPath.c_str());
        return false;
    }
    if (!image.isValid())
        return false;
    Image grassMap;
    if (!s.grassMapPath.isEmpty())
    {
        if (!loadImage(grassMap, s.grassMapPath.c_str(), false))
        {
            if (feedback)
                feedback->ask(kAskOk, "Failed to load grassmap: %s", s.grassMapPath.c_str());
            return false;
        }
        // Read pixel for pixel with the height map: another size would read
        // past the grass map's rows.
        if (grassMap.width != image.width || grassMap.height != image.height)
        {
            if (feedback)
                feedback->ask(kAskOk, "The grassmap (%ix%i) must have the size of the heightmap (%ix%i): %s",
                              grassMap.width, grassMap.height, image.width, image.height, s.grassMapPath.c_str());
            return false;
        }
    }

    VoxScene::Params params;
    resetPalette(params.palette);
    for (int k = 0; k < kLegacySurfaceCount; ++k)
    {
        const LegacySurface& surface = s.surfaces[k];
        uint8_t index = kSurfaces[k].index;
        params.palette.colours[index] = packRgba(surface.color[0], surface.color[1], surface.color[2]);
        VoxMaterial& m = params.palette.materials[index];
        m.kind = surface.pbrType;
        m.roughness = surface.roughness;
        m.metalness = surface.metalness;
        m.emission = surface.emissivity;
    }
    params.palette.hasMaterials = true;
    updateColourTables(params.palette);

    VoxObject object;
    if (!allocateGeneratedGrid(object, image.width, image.height, (int64_t)s.heightScale + 16, feedback))
        return false;
    if (feedback)
        feedback->beginStage(0, "Generating heightmap...");
    LegacyHeightmapParams legacy;
    legacy.image = &image;
    legacy.grassMap = grassMap.isValid() ? &grassMap : nullptr;
    legacy.heightScale = s.heightScale;
    if (!generateLegacyHeightmap(object, legacy, feedback))
        return false;

    int tile = std::clamp(s.tileSize, 1, 256);
    params.maxShapeSize[0] = tile;
    params.maxShapeSize[1] = tile;
    params.maxShapeSize[2] = 256;
    params.multiFile = false;
    params.optimize = s.targetCount > 0;
    params.optimizeCount = s.targetCount;
    params.optimizeType = s.optimizeMethod;
    params.optimizeAccuracy = 0;
    params.compress = s.compressedOutput;
    params.trimShapes = true;
    params.centerOnGrid = false;
    return outputGeneratedObject(object, params, s.outputPath, s.previewOnly, preview, stats, feedback);
}
