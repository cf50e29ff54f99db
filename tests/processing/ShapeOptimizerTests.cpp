/*
 * Checks how the solid part of a voxel grid is divided into boxes, for a target number of boxes
 * and a largest box size. Small hand-made grids pin down the choice of plane, ties, warnings and
 * cancelling. Random grids and corpus scenes are then run through both the optimizer and a slower
 * reference implementation, and the boxes must agree in value and order. Each run starts from the
 * occupied or full bounds of a grid and settings made by settingsFor.
 */
#include "core/VoxFeedback.h"
#include "processing/ShapeOptimizer.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include "ReferenceImplementations.h"
#include "support/GridSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
VoxObject blockGrid(int sx, int sy, int sz, const VoxBox& solid)
{
    VoxObject g;
    g.allocate(sx, sy, sz);
    fillBox(g, solid, 1);
    return g;
}

// Copies into a standard vector so that whole results, order included, can be compared with one
// assertion.
std::vector<VoxBox> toVector(const TArray<VoxBox>& a)
{
    return std::vector<VoxBox>(a.begin(), a.end());
}

// Model runs use finer plane steps than the terrain types: 4 against 16 while reducing oversized
// boxes, and 1 against 4 while looking for the best split. Tests that depend on other steps
// overwrite them afterwards.
OptimizerSettings settingsFor(int type, int target, int maxSize)
{
    OptimizerSettings s;
    s.type = type;
    s.target = target;
    s.maxSize[0] = s.maxSize[1] = s.maxSize[2] = maxSize;
    s.reduceStep = type == kOptimizeModel ? 4 : 16;
    s.bestStep = type == kOptimizeModel ? 1 : 4;
    return s;
}

// Sparse blobs, a height field or noise.
VoxObject randomGrid(std::mt19937& rng, int kind)
{
    int sx = 4 + rng() % 60, sy = 4 + rng() % 60, sz = 2 + rng() % 40;
    VoxObject g;
    g.allocate(sx, sy, sz);
    if (kind == 0)
    {
        int blobs = 1 + rng() % 6;
        for (int b = 0; b < blobs; ++b)
        {
            int x0 = rng() % sx, y0 = rng() % sy, z0 = rng() % sz;
            // The far corner is clamped to the grid, as a blob may start on the last cell. Blobs
            // may overlap, and the later one then replaces the colour.
            int x1 = std::min(sx - 1, x0 + (int)(rng() % 20)), y1 = std::min(sy - 1, y0 + (int)(rng() % 20)),
                z1 = std::min(sz - 1, z0 + (int)(rng() % 10));
            fillBox(g, VoxBox(x0, y0, z0, x1, y1, z1), (uint8_t)(1 + b));
        }
    }
    else if (kind == 1)
    {
        for (int y = 0; y < sy; ++y)
            for (int x = 0; x < sx; ++x)
            {
                // The sine and cosine product stays within -1..1, so the factor is 0..1 and h is
                // 0..sz - 1. Every column therefore has at least its bottom voxel.
                int h = (int)((sz - 1) * (0.5 + 0.5 * std::sin(x * 0.2 + rng() % 3) * std::cos(y * 0.15)));
                for (int z = 0; z <= h; ++z)
                    g.at(x, y, z) = 3;
            }
    }
    else
    {
        for (uint64_t i = 0; i < g.byteCount(); ++i)
            g.data[i] = rng() % 9 == 0 ? (uint8_t)(1 + i % 255) : 0;  // every colour index
    }
    return g;
}
}  // namespace

TEST(ShapeOptimizer, SolidBlockSplitsNearestTheMiddleOfTheLongestAxis)
{
    VoxObject g = blockGrid(12, 8, 6, VoxBox(1, 1, 1, 10, 6, 4));
    VoxBox bounds = g.occupiedBounds(g.bounds());
    for (int type : {kOptimizeModel, kOptimizeTerrainSplit})
    {
        // Both types must find the same plane although their bestStep differs, 1 for the model and
        // 4 for the terrain split.
        TArray<VoxBox> out;
        uint64_t volume = optimizeShapes(g, bounds, settingsFor(type, 2, 256), nullptr, out);
        // X from 1 to 10, middle 5: the plane at 6 leaves 1..5 and 6..10.
        ASSERT_EQ(out.count(), 2);
        EXPECT_EQ(out[0], VoxBox(1, 1, 1, 5, 6, 4));
        EXPECT_EQ(out[1], VoxBox(6, 1, 1, 10, 6, 4));
        // The returned volume is the sum over the boxes. Splitting a solid block saves nothing, so
        // it stays 240.
        EXPECT_EQ(volume, 10u * 6u * 4u);
    }
    // Equal extents on X and Y: X is evaluated first and keeps equal scores.
    VoxObject cube = blockGrid(8, 8, 2, VoxBox(0, 0, 0, 7, 7, 1));
    VoxBox a, b;
    int32_t maxSize[3] = {256, 256, 256};
    ASSERT_TRUE(bestSplit(cube, cube.bounds(), 1, maxSize, a, b, nullptr));
    EXPECT_EQ(a, VoxBox(0, 0, 0, 3, 7, 1));
    EXPECT_EQ(b, VoxBox(4, 0, 0, 7, 7, 1));
}

TEST(ShapeOptimizer, SplitAlongAxisKeepsTheIncomingBestWhenNothingBeatsIt)
{
    VoxObject g = blockGrid(8, 2, 2, VoxBox(0, 0, 0, 7, 1, 1));
    VoxBox a, b;
    // With a step of 8 on an extent of 8 there is no plane to try, so the incoming score comes
    // back unchanged.
    EXPECT_EQ(splitAlongAxis(g, g.bounds(), 0, 8, 77, a, b, nullptr), 77);  // step >= extent
    // Lower scores win, and none of the planes can get below -5, so the two boxes are left
    // untouched and still empty.
    EXPECT_EQ(splitAlongAxis(g, g.bounds(), 0, 1, -5, a, b, nullptr), -5);
    EXPECT_TRUE(a.isEmpty());
    int64_t best = splitAlongAxis(g, g.bounds(), 0, 1, INT64_MAX, a, b, nullptr);
    // Planes 1..7; the middle one (p - 1 == 3) costs only volume.
    EXPECT_EQ(best, 4 * (16 + 16));
    EXPECT_EQ(a, VoxBox(0, 0, 0, 3, 1, 1));
    RecordingFeedback fb;
    fb.cancel();
    // A cancelled call returns 0, not the incoming best.
    EXPECT_EQ(splitAlongAxis(g, g.bounds(), 0, 1, INT64_MAX, a, b, &fb), 0);
}

TEST(ShapeOptimizer, SizeReductionAboveTheTargetWarnsAndKeepsTheReducedBoxes)
{
    // Four separate 8^3 blocks in 16^3 cells.
    VoxObject g;
    g.allocate(32, 32, 8);
    for (int cell = 0; cell < 4; ++cell)
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    g.at((cell & 1) * 16 + 4 + x, (cell >> 1) * 16 + 4 + y, z) = 2;
    VoxBox bounds = g.occupiedBounds(g.bounds());
    RecordingFeedback fb;
    TArray<VoxBox> out;
    optimizeShapes(g, bounds, settingsFor(kOptimizeTerrainUniform, 2, 16), &fb, out);
    // Respecting the size limit comes before the target: four boxes stay although two were asked
    // for. Each is shrunk to its 8^3 block and does not fill its 16-wide cell.
    ASSERT_EQ(out.count(), 4);
    EXPECT_EQ(out[0], VoxBox(4, 4, 0, 11, 11, 7));
    EXPECT_EQ(out[3], VoxBox(20, 20, 0, 27, 27, 7));
    EXPECT_TRUE(fb.contains('a', "Number of shapes after size-reduction(4) are greater than target-count(2), so there "
                                 "is no \"room\" for optimization. Increase max-shapesize or the target-count"));
    EXPECT_TRUE(fb.contains('b', "Optimizing scene, Target=2 Type=Terrain Uniform"));
}

TEST(ShapeOptimizer, TerrainUniformMakesNoBoxesForEmptyCells)
{
    VoxObject g;
    g.allocate(700, 3, 3);
    g.at(0, 0, 0) = 1;
    g.at(600, 2, 2) = 1;
    TArray<VoxBox> out;
    // A limit of 256 over X 0..600 gives three cells, and the one covering 256..511 is empty. Only
    // the outer two give a box, each shrunk to its single voxel.
    optimizeShapes(g, g.occupiedBounds(g.bounds()), settingsFor(kOptimizeTerrainUniform, 2, 256), nullptr, out);
    ASSERT_EQ(out.count(), 2);
    EXPECT_EQ(out[0], VoxBox(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(out[1], VoxBox(600, 2, 2, 600, 2, 2));
    EXPECT_STREQ(optimizeTypeName(7), "TerrainUniform");

    // Thousands of tiny cells, then splits for volume among them.
    std::mt19937 rng(4);
    VoxObject sparse;
    sparse.allocate(48, 48, 16);
    for (uint64_t i = 0; i < sparse.byteCount(); ++i)
        sparse.data[i] = rng() % 5 == 0 ? 1 : 0;
    OptimizerSettings s = settingsFor(kOptimizeTerrainUniform, 2, 2);
    s.bestStep = 1;
    TArray<VoxBox> cells, fast, slow;
    VoxBox bounds = sparse.occupiedBounds(sparse.bounds());
    // The target of 2 is far below the number of occupied cells, so this run returns the plain
    // cells and tells how many there are.
    optimizeShapes(sparse, bounds, s, nullptr, cells);
    // Eight more than the cells leaves room for eight splits, so the run goes through the volume
    // step as well, with a large number of boxes to choose from.
    s.target = cells.count() + 8;
    optimizeShapes(sparse, bounds, s, nullptr, fast);
    reference::optimizeShapes(sparse, bounds, s, slow);
    EXPECT_EQ(toVector(fast), toVector(slow));
}

TEST(ShapeOptimizer, CancelReturnsNoBoxes)
{
    VoxObject g = blockGrid(40, 40, 40, VoxBox(0, 0, 0, 39, 39, 39));
    RecordingFeedback fb;
    fb.cancelAfterProgress = 1;
    TArray<VoxBox> out;
    // Boxes found before the cancel are dropped and the volume is 0, so a caller cannot mistake a
    // partial result for a finished one.
    EXPECT_EQ(optimizeShapes(g, g.bounds(), settingsFor(kOptimizeModel, 50, 8), &fb, out), 0u);
    EXPECT_EQ(out.count(), 0);
}

TEST(ShapeOptimizer, OversizedBoxNarrowerThanTheReduceStepStillSplits)
{
    // Extent 12 over a limit of 10: planes 16 apart give no candidate at all.
    VoxObject g = blockGrid(12, 4, 4, VoxBox(0, 0, 0, 11, 3, 3));
    TArray<VoxBox> out;
    // The terrain split type brings a reduceStep of 16, wider than the whole box. The optimizer
    // has to find a plane some other way, or the box would stay 12 wide.
    OptimizerSettings s = settingsFor(kOptimizeTerrainSplit, 2, 10);
    optimizeShapes(g, g.bounds(), s, nullptr, out);
    ASSERT_EQ(out.count(), 2);
    for (const VoxBox& b : out)
        EXPECT_LE(b.sizeX(), 10);
}

TEST(ShapeOptimizer, EqualsTheReferenceImplementationOnRandomGrids)
{
    std::mt19937 rng(99);
    const int types[3] = {kOptimizeTerrainSplit, kOptimizeTerrainUniform, kOptimizeModel};
    for (int trial = 0; trial < 120; ++trial)
    {
        VoxObject g = randomGrid(rng, trial % 3);
        VoxBox bounds = g.occupiedBounds(g.bounds());
        OptimizerSettings s = settingsFor(types[rng() % 3], 2 + rng() % 30, 8 + rng() % 40);
        // Half of the trials replace the default steps, so uneven ones such as 3 or 5 are compared
        // as well.
        if (rng() % 2)
            s.bestStep = 1 + rng() % 5, s.reduceStep = 1 + rng() % 16;
        SCOPED_TRACE(testing::Message() << "trial " << trial << " type " << s.type << " target " << s.target);
        TArray<VoxBox> fast, slow;
        uint64_t vf = optimizeShapes(g, bounds, s, nullptr, fast);
        uint64_t vs = reference::optimizeShapes(g, bounds, s, slow);
        ASSERT_EQ(toVector(fast), toVector(slow));
        // Volumes are compared separately, because the optimizer may keep a running total that
        // could drift from the boxes it returns.
        ASSERT_EQ(vf, vs);

        // Individual splits of arbitrary (also untight and clipped) boxes.
        for (int k = 0; k < 5; ++k)
        {
            // The minimum lies inside the grid, but the maximum is up to 39 cells further and may
            // pass its edge. Such boxes also have empty margins, unlike those the optimizer
            // shrinks itself.
            VoxBox box(rng() % g.sizeX, rng() % g.sizeY, rng() % g.sizeZ, 0, 0, 0);
            box.maxX = box.minX + rng() % 40;
            box.maxY = box.minY + rng() % 40;
            box.maxZ = box.minZ + rng() % 40;
            // Fresh boxes in every round, so when no split is found both implementations must also
            // leave their outputs in the same state.
            VoxBox a1, b1, a2, b2;
            bool r1 = bestSplit(g, box, s.bestStep, s.maxSize, a1, b1, nullptr);
            bool r2 = reference::bestSplit(g, box, s.bestStep, s.maxSize, a2, b2);
            ASSERT_EQ(r1, r2);
            ASSERT_EQ(a1, a2);
            ASSERT_EQ(b1, b2);
        }
    }
}

TEST(CorpusShapeOptimizer, EqualsTheReferenceImplementationOnCorpusScenes)
{
    QX_REQUIRE_CORPUS();
    int checked = 0;
    for (const std::string& path : corpusFiles("vox", ".vox"))
    {
        VoxDocument doc;
        ASSERT_TRUE(loadVox(doc, path.c_str()));
        VoxObject grid;
        ASSERT_TRUE(mergeObjects(doc, grid, nullptr, nullptr, nullptr));
        // The reference implementation rescans the box per plane; keep it to small scenes.
        if (grid.byteCount() > 400000)
            continue;
        SCOPED_TRACE(path);
        VoxBox bounds = grid.occupiedBounds(grid.bounds());
        for (int type : {kOptimizeModel, kOptimizeTerrainUniform})
        {
            OptimizerSettings s = settingsFor(type, 12, 32);
            TArray<VoxBox> fast, slow;
            optimizeShapes(grid, bounds, s, nullptr, fast);
            reference::optimizeShapes(grid, bounds, s, slow);
            ASSERT_EQ(toVector(fast), toVector(slow));
        }
        ++checked;
    }
    // Guards against a pass in which nearly all scenes were skipped for their size.
    EXPECT_GT(checked, 10);
}
