#include "processing/KMeans.h"

#include "core/TThread.h"
#include "core/VoxFeedback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <vector>

namespace
{
std::atomic<bool> gSeedFixed{false};
std::atomic<uint32_t> gSeed{0};

// The samples reduced to their distinct RGB values. Every sample keeps the
// index of its colour, so the update step can still sum in sample order and
// give bit-identical means, while the assignment runs once per colour.
struct DistinctColours
{
    std::vector<uint32_t> ofSample;  // distinct index of each sample
    std::vector<TVec3> lab;  // per distinct colour
};

// A 2^24-bit presence map with per-word ranks keeps this linear and small
// (3 MB) for any sample count; distinct colours come out in RGB order.
void findDistinct(const VoxColor* colors, int count, DistinctColours& d)
{
    const uint32_t words = 1u << 18;
    std::vector<uint64_t> present(words, 0);
    for (int i = 0; i < count; ++i)
    {
        uint32_t key = colors[i] & 0xffffffu;
        present[key >> 6] |= (uint64_t)1 << (key & 63);
    }
    std::vector<uint32_t> rank(words);
    uint32_t total = 0;
    for (uint32_t w = 0; w < words; ++w)
    {
        rank[w] = total;
        total += (uint32_t)__builtin_popcountll(present[w]);
    }
    d.lab.resize(total);
    for (uint32_t w = 0; w < words; ++w)
    {
        uint64_t bits = present[w];
        uint32_t r = rank[w];
        while (bits)
        {
            uint32_t key = (w << 6) | (uint32_t)__builtin_ctzll(bits);
            d.lab[r++] = rgbToLab((uint8_t)key, (uint8_t)(key >> 8), (uint8_t)(key >> 16));
            bits &= bits - 1;
        }
    }
    d.ofSample.resize(count);
    for (int i = 0; i < count; ++i)
    {
        uint32_t key = colors[i] & 0xffffffu;
        uint64_t below = present[key >> 6] & (((uint64_t)1 << (key & 63)) - 1);
        d.ofSample[i] = rank[key >> 6] + (uint32_t)__builtin_popcountll(below);
    }
}

// Nearest centre with the lowest index among equal distances. Centres are
// visited outwards from the sample's L* in L*-sorted order; a centre whose L*
// difference alone exceeds the best distance cannot win, nor can any beyond
// it. The bound is computed in the same float arithmetic as the distance,
// and rounding is monotone, so the pruning never drops a winner.
struct CentreSearch
{
    std::vector<int> order;  // centre indices by ascending L*
    std::vector<float> sortedL;
    const std::vector<TVec3>* centres = nullptr;

    void prepare(const std::vector<TVec3>& c)
    {
        centres = &c;
        order.resize(c.size());
        for (size_t i = 0; i < c.size(); ++i)
            order[i] = (int)i;
        std::sort(order.begin(), order.end(), [&](int a, int b) { return c[a].x < c[b].x || (c[a].x == c[b].x && a < b); });
        sortedL.resize(c.size());
        for (size_t i = 0; i < c.size(); ++i)
            sortedL[i] = c[order[i]].x;
    }

    int nearest(const TVec3& p, int hint) const
    {
        const std::vector<TVec3>& c = *centres;
        const int k = (int)c.size();
        int start = (int)(std::lower_bound(sortedL.begin(), sortedL.end(), p.x) - sortedL.begin());
        int best = hint >= 0 ? hint : order[std::min(start, k - 1)];
        float bestD = KMeans::labDistance(p, c[best]);
        auto consider = [&](int j) {
            float d = KMeans::labDistance(p, c[j]);
            if (d < bestD || (d == bestD && j < best))
            {
                bestD = d;
                best = j;
            }
        };
        for (int i = start; i < k; ++i)
        {
            float dx = p.x - sortedL[i];
            if (std::sqrt(dx * dx) > bestD)
                break;
            consider(order[i]);
        }
        for (int i = start - 1; i >= 0; --i)
        {
            float dx = p.x - sortedL[i];
            if (std::sqrt(dx * dx) > bestD)
                break;
            consider(order[i]);
        }
        return best;
    }
};

void assign(TThreadPool& pool, const DistinctColours& d, const std::vector<TVec3>& centres, std::vector<int>& cluster)
{
    CentreSearch search;
    search.prepare(centres);
    ParallellForRangePool(pool, (int)d.lab.size(), [&](int begin, int end) {
        for (int i = begin; i <= end; ++i)
            cluster[i] = search.nearest(d.lab[i], cluster[i]);
    });
}

// Means in double, each centre's sum taken in sample order.
void update(const DistinctColours& d, const std::vector<int>& cluster, std::vector<TVec3>& centres)
{
    const size_t k = centres.size();
    std::vector<double> sum(k * 3, 0.0);
    std::vector<int64_t> n(k, 0);
    const uint32_t* of = d.ofSample.data();
    const size_t count = d.ofSample.size();
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t colour = of[i];
        int c = cluster[colour];
        const TVec3& lab = d.lab[colour];
        double* s = &sum[(size_t)c * 3];
        s[0] += lab.x;
        s[1] += lab.y;
        s[2] += lab.z;
        ++n[c];
    }
    for (size_t c = 0; c < k; ++c)
        if (n[c])
            centres[c] = TVec3((float)(sum[c * 3] / (double)n[c]), (float)(sum[c * 3 + 1] / (double)n[c]),
                               (float)(sum[c * 3 + 2] / (double)n[c]));
}
}  // namespace

namespace KMeans
{
uint32_t nextSeed()
{
    if (gSeedFixed.load())
        return gSeed.load();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return (uint32_t)(uint64_t)ns;
}

void setSeedOverride(uint32_t seed)
{
    gSeed.store(seed);
    gSeedFixed.store(true);
}

void clearSeedOverride()
{
    gSeedFixed.store(false);
}

void genPalette(TArray<VoxColor>& out, const VoxColor* colors, int count, int k, int iterations,
                VoxFeedback* feedback)
{
    if (count < 1 || k < 1 || !colors)
        return;
    TThreadPool pool(poolSizeLeaveTwo());
    DistinctColours d;
    findDistinct(colors, count, d);

    std::mt19937 generator(nextSeed());
    std::vector<TVec3> centres(k);
    for (int i = 0; i < k; ++i)
        centres[i] = d.lab[d.ofSample[drawIndex((uint32_t)generator(), count)]];

    if (iterations > 0)
    {
        std::vector<int> cluster(d.lab.size(), -1);
        assign(pool, d, centres, cluster);
        for (int h = 0; h < iterations; ++h)
        {
            if (feedback)
            {
                feedback->progress((float)h / (float)iterations, "Iteration: %i", h);
                if (feedback->isCancelled())
                    break;
            }
            update(d, cluster, centres);
            assign(pool, d, centres, cluster);
        }
    }
    for (int c = 0; c < k; ++c)
        out.add(labToRgb(centres[c]));
}
}  // namespace KMeans
