/*
 * Turns image pixels into palette entries, and holds the material table, colour row allocation,
 * nearest-colour search and gamma. The range generators differ in how they pick samples: by mask,
 * alpha, material id or strongest channel. The samples then go through k-means and a lightness
 * sort, and updateColourTables follows the writes to the palette. With tones balance on, pixels
 * are first counted per RGB value and the counts capped, so that large flat areas do not claim
 * most of the centres. The search reads palette.lab, not the colour words.
 */
#include "processing/Palette.h"

#include "core/VoxFeedback.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
// Indexed directly by MaterialType value, so the rows must stay in enum order; the assert below
// checks only their number. The index ranges do not ascend with the type: Foliage, type 9, starts
// at 9 while Wood, type 2, starts at 57.
const MaterialTypeInfo kMaterialTypes[] = {
    {"None", "none", 0, 0},
    {"Glass", "glass", 1, 8},
    {"Wood", "wood", 57, 72},
    {"Masonry", "masonry", 73, 104},
    {"Plaster", "plaster", 105, 120},
    {"Metal", "metal", 121, 136},
    {"HeavyMetal", "heavymetal", 137, 152},
    {"Rock", "rock", 41, 56},
    {"Dirt", "dirt", 25, 40},
    {"Foliage", "foliage", 9, 24},
    {"Plastic", "plastic", 153, 168},
    {"HardMetal", "hardmetal", 169, 176},
    {"HardMasonry", "hardmasonry", 177, 184},
    {"Ice", "ice", 185, 192},
    {"Unphysical", "unphysical", 225, 240},
};
static_assert(sizeof(kMaterialTypes) / sizeof(kMaterialTypes[0]) == kMaterialTypeCount,
              "one table row per material type");

const uint32_t kOpaque = 0xff000000u;
const int kAlphaThreshold = 129;

bool isOpaqueSample(uint32_t pixel)
{
    return (int)(pixel >> 24) >= kAlphaThreshold;
}

// Nearest cell of a w-wide axis for the centre of cell i of an n-wide axis,
// wrapping.
int wrappedCell(int i, int n, int w)
{
    float u = ((float)i + 0.5f) / (float)n;
    float f = u - std::floor(u);
    int c = (int)std::floor(f * (float)w - 0.5f);
    // The half-cell shift can give -1: for i = 0, n = 4, w = 1, f is 0.125 and 0.125 - 0.5 rounds
    // down to -1. The clamp keeps the index inside the map.
    return std::min(std::max(c, 0), w - 1);
}

// Calls fn(image pixel, map value) for every image pixel, with the map
// stretched over the image (nearest cell, wrapped).
template <typename MapValue, typename Fn>
void forEachMapped(const PixelView& image, const MapValue* map, int mapW, int mapH, Fn fn)
{
    // The mapping is separable, so it is worked out once per column and once per row instead of
    // once per pixel.
    std::vector<int> column(image.width), row(image.height);
    for (int x = 0; x < image.width; ++x)
        column[x] = wrappedCell(x, image.width, mapW);
    for (int y = 0; y < image.height; ++y)
        row[y] = wrappedCell(y, image.height, mapH);
    for (int y = 0; y < image.height; ++y)
    {
        // Widened before multiplying, as the offset into a large map can exceed 32 bits.
        const MapValue* mapRow = map + (int64_t)row[y] * mapW;
        const uint32_t* pixels = image.pixels + (int64_t)y * image.width;
        for (int x = 0; x < image.width; ++x)
            fn(pixels[x], mapRow[column[x]]);
    }
}

// Expands a histogram of RGB values into a sample list, RGB in increasing
// order, each present colour min(count, cap) times.
template <typename Counter>
void appendBalanced(const std::vector<Counter>& counts, uint32_t cap, std::vector<VoxColor>& samples)
{
    for (uint32_t rgb = 0; rgb < counts.size(); ++rgb)
    {
        uint32_t n = counts[rgb];
        if (!n)
            continue;
        // Counter keys are R most significant; palette words keep R in the low byte.
        uint32_t word = ((rgb >> 16) & 0xff) | (rgb & 0xff00) | ((rgb & 0xff) << 16) | kOpaque;
        samples.insert(samples.end(), std::min(n, cap), word);
    }
}

// Swaps red and blue and drops alpha: 0xff332211 becomes 0x112233. The result stays below 2^24,
// the size of the histograms, and appendBalanced reverses the swap.
uint32_t histogramKey(uint32_t pixel)
{
    return ((pixel & 0xff) << 16) | (pixel & 0xff00) | ((pixel >> 16) & 0xff);
}

// Balanced samples: b == 0 keeps every pixel, otherwise a 2^24 histogram
// caps every colour at capScale * (256 - b) entries.
class BalancedSamples
{
public:
    BalancedSamples(uint8_t balance, uint32_t capScale) : balance_(balance), capScale_(capScale)
    {
        // 2^24 four-byte counters take 64 MiB, so they are allocated only when balancing is on.
        if (balance_)
            counts_.assign((size_t)1 << 24, 0);
    }
    // An uncounted pixel keeps the alpha it came with; a counted one comes back opaque, because
    // the key has no alpha.
    void add(uint32_t pixel)
    {
        if (balance_)
            ++counts_[histogramKey(pixel)];
        else
            samples_.push_back(pixel);
    }
    // Call after the last add: with balancing on, the counters are gone afterwards and another add
    // would index an empty vector. The returned list belongs to this object.
    std::vector<VoxColor>& finish()
    {
        if (balance_)
        {
            // With capScale 64, balance 1 caps a colour at 255 * 64 = 16320 samples and balance
            // 255 at 64.
            appendBalanced(counts_, (256u - balance_) * capScale_, samples_);
            // Swapping with a temporary releases the memory before clustering starts; clear()
            // would keep the capacity.
            std::vector<uint32_t>().swap(counts_);
        }
        return samples_;
    }

private:
    uint8_t balance_;
    uint32_t capScale_;
    std::vector<uint32_t> counts_;
    std::vector<VoxColor> samples_;
};

// Status, k-means into the range, then the lightness order (also without
// samples, so an old range ends sorted too).
void fillRange(VoxPalette& palette, const std::vector<VoxColor>& samples, PaletteRange range, VoxFeedback* feedback)
{
    int first = rangeFirst(range), last = rangeLast(range);
    if (!samples.empty() && first <= last)
    {
        if (feedback)
            feedback->beginStage(0, "Generating palette range(%i %i)", first, last);
        TArray<VoxColor> colours;
        KMeans::genPalette(colours, samples.data(), (int)samples.size(), last - first + 1, palette.paletteIterations,
                           feedback);
        // Copies only what was generated; if fewer colours arrive than the range holds, the
        // remaining entries keep their old values.
        for (int i = 0; i < colours.count() && first + i <= last; ++i)
            palette.colours[first + i] = colours[i];
        if (feedback)
            feedback->endStage();
    }
    if (last > first)
        sortByLightness(palette.colours, first, last);
    // Outside the sample check, because the sort can move entries even when none were generated.
    updateColourTables(palette);
}
}  // namespace

// A position here is not a type value: position 2 holds Foliage, type 9. A type left out would
// leave a zero at the end, which reads as a second None.
const uint8_t kMaterialTypeDisplayOrder[kMaterialTypeCount] = {
    kMaterialTypeNone,    kMaterialTypeGlass,   kMaterialTypeFoliage,    kMaterialTypeDirt,
    kMaterialTypeRock,    kMaterialTypeWood,    kMaterialTypeMasonry,    kMaterialTypePlaster,
    kMaterialTypeMetal,   kMaterialTypeHeavyMetal, kMaterialTypePlastic, kMaterialTypeHardMetal,
    kMaterialTypeHardMasonry, kMaterialTypeIce, kMaterialTypeUnphysical,
};

const MaterialTypeInfo& materialTypeInfo(int type)
{
    if (type < 0 || type >= kMaterialTypeCount)
        type = kMaterialTypeNone;
    return kMaterialTypes[type];
}

// The 0..0 of None still has size 1, since only first > last counts as empty.
PaletteRange fixedPaletteRange(int type)
{
    const MaterialTypeInfo& info = materialTypeInfo(type);
    return makePaletteRange(info.first, info.last);
}

bool allocateColorRows(const int32_t* rows, int count, TArray<PaletteRange>& ranges)
{
    ranges.clear();
    // 64-bit, so a huge row count reaches the limit test below instead of overflowing. Rows {2, 0,
    // 1} give 1..16, then the empty 17..16, then 17..24; a negative count is treated as 0.
    int64_t last = 0;
    for (int i = 0; i < count; ++i)
    {
        int64_t first = last + 1;
        last = first + 8 * (int64_t)std::max(rows[i], 0) - 1;
        // A range holds 8-bit indices: anything past 255 would wrap.
        if (last > 255)
        {
            ranges.clear();
            return false;
        }
        ranges.add(makePaletteRange((int)first, (int)std::max(last, first - 1)));
    }
    return true;
}

TString colorRowsTitle(int used, int free, bool singleMaterial)
{
    return TString::format(singleMaterial ? "Material    [color rows: used=%i free=%i]"
                                          : "Materials    [color rows: used=%i free=%i]",
                           used, free);
}

void sortByLightness(VoxColor* colors, int first, int last)
{
    // Also covers a caller that appended nothing and so passes last = first - 1.
    if (!colors || first >= last)
        return;
    // Lightness is computed once per entry and carried with the colour, so the comparator does no
    // colour conversion.
    std::vector<std::pair<float, VoxColor>> keyed;
    keyed.reserve(last - first + 1);
    for (int i = first; i <= last; ++i)
    {
        VoxColor c = colors[i];
        keyed.emplace_back(rgbToLab((uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16)).x, c);
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const std::pair<float, VoxColor>& a, const std::pair<float, VoxColor>& b) { return a.first < b.first; });
    for (int i = first; i <= last; ++i)
        colors[i] = keyed[i - first].second;
}

int nearestPaletteIndex(const VoxPalette& palette, VoxColor c, PaletteRange range)
{
    // The other overload makes the same test; doing it here saves the conversion.
    if (rangeFirst(range) > rangeLast(range))
        return 0;
    return nearestPaletteIndex(palette, rgbToLab((uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16)), range);
}

int nearestPaletteIndex(const VoxPalette& palette, const TVec3& lab, PaletteRange range)
{
    int first = rangeFirst(range), last = rangeLast(range);
    if (first > last)
        return 0;
    int best = first;
    float bestD = 1e20f;
    for (int i = first; i <= last; ++i)
    {
        float d = KMeans::labDistance(lab, palette.lab[i]);
        // The strict comparison keeps the lower index on a tie. A NaN distance never passes, so if
        // no entry does, the result is first.
        if (d < bestD)
        {
            bestD = d;
            best = i;
        }
    }
    return best;
}

void applyGamma(VoxPalette& palette, float exponent)
{
    for (uint32_t& c : palette.colours)
    {
        uint8_t rgb[3];
        for (int ch = 0; ch < 3; ++ch)
        {
            float v = (float)((c >> (8 * ch)) & 0xff);
            // With exponent 2, a channel of 128 gives 255 * (128 / 255)^2 = 64.25, stored as 64.
            float g = std::floor(255.0f * std::pow(v / 255.0f, exponent));
            if (!(g >= 0))  // NaN too
                g = 0;
            // The cap must come before the cast: 0 raised to a negative exponent is infinite, and
            // converting an out-of-range float to a byte is undefined.
            rgb[ch] = (uint8_t)std::min(g, 255.0f);
        }
        c = packRgba(rgb[0], rgb[1], rgb[2], 255);
    }
    updateColourTables(palette);
}

// Alpha plays no part in the choice here, unlike in genPaletteRangeFromImages: a fully transparent
// pixel still contributes its colour. An invalid image leaves no samples, so the range is only
// sorted.
void genPaletteRange(VoxPalette& palette, const FloatPixelView* mask, const PixelView& image, PaletteRange range,
                     VoxFeedback* feedback)
{
    std::vector<VoxColor> samples;
    if (image.isValid())
    {
        if (mask && mask->isValid())
        {
            forEachMapped(image, mask->values, mask->width, mask->height, [&](uint32_t pixel, float m) {
                if (m > 0)
                    samples.push_back(pixel | kOpaque);
            });
        }
        else
            samples.assign(image.pixels, image.pixels + image.count);
    }
    fillRange(palette, samples, range, feedback);
}

void genPaletteRangeFromImages(VoxPalette& palette, const PixelView* images, int imageCount, PaletteRange range,
                               VoxFeedback* feedback)
{
    // All images share one sample list and one clustering, so an image with more opaque pixels has
    // more influence on the colours.
    std::vector<VoxColor> samples;
    for (int i = 0; i < imageCount; ++i)
    {
        if (!images[i].isValid())
            continue;
        for (int64_t p = 0; p < images[i].count; ++p)
            if (isOpaqueSample(images[i].pixels[p]))
                samples.push_back(images[i].pixels[p] | kOpaque);
    }
    fillRange(palette, samples, range, feedback);
}

void genImageColors(TArray<VoxColor>& out, const PixelView& image, int colorCount, uint8_t tonesBalance,
                    int iterations, VoxFeedback* feedback)
{
    if (!image.isValid() || colorCount < 1)
        return;
    BalancedSamples balanced(tonesBalance, 64);
    for (int64_t p = 0; p < image.count; ++p)
        if (isOpaqueSample(image.pixels[p]))
            balanced.add(image.pixels[p]);
    std::vector<VoxColor>& samples = balanced.finish();
    if (samples.empty())
        return;
    // Opened only after the early returns, so each beginStage is matched by the endStage below.
    if (feedback)
        feedback->beginStage(0, "Generating colors");
    // Entries already in out stay where they are; only those from start on are sorted.
    int start = out.count();
    KMeans::genPalette(out, samples.data(), (int)samples.size(), colorCount, iterations, feedback);
    sortByLightness(out.data(), start, out.count() - 1);
    if (feedback)
        feedback->endStage();
}

void genPaletteFromImage(VoxPalette& palette, const PixelView& image, PaletteRange range, uint8_t tonesBalance,
                         VoxFeedback* feedback)
{
    int first = rangeFirst(range), last = rangeLast(range);
    if (first > last)
        return;
    TArray<VoxColor> colours;
    genImageColors(colours, image, last - first + 1, tonesBalance, palette.paletteIterations, feedback);
    // The colours arrive sorted, so no second sort is needed. Without samples the list is empty
    // and the range keeps its old order, whereas fillRange would sort it.
    for (int i = 0; i < colours.count() && first + i <= last; ++i)
        palette.colours[first + i] = colours[i];
    updateColourTables(palette);
}

void genPaletteRangeForMaterialId(VoxPalette& palette, const PixelView& materialMap, const PixelView& image,
                                  uint8_t materialId, PaletteRange range, uint8_t tonesBalance, VoxFeedback* feedback)
{
    // The cap scale is 256, so balance 255 still lets each colour contribute 256 samples.
    BalancedSamples balanced(tonesBalance, 256);
    if (image.isValid() && materialMap.isValid())
    {
        forEachMapped(image, materialMap.pixels, materialMap.width, materialMap.height, [&](uint32_t pixel, uint32_t m) {
            if ((m & 0xff) == materialId)
                balanced.add(pixel | kOpaque);
        });
    }
    fillRange(palette, balanced.finish(), range, feedback);
}

void genPaletteRangesFromChannels(VoxPalette& palette, const PixelView& materialMask, const PixelView& image,
                                  const MaterialChannel channels[4], VoxFeedback* feedback)
{
    std::vector<VoxColor> direct[4];
    // One byte per colour is enough: these counters are used only with a balance of 1 or more,
    // where the cap, 256 - balance, is at most 255.
    std::vector<uint8_t> counts[4];
    for (int ch = 0; ch < 4; ++ch)
        if (channels[ch].inUse && channels[ch].tonesBalance)
            counts[ch].assign((size_t)1 << 24, 0);

    if (image.isValid() && materialMask.isValid())
    {
        forEachMapped(image, materialMask.pixels, materialMask.width, materialMask.height, [&](uint32_t pixel, uint32_t m) {
            int v[4];
            bool any = false;
            for (int ch = 0; ch < 4; ++ch)
            {
                // An unused channel reads as 0, so it cannot beat a positive value. Pixels without
                // a positive value are dropped below, so the winner is in use and its counters, if
                // balanced, are allocated.
                v[ch] = channels[ch].inUse ? (int)((m >> (8 * ch)) & 0xff) : 0;
                any = any || v[ch] > 0;
            }
            if (!any)
                return;
            int ch;
            // Ties go to the lower channel: values 0, 90, 90, 10 fail this test and pass the next,
            // giving channel 1.
            if (v[0] >= v[1] && v[0] >= v[2] && v[0] >= v[3])
                ch = 0;
            else if (v[1] >= v[2] && v[1] >= v[3])
                ch = 1;
            else if (v[2] >= v[3])
                ch = 2;
            else
                ch = 3;
            if (!channels[ch].tonesBalance)
                direct[ch].push_back(pixel | kOpaque);
            else
            {
                uint8_t& n = counts[ch][histogramKey(pixel)];
                // Stops at 255, because wrapping to 0 would make a very common colour look absent.
                if (n < 255)
                    ++n;
            }
        });
    }
    for (int ch = 0; ch < 4; ++ch)
    {
        // The first channel is not tested, so it is filled even if a cancel is already pending.
        if (ch > 0 && feedback && feedback->isCancelled())
            return;
        // A range starting at 0, as in a default MaterialChannel, is skipped, so index 0 is not
        // overwritten.
        if (!channels[ch].inUse || rangeFirst(channels[ch].range) == 0)
            continue;
        if (channels[ch].tonesBalance)
        {
            appendBalanced(counts[ch], 256u - channels[ch].tonesBalance, direct[ch]);
            // Frees this channel's 16 MiB table before its clustering begins.
            std::vector<uint8_t>().swap(counts[ch]);
        }
        fillRange(palette, direct[ch], channels[ch].range, feedback);
    }
}
