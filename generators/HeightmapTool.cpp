/*
 * Builds a voxel terrain from a height map, a material id map and a colour map, with optional
 * cliff textures, grass, fill layers, snow and clipping. The driver loads and scales the images,
 * reserves palette ranges and fills them with colours, then hands a parameter block of borrowed
 * pointers to the generator. The generator works out the sampling positions per axis once and lets
 * worker threads fill separate rows, which share one cache of palette lookups. The palette ranges
 * of ground, cliffs and grass must be complete before the generator runs, because it turns colours
 * into indices and the cache never drops a stale answer. Fill, snow and clipping then change the
 * finished grid, in that order, before output.
 */
#include "generators/HeightmapTool.h"

#include "core/TRandom.h"
#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "generators/SurfaceLayers.h"
#include "io/MipChain.h"
#include "io/TextureSampling.h"
#include "processing/Palette.h"
#include "processing/PaletteSearch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <memory>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const char* const kTooManyMaterialIdsMessage = "Material map contains more than 14 unique values";

namespace
{
// Default entry for one of the first two places of a material list. Those places hold the
// projection textures; the materials that belong to map ids start at place 2.
TerrainMaterial projectionMaterial(int i)
{
    TerrainMaterial m;
    m.name = TString::format("Projective material %i", i);
    return m;
}

// Weight f belongs to a, so f = 1 gives a and f = 0 gives b. Red is the lowest byte of both
// colours.
VoxColor mixInPaletteSpace(uint32_t a, uint32_t b, float f)
{
    TVec3 la = rgbToLab((uint8_t)a, (uint8_t)(a >> 8), (uint8_t)(a >> 16));
    TVec3 lb = rgbToLab((uint8_t)b, (uint8_t)(b >> 8), (uint8_t)(b >> 16));
    return labToRgb(la * f + lb * (1.0f - f));
}

// Nearest palette index in a range for a colour, remembered for the colours
// seen last: neighbouring columns often blend to the same colour, and a miss
// costs a CIE L*a*b* conversion and a search of the range. Safe to share
// between threads: an entry is one word holding its colour and range with the
// index, so a lookup finds either an entry it can trust or a miss, whichever
// thread wrote last.
class NearestIndexCache
{
public:
    // The trailing () zeroes the table. Key 0 is never looked up, so a zero entry counts as a
    // miss. Entries are not dropped when the palette changes, so the colours of the ranges in use
    // must be final before the first lookup.
    explicit NearestIndexCache(const VoxPalette& palette)
        : search_(palette), entries_(new std::atomic<uint64_t>[kSize]())
    {
    }

    uint8_t operator()(uint32_t colour, PaletteRange range)
    {
        // Only red, green and blue take part in the search. An entry holds
        // its key above the index byte.
        colour &= 0xffffffu;
        // The + 1 keeps key 0 free for untouched entries: without it, black in a range of value 0
        // would match an empty entry and return index 0 unsearched. Colour 0x0000ff in that range
        // has key 0x100 and is stored as 0x10000 plus the index.
        const uint64_t key = (((uint64_t)range << 24) | colour) + 1;
        std::atomic<uint64_t>& at = entries_[slot(key)];
        // Relaxed order is enough because the word depends on no other memory. Two threads that
        // miss on the same colour both search and store the same word; a different colour on the
        // same slot simply replaces the entry.
        uint64_t entry = at.load(std::memory_order_relaxed);
        if ((entry >> 8) != key)
        {
            entry = key << 8 | (uint8_t)search_.nearest(colour, range);
            at.store(entry, std::memory_order_relaxed);
        }
        return (uint8_t)entry;
    }

    // Brings the entry of a colour into the processor's cache ahead of use.
    void prefetch(uint32_t colour, PaletteRange range) const
    {
        // The key must be formed exactly as in the lookup, mask and + 1 included, or the wrong
        // entry is fetched.
        __builtin_prefetch(&entries_[slot((((uint64_t)range << 24) | (colour & 0xffffffu)) + 1)]);
    }

private:
    // Keeps the top kBits bits of the product, so the result is below kSize whatever the key.
    static size_t slot(uint64_t key) { return (size_t)((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits)); }

    // 2^17 entries of 8 bytes take 1 MiB.
    static constexpr int kBits = 17;
    static constexpr size_t kSize = (size_t)1 << kBits;
    PaletteSearch search_;
    std::unique_ptr<std::atomic<uint64_t>[]> entries_;
};

// sampleBilinear(image, x, y) with the four channels side by side: the same
// products, truncations and sums per channel, so the same colour.
inline uint32_t blendColour(const Image& image, const BilinearAxis& x, const BilinearAxis& y)
{
#if defined(__SSE2__)
    const uint32_t* row0 = image.pixels.data() + (int64_t)y.i0 * image.width;
    const uint32_t* row1 = image.pixels.data() + (int64_t)y.i1 * image.width;
    const __m128i zero = _mm_setzero_si128();
    // Widens the four bytes of a pixel to four floats, lowest byte first.
    auto channels = [&](uint32_t p) {
        __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)p), zero);
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
    };
    // Each product is cut to a whole number before the sum, as the scalar version does. A channel
    // of 5 on both sides with weights 0.5 gives 2 + 2 = 4; cutting only the sum would give 5 and
    // the two builds would differ.
    auto trunc = [](__m128 v) { return _mm_cvtepi32_ps(_mm_cvttps_epi32(v)); };
    const __m128 x0 = _mm_set1_ps(1 - x.t), x1 = _mm_set1_ps(x.t);
    const __m128 y0 = _mm_set1_ps(1 - y.t), y1 = _mm_set1_ps(y.t);
    __m128 top = _mm_add_ps(trunc(_mm_mul_ps(channels(row0[x.i0]), x0)), trunc(_mm_mul_ps(channels(row0[x.i1]), x1)));
    __m128 bottom =
        _mm_add_ps(trunc(_mm_mul_ps(channels(row1[x.i0]), x0)), trunc(_mm_mul_ps(channels(row1[x.i1]), x1)));
    __m128 c = _mm_min_ps(_mm_add_ps(trunc(_mm_mul_ps(top, y0)), trunc(_mm_mul_ps(bottom, y1))), _mm_set1_ps(255));
    __m128i n = _mm_cvttps_epi32(c);
    // Narrows 32 to 16 to 8 bits. The channels already lie in 0 to 255, so saturation changes
    // nothing and the byte order of the pixel is kept.
    n = _mm_packs_epi32(n, n);
    return (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(n, n));
#else
    return sampleBilinear(image, x, y);
#endif
}

// Where each column samples the images: u depends on the column only, v on
// the row only, so the pixels and weights of an axis are worked out once.
struct HeightmapAxes
{
    // In the instance built for rows this holds v, and heightmapRow reads it as such.
    std::vector<float> u;
    std::vector<BilinearAxis> colour, grassColour;
    std::vector<int> material, grassHeight;

    // Called once for the columns and once for the rows, with size as the target's extent on that
    // axis. The grass vectors stay empty when their image is missing, so they may be indexed only
    // after the same test. The colour and material images are used unchecked; generateHeightmap
    // has tested them by then.
    void build(const HeightmapParams& p, const HeightmapGrass* grass, int64_t size, bool columns)
    {
        u.resize((size_t)size);
        colour.resize((size_t)size);
        material.resize((size_t)size);
        grassColour.resize(grass && grass->color && grass->color->isValid() ? (size_t)size : 0);
        grassHeight.resize(grass && grass->height && grass->height->isValid() ? (size_t)size : 0);
        for (int64_t i = 0; i < size; ++i)
        {
            // Columns: u = (x + 0.5) / SX; rows: v = 1 - (y + 0.5) / SY.
            const float w = columns ? ((float)i + 0.5f) / (float)size : 1.0f - ((float)i + 0.5f) / (float)size;
            // With size 4, column 0 gets 0.125 and row 0 gets 0.875: y runs against v, so the top
            // of an image lands at the largest y.
            u[(size_t)i] = w;
            colour[(size_t)i] = bilinearAxis(w, columns ? p.colorImage->width : p.colorImage->height, true);
            // Ids are labels, so one pixel is picked; blending ids 2 and 4 would invent a material
            // 3.
            material[(size_t)i] = pointAxis(w, columns ? p.materialImage->width : p.materialImage->height, false);
            if (!grassColour.empty())
                grassColour[(size_t)i] = bilinearAxis(w, columns ? grass->color->width : grass->color->height, true);
            if (!grassHeight.empty())
                grassHeight[(size_t)i] = pointAxis(w, columns ? grass->height->width : grass->height->height, true);
        }
    }
};

// One row of the target (see generateHeightmap).
void heightmapRow(VoxObject& target, const HeightmapParams& p, const int ruleOfId[256], const HeightmapAxes& columns,
                  const HeightmapAxes& rows, NearestIndexCache& nearest, int64_t y, uint32_t seed)
{
    // The height map has exactly the target's width and height here, which generateHeightmap
    // checks, so x and hy index it directly without sampling.
    const FloatImage& height = *p.height;
    const int64_t SX = (int64_t)target.sizeX, SY = (int64_t)target.sizeY, Z = (int64_t)target.sizeZ;
    const int64_t slice = SX * SY;
    const float scale = (float)p.heightScale;
    // Image row 0 is the largest y, matching the flipped v of the row axis.
    const int64_t hy = (height.height - 1) - y;
    // Seeding by row makes the draws independent of how rows are split into bands and of which
    // thread runs them.
    TRandom15 random(deriveRandomSeed(seed, (uint64_t)y));
    const HeightmapGrass* grass = p.grass && p.grass->density && p.grass->density->isValid() ? p.grass : nullptr;
    // When this is false the blades take the ground colour of their column: either there is no
    // grass colour map or the ground blend is full.
    const bool grassColour = grass && grass->color && grass->color->isValid() && grass->groundBlend < 1.0f;
    const float* heights = height.values.data();
    const float* heightRow = heights + hy * height.width;
    const uint32_t* materialRow = p.materialImage->pixels.data() + (int64_t)rows.material[(size_t)y] * p.materialImage->width;
    const float* grassHeightRow = grass && !rows.grassHeight.empty()
                                      ? grass->height->values.data() + (int64_t)rows.grassHeight[(size_t)y] * grass->height->width
                                      : nullptr;
    const float v = rows.u[(size_t)y];
    uint8_t* const base = target.data + y * SX;
    // Columns a few places ahead blend their colours early and fetch their
    // entries of the nearest-index cache, which are spread over a table
    // larger than the processor's near caches; the colours wait in a ring.
    constexpr int64_t kAhead = 16;
    // The ring has twice kAhead slots because column x + 16 is written just before column x is
    // read. With 32 slots the two differ; with 16 they would share a slot and x would get the
    // colour of x + 16.
    uint32_t ahead[2 * kAhead];
    auto lookAhead = [&](int64_t x) {
        const int id = (int)(materialRow[columns.material[(size_t)x]] & 0xff);
        // These must stay the same two tests as in the main loop. A column skipped here leaves its
        // ring slot stale, so the main loop must not reach the read for it. Writing !(h > 0) also
        // skips a NaN height.
        if (!(heightRow[x] > 0) || ruleOfId[id] < 0)
            return;
        const uint32_t c = blendColour(*p.colorImage, columns.colour[(size_t)x], rows.colour[(size_t)y]);
        ahead[x % (2 * kAhead)] = c;
        // The ranges fetched are those looked up later: the ground range, and the grass range too
        // when blades reuse the ground colour.
        nearest.prefetch(c, p.rules[(size_t)ruleOfId[id]].paletteRange);
        if (grass && !grassColour)
            nearest.prefetch(c, grass->paletteRange);
    };
    // Fills the ring for the first columns, which the main loop never looks ahead to. A row
    // shorter than kAhead is handled here completely.
    for (int64_t x = 0; x < std::min(kAhead, SX); ++x)
        lookAhead(x);
    for (int64_t x = 0; x < SX; ++x)
    {
        if (x + kAhead < SX)
            lookAhead(x + kAhead);
        const float h = heightRow[x];
        if (!(h > 0))
            continue;
        // A positive height reaches at least z = 1. With scale 65, h = 0.5 gives 32.5 and so 32,
        // while h = 0.001 gives 0.065 and is raised to 1.
        int64_t top = (int64_t)std::max(1.0f, scale * h);
        const int id = (int)(materialRow[columns.material[(size_t)x]] & 0xff);
        if (ruleOfId[id] < 0)
            continue;
        const HeightmapMaterialRule& rule = p.rules[(size_t)ruleOfId[id]];
        const float u = columns.u[(size_t)x];

        // Only the visible shell is filled. The column reaches down to its lowest direct neighbour
        // so that no hole shows in the step between them: top 32 with neighbours 30, 32, 25 and 33
        // fills z 25 to 32. A neighbour without height pulls the bottom to 0. At the terrain's
        // edge the missing neighbour is left out, so no outer wall is made there.
        int64_t bottom = top;
        if (x > 0)
            bottom = std::min(bottom, (int64_t)(scale * heightRow[x - 1]));
        if (x + 1 < SX)
            bottom = std::min(bottom, (int64_t)(scale * heightRow[x + 1]));
        if (hy > 0)
            bottom = std::min(bottom, (int64_t)(scale * heightRow[x - height.width]));
        if (hy + 1 < height.height)
            bottom = std::min(bottom, (int64_t)(scale * heightRow[x + height.width]));
        // A height of 1 can land above the grid, and a negative neighbour below it; both are
        // brought back inside before any cell is written.
        top = std::clamp<int64_t>(top, 0, Z - 1);
        bottom = std::clamp<int64_t>(bottom, 0, Z - 1);

        const uint32_t c = ahead[x % (2 * kAhead)];
        const uint8_t g = nearest(c, rule.paletteRange);
        // A projection number out of range, or one whose texture was not loaded, leaves the column
        // in its plain ground colour.
        const HeightmapProjection* projection =
            rule.projection >= 0 && rule.projection < 2 && p.projections[rule.projection].texture &&
                    p.projections[rule.projection].texture->isValid()
                ? &p.projections[rule.projection]
                : nullptr;
        uint8_t* const cell = base + x;
        if (!projection)
        {
            for (int64_t z = bottom; z <= top; ++z)
                cell[z * slice] = g;
        }
        else
        {
            // The slope only matters where a projection may replace the colour.
            TVec3 n = heightNormal(height, u, v, (float)SX, (float)SY, scale);
            // Mixes the fine slope with that of the quarter-size map, so small bumps need not
            // switch a gentle hill to the cliff texture. A detail strength of 1 uses the fine
            // slope alone, 0 the coarse one. Without a coarse map the fine slope stands.
            if (p.lowHeight)
            {
                TVec3 n2 = heightNormal(*p.lowHeight, u, v, (float)SX, (float)SY, scale);
                n = (n2 * (1.0f - rule.detailStrength) + n * rule.detailStrength).normalized();
            }
            // Degrees from level ground: n.z = 1 gives 0, n.z = 0.5 gives 60 and n.z = 0 gives 90.
            // The clamp keeps rounding slightly past 1 from turning asin into NaN.
            const float slope = 90.0f - std::asin(std::clamp(n.z, -1.0f, 1.0f)) * 57.29578f;
            if (slope < rule.maxAngle)
            {
                for (int64_t z = bottom; z <= top; ++z)
                    cell[z * slice] = g;
            }
            else
            {
                // One value for the whole column, so its cells fall on the same side of the fade
                // test below instead of speckling along z.
                const float r = columnHash(u, v);
                const float t = projection->texelScale;
                const float s = std::fabs(n.y) > std::fabs(n.x) ? t * (float)y : t * (float)x;
                const float e = slope - rule.maxAngle;
                for (int64_t z = bottom; z <= top; ++z)
                {
                    // The texture coordinate falls as z rises, so the image stands upright. With a
                    // tile size of 128, t is 1/128 and 128 voxels cover one repeat.
                    uint32_t pc = sampleBilinear(*projection->texture, s, 1.0f - (float)z * t, true);
                    uint8_t index;
                    // Past the fade band the texture is used unmixed. A fadeAngle of 0 also ends
                    // up here, since e is at least 0, and that keeps the division below from
                    // dividing by zero.
                    if (e >= rule.fadeAngle)
                        index = nearest(pc, projection->paletteRange);
                    else
                    {
                        // Within the band the texture gains ground with the square of f. With
                        // maxAngle 40, fadeAngle 10 and slope 45, e is 5, f is 0.5 and f * f is
                        // 0.25: columns whose hash is below 0.25 take an even mix of texture and
                        // ground, the others keep the ground index. The mix is looked up in the
                        // material's own range, not the projection's.
                        const float f = e / rule.fadeAngle;
                        index = f * f > r ? (uint8_t)nearestPaletteIndex(*p.palette, mixInPaletteSpace(pc, c, f),
                                                                           rule.paletteRange)
                                          : g;
                    }
                    cell[z * slice] = index;
                }
            }
        }

        if (grass)
        {
            // Without a grass height map hg is 0, blades is 0 and nothing grows. With maxHeight 10
            // and hg 0.5, blades is 5. At maxDensity 0.5 the hash must then be at most 0.25 * 0.5
            // = 0.125, so low grass also grows thinner.
            const float hg = grassHeightRow ? grassHeightRow[columns.grassHeight[(size_t)x]] : 0;
            const int blades = (int)((float)grass->maxHeight * hg + 0.5f);
            if (blades != 0 && columnHash(u, v) <= grass->maxDensity * grass->maxDensity * hg)
            {
                // Drawn only for columns that grow grass, so a row's draws depend on the columns
                // before it. The loop must keep going in rising x to give the same blades for the
                // same seed.
                const int k = grassBladeLength(random.next(), blades);
                const uint32_t colour =
                    grassColour ? blendColour(*grass->color, columns.grassColour[(size_t)x], rows.grassColour[(size_t)y])
                                : c;
                const uint8_t index = nearest(colour, grass->paletteRange);
                // Blades start one cell above the ground and are cut off at the top of the grid;
                // with the ground at Z - 1 nothing is written.
                for (int64_t z = top + 1, end = std::min<int64_t>(top + k, Z - 1); z <= end; ++z)
                    cell[z * slice] = index;
            }
        }
    }
}
}  // namespace

// The list starts with both projection entries, because later code takes places 0 and 1 for
// projections and counts id materials from 2.
HeightmapToolSettings::HeightmapToolSettings()
{
    materials.add(projectionMaterial(0));
    materials.add(projectionMaterial(1));
}

// Rebuilds the list from the ids in the lowest byte of the map's pixels. Id 0 means no material
// and is not counted. A map with ids 0, 3 and 7 gives the two projection entries, then "Index=3"
// and "Index=7". The first two entries are carried over when present; older id entries are
// dropped. With too many ids it returns false and leaves the list as it was.
bool materialEntriesFromMap(const Image& materialMap, TArray<TerrainMaterial>& materials)
{
    bool present[256] = {false};
    for (uint32_t pixel : materialMap.pixels)
        present[pixel & 0xff] = true;
    int distinct = 0;
    for (int id = 1; id < 256; ++id)
        distinct += present[id];
    if (distinct > kMaxMaterialIds)
        return false;
    TArray<TerrainMaterial> out;
    for (int i = 0; i < 2; ++i)
        out.add(i < materials.count() ? materials[i] : projectionMaterial(i));
    for (int id = 1; id < 256; ++id)
        if (present[id])
        {
            TerrainMaterial m;
            m.name = TString::format("Index=%i", id);
            m.id = id;
            out.add(m);
        }
    materials = std::move(out);
    return true;
}

namespace
{
// The whole text must be one finite number within lo and hi: "12abc", "nan" and an empty text are
// refused. out may be overwritten even on failure, so use it only after true.
bool parseNumber(const std::string& text, double lo, double hi, double& out)
{
    char* end = nullptr;
    out = strtod(text.c_str(), &end);
    return !text.empty() && end && *end == 0 && std::isfinite(out) && out >= lo && out <= hi;
}

// One key=value of the text form into a material; false when it is not valid.
bool setMaterialValue(TerrainMaterial& m, const std::string& key, const std::string& value)
{
    double n = 0;
    // These three keys take a name instead of a number, compared without regard to case; its place
    // in the type list becomes the stored value. The keys themselves must match exactly.
    if (key == "type" || key == "pbr" || key == "filter")
    {
        int count = key == "type" ? (int)kMaterialTypeCount : key == "pbr" ? (int)kPbrTypeCount : (int)kFilterTypeCount;
        for (int i = 0; i < count; ++i)
        {
            const char* name = key == "type"  ? materialTypeInfo(i).displayName
                               : key == "pbr" ? pbrTypeName(i)
                                              : filterTypeName((FilterType)i);
            if (name && !strcasecmp(name, value.c_str()))
            {
                if (key == "type")
                    m.materialType = (uint8_t)i;
                else if (key == "pbr")
                    m.pbrType = i;
                else
                    m.mipFilter = (FilterType)i;
                return true;
            }
        }
        return false;
    }
    if (key == "texture")
    {
        m.texture = value.c_str();
        return true;
    }
    struct NumberKey
    {
        const char* key;
        double lo, hi;
        bool integer;
    };
    // The row order is tied to the case numbers of the switch below, which runs on the row's
    // position. The last row, "bias", is number 12 and falls to the default, so a new key needs
    // its own case or it would set the mip bias.
    static const NumberKey kKeys[] = {
        {"rows", 0, 32, true},        {"tones", 0, 255, true},    {"tile", 1, 65536, true},
        {"projection", -1, 1, true},  {"maxangle", 0, 90, false}, {"fadeangle", 0, 90, false},
        {"detail", 0, 1, false},      {"metalness", 0, 1, false}, {"roughness", 0, 1, false},
        {"bright", 0, 1, false},      {"dark", 0, 1, false},      {"emissivity", 0, 100, false},
        {"bias", -2, 2, false},
    };
    for (const NumberKey& k : kKeys)
    {
        if (key != k.key)
            continue;
        // Whole-number keys refuse a fraction, so "rows=2.5" fails instead of becoming 2. The
        // limits keep the casts below within range.
        if (!parseNumber(value, k.lo, k.hi, n) || (k.integer && n != std::floor(n)))
            return false;
        float f = (float)n;
        int i = (int)n;
        switch (&k - kKeys)
        {
        case 0: m.colorRows = i; break;
        case 1: m.tonesBalance = (uint8_t)i; break;
        case 2: m.tileSize = i; break;
        case 3: m.projection = i; break;
        case 4: m.maxAngle = f; break;
        case 5: m.fadeAngle = f; break;
        case 6: m.detailStrength = f; break;
        case 7: m.metalness = f; break;
        case 8: m.roughness = f; break;
        case 9: m.roughnessBright = f; break;
        case 10: m.roughnessDark = f; break;
        case 11: m.emissivity = f; break;
        default: m.mipBias = f; break;
        }
        return true;
    }
    return false;
}
}  // namespace

// Reads entries such as "*:rows=2;Index=3:tile=64,detail=0.5". The name "*" stands for the id
// materials and leaves out the two projection entries; another name must match exactly, and one
// that matches nothing is passed over with its pairs unread. Entries apply from left to right, so
// a later one wins. On failure message is set, and the values set before the bad pair stay in
// materials.
bool applyHeightmapMaterialSettings(TArray<TerrainMaterial>& materials, const char* text, TString& message)
{
    std::string all = text ? text : "";
    size_t start = 0;
    while (start <= all.size())
    {
        size_t end = all.find(';', start);
        std::string entry = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // One past the length ends the loop. An empty text therefore runs once, finds an empty
        // entry and succeeds.
        start = end == std::string::npos ? all.size() + 1 : end + 1;
        if (entry.empty())
            continue;
        size_t colon = entry.find(':');
        if (colon == std::string::npos)
        {
            message = TString::format("Material settings need NAME:key=value: '%s'", entry.c_str());
            return false;
        }
        std::string name = entry.substr(0, colon);
        std::string pairs = entry.substr(colon + 1);
        for (int i = 0; i < materials.count(); ++i)
        {
            if (!(name == "*" ? i >= 2 : name == materials[i].name.c_str()))
                continue;
            size_t at = 0;
            while (at < pairs.size())
            {
                size_t comma = pairs.find(',', at);
                std::string pair = pairs.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                at = comma == std::string::npos ? pairs.size() : comma + 1;
                size_t eq = pair.find('=');
                if (eq == std::string::npos || !setMaterialValue(materials[i], pair.substr(0, eq), pair.substr(eq + 1)))
                {
                    message = TString::format("Invalid material setting '%s' for '%s'", pair.c_str(), name.c_str());
                    return false;
                }
            }
        }
    }
    return true;
}

// Returns without touching the target when an input is missing or the height map's size differs
// from the target's. Otherwise it writes only the cells of columns and blades and leaves the
// others as they were, so the grid should come in empty.
void generateHeightmap(VoxObject& target, const HeightmapParams& p)
{
    if (!target.data || !p.height || !p.height->isValid() || !p.palette || !p.colorImage ||
        !p.colorImage->isValid() || !p.materialImage || !p.materialImage->isValid() ||
        (uint64_t)p.height->width != target.sizeX || (uint64_t)p.height->height != target.sizeY)
        return;
    // An id without a rule keeps -1 and its columns stay empty; id 0 can never have a rule. If two
    // rules share an id, the later one counts.
    int ruleOfId[256];
    std::fill(ruleOfId, ruleOfId + 256, -1);
    for (size_t i = 0; i < p.rules.size(); ++i)
        if (p.rules[i].id >= 1 && p.rules[i].id <= 255)
            ruleOfId[p.rules[i].id] = (int)i;
    // A copy, so that an unusable coarse map can be nulled and heightmapRow needs to test only the
    // pointer.
    HeightmapParams params = p;
    if (params.lowHeight && !params.lowHeight->isValid())
        params.lowHeight = nullptr;
    // The same test as in heightmapRow; the two must agree, since that function indexes the grass
    // vectors built here.
    const HeightmapGrass* grass = p.grass && p.grass->density && p.grass->density->isValid() ? p.grass : nullptr;
    HeightmapAxes columns, rows;
    columns.build(params, grass, (int64_t)target.sizeX, true);
    rows.build(params, grass, (int64_t)target.sizeY, false);
    const uint32_t seed = randomRunSeed();
    // One band of rows per worker (neighbouring rows blend to the same
    // colours), all bands sharing one cache of nearest indices: the same
    // colours come back far apart in most colour maps, and a cache per band
    // searched each of them again. With a single worker the band runs on the
    // calling thread: starting and joining a pool thread only adds waiting on
    // a busy machine.
    const int rowCount = (int)target.sizeY, bands = std::clamp(poolSizeCappedAt24(), 1, rowCount);
    const auto nearest = std::make_unique<NearestIndexCache>(*params.palette);
    auto runBands = [&](int begin, int end) {
        // Bands and rows are both counted with an inclusive end, so runBands(0, 0) runs exactly
        // band 0. Bands write separate rows of the grid and need no lock.
        for (int band = begin; band <= end; ++band)
        {
            const TIndexRange r = splitRange(rowCount, bands, band);
            for (int y = r.begin; y <= r.end; ++y)
                heightmapRow(target, params, ruleOfId, columns, rows, *nearest, y, seed);
        }
    };
    if (bands == 1)
        runBands(0, 0);
    else
    {
        TThreadPool pool(bands);
        ParallellForRangePool(pool, bands, runBands);
    }
}

namespace
{
// Returns false so that a caller can show the message and leave in one statement.
bool fail(VoxFeedback* feedback, const char* text)
{
    if (feedback)
        feedback->ask(kAskOk, "%s", text);
    return false;
}

// The format must hold a single %s, which receives the path.
bool failPath(VoxFeedback* feedback, const char* format, const TString& path)
{
    if (feedback)
        feedback->ask(kAskOk, format, path.c_str());
    return false;
}

bool cancelled(VoxFeedback* feedback)
{
    return feedback && feedback->isCancelled();
}

// Level of a texture of W x H texels spread over a terrain of tx x ty
// texture repeats: trunc(0.5 log2((W^2 + H^2) / (tx^2 + ty^2)) + bias).
int textureLevel(int w, int h, double tx, double ty, float bias)
{
    // At 4096 x 4096 texels over 1024 x 1024 repeats the quotient is 16, half its log2 is 2, and
    // level 2 is taken. The lower limit of 1 avoids a division by zero when a tile is larger than
    // the terrain and both repeat counts are 0. A small texture can give a negative level; callers
    // act only above 0.
    double d = std::max(1.0, tx * tx + ty * ty);
    double l = 0.5 * std::log2(((double)w * w + (double)h * h) / d) + std::clamp(bias, -2.0f, 2.0f);
    return (int)l;
}

// Replaces image by level min(level, levels - 1) of its mip chain.
bool takeMipLevel(Image& image, int level, FilterType filter, bool wrap, VoxFeedback* feedback)
{
    MipChain mips;
    if (!mips.build(image, 0.5f, filter, wrap, feedback))
        return false;
    if (mips.levelCount() > 0)
        image = mips.level(std::min(level, mips.levelCount() - 1));
    return true;
}
}  // namespace

// Returns false after a message for bad sizes, failed loads and a full palette, and without one
// when cancelled. The parameter block points at images and the palette held in locals here, so
// these must outlive the call to generateHeightmap.
bool runHeightmapTool(const HeightmapToolSettings& s, ShapeStats* stats, GeneratedScene* preview,
                      VoxFeedback* feedback)
{
    // Sizes below 1 would clamp columns into [0, -1] and divide by a zero
    // height; refuse them before loading anything.
    if (s.sizeX < 1 || s.sizeY < 1)
    {
        if (feedback)
            feedback->ask(kAskOk, "Size X and Size Y must be at least 1 (they are %i and %i)", s.sizeX, s.sizeY);
        return false;
    }
    if (s.maxHeight < 1)
        return fail(feedback, "Max height must be at least 1");
    if (s.fillLayers < 0 || s.fillLayers > kMaxFillLayers)
    {
        if (feedback)
            feedback->ask(kAskOk, "Num layers must be between 0 and %i", kMaxFillLayers);
        return false;
    }
    const int SX = s.sizeX, SY = s.sizeY;

    // 1-4: height map and its quarter-size copy.
    FloatImage height;
    if (!loadFloatImage(height, s.heightMapPath.c_str(), false))
        return failPath(feedback, "Failed to load heightmap: %s", s.heightMapPath);
    if (!height.isValid())
        return false;
    if (s.normalizeHeightMap)
        height.normalize(1.0f / (float)s.maxHeight);
    // generateHeightmap refuses a height map of another size, so the map is brought to the
    // terrain's size first.
    if (height.width != SX || height.height != SY)
    {
        if (feedback)
            feedback->beginStage(0, "Resizing heightmap");
        height.resize(SX, SY, kFilterBicubic);
    }
    // Taken from the map after normalising and resizing, so both slopes share one height scale. A
    // terrain under 4 columns on a side gets no coarse map, and the slope then comes from the fine
    // one alone.
    std::unique_ptr<FloatImage> lowHeight;
    if (SX / 4 >= 1 && SY / 4 >= 1)
    {
        lowHeight.reset(new FloatImage(height));
        lowHeight->resize(SX / 4, SY / 4, kFilterGaussian);
    }

    // 5-7: clip, material and colour maps.
    Image clipMap, materialMap, colorMap;
    if (!s.clipMapPath.isEmpty() && !loadImage(clipMap, s.clipMapPath.c_str(), false))
        return failPath(feedback, "Failed to load clipmap: %s", s.clipMapPath);
    if (!loadImage(materialMap, s.materialMapPath.c_str(), false))
        return failPath(feedback, "Failed to load materialmap: %s", s.materialMapPath);
    if (!loadImage(colorMap, s.colorMapPath.c_str(), false))
        return failPath(feedback, "Failed to load colormap: %s", s.colorMapPath);
    // Id entries of the material map when none were made yet, then the
    // per-material settings.
    TArray<TerrainMaterial> materials = s.materials;
    // A list with only the projection entries is filled from the map; a longer one is used as it
    // is. This has to come before the text settings, which address entries by names such as
    // "Index=3".
    if (materials.count() <= 2 && !materialEntriesFromMap(materialMap, materials))
        return fail(feedback, kTooManyMaterialIdsMessage);
    {
        TString message;
        if (!applyHeightmapMaterialSettings(materials, s.materialText.c_str(), message))
            return fail(feedback, message.c_str());
    }
    {
        // The terrain takes one colour per column, so SX and SY serve as the repeat counts.
        // Reducing the map before the palette is made lets the palette be chosen from the colours
        // the columns will sample.
        int level = textureLevel(colorMap.width, colorMap.height, SX, SY, s.colorMipBias);
        if (level > 0 && s.colorFilter != kFilterNone && colorMap.isValid())
        {
            if (feedback)
                feedback->beginStage(0, "Generating colormap mipmaps using '%s' filter",
                                     filterTypeName(s.colorFilter));
            if (!takeMipLevel(colorMap, level, s.colorFilter, false, feedback))
                return false;
        }
    }
    if (cancelled(feedback))
        return false;

    // 9: projection textures.
    Image projectionTexture[2];
    // An entry without colour rows, type or texture leaves its image invalid, and the later steps
    // read that as no projection. The repeat counts are whole: 1000 columns with a tile size of
    // 128 give 7.
    for (int i = 0; i < 2 && i < materials.count(); ++i)
    {
        const TerrainMaterial& m = materials[i];
        if (m.colorRows <= 0 || m.materialType == kMaterialTypeNone || m.texture.isEmpty())
            continue;
        if (!loadImage(projectionTexture[i], m.texture.c_str(), false))
            return failPath(feedback, "Failed to load proj-map: %s", m.texture);
        int tile = std::max(1, m.tileSize);
        int level = textureLevel(projectionTexture[i].width, projectionTexture[i].height, SX / tile, SY / tile,
                                 m.mipBias);
        if (level > 0 && m.mipFilter != kFilterNone)
        {
            if (feedback)
                feedback->beginStage(0, "Generating mipmaps using '%s' filter", filterTypeName(m.mipFilter));
            if (!takeMipLevel(projectionTexture[i], level, m.mipFilter, true, feedback))
                return false;
        }
    }
    if (cancelled(feedback))
        return false;

    // 11-12: palette rows of the projection and id materials.
    VoxScene::Params out;
    // Filled in place through this reference, since out is what goes to the output step.
    // Projections, id materials, grass and fill take their slots in this order, so the later ones
    // are the first to fail when the palette runs full.
    VoxPalette& palette = out.palette;
    resetPalette(palette);
    palette.paletteIterations = s.paletteIterations;
    PaletteLayout layout;
    HeightmapParams params;
    for (int i = 0; i < 2; ++i)
    {
        if (!projectionTexture[i].isValid())
            continue;
        MaterialSlot* slot = layout.place(materials[i]);
        if (!slot)
            return fail(feedback, "Failed to allocate palette for material, all colors in palette are in use");
        genPaletteFromImage(palette, viewOf(projectionTexture[i]), slot->range(), materials[i].tonesBalance,
                            feedback);
        params.projections[i].paletteRange = slot->range();
        params.projections[i].texture = &projectionTexture[i];
        params.projections[i].texelScale = 1.0f / (float)std::max(1, materials[i].tileSize);
    }
    for (int i = 2; i < materials.count(); ++i)
    {
        const TerrainMaterial& m = materials[i];
        MaterialSlot* slot = layout.place(m);
        if (!slot)
            return fail(feedback, "Failed to allocate palette for material, all colors in palette are in use");
        const bool projected = m.projection >= 0 && m.projection < 2 && projectionTexture[m.projection].isValid();
        int first = slot->firstIndex, last = slot->lastIndex;
        // A wide range is shared: the last 8 indices take colours of the cliff texture and the
        // rest those of the ground. A range of 17 to 40 splits into 17 to 32 and 33 to 40. The
        // fade mixes both and searches this range, so it needs colours of both kinds. With 8 or
        // fewer the whole range goes to the ground.
        if (projected && last - first + 1 > 8)
        {
            genPaletteRangeForMaterialId(palette, viewOf(materialMap), viewOf(colorMap), (uint8_t)m.id,
                                         makePaletteRange(first, last - 8), m.tonesBalance, feedback);
            genPaletteFromImage(palette, viewOf(projectionTexture[m.projection]), makePaletteRange(last - 7, last),
                                m.tonesBalance, feedback);
        }
        else if (slot->hasRange())
            genPaletteRangeForMaterialId(palette, viewOf(materialMap), viewOf(colorMap), (uint8_t)m.id, slot->range(),
                                         m.tonesBalance, feedback);
        HeightmapMaterialRule rule;
        rule.paletteRange = slot->range();
        rule.id = m.id;
        rule.projection = m.projection;
        rule.maxAngle = std::clamp(m.maxAngle, 0.0f, 90.0f);
        // The fade band is never wider than the start angle: maxAngle 30 with fadeAngle 45 gives
        // 30.
        rule.fadeAngle = std::clamp(m.fadeAngle, 0.0f, rule.maxAngle);
        rule.detailStrength = std::clamp(m.detailStrength, 0.0f, 1.0f);
        params.rules.push_back(rule);
        if (cancelled(feedback))
            return false;
    }

    // 13: grass.
    FloatImage grassHeight, grassDensity;
    Image grassColor;
    HeightmapGrass grass;
    if (!s.grassHeightPath.isEmpty())
    {
        if (!loadFloatImage(grassHeight, s.grassHeightPath.c_str(), false))
            return failPath(feedback, "Failed to load grass heightmap: %s", s.grassHeightPath);
        if (s.normalizeGrassHeight)
            grassHeight.normalize(0);
    }
    if (s.grassMaxHeight > 0)
    {
        printMessage(feedback, "Loading grass densitymap '%s'... ", s.grassDensityPath.c_str());
        if (!loadFloatImage(grassDensity, s.grassDensityPath.c_str(), false))
            return failPath(feedback, "Failed to load grass-densitymap '%s'", s.grassDensityPath);
        if (s.grassMaterial.groundBlend >= 1 && !colorMap.isValid())
            return fail(feedback, "ColorMap needed for ground-blending is invalid or missing");
        if (s.normalizeGrassDensity)
            grassDensity.normalize(0);
        // Grass makes do with the rows that are left instead of failing: asking for 4 with 2 free
        // takes 2.
        int rows = std::min(layout.freeRows(), std::max(0, s.grassMaterial.colorRows));
        MaterialSlot* slot = layout.placeRows(s.grassMaterial.materialType, rows);
        if (!slot)
            return fail(feedback, "Failed to allocate palette for grass, all colors in palette are in use");
        const FloatPixelView mask = viewOf(grassDensity);
        if (!s.grassColorPath.isEmpty())
        {
            printMessage(feedback, "Loading grass colormap '%s'... ", s.grassColorPath.c_str());
            if (!loadImage(grassColor, s.grassColorPath.c_str(), false))
                return failPath(feedback, "Failed to load grass-colormap '%s'", s.grassColorPath);
            genPaletteRange(palette, &mask, viewOf(grassColor), slot->range(), feedback);
        }
        else
            genPaletteRange(palette, &mask, viewOf(colorMap), slot->range(), feedback);
        grass.density = &grassDensity;
        grass.height = grassHeight.isValid() ? &grassHeight : nullptr;
        grass.color = grassColor.isValid() ? &grassColor : nullptr;
        grass.maxDensity = std::clamp(s.grassMaxDensity, 0.01f, 1.0f);
        // The setting is a percentage. 100 becomes 1, at which heightmapRow drops the grass colour
        // map and uses the ground colour.
        grass.groundBlend = std::clamp((float)s.grassMaterial.groundBlend * 0.01f, 0.0f, 1.0f);
        grass.maxHeight = s.grassMaxHeight;
        grass.paletteRange = slot->range();
        params.grass = &grass;
    }

    // 14: the columns.
    VoxObject object;
    // Blades stand on top of the ground, so their greatest length is added to the height.
    if (!allocateGeneratedGrid(object, SX, SY, (int64_t)s.maxHeight + std::max(0, s.grassMaxHeight), feedback))
        return false;
    if (feedback)
        feedback->beginStage(0, "Generating heightmap");
    params.palette = &palette;
    params.colorImage = &colorMap;
    params.materialImage = &materialMap;
    params.height = &height;
    params.lowHeight = lowHeight.get();
    // One above the maximum because heights are cut to whole numbers: with a maximum of 64, h =
    // 0.99 gives 64.35 and reaches 64, where a scale of 64 would stop at 63.
    params.heightScale = s.maxHeight + 1;
    // Takes no feedback, so a cancel during this stage is noticed only once the columns are done.
    generateHeightmap(object, params);
    if (cancelled(feedback))
        return false;

    // 15-16: fill layers and snow.
    if (s.fillLayers > 0)
    {
        MaterialSlot* slot = layout.placeRows(s.fillMaterialType, 1);
        if (!slot || !slot->hasRange())
            return fail(feedback, "Failed to allocate palette for layers, all colors in palette are in use, needs 8 "
                                  "free colors(1 slot)");
        fillLayerRowColours(palette, slot->firstIndex, s.fillBeginColor, s.fillEndColor);
        if (feedback)
            feedback->beginStage(0, "Layer fill");
        // False stands for both a cancel and a lack of memory; only the second gets a message.
        if (!fillLayers(object, s.fillLayers, palette, slot->range(), feedback))
            return cancelled(feedback) ? false : fail(feedback, "Not enough memory for the fill layers");
    }
    if (s.snowCoverage > 0)
    {
        if (feedback)
            feedback->beginStage(0, "Applies snow");
        if (!applySnow(object, s.snowCoverage, s.snowSpreadAngle, s.snowPitch, s.snowYaw, s.snowExtraOnSides,
                       feedback))
            return false;
        // Snow has a fixed index and is written straight into the palette, so the colour tables
        // are brought up to date afterwards.
        palette.colours[kSnowIndex] = kSnowColor;
        palette.materials[kSnowIndex] = VoxMaterial{kPbrNormal, 0.8f, 0, 0};
        palette.hasMaterials = true;
        updateColourTables(palette);
    }

    // 17: clip.
    if (clipMap.isValid())
    {
        const uint64_t slice = object.sizeX * object.sizeY;
        for (int y = 0; y < SY; ++y)
            for (int x = 0; x < SX; ++x)
            {
                // The same pixel centres and flipped v as in HeightmapAxes, so the clip map lines
                // up with the other maps. A lowest byte of 0 clears the column.
                float u = ((float)x + 0.5f) / (float)SX, v = 1.0f - ((float)y + 0.5f) / (float)SY;
                if (samplePoint(clipMap, u, v, true) & 0xff)
                    continue;
                // Starts at z = 0 and steps by one slice, which moves straight up the column to
                // the end of the grid.
                for (uint64_t i = object.index((uint64_t)x, (uint64_t)y, 0); i < object.byteCount(); i += slice)
                    object.data[i] = 0;
            }
    }

    // 18-19: row names, properties, output.
    TString names[32];
    layout.rowNames(names);
    layout.writeProperties(palette);
    // Tested after clipping, which can empty the grid as well.
    if (object.isEmpty(object.bounds()))
        return fail(feedback, "Nothing was generated: no column got a voxel (check the material map, the material "
                              "color rows and the height map)");
    out.maxShapeSize[0] = out.maxShapeSize[1] = out.maxShapeSize[2] = 256;
    out.multiFile = s.multifileOutput;
    // A target count of 0 or less turns the optimiser off, whatever method is chosen.
    out.optimize = s.targetCount > 0;
    out.optimizeCount = s.targetCount;
    out.optimizeType = s.optimizeMethod;
    out.optimizeAccuracy = 0;
    out.compress = s.compressedOutput;
    out.trimShapes = true;
    out.centerOnGrid = true;
    out.notes = names;
    return outputGeneratedObject(object, out, s.outputPath, s.previewOnly, preview, stats, feedback);
}
