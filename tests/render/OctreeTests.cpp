// The octree cast against a plain cell-by-cell walk over the dense grid.
#include "render/PreviewScene.h"
#include "render/VoxOctree.h"
#include "support/TestSupport.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"

#include <cmath>
#include <limits>
#include <random>

namespace
{
// The default values describe a miss. t is the fraction of the way from first to last, so 1 is the
// end of the segment.
struct WalkHit
{
    bool hit = false;
    int cell[3] = {0, 0, 0};
    double t = 1;
    int axis = -1;  // axis of the face entered, -1 when the start cell is solid
};

// Cell by cell from the start (or the grid entry) to the end of the segment,
// with no acceleration at all.
WalkHit bruteForceWalk(const VoxObject& grid, const double first[3], const double last[3])
{
    // Stays a miss on every early return; it is filled in only when a solid cell is reached.
    WalkHit out;
    const double size[3] = {(double)grid.sizeX, (double)grid.sizeY, (double)grid.sizeZ};
    double d[3] = {last[0] - first[0], last[1] - first[1], last[2] - first[2]};
    // Clips the segment to the grid box: t0 becomes the latest entry over the three axes and t1
    // the earliest exit. For a 20-cell axis and a segment from -5 to 15, ta is 5 / 20 = 0.25 and
    // tb is 25 / 20 = 1.25, so t0 is 0.25 and t1 stays 1.
    double t0 = 0, t1 = 1;
    int axis = -1;
    for (int a = 0; a < 3; ++a)
    {
        // A segment parallel to this pair of faces never crosses them, and dividing by d would
        // fail. It is either between them all the way or misses the grid.
        if (d[a] == 0)
        {
            if (first[a] < 0 || first[a] >= size[a])
                return out;
            continue;
        }
        double ta = (0 - first[a]) / d[a], tb = (size[a] - first[a]) / d[a];
        if (ta > tb)
            std::swap(ta, tb);
        // A start inside the grid has a ta of zero or less on each axis, so axis stays -1 and no
        // face counts as entered.
        if (ta > t0)
        {
            t0 = ta;
            axis = a;
        }
        t1 = std::min(t1, tb);
    }
    // The last entry lies behind the first exit, so the segment passes beside the box.
    if (t0 > t1)
        return out;
    int cell[3], step[3];
    double tMax[3], tDelta[3];
    for (int a = 0; a < 3; ++a)
    {
        double p = first[a] + d[a] * t0;
        // An entry through the far face gives p equal to the size, say 20.0, which floors to a
        // cell outside the grid; the clamp turns it into 19. It also absorbs rounding just below
        // 0.
        cell[a] = std::min(std::max((int)std::floor(p), 0), (int)size[a] - 1);
        step[a] = d[a] > 0 ? 1 : (d[a] < 0 ? -1 : 0);
        if (!step[a])
        {
            // Infinity keeps this axis from being chosen as the next crossing, because another
            // axis has a finite value.
            tMax[a] = tDelta[a] = std::numeric_limits<double>::infinity();
            continue;
        }
        double boundary = step[a] > 0 ? cell[a] + 1 : cell[a];
        // tMax is where the next cell border is crossed and tDelta the distance between borders,
        // both as fractions of the segment. From 0.5 with d = 20 they are 0.5 / 20 = 0.025 and
        // 0.05.
        tMax[a] = (boundary - first[a]) / d[a];
        tDelta[a] = std::fabs(1 / d[a]);
    }
    double t = t0;
    for (;;)
    {
        // The cell is tested before the first step, so a solid start cell counts as a hit at t0.
        if (grid.at(cell[0], cell[1], cell[2]))
        {
            out.hit = true;
            out.t = t;
            out.axis = axis;
            for (int a = 0; a < 3; ++a)
                out.cell[a] = cell[a];
            return out;
        }
        // Takes the nearest border. On equal values the higher axis wins, which decides the path
        // when the segment runs exactly through an edge.
        int a = tMax[0] < tMax[1] ? (tMax[0] < tMax[2] ? 0 : 2) : (tMax[1] < tMax[2] ? 1 : 2);
        t = tMax[a];
        if (t > 1)
            return out;
        cell[a] += step[a];
        // A straight line that has left the box can't come back, so the walk ends here.
        if (cell[a] < 0 || cell[a] >= (int)size[a])
            return out;
        tMax[a] += tDelta[a];
        axis = a;
    }
}

// hits counts what the walk found, not the octree, so a caller can tell whether the rays tested
// anything.
struct CompareResult
{
    int rays = 0;
    int hits = 0;
    int mismatches = 0;
    std::string firstMismatch;
};

// Segments from outside the grid to random points inside it or beyond, and
// segments starting inside the grid, all compared hit by hit.
CompareResult compareWithBruteForce(const VoxObject& grid, int rayCount, unsigned seed)
{
    VoxOctree octree;
    EXPECT_TRUE(octree.build(grid));
    // The fixed seed repeats the same rays on the next run, so a reported ray number can be
    // followed up.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double size[3] = {(double)grid.sizeX, (double)grid.sizeY, (double)grid.sizeZ};
    // The whole diagonal, used as the reach around the centre. For a 16-cell cube it is about
    // 27.7, so starts range from -19.7 to 35.7 and a few of them still fall inside the grid.
    double radius = std::sqrt(size[0] * size[0] + size[1] * size[1] + size[2] * size[2]);
    CompareResult r;
    for (int i = 0; i < rayCount; ++i)
    {
        double first[3], last[3];
        bool inside = (i % 4) == 3;
        for (int a = 0; a < 3; ++a)
        {
            // The factor runs from -0.2 to 1.2, so some targets lie a fifth of the size outside
            // the grid.
            last[a] = (unit(rng) * 1.4 - 0.2) * size[a];
            first[a] = inside ? unit(rng) * size[a] : size[a] / 2 + (unit(rng) * 2 - 1) * radius;
        }
        // Some segments stop short, some run far past the grid.
        double stretch = (i % 3 == 0) ? 0.5 + unit(rng) : 3.0;
        // Moves only the end point along the same line: by 0.5 to 1.5 for every third ray, by 3
        // for the others.
        for (int a = 0; a < 3; ++a)
            last[a] = first[a] + (last[a] - first[a]) * stretch;

        WalkHit expected = bruteForceWalk(grid, first, last);
        RayHit got;
        bool hit = octree.traceSegment(first, last, got);
        ++r.rays;
        r.hits += expected.hit;
        bool same = hit == expected.hit;
        if (same && hit)
        {
            // The cell is compared first, and the && chain stops there if it differs, so grid.at
            // is reached only with a cell the walk has visited.
            same = got.cell[0] == expected.cell[0] && got.cell[1] == expected.cell[1] &&
                   got.cell[2] == expected.cell[2] && got.index == grid.at(got.cell[0], got.cell[1], got.cell[2]) &&
                   std::fabs(got.t - expected.t) < 1e-4;
            // The normal points against the ray: entering while moving up an axis gives -1. With
            // axis -1 the walk entered no face, so there is nothing to compare.
            if (same && expected.axis >= 0)
                same = got.normal[expected.axis] == (last[expected.axis] > first[expected.axis] ? -1.0f : 1.0f);
        }
        if (!same)
        {
            // Only the first difference is described; the rest are just counted.
            if (!r.mismatches)
            {
                char text[400];
                snprintf(text, sizeof(text),
                         "ray %d (%.6f %.6f %.6f)->(%.6f %.6f %.6f): octree %d cell %d %d %d t %.6f, walk %d cell "
                         "%d %d %d t %.6f",
                         i, first[0], first[1], first[2], last[0], last[1], last[2], hit, got.cell[0], got.cell[1],
                         got.cell[2], got.t, expected.hit, expected.cell[0], expected.cell[1], expected.cell[2],
                         expected.t);
                r.firstMismatch = text;
            }
            ++r.mismatches;
        }
    }
    return r;
}

void fillRandom(VoxObject& grid, double density, unsigned seed)
{
    // The modulo gives 0..254 and the added 1 makes it 1..255, so a cell chosen as solid can't end
    // up empty.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (uint64_t i = 0; i < grid.byteCount(); ++i)
        grid.data[i] = unit(rng) < density ? (uint8_t)(1 + rng() % 255) : 0;
}
}  // namespace

TEST(Octree, BuildsPreOrderNodesWithTightLeafBoxes)
{
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(40, 20, 30));
    grid.at(3, 4, 5) = 1;
    grid.at(30, 4, 5) = 2;
    grid.at(31, 19, 25) = 3;
    VoxOctree octree;
    ASSERT_TRUE(octree.build(grid));
    const TArray<VoxOctreeNode>& nodes = octree.nodes();
    ASSERT_FALSE(nodes.isEmpty());
    EXPECT_EQ(octree.leafThreshold(), 8);
    // Content spans 29 cells: a 32-cell root cube starting at the content minimum.
    const VoxOctreeNode& root = nodes[0];
    // X spans 3..31, which is 29 cells; the next power of two is 32, and half of it is 16.
    EXPECT_EQ(root.half, 16);
    EXPECT_EQ(root.centre[0], 3 + 16);
    EXPECT_EQ(root.centre[1], 4 + 16);
    EXPECT_EQ(root.centre[2], 5 + 16);
    int expectedBox[6] = {3, 4, 5, 31, 19, 25};
    int rootBox[6] = {root.boxMin[0], root.boxMin[1], root.boxMin[2], root.boxMax[0], root.boxMax[1], root.boxMax[2]};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(rootBox[k], expectedBox[k]);

    // Pre-order: every child comes after its parent and before the next
    // sibling subtree; leaves are exactly the tight boxes of their voxels.
    int leaves = 0;
    for (int i = 0; i < nodes.count(); ++i)
    {
        const VoxOctreeNode& n = nodes[i];
        // Starts at the parent's own index, so the first child must already lie behind it.
        int previous = i;
        for (int c = 0; c < 8; ++c)
        {
            if (n.children[c] < 0)
                continue;
            EXPECT_GT(n.children[c], previous);
            previous = n.children[c];
            const VoxOctreeNode& child = nodes[n.children[c]];
            EXPECT_EQ(child.half * 2, n.half);
            for (int a = 0; a < 3; ++a)
            {
                // Bit a of the child slot tells the side on axis a: slot 5, binary 101, is the
                // upper half in x and z and the lower half in y.
                EXPECT_EQ(child.centre[a] > n.centre[a], ((c >> a) & 1) != 0);
                EXPECT_GE(child.boxMin[a], n.boxMin[a]);
                EXPECT_LE(child.boxMax[a], n.boxMax[a]);
            }
        }
        if (n.half <= 8)
        {
            ++leaves;
            EXPECT_EQ(n.boxMin[0], n.boxMax[0]);  // one voxel per leaf here
        }
    }
    // Cells 30 and 31 share the upper x and lower y half, but their z of 5 and 25 lie on either
    // side of the centre 21, so they land in different leaves. Cell 3 makes the third.
    EXPECT_EQ(leaves, 3);
}

TEST(Octree, EmptyGridHasNoNodesAndNoHit)
{
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(8, 8, 8));
    VoxOctree octree;
    // An empty grid is a valid input: the build succeeds with no nodes, and a trace must cope with
    // the missing root.
    ASSERT_TRUE(octree.build(grid));
    EXPECT_TRUE(octree.nodes().isEmpty());
    double a[3] = {-5, 4, 4}, b[3] = {20, 4, 4};
    RayHit hit;
    EXPECT_FALSE(octree.traceSegment(a, b, hit));
    EXPECT_EQ(hit.index, 0);
}

TEST(Octree, SegmentCases)
{
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(20, 20, 20));
    grid.at(10, 10, 10) = 7;
    VoxOctree octree;
    ASSERT_TRUE(octree.build(grid));
    struct Case
    {
        const char* what;
        double first[3], last[3];
        bool hit;
        // The fraction of the segment at the face entered. From x 0.5 to the face at 10 is 9.5 of
        // 20 cells; coming down from z 30.5, the upper face at 11 is 19.5 of 30 away.
        float t;
        float normal[3];
    } cases[] = {
        {"along +x", {0.5, 10.5, 10.5}, {20.5, 10.5, 10.5}, true, 9.5f / 20, {-1, 0, 0}},
        {"along -z", {10.5, 10.5, 30.5}, {10.5, 10.5, 0.5}, true, 19.5f / 30, {0, 0, 1}},
        {"stops short", {0.5, 10.5, 10.5}, {9.9, 10.5, 10.5}, false, 1, {0, 0, 0}},
        {"passes beside", {0.5, 11.5, 10.5}, {20.5, 11.5, 10.5}, false, 1, {0, 0, 0}},
        {"points away", {0.5, 10.5, 10.5}, {-20.5, 10.5, 10.5}, false, 1, {0, 0, 0}},
        // A start inside the solid voxel enters it at once through x.
        {"inside, +x", {10.5, 10.5, 10.5}, {30, 12, 11}, true, 0, {-1, 0, 0}},
        {"inside, -x", {10.2, 10.7, 10.5}, {-30, 12, 11}, true, 0, {1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RayHit hit;
        EXPECT_EQ(octree.traceSegment(c.first, c.last, hit), c.hit);
        // For a miss only the return value is checked, so the t and normal in those rows are not
        // used.
        if (!c.hit)
            continue;
        EXPECT_EQ(hit.index, 7);
        EXPECT_EQ(hit.cell[0], 10);
        EXPECT_EQ(hit.cell[1], 10);
        EXPECT_EQ(hit.cell[2], 10);
        EXPECT_NEAR(hit.t, c.t, 1e-6);
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(hit.normal[a], c.normal[a]);
    }
}

TEST(Octree, MatchesBruteForceWalkOnRandomGrids)
{
    struct Case
    {
        int x, y, z;
        double density;
    } cases[] = {{70, 50, 40, 0.002}, {33, 17, 65, 0.05}, {16, 16, 16, 0.01}, {130, 9, 5, 0.2}};
    unsigned seed = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << "x" << c.z);
        VoxObject grid;
        ASSERT_TRUE(grid.allocate(c.x, c.y, c.z));
        // The counter moves on for the grid and again for the rays, so no two random sequences in
        // this test start from the same seed.
        fillRandom(grid, c.density, seed++);
        CompareResult r = compareWithBruteForce(grid, 4000, seed++);
        // Guards against an empty success: more than 200 of the 4000 rays must hit something.
        EXPECT_GT(r.hits, r.rays / 20);
        EXPECT_EQ(r.mismatches, 0) << r.firstMismatch;
    }
}

TEST(CorpusOctree, MatchesBruteForceWalkOnCorpusScenes)
{
    QX_REQUIRE_CORPUS();
    const char* files[] = {
        "vox/voxel-model/procedure/menger.vox", "vox/voxel-model/monument/monu10.vox",
        "vox/voxel-model/scan/teapot.vox",      "vox/dot_vox/axes.vox",
        "vox/opengametools/doom.vox",           "vox/voxel-model/character/chr_old.vox",
    };
    unsigned seed = 100;
    for (const char* file : files)
    {
        SCOPED_TRACE(file);
        VoxDocument doc;
        ASSERT_TRUE(loadVox(doc, corpusPath(file).c_str()));
        PreviewScene scene;
        ASSERT_TRUE(buildPreviewScene(doc, scene, nullptr));
        CompareResult r = compareWithBruteForce(scene.grid, 20000, seed++);
        // The same guard with a lower share; with 20000 rays it still asks for more than 200 hits.
        EXPECT_GT(r.hits, r.rays / 100);
        EXPECT_EQ(r.mismatches, 0) << r.firstMismatch;
    }
}
