#include "processing/ShapeOptimizer.h"

#include "core/TThread.h"
#include "core/VoxFeedback.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

const char* const kOptimizeNoRoomMessage =
    "Number of shapes after size-reduction(%i) are greater than target-count(%i), so there is no \"room\" for "
    "optimization. Increase max-shapesize or the target-count";

namespace
{
int64_t volumeOf(const VoxBox& b)
{
    return b.isEmpty() ? 0 : b.sizeX() * b.sizeY() * b.sizeZ();
}

int32_t minOf(const VoxBox& b, int axis)
{
    return axis == 0 ? b.minX : axis == 1 ? b.minY : b.minZ;
}
int32_t maxOf(const VoxBox& b, int axis)
{
    return axis == 0 ? b.maxX : axis == 1 ? b.maxY : b.maxZ;
}
void setAxis(VoxBox& b, int axis, int32_t lo, int32_t hi)
{
    (axis == 0 ? b.minX : axis == 1 ? b.minY : b.minZ) = lo;
    (axis == 0 ? b.maxX : axis == 1 ? b.maxY : b.maxZ) = hi;
}

bool isOversized(const VoxBox& b, const int32_t maxSize[3])
{
    return b.sizeX() > maxSize[0] || b.sizeY() > maxSize[1] || b.sizeZ() > maxSize[2];
}

int64_t largestExtent(const VoxBox& b)
{
    return std::max(b.sizeX(), std::max(b.sizeY(), b.sizeZ()));
}

// Index of the first non-zero byte in row[from..to], or to + 1.
int64_t firstNonZero(const uint8_t* row, int64_t from, int64_t to)
{
    int64_t x = from;
    while (x + 8 <= to + 1)
    {
        uint64_t word;
        memcpy(&word, row + x, 8);
        if (word)
            break;
        x += 8;
    }
    while (x <= to && !row[x])
        ++x;
    return x;
}

int64_t lastNonZero(const uint8_t* row, int64_t from, int64_t to)
{
    int64_t x = to;
    while (x - 7 >= from)
    {
        uint64_t word;
        memcpy(&word, row + x - 7, 8);
        if (word)
            break;
        x -= 8;
    }
    while (x >= from && !row[x])
        --x;
    return x;
}

// Voxel counts and tight bounds of every one-voxel slab of a box, along all
// three axes, from one pass over the box. A split plane's tightened halves
// are the unions of the slabs on either side, and its slab counts are two
// entries, so every candidate of every axis is scored without touching the
// grid again. Gives exactly what occupiedBounds and countVoxels would.
struct SlabProfile
{
    VoxBox box;  // clipped to the grid
    // Per axis a, per slab i (coordinate min(a) + i): voxel count and the
    // bounds on the two other axes (o = 0 the lower-numbered one).
    std::vector<int64_t> count[3];
    std::vector<int32_t> lo[3][2], hi[3][2];

    void build(const VoxObject& grid, const VoxBox& requested)
    {
        box = grid.clip(requested);
        if (box.isEmpty())
            return;
        for (int a = 0; a < 3; ++a)
        {
            size_t n = (size_t)(maxOf(box, a) - minOf(box, a) + 1);
            count[a].assign(n, 0);
            for (int o = 0; o < 2; ++o)
            {
                lo[a][o].assign(n, INT32_MAX);
                hi[a][o].assign(n, INT32_MIN);
            }
        }
        const int64_t x0 = box.minX, x1 = box.maxX;
        const size_t nx = (size_t)(x1 - x0 + 1);
        // Per-x running values, kept branch-free so the inner loop vectorises.
        std::vector<int32_t> cntX(nx, 0), minYX(nx, INT32_MAX), maxYX(nx, INT32_MIN), minZX(nx, INT32_MAX),
            maxZX(nx, INT32_MIN);
        for (int64_t z = box.minZ; z <= box.maxZ; ++z)
        {
            const size_t zi = (size_t)(z - box.minZ);
            for (int64_t y = box.minY; y <= box.maxY; ++y)
            {
                const uint8_t* row = grid.data + grid.index(0, (uint64_t)y, (uint64_t)z);
                int64_t first = firstNonZero(row, x0, x1);
                if (first > x1)
                    continue;
                int64_t last = lastNonZero(row, first, x1);
                const size_t yi = (size_t)(y - box.minY);
                const int32_t yy = (int32_t)y, zz = (int32_t)z;
                int32_t rowCount = 0;
                const uint8_t* p = row + x0;
                int32_t* cnt = cntX.data();
                int32_t* mnY = minYX.data();
                int32_t* mxY = maxYX.data();
                int32_t* mnZ = minZX.data();
                int32_t* mxZ = maxZX.data();
                for (int64_t i = first - x0; i <= last - x0; ++i)
                {
                    int32_t nz = p[i] != 0;
                    rowCount += nz;
                    cnt[i] += nz;
                    mnY[i] = std::min(mnY[i], nz ? yy : INT32_MAX);
                    mxY[i] = std::max(mxY[i], nz ? yy : INT32_MIN);
                    mnZ[i] = std::min(mnZ[i], nz ? zz : INT32_MAX);
                    mxZ[i] = std::max(mxZ[i], nz ? zz : INT32_MIN);
                }
                // Y slab yi: bounds on X and Z.
                count[1][yi] += rowCount;
                lo[1][0][yi] = std::min(lo[1][0][yi], (int32_t)first);
                hi[1][0][yi] = std::max(hi[1][0][yi], (int32_t)last);
                lo[1][1][yi] = std::min(lo[1][1][yi], zz);
                hi[1][1][yi] = std::max(hi[1][1][yi], zz);
                // Z slab zi: bounds on X and Y.
                count[2][zi] += rowCount;
                lo[2][0][zi] = std::min(lo[2][0][zi], (int32_t)first);
                hi[2][0][zi] = std::max(hi[2][0][zi], (int32_t)last);
                lo[2][1][zi] = std::min(lo[2][1][zi], yy);
                hi[2][1][zi] = std::max(hi[2][1][zi], yy);
            }
        }
        for (size_t i = 0; i < nx; ++i)
        {
            count[0][i] = cntX[i];
            lo[0][0][i] = minYX[i];
            hi[0][0][i] = maxYX[i];
            lo[0][1][i] = minZX[i];
            hi[0][1][i] = maxZX[i];
        }
    }
};

// The other two axes of an axis, lower-numbered first.
void otherAxes(int axis, int& o0, int& o1)
{
    o0 = axis == 0 ? 1 : 0;
    o1 = axis == 2 ? 1 : 2;
}

// Candidate planes of one axis scored from a profile. Same contract as
// splitAlongAxis; `cancelled` is set when the feedback asked to stop.
int64_t scoreAxis(const SlabProfile& prof, const VoxBox& box, int axis, int step, int64_t best, VoxBox& outA,
                  VoxBox& outB, VoxFeedback* feedback, bool& cancelled)
{
    const int64_t lo = minOf(box, axis), hi = maxOf(box, axis);
    if (step >= hi - lo + 1 || lo >= hi)
        return best;
    if (prof.box.isEmpty())
    {
        // Nothing inside the grid: every candidate has empty halves.
        for (int64_t p = lo + 1; p <= hi; p += step)
            if (feedback && feedback->isCancelled())
            {
                cancelled = true;
                return 0;
            }
        return best;
    }
    int o0, o1;
    otherAxes(axis, o0, o1);
    const int64_t base = minOf(prof.box, axis);  // slab 0 of the profile
    const int64_t n = (int64_t)prof.count[axis].size();
    const std::vector<int64_t>& cnt = prof.count[axis];

    // Prefix (slabs <= i) and suffix (slabs >= i) unions of the slab bounds,
    // with the last / first non-empty slab.
    std::vector<int32_t> preLo0(n), preHi0(n), preLo1(n), preHi1(n), sufLo0(n), sufHi0(n), sufLo1(n), sufHi1(n);
    std::vector<int64_t> preLast(n), sufFirst(n);
    int64_t firstAny = -1;
    {
        int32_t l0 = INT32_MAX, h0 = INT32_MIN, l1 = INT32_MAX, h1 = INT32_MIN;
        int64_t last = -1;
        for (int64_t i = 0; i < n; ++i)
        {
            if (cnt[i])
            {
                l0 = std::min(l0, prof.lo[axis][0][i]);
                h0 = std::max(h0, prof.hi[axis][0][i]);
                l1 = std::min(l1, prof.lo[axis][1][i]);
                h1 = std::max(h1, prof.hi[axis][1][i]);
                last = i;
                if (firstAny < 0)
                    firstAny = i;
            }
            preLo0[i] = l0, preHi0[i] = h0, preLo1[i] = l1, preHi1[i] = h1, preLast[i] = last;
        }
    }
    int64_t lastAny = -1;
    {
        int32_t l0 = INT32_MAX, h0 = INT32_MIN, l1 = INT32_MAX, h1 = INT32_MIN;
        int64_t first = -1;
        for (int64_t i = n - 1; i >= 0; --i)
        {
            if (cnt[i])
            {
                l0 = std::min(l0, prof.lo[axis][0][i]);
                h0 = std::max(h0, prof.hi[axis][0][i]);
                l1 = std::min(l1, prof.lo[axis][1][i]);
                h1 = std::max(h1, prof.hi[axis][1][i]);
                first = i;
                if (lastAny < 0)
                    lastAny = i;
            }
            sufLo0[i] = l0, sufHi0[i] = h0, sufLo1[i] = l1, sufHi1[i] = h1, sufFirst[i] = first;
        }
    }

    const int64_t mid = (lo + hi) >> 1;
    for (int64_t p = lo + 1; p <= hi; p += step)
    {
        if (feedback && feedback->isCancelled())
        {
            cancelled = true;
            return 0;
        }
        // Profile slabs left of the plane: [0, p - 1 - base]; right: [p - base, n - 1].
        int64_t li = std::min(p - 1 - base, n - 1);
        int64_t ri = std::max(p - base, (int64_t)0);
        if (li < 0 || ri >= n || preLast[li] < 0 || sufFirst[ri] < 0)
            continue;
        VoxBox left, right;
        setAxis(left, axis, (int32_t)(base + firstAny), (int32_t)(base + preLast[li]));
        setAxis(left, o0, preLo0[li], preHi0[li]);
        setAxis(left, o1, preLo1[li], preHi1[li]);
        setAxis(right, axis, (int32_t)(base + sufFirst[ri]), (int32_t)(base + lastAny));
        setAxis(right, o0, sufLo0[ri], sufHi0[ri]);
        setAxis(right, o1, sufLo1[ri], sufHi1[ri]);
        int64_t vi = p - 1 - base, wi = p - base;
        int64_t v = (vi >= 0 && vi < n) ? cnt[vi] : 0;
        int64_t w = (wi >= 0 && wi < n) ? cnt[wi] : 0;
        int64_t diff = w > v ? w - v : v - w;
        int64_t off = p - 1 - mid;
        if (off < 0)
            off = -off;
        int64_t score = 4 * (volumeOf(left) + volumeOf(right) - 2 * diff) + 10 * off;
        if (score < best)
        {
            best = score;
            outA = left;
            outB = right;
        }
    }
    return best;
}

// The axis order of a split search: the longest axis, then the others.
void axisOrder(const VoxBox& box, int order[3])
{
    int64_t ex = box.sizeX(), ey = box.sizeY(), ez = box.sizeZ();
    if (ex >= ey && ex >= ez)
    {
        order[0] = 0;
        order[1] = ey < ez ? 2 : 1;
        order[2] = ey < ez ? 1 : 2;
    }
    else if (ey < ez)
    {
        order[0] = 2;
        order[1] = ex >= ey ? 0 : 1;
        order[2] = ex >= ey ? 1 : 0;
    }
    else
    {
        order[0] = 1;
        order[1] = ex < ez ? 2 : 0;
        order[2] = ex < ez ? 0 : 2;
    }
}

int64_t extentOf(const VoxBox& b, int axis)
{
    return axis == 0 ? b.sizeX() : axis == 1 ? b.sizeY() : b.sizeZ();
}

// A box with its best split, computed once and kept until the box changes.
struct Entry
{
    VoxBox box;
    VoxBox half1, half2;
    bool known = false;
    bool splits = false;
    int64_t gain = 0;
};

struct BigVolumeTask
{
    std::vector<Entry>* entries;
    const VoxObject* grid;
    const int32_t* maxSize;
    VoxFeedback* feedback;
    int32_t reduceStep;

    void run(int begin, int end)
    {
        for (int i = begin; i <= end; ++i)
        {
            if (feedback && feedback->isCancelled())
                return;
            Entry& e = (*entries)[i];
            if (!isOversized(e.box, maxSize))
                continue;
            e.splits = bestSplit(*grid, e.box, reduceStep, maxSize, e.half1, e.half2, feedback);
            // Planes reduceStep apart may miss a box only a little over the
            // limit; it would stay oversized and the reduction never end.
            if (!e.splits && reduceStep > 1)
                e.splits = bestSplit(*grid, e.box, 1, maxSize, e.half1, e.half2, feedback);
        }
    }
};

struct BestVolumeTask
{
    std::vector<Entry>* entries;
    const VoxObject* grid;
    const int32_t* maxSize;
    VoxFeedback* feedback;
    int32_t bestStep;

    void run(int begin, int end)
    {
        for (int i = begin; i <= end; ++i)
        {
            if (feedback && feedback->isCancelled())
                return;
            Entry& e = (*entries)[i];
            if (e.known)
                continue;
            e.splits = bestSplit(*grid, e.box, bestStep, maxSize, e.half1, e.half2, feedback);
            e.gain = e.splits ? volumeOf(e.box) - volumeOf(e.half1) - volumeOf(e.half2) : 0;
            e.known = !(feedback && feedback->isCancelled());
        }
    }
};

Entry entryFor(const VoxBox& box)
{
    Entry e;
    e.box = box;
    return e;
}
}  // namespace

const char* optimizeTypeName(int type)
{
    switch (type)
    {
    case kOptimizeTerrainSplit:
        return "Terrain Split";
    case kOptimizeTerrainUniform:
        return "Terrain Uniform";
    case kOptimizeModel:
        return "Model";
    default:
        return "TerrainUniform";
    }
}

int64_t splitAlongAxis(const VoxObject& grid, const VoxBox& box, int axis, int step, int64_t best, VoxBox& outA,
                       VoxBox& outB, VoxFeedback* feedback)
{
    if (axis < 0 || axis > 2 || step < 1)
        return best;
    SlabProfile prof;
    prof.build(grid, box);
    bool cancelled = false;
    return scoreAxis(prof, box, axis, step, best, outA, outB, feedback, cancelled);
}

bool bestSplit(const VoxObject& grid, const VoxBox& box, int step, const int32_t maxSize[3], VoxBox& outA,
               VoxBox& outB, VoxFeedback* feedback)
{
    outA = VoxBox();
    outB = VoxBox();
    if (box.isEmpty() || step < 1)
        return false;
    int order[3];
    axisOrder(box, order);
    SlabProfile prof;
    prof.build(grid, box);
    bool cancelled = false;
    int64_t best = INT64_MAX;
    best = scoreAxis(prof, box, order[0], step, best, outA, outB, feedback, cancelled);
    if (cancelled || (feedback && feedback->isCancelled()))
        return false;
    if (extentOf(box, order[0]) <= maxSize[order[0]])
    {
        for (int k = 1; k < 3; ++k)
        {
            best = scoreAxis(prof, box, order[k], step, best, outA, outB, feedback, cancelled);
            if (cancelled || (feedback && feedback->isCancelled()))
                return false;
        }
    }
    return !outA.isEmpty() && !outB.isEmpty();
}

uint64_t optimizeShapes(const VoxObject& grid, const VoxBox& bounds, const OptimizerSettings& settings,
                        VoxFeedback* feedback, TArray<VoxBox>& out)
{
    TThreadPool pool(poolSizeCappedAt16());
    int32_t maxSize[3];
    for (int a = 0; a < 3; ++a)
        maxSize[a] = std::max(settings.maxSize[a], 1);
    if (feedback)
        feedback->beginStage(0, "Optimizing scene, Target=%i Type=%s", settings.target,
                             optimizeTypeName(settings.type));

    std::vector<Entry> entries;
    if (settings.type == kOptimizeTerrainUniform)
    {
        if (!bounds.isEmpty())
        {
            int64_t n[3] = {(bounds.sizeX() + maxSize[0] - 1) / maxSize[0], (bounds.sizeY() + maxSize[1] - 1) / maxSize[1],
                            (bounds.sizeZ() + maxSize[2] - 1) / maxSize[2]};
            for (int64_t k = 0; k < n[2]; ++k)
                for (int64_t j = 0; j < n[1]; ++j)
                    for (int64_t i = 0; i < n[0]; ++i)
                    {
                        VoxBox cell((int32_t)(bounds.minX + i * maxSize[0]), (int32_t)(bounds.minY + j * maxSize[1]),
                                    (int32_t)(bounds.minZ + k * maxSize[2]),
                                    (int32_t)(bounds.minX + (i + 1) * maxSize[0] - 1),
                                    (int32_t)(bounds.minY + (j + 1) * maxSize[1] - 1),
                                    (int32_t)(bounds.minZ + (k + 1) * maxSize[2] - 1));
                        VoxBox tight = grid.occupiedBounds(cell);
                        if (!tight.isEmpty())
                            entries.push_back(entryFor(tight));
                    }
        }
    }
    else if (!bounds.isEmpty())
        entries.push_back(entryFor(bounds));

    auto cancelled = [&]() {
        if (feedback && feedback->isCancelled())
        {
            feedback->endStage();
            return true;
        }
        return false;
    };

    bool reduced = false;
    for (;;)
    {
        int count = (int)entries.size();
        if (feedback)
            feedback->progress((float)count / (float)std::max(settings.target, 1), "Optimizing %i/%i", count,
                               settings.target);
        if (cancelled())
            return 0;

        bool anyOversized = false;
        for (const Entry& e : entries)
            anyOversized = anyOversized || isOversized(e.box, maxSize);
        if (anyOversized)
        {
            if (entries.size() > 1)
                std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                    return largestExtent(a.box) > largestExtent(b.box);
                });
            for (Entry& e : entries)
                e.splits = false;
            BigVolumeTask task{&entries, &grid, maxSize, feedback, settings.reduceStep};
            AsyncRange<BigVolumeTask, 64> range(task, &BigVolumeTask::run);
            range.run(pool, count);
            if (cancelled())
                return 0;
            // Halves are applied in list order, so the result never depends
            // on which worker finished first.
            bool splitAny = false;
            for (int i = 0; i < count; ++i)
            {
                if (!isOversized(entries[i].box, maxSize) || !entries[i].splits)
                    continue;
                Entry second = entryFor(entries[i].half2);
                entries[i] = entryFor(entries[i].half1);
                entries.push_back(second);
                splitAny = true;
                if (feedback)
                    feedback->progress((float)entries.size() / (float)std::max(settings.target, 1),
                                       "Reducing volumes %i/%i", (int)entries.size(), settings.target);
            }
            if (splitAny)
                continue;
            // Only boxes no plane can cut are left oversized (a one-voxel
            // box over a maxSize of 0 is impossible, so this is a guard).
            break;
        }
        if (!reduced)
        {
            reduced = true;
            if (count >= settings.target && feedback)
                feedback->ask(kAskOk, kOptimizeNoRoomMessage, count, settings.target);
        }
        if (count >= settings.target)
            break;
        if (entries.size() > 1)
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Entry& a, const Entry& b) { return volumeOf(a.box) > volumeOf(b.box); });

        BestVolumeTask task{&entries, &grid, maxSize, feedback, settings.bestStep};
        AsyncRange<BestVolumeTask, 64> range(task, &BestVolumeTask::run);
        int unknown = 0;
        for (const Entry& e : entries)
            unknown += !e.known;
        if (unknown)
            range.run(pool, count);
        if (cancelled())
            return 0;
        int64_t bestGain = -1;
        int chosen = -1;
        for (int i = 0; i < count; ++i)
            if (entries[i].gain > bestGain)
            {
                bestGain = entries[i].gain;
                chosen = i;
            }
        if (chosen < 0 || !entries[chosen].splits)
            break;
        Entry second = entryFor(entries[chosen].half2);
        entries[chosen] = entryFor(entries[chosen].half1);
        entries.push_back(second);
    }
    if (feedback)
        feedback->endStage();
    uint64_t total = 0;
    for (const Entry& e : entries)
    {
        out.add(e.box);
        total += (uint64_t)volumeOf(e.box);
    }
    return total;
}
