#include "processing/ShapeOptimizer.h"

#include "core/TThread.h"
#include "core/VoxFeedback.h"

#include <algorithm>
#include <cstring>
#include <memory>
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

uint64_t load64(const uint8_t* p)
{
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

void store64(uint8_t* p, uint64_t w)
{
    memcpy(p, &w, 8);
}

// Byte i of a row is bits 8i..8i+7 of the word loaded from it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "spans() reads byte positions from bit positions");

// 1 in every byte of w that is non-zero, 0 in the others.
uint64_t nonZeroBytes(uint64_t w)
{
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
    return ((((w & low7) + low7) | w) >> 7) & 0x0101010101010101ull;
}

// For a table of `rows` rows of n bytes: per column the first and last row
// with a non-zero byte, and per row the first and last such column, as
// rowBase + row and colBase + column; untouched where all are zero. A mask
// of the columns already seen keeps the per-column work to one store each.
void spans(const uint8_t* table, size_t rows, size_t n, int32_t rowBase, int32_t colBase, int32_t* colLo,
           int32_t* colHi, int32_t* rowLo, int32_t* rowHi)
{
    std::vector<uint8_t> seen(n);
    auto firstRows = [&](size_t r, int32_t* out) {
        const uint8_t* t = table + r * n;
        size_t i = 0;
        for (; i + 8 <= n; i += 8)
        {
            uint64_t fresh = nonZeroBytes(load64(t + i)) & ~load64(seen.data() + i);
            if (!fresh)
                continue;
            store64(seen.data() + i, load64(seen.data() + i) | fresh);
            for (; fresh; fresh &= fresh - 1)
                out[i + (size_t)(__builtin_ctzll(fresh) >> 3)] = rowBase + (int32_t)r;
        }
        for (; i < n; ++i)
            if (t[i] && !seen[i])
            {
                seen[i] = 1;
                out[i] = rowBase + (int32_t)r;
            }
    };
    for (size_t r = 0; r < rows; ++r)
        firstRows(r, colLo);
    std::fill(seen.begin(), seen.end(), 0);
    for (size_t r = rows; r-- > 0;)
        firstRows(r, colHi);
    for (size_t r = 0; r < rows; ++r)
    {
        const uint8_t* t = table + r * n;
        size_t first = 0, last = n;
        while (first + 8 <= n && !load64(t + first))
            first += 8;
        while (first < n && !t[first])
            ++first;
        if (first == n)
            continue;
        while (last > first + 8 && !load64(t + last - 8))
            last -= 8;
        while (!t[last - 1])
            --last;
        rowLo[r] = colBase + (int32_t)first;
        rowHi[r] = colBase + (int32_t)last - 1;
    }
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
        // Per voxel only byte-wide ORs and counters, eight at a time: the
        // OR of each row over z, the OR of each z plane over y and the voxel
        // count of each x, flushed before a byte counter can wrap. The
        // bounds come from the two OR tables afterwards.
        const size_t nx = (size_t)(box.maxX - box.minX + 1), ny = (size_t)(box.maxY - box.minY + 1),
                     nz = (size_t)(box.maxZ - box.minZ + 1);
        std::vector<uint8_t> rowOr(nx * ny, 0), planeOr(nx * nz, 0), columnCount(nx, 0);
        std::vector<int64_t> columnTotal(nx, 0);
        int rowsCounted = 0;
        for (int64_t z = box.minZ; z <= box.maxZ; ++z)
        {
            const size_t zi = (size_t)(z - box.minZ);
            const int32_t zz = (int32_t)z;
            for (int64_t y = box.minY; y <= box.maxY; ++y)
            {
                const uint8_t* p = grid.data + grid.index((uint64_t)box.minX, (uint64_t)y, (uint64_t)z);
                const size_t yi = (size_t)(y - box.minY);
                uint8_t* ro = rowOr.data() + yi * nx;
                uint8_t* po = planeOr.data() + zi * nx;
                uint8_t* cc = columnCount.data();
                uint32_t rowCount = 0;
                size_t i = 0;
                for (; i + 8 <= nx; i += 8)
                {
                    uint64_t w = load64(p + i);
                    if (!w)
                        continue;
                    store64(ro + i, load64(ro + i) | w);
                    store64(po + i, load64(po + i) | w);
                    uint64_t ones = nonZeroBytes(w);
                    // No byte of a counter passes 255 (flushed below), so
                    // no carry crosses into its neighbour.
                    store64(cc + i, load64(cc + i) + ones);
                    rowCount += (uint32_t)((ones * 0x0101010101010101ull) >> 56);
                }
                for (; i < nx; ++i)
                {
                    uint8_t v = p[i];
                    ro[i] |= v;
                    po[i] |= v;
                    cc[i] += v != 0;
                    rowCount += v != 0;
                }
                if (!rowCount)
                    continue;
                if (++rowsCounted == 255)
                {
                    for (size_t j = 0; j < nx; ++j)
                        columnTotal[j] += cc[j];
                    std::fill(columnCount.begin(), columnCount.end(), 0);
                    rowsCounted = 0;
                }
                const int32_t yy = (int32_t)y;
                // Y slab yi: bounds on Z here, on X from rowOr below.
                count[1][yi] += rowCount;
                lo[1][1][yi] = std::min(lo[1][1][yi], zz);
                hi[1][1][yi] = std::max(hi[1][1][yi], zz);
                // Z slab zi: bounds on Y here, on X from planeOr below.
                count[2][zi] += rowCount;
                lo[2][1][zi] = std::min(lo[2][1][zi], yy);
                hi[2][1][zi] = std::max(hi[2][1][zi], yy);
            }
        }
        // X slabs: y bounds from the rows, z bounds from the planes; Y and
        // Z slabs: their x bounds likewise.
        spans(rowOr.data(), ny, nx, box.minY, box.minX, lo[0][0].data(), hi[0][0].data(), lo[1][0].data(),
              hi[1][0].data());
        spans(planeOr.data(), nz, nx, box.minZ, box.minX, lo[0][1].data(), hi[0][1].data(), lo[2][0].data(),
              hi[2][0].data());
        for (size_t i = 0; i < nx; ++i)
            count[0][i] = columnTotal[i] + columnCount[i];
    }

    // Tight bounds of the occupied voxels; empty when there are none.
    VoxBox occupied() const
    {
        if (box.isEmpty())
            return VoxBox();
        VoxBox t = box;
        for (int a = 0; a < 3; ++a)
        {
            const std::vector<int64_t>& c = count[a];
            auto first = std::find_if(c.begin(), c.end(), [](int64_t v) { return v != 0; });
            if (first == c.end())
                return VoxBox();
            auto last = std::find_if(c.rbegin(), c.rend(), [](int64_t v) { return v != 0; });
            setAxis(t, a, (int32_t)(minOf(box, a) + (first - c.begin())),
                    (int32_t)(minOf(box, a) + (int64_t)(c.rend() - last) - 1));
        }
        return t;
    }

    // The profile of `inner`, a box inside this one that holds all of its
    // voxels (the occupied bounds): only empty slabs go.
    void trimTo(const VoxBox& inner)
    {
        for (int a = 0; a < 3; ++a)
        {
            size_t from = (size_t)(minOf(inner, a) - minOf(box, a));
            size_t n = (size_t)(maxOf(inner, a) - minOf(inner, a) + 1);
            auto keep = [&](auto& v) {
                v.erase(v.begin(), v.begin() + from);
                v.resize(n);
            };
            keep(count[a]);
            for (int o = 0; o < 2; ++o)
            {
                keep(lo[a][o]);
                keep(hi[a][o]);
            }
        }
        box = inner;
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

// The pool of a run, started on first use. A pass over fewer voxels than
// this runs on the calling thread: handing it to the workers would cost
// more than the pass. Every box is worked on alone, so the result does not
// depend on where, or in which range, it ran.
const int64_t kPoolWork = 1 << 20;

class Workers
{
public:
    template <typename Task>
    void run(Task& task, void (Task::*function)(int, int), int count, int64_t work)
    {
        if (count < 1)
            return;
        if (work < kPoolWork)
        {
            (task.*function)(0, count - 1);
            return;
        }
        if (!pool_)
            pool_.reset(new TThreadPool(poolSizeCappedAt16()));
        AsyncRange<Task, 64> range(task, function);
        range.run(*pool_, count);
    }

private:
    std::unique_ptr<TThreadPool> pool_;
};

// A box with its best split, computed once and kept until the box changes.
struct Entry
{
    VoxBox box;
    VoxBox half1, half2;
    bool known = false;
    bool splits = false;
    int64_t gain = 0;
    // The box's slab profile when it came with one (the first cut of a
    // terrain), used by its first split search and then dropped.
    std::shared_ptr<SlabProfile> profile;
};

bool bestSplitFrom(const SlabProfile& prof, const VoxBox& box, int step, const int32_t maxSize[3], VoxBox& outA,
                   VoxBox& outB, VoxFeedback* feedback);

// The profile an entry carries, or a new one of its box.
std::shared_ptr<SlabProfile> takeProfile(const VoxObject& grid, Entry& e)
{
    std::shared_ptr<SlabProfile> prof = std::move(e.profile);
    e.profile.reset();
    if (!prof)
    {
        prof = std::make_shared<SlabProfile>();
        prof->build(grid, e.box);
    }
    return prof;
}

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
            std::shared_ptr<SlabProfile> prof = takeProfile(*grid, e);
            e.splits = bestSplitFrom(*prof, e.box, reduceStep, maxSize, e.half1, e.half2, feedback);
            // Planes reduceStep apart may miss a box only a little over the
            // limit; it would stay oversized and the reduction never end.
            if (!e.splits && reduceStep > 1)
                e.splits = bestSplitFrom(*prof, e.box, 1, maxSize, e.half1, e.half2, feedback);
        }
    }
};

// Split searches of the entries whose box changed since the last pass.
struct BestVolumeTask
{
    std::vector<Entry>* entries;
    const std::vector<int>* pending;
    const VoxObject* grid;
    const int32_t* maxSize;
    VoxFeedback* feedback;
    int32_t bestStep;

    void run(int begin, int end)
    {
        for (int t = begin; t <= end; ++t)
        {
            if (feedback && feedback->isCancelled())
                return;
            Entry& e = (*entries)[(*pending)[t]];
            std::shared_ptr<SlabProfile> prof = takeProfile(*grid, e);
            e.splits = bestSplitFrom(*prof, e.box, bestStep, maxSize, e.half1, e.half2, feedback);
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

namespace
{
bool bestSplitFrom(const SlabProfile& prof, const VoxBox& box, int step, const int32_t maxSize[3], VoxBox& outA,
                   VoxBox& outB, VoxFeedback* feedback)
{
    outA = VoxBox();
    outB = VoxBox();
    if (box.isEmpty() || step < 1)
        return false;
    int order[3];
    axisOrder(box, order);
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

// The first cut of a terrain: maxSize cells of the bounds, Z outermost, each
// tightened to its voxels; empty cells give nothing. One profile per cell
// yields its tight box, and trimmed to that box it serves the box's first
// split search.
struct CellTask
{
    const VoxObject* grid;
    VoxBox bounds;
    const int32_t* maxSize;
    int64_t n[3];
    std::vector<Entry>* cells;
    bool keepProfiles;

    void run(int begin, int end)
    {
        for (int c = begin; c <= end; ++c)
        {
            int64_t i = c % n[0], j = (c / n[0]) % n[1], k = c / (n[0] * n[1]);
            VoxBox cell((int32_t)(bounds.minX + i * maxSize[0]), (int32_t)(bounds.minY + j * maxSize[1]),
                        (int32_t)(bounds.minZ + k * maxSize[2]), (int32_t)(bounds.minX + (i + 1) * maxSize[0] - 1),
                        (int32_t)(bounds.minY + (j + 1) * maxSize[1] - 1),
                        (int32_t)(bounds.minZ + (k + 1) * maxSize[2] - 1));
            auto prof = std::make_shared<SlabProfile>();
            prof->build(*grid, cell);
            VoxBox tight = prof->occupied();
            if (tight.isEmpty())
                continue;
            (*cells)[(size_t)c].box = tight;
            if (keepProfiles)
            {
                prof->trimTo(tight);
                (*cells)[(size_t)c].profile = std::move(prof);
            }
        }
    }
};

const size_t kKeptProfiles = 4096;

void uniformCells(Workers& workers, const VoxObject& grid, const VoxBox& bounds, const int32_t maxSize[3],
                  std::vector<Entry>& entries)
{
    if (bounds.isEmpty())
        return;
    CellTask task{&grid, bounds, maxSize, {(bounds.sizeX() + maxSize[0] - 1) / maxSize[0],
                  (bounds.sizeY() + maxSize[1] - 1) / maxSize[1], (bounds.sizeZ() + maxSize[2] - 1) / maxSize[2]},
                  nullptr, false};
    std::vector<Entry> cells((size_t)(task.n[0] * task.n[1] * task.n[2]));
    task.cells = &cells;
    // A profile is a few bytes per slab; many small cells would hold a lot
    // of them until the first split search, which may never come.
    task.keepProfiles = cells.size() <= kKeptProfiles;
    workers.run(task, &CellTask::run, (int)cells.size(), volumeOf(bounds));
    for (Entry& e : cells)
        if (!e.box.isEmpty())
            entries.push_back(std::move(e));
}
}  // namespace

bool bestSplit(const VoxObject& grid, const VoxBox& box, int step, const int32_t maxSize[3], VoxBox& outA,
               VoxBox& outB, VoxFeedback* feedback)
{
    SlabProfile prof;
    if (!box.isEmpty())
        prof.build(grid, box);
    return bestSplitFrom(prof, box, step, maxSize, outA, outB, feedback);
}

uint64_t optimizeShapes(const VoxObject& grid, const VoxBox& bounds, const OptimizerSettings& settings,
                        VoxFeedback* feedback, TArray<VoxBox>& out)
{
    Workers workers;
    int32_t maxSize[3];
    for (int a = 0; a < 3; ++a)
        maxSize[a] = std::max(settings.maxSize[a], 1);
    if (feedback)
        feedback->beginStage(0, "Optimizing scene, Target=%i Type=%s", settings.target,
                             optimizeTypeName(settings.type));

    std::vector<Entry> entries;
    if (settings.type == kOptimizeTerrainUniform)
        uniformCells(workers, grid, bounds, maxSize, entries);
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
            int64_t work = 0;
            for (const Entry& e : entries)
                work += isOversized(e.box, maxSize) ? volumeOf(e.box) : 0;
            workers.run(task, &BigVolumeTask::run, count, work);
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

        std::vector<int> pending;
        int64_t work = 0;
        for (int i = 0; i < count; ++i)
            if (!entries[i].known)
            {
                pending.push_back(i);
                work += volumeOf(entries[i].box);
            }
        BestVolumeTask task{&entries, &pending, &grid, maxSize, feedback, settings.bestStep};
        workers.run(task, &BestVolumeTask::run, (int)pending.size(), work);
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
