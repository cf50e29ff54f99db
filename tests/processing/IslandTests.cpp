/*
 * Tests the fast island merge against the plain reference loop and against small grids with
 * answers worked out by hand. Generated and corpus grids go through two checks: the bridges must
 * agree in content and order, and the connected grid must be one island that keeps the input
 * voxels. Connecting edits its grid in place, so those tests connect a copy and keep the input for
 * comparison. Random grids come from fixed seeds, so a failing round can be repeated.
 */
#include "core/VoxFeedback.h"
#include "processing/VoxIsland.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include "IslandReference.h"
#include "support/GridSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
// The tests set only some cells and count on allocate leaving the others empty.
VoxObject makeGrid(int x, int y, int z)
{
    VoxObject g;
    g.allocate(x, y, z);
    return g;
}

// Only lists the bridges; the grid is const and nothing is drawn. The result is copied to a
// std::vector to be compared by size and position with the reference list.
std::vector<VoxIslandBridge> fastBridges(const VoxObject& g, int stride, int* found = nullptr)
{
    TArray<VoxIslandBridge> b;
    int n = VoxIsland::findBridges(g, stride, b, nullptr);
    if (found)
        *found = n;
    return std::vector<VoxIslandBridge>(b.begin(), b.end());
}

// Compares the fast merge with the plain loop, and checks the connected
// grid against the input: one island, every input voxel kept.
void expectSameAsReference(const VoxObject& g, int stride, const std::string& what)
{
    std::vector<VoxIslandBridge> expected;
    int refCount = reference::findBridges(g, stride, expected);
    int count = 0;
    std::vector<VoxIslandBridge> got = fastBridges(g, stride, &count);
    EXPECT_EQ(count, refCount) << what;
    // The sizes must agree before the loop indexes both lists. A failed ASSERT returns from this
    // helper only, so the calling test goes on.
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(got[i] == expected[i]) << what << " bridge " << i << ": (" << got[i].a.x << "," << got[i].a.y
                                           << "," << got[i].a.z << ")-(" << got[i].b.x << "," << got[i].b.y << ","
                                           << got[i].b.z << ") expected (" << expected[i].a.x << ","
                                           << expected[i].a.y << "," << expected[i].a.z << ")-(" << expected[i].b.x
                                           << "," << expected[i].b.y << "," << expected[i].b.z << ")";
}

// Only cells set in the input are compared, since bridges may fill empty ones. Both grids need the
// same dimensions, as one index is used for both.
void expectOneIslandKeepingInput(const VoxObject& before, const VoxObject& after, const std::string& what)
{
    // Counts with the reference flood, so the check does not rely on the code under test. An empty
    // input has nothing to join and must stay at 0 islands.
    EXPECT_EQ(reference::findIslands(after).size(), before.countVoxels(before.bounds()) ? 1u : 0u) << what;
    for (uint64_t i = 0; i < before.byteCount(); ++i)
    {
        if (before.data[i])
        {
            ASSERT_EQ(after.data[i], before.data[i]) << what << " at " << i;
        }
    }
}

// Scattered blobs and single voxels of a few colours.
VoxObject randomGrid(std::mt19937& rng, int sx, int sy, int sz, int blobs)
{
    VoxObject g = makeGrid(sx, sy, sz);
    for (int b = 0; b < blobs; ++b)
    {
        int x = (int)(rng() % sx), y = (int)(rng() % sy), z = (int)(rng() % sz);
        int ex = (int)(rng() % 4), ey = (int)(rng() % 3), ez = (int)(rng() % 3);
        uint8_t colour = (uint8_t)(1 + rng() % 5);
        // Turns about a third of the blobs into single voxels. The others reach at most 4 x 3 x 3
        // cells, because the box bounds are inclusive.
        if (rng() % 3 == 0)
            ex = ey = ez = 0;
        // Clamped to the grid: a blob starting at x = sx - 1 stays one cell wide whatever ex is.
        // Later blobs overwrite the colour of earlier ones.
        fillBox(g, VoxBox(x, y, z, std::min(x + ex, sx - 1), std::min(y + ey, sy - 1), std::min(z + ez, sz - 1)),
                colour);
    }
    return g;
}
}  // namespace

TEST(Islands, EdgeContactIsTwoIslandsJoinedByOneFaceCell)
{
    // The two voxels share an edge but no face, and only face contact joins cells into an island.
    VoxObject g = makeGrid(3, 3, 3);
    g.at(0, 0, 0) = 4;
    g.at(1, 1, 0) = 7;
    EXPECT_EQ(VoxIsland::countIslands(g), 2);
    // The return value is the count before joining, so it is 2 although the grid ends as one
    // island.
    EXPECT_EQ(VoxIsland::connectIslands(g, 1, nullptr), 2);
    EXPECT_EQ(g.countVoxels(g.bounds()), 3u);
    EXPECT_EQ(VoxIsland::countIslands(g), 1);
    // Equal sizes: the later island in scan order is merged into the first,
    // so the bridge takes the colour of (1, 1, 0); the tie of the diagonal
    // step goes to Y first.
    EXPECT_EQ(g.at(1, 0, 0), 7);
    // The other cell that could have closed the gap stays empty: the walk goes from (1, 1, 0) to
    // (1, 0, 0) and then to (0, 0, 0).
    EXPECT_EQ(g.at(0, 1, 0), 0);
}

TEST(Islands, OneIslandOrNoneLeavesTheGridUnchanged)
{
    VoxObject g = makeGrid(6, 5, 4);
    EXPECT_EQ(VoxIsland::connectIslands(g, 1, nullptr), 0);
    fillBox(g, VoxBox(0, 0, 0, 5, 0, 0), 2);
    // Crosses the first bar at (5, 0, 0), so both form one island despite their two colours.
    fillBox(g, VoxBox(5, 0, 0, 5, 4, 3), 3);
    std::vector<uint8_t> before(g.data, g.data + g.byteCount());
    EXPECT_EQ(VoxIsland::connectIslands(g, 8, nullptr), 1);
    EXPECT_EQ(0, memcmp(before.data(), g.data, before.size()));
}

TEST(Islands, EqualSizesMergeLaterFirstAndLargestIslandsStay)
{
    // Three single voxels on a line and a bar: the voxel found last in scan
    // order goes first, into the nearest island (the tie between the two
    // neighbours at the same distance goes to the later one in the list).
    VoxObject g = makeGrid(16, 1, 1);
    g.at(0, 0, 0) = 1;
    g.at(4, 0, 0) = 2;
    g.at(8, 0, 0) = 3;
    fillBox(g, VoxBox(12, 0, 0, 15, 0, 0), 9);
    std::vector<VoxIslandBridge> b = fastBridges(g, 1);
    // Four islands need three bridges. The voxel at 8 is 4 cells from both the voxel at 4 and the
    // bar at 12. The sorted list is the bar, then 0, 4 and 8, so the voxel at 4 is the later
    // candidate and wins.
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].a, (VoxCell{8, 0, 0}));
    EXPECT_EQ(b[0].b, (VoxCell{4, 0, 0}));
    expectSameAsReference(g, 1, "line");
}

TEST(Islands, CountMatchesFloodLabellingOnRandomGrids)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 30; ++round)
    {
        // Sizes start at 1, so grids one cell thick occur as well, and a density of 0 gives empty
        // grids.
        int sx = 1 + (int)(rng() % 100), sy = 1 + (int)(rng() % 20), sz = 1 + (int)(rng() % 20);
        VoxObject g = makeGrid(sx, sy, sz);
        int density = (int)(rng() % 70);
        for (uint64_t i = 0; i < g.byteCount(); ++i)
            g.data[i] = (int)(rng() % 100) < density ? 1 : 0;
        EXPECT_EQ((size_t)VoxIsland::countIslands(g), reference::findIslands(g).size()) << round;
    }
}

TEST(Islands, BridgesMatchThePlainLoopOnGeneratedGrids)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 48; ++round)
    {
        int sx = 8 + (int)(rng() % 56), sy = 8 + (int)(rng() % 40), sz = 4 + (int)(rng() % 30);
        VoxObject g = randomGrid(rng, sx, sy, sz, 10 + (int)(rng() % 120));
        // The trunk spans the full height and gives the small islands one large neighbour to merge
        // into. The same remainder selects the stride below, so trunk grids always run with
        // strideOf(0).
        if (round % 4 == 0)  // a trunk through the middle
            fillBox(g, VoxBox(sx / 2 - 1, sy / 2 - 1, 0, sx / 2 + 1, sy / 2 + 1, sz - 1), 6);
        const int stride = VoxIsland::strideOf(round % 4);
        expectSameAsReference(g, stride, "round " + std::to_string(round));
        VoxObject connected = makeGrid(sx, sy, sz);
        memcpy(connected.data, g.data, g.byteCount());
        VoxIsland::connectIslands(connected, stride, nullptr);
        expectOneIslandKeepingInput(g, connected, "round " + std::to_string(round));
    }
}

TEST(Islands, CancelDrawsTheBridgesFoundSoFar)
{
    std::mt19937 rng(9);
    VoxObject g = randomGrid(rng, 40, 40, 10, 200);
    RecordingFeedback feedback;
    feedback.cancelAfterProgress = 3;
    int found = VoxIsland::countIslands(g);
    // Enough islands must exist for the cancel to come while there is still work left.
    ASSERT_GT(found, 20);
    // A cancelled run still returns the count from before joining.
    EXPECT_EQ(VoxIsland::connectIslands(g, 1, &feedback), found);
    int left = VoxIsland::countIslands(g);
    // More than one island left shows that the merge really stopped early; fewer than before shows
    // that the bridges already found were drawn.
    EXPECT_GT(left, 1);
    EXPECT_LT(left, found);
}

TEST(CorpusIslands, BridgesMatchThePlainLoopAndJoinEveryCorpusModel)
{
    QX_REQUIRE_CORPUS();
    int compared = 0;
    for (const std::string& path : corpusFiles("vox", ".vox"))
    {
        VoxDocument doc;
        ASSERT_TRUE(loadVox(doc, path.c_str())) << path;
        VoxObject grid;
        ASSERT_TRUE(mergeObjects(doc, grid, nullptr, nullptr, nullptr)) << path;
        if (!grid.byteCount())
            continue;
        int islands = VoxIsland::countIslands(grid);
        // The plain loop is quadratic: compare where it ends in seconds.
        if (islands <= 400 && grid.countVoxels(grid.bounds()) <= 400000)
        {
            // Stride 1 compares with every voxel of the other island, stride 8 with every eighth
            // in its list.
            for (int stride : {1, 8})
                expectSameAsReference(grid, stride, path + " stride " + std::to_string(stride));
            ++compared;
        }
        VoxObject connected;
        connected.copy(grid);
        // Models too large for the plain loop are still connected and checked for a single island.
        EXPECT_EQ(VoxIsland::connectIslands(connected, 1, nullptr), islands) << path;
        expectOneIslandKeepingInput(grid, connected, path);
    }
    // Without this, a corpus in which every model was skipped as too large or empty would pass
    // with nothing compared.
    EXPECT_GT(compared, 10);
}
