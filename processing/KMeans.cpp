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

// Assignment with Hamerly's bounds. Each colour keeps an upper bound on the
// distance to its centre and a lower bound on the distance to every other
// centre; when the centres move, the bounds move by at most the shifts. A
// colour is re-searched only when the bounds no longer prove that its centre
// is nearer than all others by more than the float error of the distances,
// so a kept assignment is exactly what a full search with the lowest index
// on ties would find. The full search itself is that literal search.
const double kPadRelative = 1e-5;
const double kPadAbsolute = 1e-4;
const double kMargin = 2e-4;

double padUp(float d)
{
    return d * (1 + kPadRelative) + kPadAbsolute;
}
double padDown(float d)
{
    return d * (1 - kPadRelative) - kPadAbsolute;
}

double exactDistance(const TVec3& a, const TVec3& b)
{
    double dx = (double)a.x - b.x, dy = (double)a.y - b.y, dz = (double)a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

struct Assignment
{
    std::vector<int> cluster;
    std::vector<double> upper, lower;

    // Centres by ascending L*: a centre whose L* difference alone exceeds
    // the second-best distance can be neither best nor second, nor can any
    // centre beyond it. The bound uses the same float arithmetic as the
    // distance and rounding is monotone, so nothing that could win is
    // skipped, and the lowest index still wins among equal distances.
    std::vector<int> order;
    std::vector<float> sortedL;

    void sortCentres(const std::vector<TVec3>& c)
    {
        order.resize(c.size());
        for (size_t j = 0; j < c.size(); ++j)
            order[j] = (int)j;
        std::sort(order.begin(), order.end(), [&](int a, int b) { return c[a].x < c[b].x; });
        sortedL.resize(c.size());
        for (size_t j = 0; j < c.size(); ++j)
            sortedL[j] = c[order[j]].x;
    }

    void fullSearch(int i, const TVec3& p, const std::vector<TVec3>& c)
    {
        const int k = (int)c.size();
        int best = -1;
        float bestD = 1e20f, secondD = 1e20f;
        auto consider = [&](int j) {
            float d = KMeans::labDistance(p, c[j]);
            if (d < bestD || (d == bestD && j < best))
            {
                secondD = bestD;
                bestD = d;
                best = j;
            }
            else if (d < secondD)
                secondD = d;
        };
        int up = (int)(std::lower_bound(sortedL.begin(), sortedL.end(), p.x) - sortedL.begin());
        int down = up - 1;
        while (up < k || down >= 0)
        {
            float du = up < k ? std::sqrt((p.x - sortedL[up]) * (p.x - sortedL[up])) : 3e38f;
            float dd = down >= 0 ? std::sqrt((p.x - sortedL[down]) * (p.x - sortedL[down])) : 3e38f;
            if (du <= dd)
            {
                if (du > secondD)
                    break;
                consider(order[up++]);
            }
            else
            {
                if (dd > secondD)
                    break;
                consider(order[down--]);
            }
        }
        cluster[i] = best;
        upper[i] = padUp(bestD);
        lower[i] = padDown(secondD);
    }
};

void assignAll(TThreadPool& pool, const DistinctColours& d, const std::vector<TVec3>& centres, Assignment& as)
{
    size_t n = d.lab.size();
    as.cluster.assign(n, -1);
    as.upper.assign(n, 0);
    as.lower.assign(n, 0);
    as.sortCentres(centres);
    ParallellForRangePool(pool, (int)n, [&](int begin, int end) {
        for (int i = begin; i <= end; ++i)
            as.fullSearch(i, d.lab[i], centres);
    });
}

void reassign(TThreadPool& pool, const DistinctColours& d, const std::vector<TVec3>& before,
              const std::vector<TVec3>& centres, Assignment& as)
{
    const int k = (int)centres.size();
    std::vector<double> shift(k);
    int top = 0;
    for (int c = 0; c < k; ++c)
    {
        shift[c] = exactDistance(before[c], centres[c]) + 1e-9;
        if (shift[c] > shift[top])
            top = c;
    }
    double second = 0;
    for (int c = 0; c < k; ++c)
        if (c != top)
            second = std::max(second, shift[c]);
    // Half the distance to the nearest other centre: a colour closer than
    // that to its own centre cannot be nearer to another.
    std::vector<double> half(k, 1e30);
    for (int a = 0; a < k; ++a)
        for (int b = a + 1; b < k; ++b)
        {
            double h = 0.5 * exactDistance(centres[a], centres[b]);
            half[a] = std::min(half[a], h);
            half[b] = std::min(half[b], h);
        }
    as.sortCentres(centres);
    ParallellForRangePool(pool, (int)d.lab.size(), [&](int begin, int end) {
        for (int i = begin; i <= end; ++i)
        {
            int a = as.cluster[i];
            as.upper[i] += shift[a];
            as.lower[i] -= a == top ? second : shift[top];
            double bound = std::max(as.lower[i], half[a] - kPadAbsolute);
            if (as.upper[i] + kMargin < bound)
                continue;
            as.upper[i] = padUp(KMeans::labDistance(d.lab[i], centres[a]));
            if (as.upper[i] + kMargin < bound)
                continue;
            as.fullSearch(i, d.lab[i], centres);
        }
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
        Assignment as;
        assignAll(pool, d, centres, as);
        std::vector<TVec3> before;
        for (int h = 0; h < iterations; ++h)
        {
            if (feedback)
            {
                feedback->progress((float)h / (float)iterations, "Iteration: %i", h);
                if (feedback->isCancelled())
                    break;
            }
            before = centres;
            update(d, as.cluster, centres);
            reassign(pool, d, before, centres, as);
        }
    }
    for (int c = 0; c < k; ++c)
        out.add(labToRgb(centres[c]));
}
}  // namespace KMeans
