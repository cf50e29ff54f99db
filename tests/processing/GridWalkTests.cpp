#include "core/VoxFeedback.h"
#include "processing/GridWalk.h"

#include "support/GridSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
VoxObject makeGrid(int x, int y, int z)
{
    VoxObject g;
    g.allocate(x, y, z);
    return g;
}

std::vector<VoxCell> trace(TVec3 from, TVec3 to, const VoxObject& grid)
{
    TArray<VoxCell> cells;
    traceVoxels(from, to, grid, cells);
    return std::vector<VoxCell>(cells.begin(), cells.end());
}

// The flood as first written: push every neighbour, test emptiness on pop.
void referenceFlood(VoxObject& g, VoxCell seed, VoxBox box, uint8_t value)
{
    std::vector<VoxCell> stack;
    auto in = [&](int x, int y, int z) {
        return x >= box.minX && y >= box.minY && z >= box.minZ && x <= box.maxX && y <= box.maxY && z <= box.maxZ;
    };
    if (in(seed.x, seed.y, seed.z))
        stack.push_back(seed);
    while (!stack.empty())
    {
        VoxCell c = stack.back();
        stack.pop_back();
        if (g.at(c.x, c.y, c.z))
            continue;
        g.at(c.x, c.y, c.z) = value;
        const int d[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        for (auto& o : d)
            if (in(c.x + o[0], c.y + o[1], c.z + o[2]))
                stack.push_back(VoxCell{c.x + o[0], c.y + o[1], c.z + o[2]});
    }
}
}  // namespace

TEST(GridWalk, TraceFollowsTheSegmentFaceByFace)
{
    VoxObject g = makeGrid(8, 8, 8);
    struct Case
    {
        TVec3 from, to;
        std::vector<VoxCell> cells;
    };
    const Case cases[] = {
        // Along X: the cell of the end point is the last one.
        {{0.5f, 0.5f, 0.5f}, {2.5f, 0.5f, 0.5f}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
        // Backwards along Y.
        {{1.5f, 3.5f, 0.5f}, {1.5f, 1.5f, 0.5f}, {{1, 3, 0}, {1, 2, 0}, {1, 1, 0}}},
        // Exact diagonal in XY: the tie goes to Y first.
        {{0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 0.5f}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}},
        // Exact diagonal in XZ and in XYZ: Z wins every tie.
        {{0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 1.5f}, {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}}},
        {{0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}}},
        // Zero length: the one cell.
        {{3.2f, 4.7f, 5.1f}, {3.2f, 4.7f, 5.1f}, {{3, 4, 5}}},
        // Leaving the grid: cells outside are not listed.
        {{6.5f, 0.5f, 0.5f}, {10.5f, 0.5f, 0.5f}, {{6, 0, 0}, {7, 0, 0}}},
    };
    for (const Case& c : cases)
    {
        std::vector<VoxCell> got = trace(c.from, c.to, g);
        EXPECT_EQ(got, c.cells) << c.from.x << "," << c.from.y << "," << c.from.z;
    }
}

TEST(GridWalk, TraceOfRandomSegmentsIsAFaceConnectedPathBetweenTheEndCells)
{
    VoxObject g = makeGrid(32, 32, 32);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 31.99f);
    for (int i = 0; i < 2000; ++i)
    {
        TVec3 a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng));
        const bool centres = i % 3 == 0;  // voxel centres, as the island bridges use
        if (centres)
        {
            a = TVec3(std::floor(a.x) + 0.5f, std::floor(a.y) + 0.5f, std::floor(a.z) + 0.5f);
            b = TVec3(std::floor(b.x) + 0.5f, std::floor(b.y) + 0.5f, std::floor(b.z) + 0.5f);
        }
        std::vector<VoxCell> cells = trace(a, b, g);
        ASSERT_FALSE(cells.empty());
        EXPECT_EQ(cells.front(), (VoxCell{(int)a.x, (int)a.y, (int)a.z}));
        VoxCell end{(int)b.x, (int)b.y, (int)b.z};
        // Float rounding may stop one step before or after the end cell; a
        // bridge needs it reached when the end points are voxel centres.
        if (centres)
        {
            EXPECT_EQ(cells.back(), end);
        }
        for (size_t k = 1; k < cells.size(); ++k)
        {
            int d = std::abs(cells[k].x - cells[k - 1].x) + std::abs(cells[k].y - cells[k - 1].y) +
                    std::abs(cells[k].z - cells[k - 1].z);
            ASSERT_EQ(d, 1);
        }
    }
}

TEST(GridWalk, FloodFillsTheSameCellsAsTheCellByCellFlood)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round)
    {
        int sx = 1 + (int)(rng() % 24), sy = 1 + (int)(rng() % 12), sz = 1 + (int)(rng() % 12);
        VoxObject a = makeGrid(sx, sy, sz), b = makeGrid(sx, sy, sz);
        int density = (int)(rng() % 60);
        for (uint64_t i = 0; i < a.byteCount(); ++i)
            a.data[i] = (int)(rng() % 100) < density ? (uint8_t)(1 + rng() % 3) : 0;
        memcpy(b.data, a.data, a.byteCount());
        VoxCell seed{(int)(rng() % sx), (int)(rng() % sy), (int)(rng() % sz)};
        VoxBox box(0, 0, 0, sx - 1, sy - 1, sz - 1);
        if (round % 2)  // an inner box as well
            box = VoxBox((int)(rng() % sx) / 2, 0, (int)(rng() % sz) / 2, sx - 1, sy - 1, sz - 1);
        // Fill values that also occur in the grid must not stop the flood.
        uint8_t value = round % 4 == 0 ? 1 : 255;
        uint64_t before = b.countVoxels(b.bounds());
        referenceFlood(b, seed, box, value);
        uint64_t filled = floodFill(a, seed, box, value, nullptr);
        ASSERT_EQ(0, memcmp(a.data, b.data, a.byteCount())) << "round " << round;
        EXPECT_EQ(filled, b.countVoxels(b.bounds()) - before);
    }
}

TEST(GridWalk, FloodStopsAtWallsAndReportsProgress)
{
    // A closed 5^3 shell: the outside flood of its 7^3 frame leaves the
    // 3^3 cavity empty.
    VoxObject g = makeGrid(7, 7, 7);
    fillBox(g, VoxBox(1, 1, 1, 5, 5, 5), 3);
    fillBox(g, VoxBox(2, 2, 2, 4, 4, 4), 0);
    struct Progress : ConsoleFeedback
    {
        int calls = 0;
        float last = 0;
        void progressText(float f, int, const char*) override { ++calls, last = f; }
    } feedback;
    EXPECT_EQ(floodFill(g, VoxCell{0, 0, 0}, g.bounds(), 255, &feedback), 7u * 7 * 7 - 5 * 5 * 5);
    EXPECT_EQ(g.at(3, 3, 3), 0);
    EXPECT_EQ(g.at(0, 6, 3), 255);
    EXPECT_GT(feedback.calls, 0);
    EXPECT_NEAR(feedback.last, (7 * 7 * 7 - 125) / 343.0f, 1e-6f);
    // A seed on a set cell, outside the box, or a zero value fills nothing.
    EXPECT_EQ(floodFill(g, VoxCell{3, 3, 1}, g.bounds(), 7, nullptr), 0u);
    EXPECT_EQ(floodFill(g, VoxCell{3, 3, 3}, VoxBox(0, 0, 0, 2, 2, 2), 7, nullptr), 0u);
    EXPECT_EQ(floodFill(g, VoxCell{3, 3, 3}, g.bounds(), 0, nullptr), 0u);
}
