/*
 * Walks a dense grid in two ways. traceVoxels follows a segment from one cell face to the next and
 * only reads the grid's size. floodFill writes into the grid: it fills whole runs along X, stacks
 * them and looks for empty cells in the four neighbouring rows of each run, with the written value
 * doubling as the visited mark.
 */
#include "processing/GridWalk.h"

#include "core/VoxFeedback.h"
#include "processing/RowScan.h"

#include <cmath>
#include <cstring>
#include <vector>

void traceVoxels(const TVec3& from, const TVec3& to, const VoxObject& grid, TArray<VoxCell>& out)
{
    const int64_t size[3] = {(int64_t)grid.sizeX, (int64_t)grid.sizeY, (int64_t)grid.sizeZ};
    const float f[3] = {from.x, from.y, from.z};
    const float dv[3] = {to.x - from.x, to.y - from.y, to.z - from.z};
    int64_t c[3];
    for (int a = 0; a < 3; ++a)
    {
        // Far outside any grid: nothing of the segment can be listed exactly.
        if (!std::isfinite(f[a]) || !std::isfinite(dv[a]) || std::fabs(f[a]) > 1e15f)
            return;
        // floor, not truncation, puts -0.5 in cell -1; a cast alone would give cell 0 and list a
        // cell the segment is not in.
        c[a] = (int64_t)std::floor(f[a]);
    }
    auto inside = [&]() {
        return c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[0] < size[0] && c[1] < size[1] && c[2] < size[2];
    };
    const float h = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
    // The squares can overflow to infinity even when each difference is finite; such a segment is
    // treated like one of zero length.
    if (!(h > 0) || !std::isfinite(h))
    {
        if (inside())
            out.add(VoxCell{(int32_t)c[0], (int32_t)c[1], (int32_t)c[2]});
        return;
    }
    int step[3];
    float delta[3], next[3];
    for (int a = 0; a < 3; ++a)
    {
        float d = dv[a] / h;
        step[a] = d < 0 ? -1 : 1;
        // Travel needed to cross one cell along this axis. The small term keeps it finite, at
        // about 8.4 million, when the segment does not move along the axis.
        delta[a] = 1.0f / (std::fabs(d) + 1.1920929e-7f);
        float boundary = step[a] > 0 ? (float)(c[a] + 1) - f[a] : f[a] - (float)c[a];
        next[a] = delta[a] * boundary;
    }
    bool wasInside = false;
    for (;;)
    {
        if (inside())
        {
            out.add(VoxCell{(int32_t)c[0], (int32_t)c[1], (int32_t)c[2]});
            wasInside = true;
        }
        else if (wasInside)
            return;  // a straight segment never comes back into a box it left
        float m = next[0] < next[1] ? next[0] : next[1];
        int axis = next[2] > m ? (next[0] < next[1] ? 0 : 1) : 2;
        // Distance at which the next cell is entered, read before the axis advances. From (0.5,
        // 0.5) to (4.5, 2.5) in one Z layer, h is about 4.47 and the crossings come at 0.56 (X),
        // 1.12 (Y), 1.68 (X) and so on; the one at 5.03 is past the end, so its cell is not
        // listed.
        float t = next[axis];
        c[axis] += step[axis];
        next[axis] += delta[axis];
        if (t >= h)
            return;
    }
}

namespace
{
struct Span
{
    uint32_t x0, x1, y, z;
};

}  // namespace

uint64_t floodFill(VoxObject& grid, const VoxCell& seed, const VoxBox& area, uint8_t value, VoxFeedback* feedback)
{
    VoxBox box = grid.clip(area);
    // A value of 0 would leave filled cells looking empty. The seed's bounds are tested before
    // grid.at reads the cell.
    if (value == 0 || box.isEmpty() || seed.x < box.minX || seed.y < box.minY || seed.z < box.minZ ||
        seed.x > box.maxX || seed.y > box.maxY || seed.z > box.maxZ || grid.at(seed.x, seed.y, seed.z) != 0)
        return 0;

    const uint64_t volume = grid.byteCount();
    uint64_t filled = 0;
    int lastPercent = -1;
    std::vector<Span> stack;

    // Fills the run of empty cells of row (y, z) around x and queues it.
    auto fillRun = [&](uint8_t* row, uint32_t x, uint32_t y, uint32_t z) -> uint32_t {
        uint32_t a = x;
        while (a > (uint32_t)box.minX && row[a - 1] == 0)
            --a;
        // Must come before memset, which makes the run itself non-empty. For a row 0 0 0 7 0 and x
        // = 1, a is 0 and b is 2.
        uint32_t b = findSetByte(row, x, (uint32_t)box.maxX) - 1;
        memset(row + a, value, b - a + 1);
        filled += b - a + 1;
        stack.push_back(Span{a, b, y, z});
        return b;
    };
    auto rowAt = [&](uint32_t y, uint32_t z) { return grid.data + grid.index(0, y, z); };

    fillRun(rowAt(seed.y, seed.z), (uint32_t)seed.x, (uint32_t)seed.y, (uint32_t)seed.z);
    while (!stack.empty())
    {
        Span s = stack.back();
        stack.pop_back();
        // Signed 64-bit, so that row 0 minus 1 becomes -1 and fails the box test instead of
        // wrapping round.
        const int64_t ny[4] = {(int64_t)s.y - 1, (int64_t)s.y + 1, s.y, s.y};
        const int64_t nz[4] = {s.z, s.z, (int64_t)s.z - 1, (int64_t)s.z + 1};
        for (int n = 0; n < 4; ++n)
        {
            if (ny[n] < box.minY || ny[n] > box.maxY || nz[n] < box.minZ || nz[n] > box.maxZ)
                continue;
            uint8_t* row = rowAt((uint32_t)ny[n], (uint32_t)nz[n]);
            // A run may reach beyond the span on both sides. For span 2 to 6 over a row that is
            // empty at 0 to 3 and 5 to 9, both runs are filled whole, and the search resumes after
            // each run's end.
            for (uint32_t x = findEmptyByte(row, s.x0, s.x1); x <= s.x1; x = findEmptyByte(row, x + 1, s.x1))
                x = fillRun(row, x, (uint32_t)ny[n], (uint32_t)nz[n]);
        }
        if (feedback)
        {
            int percent = (int)(filled * 100 / volume);
            if (percent != lastPercent)
            {
                lastPercent = percent;
                feedback->progress((float)filled / (float)volume, "%s", "");
            }
        }
    }
    return filled;
}
