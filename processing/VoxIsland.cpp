#include "processing/VoxIsland.h"

#include "core/VoxFeedback.h"
#include "processing/RowScan.h"

#include <algorithm>
#include <cstdint>
#include <queue>
#include <vector>

// How the merge finds the nearest pair without comparing every island with
// every other: the sampled voxels of all islands sit in a grid of cells of
// kCell^3 voxels, and the smallest island's voxels look outwards ring by ring
// until no nearer pair can remain. Which pair wins is the same as in the
// plain loop (every island from the end of the size-sorted list, every voxel
// of the merged island in list order, every sampled voxel of the target in
// list order, strictly smaller replaces):
//   smallest squared distance, then the target later in the list (fewer
//   voxels, or the same count and later placed), then the lower index in
//   the merged island's list, then the lower index in the target's list.
// Only voxels with an empty face neighbour can be nearest for the merged
// island (an inner voxel always has a neighbour of its own island that is
// nearer), and, when every voxel is sampled, for the target as well.

namespace
{
struct Point
{
    int32_t x, y, z;
};

struct Run
{
    uint32_t x0, x1, y, z;
};

// Runs of non-empty voxels along X, in scan order, with the union-find
// forest that joins runs touching through a face. The root of each run is
// the first run of its island in scan order.
struct Labelling
{
    std::vector<Run> runs;
    std::vector<uint32_t> parent;
    std::vector<uint32_t> label;  // island of each run, islands numbered in scan order
    uint32_t islandCount = 0;

    uint32_t find(uint32_t i)
    {
        while (parent[i] != i)
        {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    }
    void unite(uint32_t a, uint32_t b)
    {
        a = find(a);
        b = find(b);
        if (a < b)
            parent[b] = a;
        else if (b < a)
            parent[a] = b;
    }
    // Joins the runs [a, aEnd) of one row with the overlapping runs
    // [b, bEnd) of a neighbour row.
    void joinRows(uint32_t a, uint32_t aEnd, uint32_t b, uint32_t bEnd)
    {
        while (a < aEnd && b < bEnd)
        {
            const Run& p = runs[a];
            const Run& q = runs[b];
            if (p.x0 <= q.x1 && q.x0 <= p.x1)
                unite(a, b);
            if (p.x1 < q.x1)
                ++a;
            else
                ++b;
        }
    }

    void build(const VoxObject& grid)
    {
        const uint32_t sx = (uint32_t)grid.sizeX, sy = (uint32_t)grid.sizeY, sz = (uint32_t)grid.sizeZ;
        std::vector<uint32_t> rowFirst((size_t)sy * sz + 1);
        for (uint32_t z = 0; z < sz; ++z)
            for (uint32_t y = 0; y < sy; ++y)
            {
                const size_t r = (size_t)z * sy + y;
                rowFirst[r] = (uint32_t)runs.size();
                const uint8_t* row = grid.data + grid.index(0, y, z);
                for (uint32_t x = findSetByte(row, 0, sx - 1); x < sx; x = findSetByte(row, x, sx - 1))
                {
                    uint32_t end = findEmptyByte(row, x, sx - 1);
                    runs.push_back(Run{x, end - 1, y, z});
                    parent.push_back((uint32_t)parent.size());
                    x = end;
                }
                const uint32_t first = rowFirst[r], last = (uint32_t)runs.size();
                if (y > 0)
                    joinRows(first, last, rowFirst[r - 1], first);
                if (z > 0)
                {
                    const size_t below = r - sy;
                    joinRows(first, last, rowFirst[below], rowFirst[below + 1]);
                }
            }
        label.resize(runs.size());
        for (uint32_t i = 0; i < (uint32_t)runs.size(); ++i)
        {
            uint32_t root = find(i);
            label[i] = root == i ? islandCount++ : label[root];
        }
    }
};

bool supported(const VoxObject& grid)
{
    return grid.data && grid.sizeX > 0 && grid.sizeY > 0 && grid.sizeZ > 0 && grid.sizeX < (1u << 31) &&
           grid.sizeY < (1u << 31) && grid.sizeZ < (1u << 31) && grid.sizeY * grid.sizeZ < (1ull << 32);
}

struct Island
{
    std::vector<Point> voxels;     // list order: scan order, then appended islands
    std::vector<uint32_t> outer;   // list indices of voxels with an empty face neighbour, ascending
    uint64_t seq = 0;              // place among islands of the same count (lower = nearer the front)
    bool alive = true;
    uint64_t count() const { return voxels.size(); }
};

struct Entry
{
    int32_t x, y, z;
    uint32_t island;
    uint32_t index;  // in the island's list
};

constexpr int32_t kCell = 8;
constexpr int32_t kNoIsland = -1;
constexpr int32_t kMixed = -2;

struct Cell
{
    int32_t sole = kNoIsland;  // the one island of the entries, kNoIsland or kMixed
    std::vector<Entry> entries;
};

// The sampled voxels of every island, by cell; entries of merged islands
// are dropped when their cell is next visited or written.
class SampleGrid
{
public:
    SampleGrid(const VoxObject& grid, const std::vector<Island>& islands) : islands_(islands)
    {
        n_[0] = (int32_t)((grid.sizeX + kCell - 1) / kCell);
        n_[1] = (int32_t)((grid.sizeY + kCell - 1) / kCell);
        n_[2] = (int32_t)((grid.sizeZ + kCell - 1) / kCell);
        slot_.assign((size_t)n_[0] * n_[1] * n_[2], UINT32_MAX);
    }

    void insert(const Point& p, uint32_t island, uint32_t index)
    {
        size_t c = ((size_t)(p.z / kCell) * n_[1] + (size_t)(p.y / kCell)) * n_[0] + (size_t)(p.x / kCell);
        if (slot_[c] == UINT32_MAX)
        {
            slot_[c] = (uint32_t)cells_.size();
            cells_.emplace_back();
        }
        Cell& cell = cells_[slot_[c]];
        if (cell.sole >= 0 && cell.sole != (int32_t)island && !islands_[(size_t)cell.sole].alive)
        {
            cell.entries.clear();
            cell.sole = kNoIsland;
        }
        if (cell.sole == kNoIsland)
            cell.sole = (int32_t)island;
        else if (cell.sole != (int32_t)island)
            cell.sole = kMixed;
        cell.entries.push_back(Entry{p.x, p.y, p.z, island, index});
    }

    // The cell at (cx, cy, cz) without entries of merged islands, or null
    // when it holds nothing but entries of island `self`.
    const Cell* visit(int32_t cx, int32_t cy, int32_t cz, uint32_t self)
    {
        uint32_t s = slot_[((size_t)cz * n_[1] + (size_t)cy) * n_[0] + (size_t)cx];
        if (s == UINT32_MAX)
            return nullptr;
        Cell& cell = cells_[s];
        if (cell.sole == (int32_t)self)
            return nullptr;
        if (cell.sole == kMixed || (cell.sole >= 0 && !islands_[(size_t)cell.sole].alive))
        {
            auto dead = [&](const Entry& e) { return !islands_[e.island].alive; };
            cell.entries.erase(std::remove_if(cell.entries.begin(), cell.entries.end(), dead), cell.entries.end());
            cell.sole = cell.entries.empty() ? kNoIsland : (int32_t)cell.entries[0].island;
            for (const Entry& e : cell.entries)
                if ((int32_t)e.island != cell.sole)
                {
                    cell.sole = kMixed;
                    break;
                }
            if (cell.sole == (int32_t)self || cell.sole == kNoIsland)
                return nullptr;
        }
        return &cell;
    }

    const int32_t* cells() const { return n_; }

private:
    const std::vector<Island>& islands_;
    int32_t n_[3];
    std::vector<uint32_t> slot_;
    std::vector<Cell> cells_;
};

struct Candidate
{
    int64_t dist = INT64_MAX;
    uint64_t count = 0;  // target's voxel count
    uint64_t seq = 0;
    uint32_t eIndex = 0;
    uint32_t dIndex = 0;
    uint32_t target = UINT32_MAX;
    Point b{0, 0, 0};

    bool betterThan(const Candidate& o) const
    {
        if (dist != o.dist)
            return dist < o.dist;
        if (count != o.count)
            return count < o.count;
        if (seq != o.seq)
            return seq > o.seq;
        if (eIndex != o.eIndex)
            return eIndex < o.eIndex;
        return dIndex < o.dIndex;
    }
};

inline int64_t sq(int64_t v)
{
    return v * v;
}

// Squared distance from p to the nearest voxel centre of the cell's box.
inline int64_t cellDistance(const Point& p, int32_t cx, int32_t cy, int32_t cz)
{
    auto axis = [](int32_t v, int32_t c) -> int64_t {
        int32_t lo = c * kCell, hi = lo + kCell - 1;
        return v < lo ? lo - v : v > hi ? v - hi : 0;
    };
    return sq(axis(p.x, cx)) + sq(axis(p.y, cy)) + sq(axis(p.z, cz));
}

class Merger
{
public:
    Merger(const VoxObject& grid, int stride) : stride_(stride), samples_(grid, islands_) {}

    std::vector<Island> islands_;

    // Sampled indices of an island of count voxels: multiples of
    // min(count, stride); with stride 1 only its outer voxels matter.
    void addSamples(uint32_t id, uint64_t from)
    {
        Island& is = islands_[id];
        if (stride_ == 1)
        {
            auto it = std::lower_bound(is.outer.begin(), is.outer.end(), (uint32_t)from);
            for (; it != is.outer.end(); ++it)
                samples_.insert(is.voxels[*it], id, *it);
            return;
        }
        const uint64_t s = std::min<uint64_t>(std::max<uint64_t>(is.count(), 1), (uint64_t)stride_);
        for (uint64_t i = (from + s - 1) / s * s; i < is.count(); i += s)
            samples_.insert(is.voxels[i], id, (uint32_t)i);
    }

    Candidate nearest(uint32_t self)
    {
        const Island& e = islands_[self];
        const int32_t* n = samples_.cells();
        Candidate best;
        for (uint32_t ei : e.outer)
        {
            const Point& p = e.voxels[ei];
            const int32_t c[3] = {p.x / kCell, p.y / kCell, p.z / kCell};
            const int32_t maxRing = std::max({c[0], n[0] - 1 - c[0], c[1], n[1] - 1 - c[1], c[2], n[2] - 1 - c[2]});
            for (int32_t r = 0; r <= maxRing; ++r)
            {
                if (r > 0 && sq((int64_t)(r - 1) * kCell + 1) > best.dist)
                    break;
                for (int32_t dz = -r; dz <= r; ++dz)
                {
                    const int32_t cz = c[2] + dz;
                    if (cz < 0 || cz >= n[2])
                        continue;
                    for (int32_t dy = -r; dy <= r; ++dy)
                    {
                        const int32_t cy = c[1] + dy;
                        if (cy < 0 || cy >= n[1])
                            continue;
                        const bool shell = dz == -r || dz == r || dy == -r || dy == r;
                        for (int32_t dx = -r; dx <= r; dx += shell ? 1 : 2 * r)
                        {
                            const int32_t cx = c[0] + dx;
                            if (cx >= 0 && cx < n[0] && cellDistance(p, cx, cy, cz) <= best.dist)
                                scanCell(cx, cy, cz, self, p, ei, best);
                            if (r == 0)
                                break;
                        }
                    }
                }
            }
        }
        return best;
    }

    void merge(uint32_t from, uint32_t into, uint64_t seq)
    {
        Island& e = islands_[from];
        Island& d = islands_[into];
        const uint64_t base = d.count();
        d.voxels.insert(d.voxels.end(), e.voxels.begin(), e.voxels.end());
        for (uint32_t i : e.outer)
            d.outer.push_back((uint32_t)(i + base));
        d.seq = seq;
        e.alive = false;
        std::vector<Point>().swap(e.voxels);
        std::vector<uint32_t>().swap(e.outer);
        // While an island is smaller than the stride only its first voxel
        // is sampled, so its own voxels may become samples now.
        addSamples(into, base < (uint64_t)stride_ ? 1 : base);
    }

private:
    void scanCell(int32_t cx, int32_t cy, int32_t cz, uint32_t self, const Point& p, uint32_t ei, Candidate& best)
    {
        const Cell* cell = samples_.visit(cx, cy, cz, self);
        if (!cell)
            return;
        for (const Entry& q : cell->entries)
        {
            if (q.island == self)
                continue;
            const int64_t d = sq(q.x - p.x) + sq(q.y - p.y) + sq(q.z - p.z);
            if (d > best.dist)
                continue;
            const Island& target = islands_[q.island];
            Candidate c;
            c.dist = d;
            c.count = target.count();
            c.seq = target.seq;
            c.eIndex = ei;
            c.dIndex = q.index;
            c.target = q.island;
            c.b = Point{q.x, q.y, q.z};
            if (c.betterThan(best))
                best = c;
        }
    }

    int stride_;
    SampleGrid samples_;
};

bool isOuter(const VoxObject& grid, uint32_t x, uint32_t y, uint32_t z)
{
    return y == 0 || z == 0 || y + 1 == grid.sizeY || z + 1 == grid.sizeZ || !grid.at(x, y - 1, z) ||
           !grid.at(x, y + 1, z) || !grid.at(x, y, z - 1) || !grid.at(x, y, z + 1);
}
}  // namespace

int VoxIsland::strideOf(int choice)
{
    static const int kStride[] = {1, 2, 4, 8};
    static_assert(sizeof(kStride) / sizeof(kStride[0]) == kLow + 1, "one stride per accuracy");
    return choice >= 0 && choice <= kLow ? kStride[choice] : 1;
}

int VoxIsland::countIslands(const VoxObject& grid)
{
    if (!supported(grid))
        return 0;
    Labelling labels;
    labels.build(grid);
    return (int)labels.islandCount;
}

int VoxIsland::findBridges(const VoxObject& grid, int accuracy, TArray<VoxIslandBridge>& bridges,
                           VoxFeedback* feedback)
{
    if (!supported(grid))
        return 0;
    const int stride = std::max(accuracy, 1);
    Merger merger(grid, stride);
    std::vector<Island>& islands = merger.islands_;
    {
        Labelling labels;
        labels.build(grid);
        if (labels.islandCount < 2)
            return (int)labels.islandCount;
        islands.resize(labels.islandCount);
        std::vector<uint64_t> counts(labels.islandCount, 0);
        for (size_t i = 0; i < labels.runs.size(); ++i)
            counts[labels.label[i]] += labels.runs[i].x1 - labels.runs[i].x0 + 1;
        for (uint32_t i = 0; i < labels.islandCount; ++i)
            islands[i].voxels.reserve(counts[i]);
        for (size_t i = 0; i < labels.runs.size(); ++i)
        {
            const Run& r = labels.runs[i];
            Island& is = islands[labels.label[i]];
            for (uint32_t x = r.x0; x <= r.x1; ++x)
            {
                if (x == r.x0 || x == r.x1 || isOuter(grid, x, r.y, r.z))
                    is.outer.push_back((uint32_t)is.voxels.size());
                is.voxels.push_back(Point{(int32_t)x, (int32_t)r.y, (int32_t)r.z});
            }
        }
    }

    // Stable sort by size, largest first: the place in that order is the
    // island's first sequence number.
    const uint32_t initial = (uint32_t)islands.size();
    std::vector<uint32_t> order(initial);
    for (uint32_t i = 0; i < initial; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return islands[a].count() > islands[b].count(); });
    for (uint32_t p = 0; p < initial; ++p)
        islands[order[p]].seq = p;
    uint64_t nextSeq = initial;
    for (uint32_t i = 0; i < initial; ++i)
        merger.addSamples(i, 0);

    // The end of the list: fewest voxels, then the latest placed.
    struct Key
    {
        uint64_t count, seq;
        uint32_t id;
        bool operator<(const Key& o) const { return count != o.count ? count > o.count : seq < o.seq; }
    };
    std::priority_queue<Key> last;
    for (uint32_t i = 0; i < initial; ++i)
        last.push(Key{islands[i].count(), islands[i].seq, i});

    int lastPercent = -1;
    for (uint32_t remaining = initial; remaining >= 2;)
    {
        if (feedback)
        {
            int percent = (int)(100.0 * (1.0 - (double)remaining / initial));
            if (percent != lastPercent)
            {
                lastPercent = percent;
                feedback->progress(1.0f - (float)remaining / (float)initial, "Merging Island %i",
                                   (int)(initial - remaining));
            }
            if (feedback->isCancelled())
                break;
        }
        Key top = last.top();
        last.pop();
        const Island& e = islands[top.id];
        if (!e.alive || e.count() != top.count || e.seq != top.seq)
            continue;
        Candidate best = merger.nearest(top.id);
        if (best.target == UINT32_MAX)
            break;
        const Point& a = e.voxels[best.eIndex];
        bridges.add(VoxIslandBridge{VoxCell{a.x, a.y, a.z}, VoxCell{best.b.x, best.b.y, best.b.z}});
        merger.merge(top.id, best.target, nextSeq++);
        last.push(Key{islands[best.target].count(), islands[best.target].seq, best.target});
        --remaining;
    }
    return (int)initial;
}

void VoxIsland::drawBridges(VoxObject& grid, const TArray<VoxIslandBridge>& bridges)
{
    TArray<VoxCell> cells;
    for (const VoxIslandBridge& b : bridges)
    {
        const uint8_t colour = grid.at(b.a.x, b.a.y, b.a.z);
        cells.clear();
        traceVoxels(TVec3(b.a.x + 0.5f, b.a.y + 0.5f, b.a.z + 0.5f), TVec3(b.b.x + 0.5f, b.b.y + 0.5f, b.b.z + 0.5f),
                    grid, cells);
        for (const VoxCell& c : cells)
        {
            uint8_t& v = grid.at(c.x, c.y, c.z);
            if (!v)
                v = colour;
        }
    }
}

int VoxIsland::connectIslands(VoxObject& grid, int accuracy, VoxFeedback* feedback)
{
    TArray<VoxIslandBridge> bridges;
    int found = findBridges(grid, accuracy, bridges, feedback);
    drawBridges(grid, bridges);
    return found;
}
