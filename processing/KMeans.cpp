#include "processing/KMeans.h"

#include "core/TRandom.h"
#include "core/TThread.h"
#include "core/VoxFeedback.h"

#include <algorithm>
#include <random>
#include <vector>

namespace
{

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

// Exact nearest-centre search over a k-d tree of the distinct colours
// (Kanungo's filtering). Each node keeps the Lab bounds of its colours; a
// centre leaves a node's candidate list only when it is farther than another
// candidate from every point of the node's box by far more than the float
// error of the distances. What remains is searched literally, in index order
// with the strict comparison, so every colour gets exactly the centre, and
// the lowest index on ties, that a search over all centres gives.
struct ColourTree
{
    struct Node
    {
        float lo[3], hi[3];
        int begin, end;  // colours [begin, end) in tree order
        int child;  // the first of two adjacent children, -1 for a leaf
    };
    std::vector<Node> nodes;
    std::vector<int> tasks;  // disjoint subtrees covering every colour
    int depth = 0;
};

const int kLeafSize = 16;
const int kTaskDepth = 6;

float component(const TVec3& v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// A colour while the tree is built: its Lab value beside its index, so the
// partitions move plain records instead of chasing indices.
struct TreePoint
{
    float v[3];
    uint32_t id;
};

void buildNode(ColourTree& t, std::vector<TreePoint>& pts, int index, int begin, int end, int level)
{
    ColourTree::Node n;
    n.begin = begin;
    n.end = end;
    n.child = -1;
    for (int a = 0; a < 3; ++a)
    {
        n.lo[a] = 3e38f;
        n.hi[a] = -3e38f;
    }
    for (int i = begin; i < end; ++i)
        for (int a = 0; a < 3; ++a)
        {
            n.lo[a] = std::min(n.lo[a], pts[i].v[a]);
            n.hi[a] = std::max(n.hi[a], pts[i].v[a]);
        }
    t.depth = std::max(t.depth, level + 1);
    if (level == kTaskDepth || (level < kTaskDepth && end - begin <= kLeafSize))
        t.tasks.push_back(index);
    if (end - begin > kLeafSize)
    {
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (n.hi[a] - n.lo[a] > n.hi[axis] - n.lo[axis])
                axis = a;
        // Cut at the middle of the box: one partition pass instead of a
        // median search, and boxes that stay compact.
        const float cut = 0.5f * (n.lo[axis] + n.hi[axis]);
        int mid = (int)(std::partition(pts.begin() + begin, pts.begin() + end,
                                       [axis, cut](const TreePoint& p) { return p.v[axis] < cut; }) -
                        pts.begin());
        if (mid == begin || mid == end)
        {
            // Rounding put the cut on a bound: fall back to the median.
            mid = begin + (end - begin) / 2;
            std::nth_element(pts.begin() + begin, pts.begin() + mid, pts.begin() + end,
                             [axis](const TreePoint& a, const TreePoint& b) { return a.v[axis] < b.v[axis]; });
        }
        n.child = (int)t.nodes.size();
        t.nodes.resize(t.nodes.size() + 2);
        buildNode(t, pts, n.child, begin, mid, level + 1);
        buildNode(t, pts, n.child + 1, mid, end, level + 1);
    }
    t.nodes[index] = n;
}

// Builds the tree and renumbers the colours in tree order, so that a node's
// colours are one contiguous run.
void buildTree(DistinctColours& d, ColourTree& t)
{
    const size_t n = d.lab.size();
    std::vector<TreePoint> pts(n);
    for (size_t i = 0; i < n; ++i)
        pts[i] = {{d.lab[i].x, d.lab[i].y, d.lab[i].z}, (uint32_t)i};
    t.nodes.resize(1);
    buildNode(t, pts, 0, 0, (int)n, 0);

    std::vector<uint32_t> renumber(n);
    for (size_t i = 0; i < n; ++i)
    {
        d.lab[i] = TVec3(pts[i].v[0], pts[i].v[1], pts[i].v[2]);
        renumber[pts[i].id] = (uint32_t)i;
    }
    for (uint32_t& c : d.ofSample)
        c = renumber[c];
}

struct Filter
{
    const ColourTree& tree;
    const std::vector<TVec3>& lab;
    const std::vector<TVec3>& centres;
    int* cluster;
    std::vector<int> scratch;  // one candidate list per tree level

    Filter(const ColourTree& t, const std::vector<TVec3>& l, const std::vector<TVec3>& c, int* out)
        : tree(t), lab(l), centres(c), cluster(out), scratch((size_t)(t.depth + 1) * c.size())
    {
    }

    void run(int index, const int* cands, int n, int level)
    {
        const ColourTree::Node& node = tree.nodes[index];
        if (n == 1)
        {
            std::fill(cluster + node.begin, cluster + node.end, cands[0]);
            return;
        }
        // The candidate nearest the box centre is the likeliest to rule out
        // the others.
        double mid[3];
        for (int a = 0; a < 3; ++a)
            mid[a] = 0.5 * ((double)node.lo[a] + node.hi[a]);
        int z = cands[0];
        double zd = 1e300;
        for (int i = 0; i < n; ++i)
        {
            const TVec3& c = centres[cands[i]];
            double dx = c.x - mid[0], dy = c.y - mid[1], dz = c.z - mid[2];
            double d = dx * dx + dy * dy + dz * dz;
            if (d < zd)
            {
                zd = d;
                z = cands[i];
            }
        }
        const TVec3& cz = centres[z];
        double far = 0;
        for (int a = 0; a < 3; ++a)
        {
            double c = component(cz, a);
            double e = std::max(std::fabs(node.lo[a] - c), std::fabs(node.hi[a] - c));
            far += e * e;
        }
        // Centre j is dropped when dj^2 - dz^2 exceeds this everywhere in the
        // box: then dj > dz * (1 + 2.5e-5), far beyond the few float roundings
        // of either distance, so j can neither win nor tie.
        const double margin = 5e-5 * far + 1e-9;
        int* kept = scratch.data() + (size_t)(level + 1) * centres.size();
        int m = 0;
        for (int i = 0; i < n; ++i)
        {
            int j = cands[i];
            if (j != z)
            {
                // dj^2 - dz^2 is linear in the point; its minimum over the box
                // is at a corner.
                const TVec3& cj = centres[j];
                double low = 0;
                for (int a = 0; a < 3; ++a)
                {
                    double zc = component(cz, a), jc = component(cj, a);
                    double w = zc - jc;
                    double p = w > 0 ? node.lo[a] : node.hi[a];
                    low += w * (2 * p - jc - zc);
                }
                if (low > margin)
                    continue;
            }
            kept[m++] = j;
        }
        if (m == 1 || node.child < 0)
        {
            if (m == 1)
                std::fill(cluster + node.begin, cluster + node.end, kept[0]);
            else
                for (int i = node.begin; i < node.end; ++i)
                {
                    float best = 1e20f;
                    int bestIndex = -1;
                    for (int c = 0; c < m; ++c)
                    {
                        float d = KMeans::labDistance(lab[i], centres[kept[c]]);
                        if (d < best)
                        {
                            best = d;
                            bestIndex = kept[c];
                        }
                    }
                    cluster[i] = bestIndex;
                }
            return;
        }
        run(node.child, kept, m, level + 1);
        run(node.child + 1, kept, m, level + 1);
    }
};

// Distinct colours times centres below which an assignment runs on the
// calling thread.
const int64_t kKMeansInlineWork = (int64_t)1 << 20;

void assign(TThreadPool& pool, const DistinctColours& d, const ColourTree& tree, const std::vector<TVec3>& centres,
            std::vector<int>& cluster)
{
    // A centre equal to one of lower index can never be chosen.
    const int k = (int)centres.size();
    std::vector<int> order(k), root;
    for (int i = 0; i < k; ++i)
        order[i] = i;
    auto less = [&](int a, int b) {
        const TVec3 &p = centres[a], &q = centres[b];
        if (p.x != q.x)
            return p.x < q.x;
        if (p.y != q.y)
            return p.y < q.y;
        if (p.z != q.z)
            return p.z < q.z;
        return a < b;
    };
    std::sort(order.begin(), order.end(), less);
    std::vector<char> duplicate(k, 0);
    for (int i = 1; i < k; ++i)
    {
        const TVec3 &p = centres[order[i - 1]], &q = centres[order[i]];
        duplicate[order[i]] = p.x == q.x && p.y == q.y && p.z == q.z;
    }
    for (int i = 0; i < k; ++i)
        if (!duplicate[i])
            root.push_back(i);
    cluster.resize(d.lab.size());
    auto body = [&](int begin, int end) {
        Filter f(tree, d.lab, centres, cluster.data());
        for (int t = begin; t <= end; ++t)
            f.run(tree.tasks[t], root.data(), (int)root.size(), 0);
    };
    // Waking the workers costs tens of microseconds for every assignment,
    // more than a small one takes on this thread (a material's texture has a
    // few thousand colours; its palette runs an assignment per iteration).
    // Each task writes only its own samples' clusters, so the result is the
    // same either way.
    if ((int64_t)d.lab.size() * (int64_t)root.size() < kKMeansInlineWork)
        body(0, (int)tree.tasks.size() - 1);
    else
        ParallellForRangePool(pool, (int)tree.tasks.size(), body);
}

// Means in double, each centre's sum taken in sample order. The samples'
// Lab values are streamed in that order and only their centres are looked
// up, through their colours; in a table of 16-bit entries where k allows, as
// that lookup is what the pass waits for.
template <typename Index>
void sumInSampleOrder(const std::vector<TVec3>& sampleLab, const std::vector<uint32_t>& ofSample,
                      const Index* cluster, std::vector<double>& sum, std::vector<int64_t>& n)
{
    const uint32_t* of = ofSample.data();
    const TVec3* lab = sampleLab.data();
    const size_t count = ofSample.size();
    for (size_t i = 0; i < count; ++i)
    {
        size_t c = (size_t)cluster[of[i]];
        double* s = &sum[c * 3];
        s[0] += lab[i].x;
        s[1] += lab[i].y;
        s[2] += lab[i].z;
        ++n[c];
    }
}

void update(const std::vector<TVec3>& sampleLab, const std::vector<uint32_t>& ofSample,
            const std::vector<int>& cluster, std::vector<uint16_t>& narrow, std::vector<TVec3>& centres)
{
    const size_t k = centres.size();
    std::vector<double> sum(k * 3, 0.0);
    std::vector<int64_t> n(k, 0);
    if (k <= 65536)
    {
        narrow.assign(cluster.begin(), cluster.end());
        sumInSampleOrder(sampleLab, ofSample, narrow.data(), sum, n);
    }
    else
        sumInSampleOrder(sampleLab, ofSample, cluster.data(), sum, n);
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
    return randomRunSeed();
}

void setSeedOverride(uint32_t seed)
{
    setRandomRunSeed(seed);
}

void clearSeedOverride()
{
    clearRandomRunSeed();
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
        ColourTree tree;
        buildTree(d, tree);
        std::vector<TVec3> sampleLab(d.ofSample.size());
        for (size_t i = 0; i < sampleLab.size(); ++i)
            sampleLab[i] = d.lab[d.ofSample[i]];
        std::vector<int> cluster;
        std::vector<uint16_t> narrow;
        assign(pool, d, tree, centres, cluster);
        for (int h = 0; h < iterations; ++h)
        {
            if (feedback)
            {
                feedback->progress((float)h / (float)iterations, "Iteration: %i", h);
                if (feedback->isCancelled())
                    break;
            }
            update(sampleLab, d.ofSample, cluster, narrow, centres);
            // The last assignment would change nothing that is returned.
            if (h + 1 < iterations)
                assign(pool, d, tree, centres, cluster);
        }
    }
    for (int c = 0; c < k; ++c)
        out.add(labToRgb(centres[c]));
}
}  // namespace KMeans
