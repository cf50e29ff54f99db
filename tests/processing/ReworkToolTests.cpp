/*
 * Tests the tools that rework .vox files: hull, rescale and connect. Grid-level tests call
 * removeInterior or rescaleGrid and compare with a simple cell-by-cell reckoning or with counts
 * worked out by hand. File-level tests save a small document to a temporary directory, run the
 * tool on it, then reload the output or look at the recorded messages and at whether a file was
 * written. The corpus tests do the same over real scenes, merging input and output into single
 * grids so that they can be compared as world-space voxels.
 */
#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "processing/ConnectFile.h"
#include "processing/HullFile.h"
#include "processing/RescaleFile.h"
#include "processing/VoxIsland.h"
#include "vox/VoxWriter.h"

#include "IslandReference.h"
#include "ReworkTestSupport.h"
#include "support/GridSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
// The tests rely on the grid starting out empty, since many set just a few cells and then count
// voxels.
VoxObject makeGrid(int x, int y, int z)
{
    VoxObject g;
    g.allocate(x, y, z);
    return g;
}

// A document of one model placed at the origin (no rotation).
bool saveSingleModel(const VoxObject& grid, const std::string& path)
{
    VoxDocument doc;
    const int32_t zero[3] = {0, 0, 0};
    GroupNode* root = doc.createRoot(nullptr, zero);
    doc.addShape(root, "model", doc.insertModel(grid), VoxTransform());
    return saveVox(doc, path.c_str(), true, nullptr);
}

// Searches the recorded events of kind 'a' for a fragment, so a test need not spell out the full
// message.
bool askedAbout(const RecordingFeedback& feedback, const char* part)
{
    for (const RecordingFeedback::Event& e : feedback.events)
        if (e.kind == 'a' && strstr(e.text.c_str(), part))
            return true;
    return false;
}

// The corpus files whose scenes place at least one voxel.
std::vector<std::string> corpusScenes()
{
    std::vector<std::string> out;
    for (const std::string& path : corpusFiles("vox", ".vox"))
    {
        VoxObject g;
        VoxBox box;
        // Byte count comes before the voxel count so that an empty merged grid is ruled out first.
        // Files that fail to load are dropped here too.
        if (worldGrid(path, g, box) && g.byteCount() && g.countVoxels(g.bounds()))
            out.push_back(path);
    }
    return out;
}
}  // namespace

TEST(Hull, RemovesWhatDoesNotTouchTheOutside)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<VoxBox, uint8_t>> boxes;  // filled in order (0 clears)
        bool connectFaces;
        uint64_t left;
    };
    // The counts are worked out by hand. A 3^3 cube keeps 27 - 1 = 26. The 5^3 cube keeps its 125
    // - 27 = 98 shell voxels. Without its 8 corners the 3^3 block has 19 voxels, and face contact
    // alone drops the centre, leaving 18.
    const Case cases[] = {
        {"3^3 cube loses its centre", {{VoxBox(1, 1, 1, 3, 3, 3), 5}}, false, 26},
        // The cavity is not outside: the ring around it goes too.
        {"5^3 cube with a closed cavity", {{VoxBox(0, 0, 0, 4, 4, 4), 5}, {VoxBox(2, 2, 2, 2, 2, 2), 0}}, false, 98},
        {"single voxel", {{VoxBox(2, 2, 2, 2, 2, 2), 9}}, false, 1},
        {"one-voxel plate", {{VoxBox(0, 0, 2, 4, 4, 2), 9}}, false, 25},
        // 3^3 block without its corners: the centre meets the outside only
        // at its corners.
        {"corner contact, faces", {{VoxBox(1, 1, 1, 3, 3, 3), 5}}, false, 18},
        {"corner contact, any", {{VoxBox(1, 1, 1, 3, 3, 3), 5}}, true, 19},
    };
    for (const Case& c : cases)
    {
        VoxObject g = makeGrid(5, 5, 5);
        for (const auto& b : c.boxes)
            fillBox(g, b.first, b.second);
        // The name prefix selects this step, so renaming a case changes what it tests. The three
        // bits of k choose side 1 or 3 per axis: k = 5 clears (3, 1, 3).
        if (!strncmp(c.name, "corner", 6))
            for (int k = 0; k < 8; ++k)
                g.at(k & 1 ? 3 : 1, k & 2 ? 3 : 1, k & 4 ? 3 : 1) = 0;
        VoxObject expected;
        // Must run before removeInterior, which changes g in place.
        reckonHull(g, c.connectFaces, expected);
        ASSERT_TRUE(removeInterior(g, c.connectFaces, nullptr));
        // Checks against the hand-worked count as well, so a mistake shared by the tool and the
        // reckoning would still show.
        EXPECT_EQ(g.countVoxels(g.bounds()), c.left) << c.name;
        EXPECT_TRUE(sameGrid(g, expected)) << c.name;
    }
}

TEST(Hull, MatchesTheReckoningOnRandomGrids)
{
    std::mt19937 rng(21);
    for (int round = 0; round < 20; ++round)
    {
        VoxObject g = makeGrid(1 + rng() % 30, 1 + rng() % 20, 1 + rng() % 20);
        // About three quarters filled, leaving enough gaps for air to get in and for closed
        // pockets. Indices stay between 1 and 200, clear of 255, which the hull tool reserves.
        for (uint64_t i = 0; i < g.byteCount(); ++i)
            g.data[i] = rng() % 100 < 75 ? (uint8_t)(1 + rng() % 200) : 0;
        for (bool any : {false, true})
        {
            VoxObject work, expected;
            // Works on a copy so that both contact modes start from the same grid.
            work.copy(g);
            reckonHull(g, any, expected);
            ASSERT_TRUE(removeInterior(work, any, nullptr));
            EXPECT_TRUE(sameGrid(work, expected)) << round << " any " << any;
        }
    }
}

// Rows longer than one 64-cell word, and air that reaches the inside only
// along a winding tunnel: back and forth along X (both directions across
// word boundaries), up through Y and Z, and a cavity beside it that stays
// closed.
TEST(Hull, MatchesTheReckoningAcrossWordsAndWindingTunnels)
{
    std::vector<VoxObject> grids;
    {
        // A row of 150 cells takes three 64-cell words, the last of them only partly used (22
        // cells).
        VoxObject g = makeGrid(150, 13, 9);
        fillBox(g, g.bounds(), 6);
        // the tunnel enters at x = 0 and snakes through every other row
        int x = 0;
        for (int z = 1; z + 1 < 9; z += 2)
            for (int y = 1; y + 1 < 13; y += 2)
            {
                const int to = x == 0 ? 148 : 1;
                fillBox(g, VoxBox(std::min(x, to), y, z, std::max(x, to), y, z), 0);
                // on to the next row, or up to the next layer; the far end is closed
                if (y + 2 < 13)
                    fillBox(g, VoxBox(to, y, z, to, y + 2, z), 0);
                else if (z + 2 < 8)
                    fillBox(g, VoxBox(to, y, z, to, y, z + 2), 0);
                x = to;
            }
        fillBox(g, VoxBox(60, 12, 4, 70, 12, 4), 0);  // a groove in the side, open to the air
        g.at(75, 6, 4) = 0;                            // a closed cavity between tunnel rows
        // the same entered from the far end of its rows
        VoxObject mirrored = makeGrid(150, 13, 9);
        // Mirrored along X, so the opening at x = 0 ends up at x = 149 and the air has to enter
        // from the high end. This reads g, so it has to finish before g is moved into the list.
        for (uint64_t k = 0; k < 9; ++k)
            for (uint64_t j = 0; j < 13; ++j)
                for (uint64_t i = 0; i < 150; ++i)
                    mirrored.at(149 - i, j, k) = g.at(i, j, k);
        grids.push_back(std::move(g));
        grids.push_back(std::move(mirrored));
    }
    std::mt19937 rng(5);
    // Row lengths on and beside the word boundaries: exactly one word (64), one cell over (65),
    // one short of two (127), exactly two (128), and three with a partial fourth (200).
    for (const auto& size : {std::array<int, 3>{64, 4, 4}, {65, 5, 3}, {127, 3, 6}, {128, 6, 3}, {200, 7, 7}})
    {
        VoxObject g = makeGrid(size[0], size[1], size[2]);
        for (uint64_t i = 0; i < g.byteCount(); ++i)
            g.data[i] = rng() % 100 < 70 ? (uint8_t)(1 + rng() % 200) : 0;
        grids.push_back(std::move(g));
    }
    for (size_t i = 0; i < grids.size(); ++i)
        for (bool any : {false, true})
        {
            VoxObject work, expected;
            work.copy(grids[i]);
            reckonHull(grids[i], any, expected);
            ASSERT_TRUE(removeInterior(work, any, nullptr));
            EXPECT_TRUE(sameGrid(work, expected)) << "grid " << i << " any " << any;
        }
}

TEST(Hull, RefusesIndex255AndWritesNothing)
{
    TempDir dir;
    VoxObject g = makeGrid(3, 3, 3);
    fillBox(g, g.bounds(), 4);
    // The reserved index sits in the centre, a voxel the hull would remove anyway. Its presence
    // alone must be enough to refuse the file.
    g.at(1, 1, 1) = 255;
    ASSERT_TRUE(saveSingleModel(g, dir.file("in.vox")));
    // Both the merged and the per-shape path have to refuse, give the message and leave no output
    // behind.
    for (bool individual : {false, true})
    {
        RecordingFeedback feedback;
        EXPECT_FALSE(hullFile(dir.file("in.vox").c_str(), dir.file("out.vox").c_str(), individual, false, &feedback));
        EXPECT_TRUE(feedback.contains('a', kReservedIndexMessage));
        EXPECT_FALSE(fileExists(dir.file("out.vox").c_str()));
    }
}

TEST(Rescale, EveryVoxelBecomesABlock)
{
    VoxObject one = makeGrid(1, 1, 1), big;
    one.at(0, 0, 0) = 7;
    ASSERT_TRUE(rescaleGrid(one, 2, big));
    EXPECT_EQ(big.sizeX * big.sizeY * big.sizeZ, 8u);
    EXPECT_EQ(big.countVoxels(big.bounds()), 8u);

    std::mt19937 rng(4);
    VoxObject g = makeGrid(7, 5, 3);
    // Values 0 to 3, so about a quarter of the cells are empty and the empty blocks get checked as
    // well.
    for (uint64_t i = 0; i < g.byteCount(); ++i)
        g.data[i] = (uint8_t)(rng() % 4);
    // Factor 1 must reproduce the grid unchanged. For factor 3 the comparison maps a cell back by
    // integer division, so x = 3, 4 and 5 all read source cell 1. big still holds the previous
    // result, which the call has to replace.
    for (int f : {1, 3})
    {
        ASSERT_TRUE(rescaleGrid(g, f, big));
        ASSERT_EQ(big.sizeX, 7u * f);
        for (uint64_t z = 0; z < big.sizeZ; ++z)
            for (uint64_t y = 0; y < big.sizeY; ++y)
                for (uint64_t x = 0; x < big.sizeX; ++x)
                    ASSERT_EQ(big.at(x, y, z), g.at(x / f, y / f, z / f));
    }
    // Too large: refused before anything is allocated.
    VoxObject huge = makeGrid(1, 1, 1);
    // Only the size fields grow; the storage is still one cell. Doubled, the grid would need 2^21
    // * 2^13 * 2 = 2^35 cells, and the refusal has to come before any source cell beyond the first
    // is read.
    huge.sizeX = 1u << 20;
    huge.sizeY = 1u << 12;
    EXPECT_FALSE(rescaleGrid(huge, 2, big));
    // big held the factor 3 result until now, so a null pointer shows that a refused call also
    // leaves no old data behind.
    EXPECT_EQ(big.data, nullptr);
    // Puts the sizes back in line with the one cell that was allocated before the grid is
    // destroyed.
    huge.sizeX = huge.sizeY = 1;
}

TEST(Connectivity, CheckSumsOnlyDisconnectedFilesAndListsFailures)
{
    TempDir dir;
    VoxObject joined = makeGrid(3, 1, 1), apart = makeGrid(5, 1, 1);
    fillBox(joined, joined.bounds(), 2);
    // Gaps at 1 and 3 leave three single-voxel islands.
    apart.at(0, 0, 0) = apart.at(2, 0, 0) = apart.at(4, 0, 0) = 3;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(saveSingleModel(joined, dir.file("joined" + std::to_string(i) + ".vox")));
    {
        // With nothing but joined files in the directory the sum is 0, the list stays empty and
        // the user is told so.
        TArray<ConnectivityResult> results;
        RecordingFeedback feedback;
        EXPECT_EQ(checkFiles(dir.path().c_str(), false, results, &feedback), 0);
        EXPECT_TRUE(results.isEmpty());
        EXPECT_TRUE(feedback.contains('a', kNoDisconnectedPartsMessage));
    }
    ASSERT_TRUE(saveSingleModel(apart, dir.file("apart.vox")));
    // Just the four-byte file signature, so loading fails right after it.
    ASSERT_TRUE(writeFileBytes(dir.file("broken.vox"), {'V', 'O', 'X', ' '}));
    TArray<ConnectivityResult> results;
    RecordingFeedback feedback;
    // The 3 comes from apart.vox alone: the joined files add nothing although each has one island,
    // and the broken file is listed as failed without adding to the sum.
    EXPECT_EQ(checkFiles(dir.path().c_str(), false, results, &feedback), 3);
    ASSERT_EQ(results.count(), 2);
    EXPECT_EQ(results[0].name, TString("apart.vox"));
    EXPECT_EQ(results[0].islands, 3);
    EXPECT_EQ(results[1].name, TString("broken.vox"));
    EXPECT_TRUE(results[1].failed);
    EXPECT_FALSE(feedback.contains('a', kNoDisconnectedPartsMessage));
}

TEST(Connectivity, IndividualModeKeepsCompressedModelsCompressed)
{
    TempDir dir;
    VoxObject apart = makeGrid(5, 2, 1);
    // The two voxels meet only along an edge, which does not join them. One extra voxel beside
    // both is enough, hence the total of 3 checked below.
    apart.at(0, 0, 0) = 3;
    apart.at(1, 1, 0) = 4;
    VoxDocument doc;
    // Set before insertModel so that the model is stored compressed when it is added.
    doc.root().compressNewModels = true;
    const int32_t zero[3] = {0, 0, 0};
    doc.addShape(doc.createRoot(nullptr, zero), "m", doc.insertModel(apart), VoxTransform());
    ASSERT_TRUE(saveVox(doc, dir.file("in.vox").c_str(), true, nullptr));
    ASSERT_TRUE(connectFile(dir.file("in.vox").c_str(), dir.file("out.vox").c_str(), 1, true, nullptr));
    VoxDocument out;
    ASSERT_TRUE(loadVox(out, dir.file("out.vox").c_str()));
    // The tool has to write the model back in compressed form, not just as a valid model.
    EXPECT_TRUE(out.findChunk(kChunkQXCZ));
    VoxObject grid;
    ASSERT_TRUE(out.decodeModel(0, grid));
    EXPECT_EQ(VoxIsland::countIslands(grid), 1);
    EXPECT_EQ(grid.countVoxels(grid.bounds()), 3u);

    // A compressed model that does not decode fails the job; nothing is written.
    TArray<uint8_t>& payload = static_cast<VoxChunk_QXCZ*>(out.findChunk(kChunkQXCZ))->compressed;
    // Overwrites the payload but keeps its length, so the file still loads as a document and the
    // failure comes when the model is decoded.
    for (uint8_t& byte : payload)
        byte = 0xFF;
    ASSERT_TRUE(saveVox(out, dir.file("bad.vox").c_str(), false, nullptr));
    RecordingFeedback feedback;
    EXPECT_FALSE(connectFile(dir.file("bad.vox").c_str(), dir.file("bad-out.vox").c_str(), 1, true, &feedback));
    EXPECT_FALSE(fileExists(dir.file("bad-out.vox").c_str()));
    EXPECT_TRUE(askedAbout(feedback, "could not be decoded"));
}

TEST(CorpusRework, ToolsFailWithAMessageOnScenesWithoutShapes)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    const std::string deer = corpusPath("vox/voxel-model/anim/deer.vox");
    RescaleOptions options;
    // One recorder per tool, so a message from one cannot hide the silence of another.
    RecordingFeedback a, b, c;
    EXPECT_FALSE(connectFile(deer.c_str(), dir.file("c.vox").c_str(), 1, false, &a));
    EXPECT_FALSE(hullFile(deer.c_str(), dir.file("h.vox").c_str(), false, false, &b));
    EXPECT_FALSE(rescaleFile(deer.c_str(), dir.file("r.vox").c_str(), options, &c));
    for (RecordingFeedback* f : {&a, &b, &c})
        EXPECT_TRUE(askedAbout(*f, "No voxels to process"));
    EXPECT_FALSE(fileExists(dir.file("c.vox").c_str()) || fileExists(dir.file("h.vox").c_str()) ||
                 fileExists(dir.file("r.vox").c_str()));
}

TEST(CorpusRework, ResultsMatchTheReckoningOnEveryCorpusScene)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    const std::vector<std::string> scenes = corpusScenes();
    // Guards against a pass on a corpus that is missing most of its scenes.
    ASSERT_GT(scenes.size(), 20u);
    for (const std::string& path : scenes)
    {
        SCOPED_TRACE(path);
        VoxObject world;
        VoxBox box;
        ASSERT_TRUE(worldGrid(path, world, box));
        // Cropped to its voxels, because the tools may place their output elsewhere; from here on
        // shapes are compared, not positions in the world.
        const VoxObject in = tight(world);
        const std::string out = dir.file("out.vox");

        // Connect: one island holding every input voxel with its index.
        ASSERT_TRUE(connectFile(path.c_str(), out.c_str(), 1, false, nullptr));
        VoxObject connected;
        ASSERT_TRUE(worldGrid(out, world, box));
        connected = tight(world);
        // Packs the three sizes into one number for a single check: 12 by 7 by 3 becomes 12007003.
        // Joining must not enlarge the box, and equal sizes are also what lets the loop below use
        // the same index i in both grids.
        ASSERT_EQ(connected.sizeX * 1000000 + connected.sizeY * 1000 + connected.sizeZ,
                  in.sizeX * 1000000 + in.sizeY * 1000 + in.sizeZ);
        EXPECT_EQ(reference::findIslands(connected).size(), 1u);
        // Only filled input cells are compared, since the connecting voxels that were added are
        // expected extras.
        for (uint64_t i = 0; i < in.byteCount(); ++i)
            if (in.data[i] && connected.data[i] != in.data[i])
                FAIL() << "voxel " << i << " lost or recoloured";

        // Hull (merged): exactly the voxels that touch the outside; files
        // that use the marker index are refused.
        const bool reserved = in.usesIndex(255);
        EXPECT_EQ(hullFile(path.c_str(), out.c_str(), false, false, nullptr), !reserved);
        // After a refusal out.vox still holds the result of the connect step, so it must not be
        // read as a hull.
        if (!reserved)
        {
            VoxObject expected;
            reckonHull(in, false, expected);
            ASSERT_TRUE(worldGrid(out, world, box));
            EXPECT_TRUE(sameGrid(tight(world), expected));
        }

        // Rescale by 2: every voxel a 2^3 block at twice its position.
        RescaleOptions options;
        options.factor = 2;
        ASSERT_TRUE(rescaleFile(path.c_str(), out.c_str(), options, nullptr));
        ASSERT_TRUE(worldGrid(out, world, box));
        VoxObject big = tight(world);
        ASSERT_EQ(big.sizeX, in.sizeX * 2);
        ASSERT_EQ(big.sizeY, in.sizeY * 2);
        ASSERT_EQ(big.sizeZ, in.sizeZ * 2);
        // Halving the coordinates maps all eight cells of a block to its source voxel, and empty
        // cells are compared too.
        for (uint64_t z = 0; z < big.sizeZ; ++z)
            for (uint64_t y = 0; y < big.sizeY; ++y)
                for (uint64_t x = 0; x < big.sizeX; ++x)
                    if (big.at(x, y, z) != in.at(x / 2, y / 2, z / 2))
                        FAIL() << "cell " << x << "," << y << "," << z;
    }
}

TEST(CorpusRework, HullPerShapeKeepsEachShapeWhereItWas)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    // Rotated and instanced shapes: the output, placed by the same
    // transforms, must show each shape's own hull where the shape was.
    const std::string axes = corpusPath("vox/dot_vox/axes.vox");
    ASSERT_TRUE(hullFile(axes.c_str(), dir.file("out.vox").c_str(), true, false, nullptr));
    VoxDocument in, out;
    ASSERT_TRUE(loadVox(in, axes.c_str()));
    ASSERT_TRUE(loadVox(out, dir.file("out.vox").c_str()));
    TArray<VoxSceneObject*> before, after;
    ASSERT_TRUE(generateObjects(in, before, true, nullptr));
    ASSERT_TRUE(generateObjects(out, after, true, nullptr));
    // The objects are paired by index below, so the counts must agree first.
    ASSERT_EQ(before.count(), after.count());
    for (int i = 0; i < before.count(); ++i)
    {
        VoxObject expected;
        reckonHull(before[i]->grid, false, expected);
        EXPECT_TRUE(sameGrid(after[i]->grid, expected)) << i;
        // Position is checked apart from the grid: a hull that kept the right voxels but moved the
        // shape would pass the comparison above.
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(after[i]->position[a], before[i]->position[a]) << i;
        // generateObjects hands the objects over to the caller, so the test frees both lists
        // itself.
        delete before[i];
        delete after[i];
    }
}
