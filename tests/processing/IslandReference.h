// The island merge written as the plain loop: every remaining island against
// the smallest one, every voxel against every sampled voxel. Quadratic on
// purpose; tests compare the fast merge's bridges with it and the benchmark
// measures the gain. Do not optimise.
#pragma once

#include "core/TThread.h"
#include "processing/VoxIsland.h"
#include "vox/VoxTypes.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace reference
{
// The box holds the inclusive bounds of the voxels and must grow with them, since the search skips
// islands by box distance. The order of the voxels matters too: sampling and ties go by position
// in the list.
struct RefIsland
{
    std::vector<VoxCell> voxels;
    VoxBox box;
};

// Islands by breadth-first flooding, each voxel list in scan order, islands
// in the scan order of their first voxel.
inline std::vector<RefIsland> findIslands(const VoxObject& g)
{
    // Holds the island number of each cell, or -1 for cells that are empty or not reached yet.
    std::vector<int32_t> label(g.byteCount(), -1);
    std::vector<RefIsland> islands;
    std::vector<uint64_t> queue;
    for (uint64_t start = 0; start < g.byteCount(); ++start)
    {
        if (!g.data[start] || label[start] >= 0)
            continue;
        std::vector<uint64_t> members;
        // Cells are labelled when queued, not when taken out, so each enters the queue once even
        // if several neighbours see it.
        label[start] = (int32_t)islands.size();
        queue.assign(1, start);
        while (!queue.empty())
        {
            uint64_t i = queue.back();
            queue.pop_back();
            members.push_back(i);
            // Splits the index back into coordinates: with sizeX 4 and sizeY 3, index 17 gives x
            // 1, y 1, z 1.
            int64_t x = (int64_t)(i % g.sizeX), y = (int64_t)(i / g.sizeX % g.sizeY), z = (int64_t)(i / g.sizeX / g.sizeY);
            const int d[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
            for (auto& o : d)
            {
                int64_t nx = x + o[0], ny = y + o[1], nz = z + o[2];
                // Must come before the index is computed: a step to x = -1 would otherwise land in
                // the previous row. Signed coordinates make that step visible.
                if (nx < 0 || ny < 0 || nz < 0 || nx >= (int64_t)g.sizeX || ny >= (int64_t)g.sizeY ||
                    nz >= (int64_t)g.sizeZ)
                    continue;
                uint64_t n = g.index(nx, ny, nz);
                if (g.data[n] && label[n] < 0)
                {
                    label[n] = label[start];
                    queue.push_back(n);
                }
            }
        }
        // The flood collects cells in no useful order; ascending indices restore the scan order, x
        // fastest, then y, then z.
        std::sort(members.begin(), members.end());
        RefIsland island;
        island.box = VoxBox(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN);
        for (uint64_t i : members)
        {
            VoxCell c{(int32_t)(i % g.sizeX), (int32_t)(i / g.sizeX % g.sizeY), (int32_t)(i / g.sizeX / g.sizeY)};
            island.voxels.push_back(c);
            island.box.unite(VoxBox(c.x, c.y, c.z, c.x, c.y, c.z));
        }
        islands.push_back(std::move(island));
    }
    return islands;
}

// Works in 64 bits because a distance of 50000 cells already squares to 2,500,000,000, too large
// for int32_t.
inline int64_t squared(int64_t v)
{
    return v * v;
}

// Squared gap of one axis between [a0, a1] and [b0, b1] (centres).
inline int64_t gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1)
{
    // For example, [0, 2] against [5, 9] gives 3 * 3 = 9, and ranges that overlap give 0.
    return a1 < b0 ? squared(b0 - a1) : b1 < a0 ? squared(a0 - b1) : 0;
}

// Returns the number of islands before merging and appends one bridge per merge, with a in the
// smaller island and b in the one that absorbs it. The accuracy is the sampling step and must not
// be 0, or the voxel loop would never advance.
inline int findBridges(const VoxObject& grid, int accuracy, std::vector<VoxIslandBridge>& bridges)
{
    std::vector<RefIsland> islands = findIslands(grid);
    const int initial = (int)islands.size();
    if (initial < 2)
        return initial;
    TThreadPool pool(poolSizeLeaveTwo());
    // A stable sort keeps equal sizes in scan order, so the back is the smallest island and, among
    // equals, the latest found.
    std::stable_sort(islands.begin(), islands.end(),
                     [](const RefIsland& a, const RefIsland& b) { return a.voxels.size() > b.voxels.size(); });
    const int64_t kFar = (int64_t)1e18;
    while (islands.size() >= 2)
    {
        RefIsland e = std::move(islands.back());
        islands.pop_back();
        int64_t w = kFar;
        int target = -1;
        VoxCell a{}, b{};
        std::vector<int64_t> bestDist(e.voxels.size());
        std::vector<size_t> bestIndex(e.voxels.size());
        // Runs from the back, and only a strictly smaller distance replaces the best, so a tie
        // goes to the island later in the list.
        for (int di = (int)islands.size() - 1; di >= 0; --di)
        {
            const RefIsland& d = islands[(size_t)di];
            int64_t boxGap = gap(e.box.minX, e.box.maxX, d.box.minX, d.box.maxX) +
                             gap(e.box.minY, e.box.maxY, d.box.minY, d.box.maxY) +
                             gap(e.box.minZ, e.box.maxZ, d.box.minZ, d.box.maxZ);
            // No voxel pair can be closer than the two boxes, so an island whose box is not nearer
            // than w cannot improve the result.
            if (!(boxGap < w))
                continue;
            const size_t stride = std::min(std::max(d.voxels.size(), (size_t)1), (size_t)accuracy);
            // Each call writes only the slots of its own i and just reads w, so no lock is needed.
            // The minimum is picked afterwards in index order, which keeps the result independent
            // of thread timing.
            ParallellForExPool(pool, (int)e.voxels.size(), [&](int i, int) {
                const VoxCell& p = e.voxels[(size_t)i];
                // The slots are reused for each island, so a voxel that returns early below must
                // not keep its distance from the previous one.
                bestDist[(size_t)i] = kFar;
                int64_t toBox = gap(p.x, p.x, d.box.minX, d.box.maxX) + gap(p.y, p.y, d.box.minY, d.box.maxY) +
                                gap(p.z, p.z, d.box.minZ, d.box.maxZ);
                if (!(toBox < w))
                    return;
                for (size_t k = 0; k < d.voxels.size(); k += stride)
                {
                    const VoxCell& q = d.voxels[k];
                    int64_t dist = squared(p.x - q.x) + squared(p.y - q.y) + squared(p.z - q.z);
                    if (dist < bestDist[(size_t)i])
                    {
                        bestDist[(size_t)i] = dist;
                        bestIndex[(size_t)i] = k;
                    }
                }
            });
            int64_t nearest = kFar;
            size_t at = 0;
            for (size_t i = 0; i < e.voxels.size(); ++i)
                if (bestDist[i] < nearest)
                {
                    nearest = bestDist[i];
                    at = i;
                }
            if (nearest < w)
            {
                w = nearest;
                target = di;
                a = e.voxels[at];
                b = d.voxels[bestIndex[at]];
            }
        }
        if (target < 0)
            break;
        bridges.push_back(VoxIslandBridge{a, b});
        RefIsland& d = islands[(size_t)target];
        // Appending leaves the positions of the existing voxels unchanged; the sampled list is
        // therefore no longer in scan order after a merge.
        d.voxels.insert(d.voxels.end(), e.voxels.begin(), e.voxels.end());
        d.box.unite(e.box);
        // Moves the grown island forward past smaller ones, never past equals, so the back stays
        // the smallest: sizes 9, 4, 5 become 9, 5, 4. After a swap, d refers to a different
        // island.
        for (int p = target; p > 0 && islands[(size_t)p].voxels.size() > islands[(size_t)p - 1].voxels.size(); --p)
            std::swap(islands[(size_t)p], islands[(size_t)p - 1]);
    }
    return initial;
}
}  // namespace reference
