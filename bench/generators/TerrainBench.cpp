// bench_terrain: the terrain passes against their reference implementation
// (kept in the tests) on the corpus's 1k height map as a 1025 x 1025 vertex
// terrain, 128 voxels high, coloured from the corpus's floor texture: the
// voxelizer's walk with the terrain colouring, and one flood layer under the
// voxelized surface; and the whole Terrain job on that map with two flood
// layers and snow against the reference passes chained. Each is checked byte
// for byte against the reference before timing (unless --no-check). Ratios
// of medians are printed at the end; run with --benchmark_repetitions=5 for
// the closing table.
#include "core/TRandom.h"
#include "core/TThread.h"
#include "generators/PaletteLayout.h"
#include "generators/SurfaceLayers.h"
#include "generators/TerrainPasses.h"
#include "generators/TerrainTool.h"
#include "generators/Voxelizer.h"
#include "io/Image.h"
#include "io/TextureSampling.h"
#include "processing/KMeans.h"
#include "processing/Palette.h"

#include "../BenchSupport.h"
#include "MeshFixtures.h"
#include "ReferenceGenerators.h"
#include "TerrainReference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
const std::string kHeights = std::string(QUARROW_CORPUS_DIR) + "/images/heightmap/ps_height_1k.png";
const std::string kColours = std::string(QUARROW_CORPUS_DIR) + "/images/texture/floor_diffuse.tga";

// Input shared by the voxelizing and flood benchmarks, built entirely in the constructor. Any step
// that fails returns early and leaves ok false, so ok must be tested before the other fields are
// used.
struct TerrainFixture
{
    Mesh mesh;
    Image colours;
    VoxPalette palette;
    VoxelizeParams params;
    VoxObject surface;  // the voxelized terrain
    VoxCell seed;
    bool ok = false;

    TerrainFixture()
    {
        FloatImage heights;
        if (!loadFloatImage(heights, kHeights.c_str(), false) || !loadImage(colours, kColours.c_str(), false))
            return;
        const int cells = 1024;
        // Heights are sampled over the unit square and scaled to 128 voxels. The second coordinate
        // runs backwards: j = 0 samples at 1, j = 1024 at 0, while i = 512 samples at 0.5.
        mesh = fixtures::heightField(cells, cells, TVec3(0.5f, 0.5f, 0.5f), [&](int i, int j) {
            return 128 * sampleBilinear(heights, (float)i / cells, 1 - (float)j / cells, false);
        }, false);
        // The override encloses the palette generation alone and is cleared right after it, so the
        // terrain job, which makes its own palette later, does not run under it.
        KMeans::setSeedOverride(5);
        PixelView view{colours.width, colours.height, colours.pixels.data(), colours.pixels.count()};
        genPaletteFromImage(palette, view, makePaletteRange(1, kTerrainLastColour), 0, nullptr);
        KMeans::clearSeedOverride();
        // params points at this object's own palette and colours. A copied or moved fixture would
        // still refer to the old object, which is why the benchmarks share one through a
        // shared_ptr.
        params.palette = &palette;
        params.modelColouring = false;
        params.colorMap = &colours;
        if (!allocate(surface))
            return;
        voxelizeGroup(surface, mesh, -1, params, nullptr, nullptr);
        int32_t s[3];
        // The search takes the voxelized surface as input, so it has to follow voxelizeGroup.
        // Without a seed the flood benchmarks have no starting cell, and the fixture counts as
        // failed.
        if (!findInteriorSeed(mesh, -1, 1, params, surface, s))
            return;
        seed = VoxCell{s[0], s[1], s[2]};
        ok = true;
    }

    // All grids of the fixture take their size from here, so the fast, serial and reference
    // results can be compared byte for byte.
    bool allocate(VoxObject& grid) const { return grid.allocate(1026, 1026, 131); }
};

const PaletteRange kFill = makePaletteRange(245, 252);

// Filled while registering and printed after the runs, so that the check results stand next to the
// ratios.
std::vector<std::string> gNotes;
bool gCheck = true;  // --no-check skips the comparison with the reference

// Variant 0 is the normal voxelizer, 1 the same with serialOnly set, 2 the reference. The numbers
// are also the indices into names in registerTerrain. The parameters are copied, so serialOnly
// never leaks into the shared fixture.
void voxelize(const TerrainFixture& f, int variant, VoxObject& grid)
{
    VoxelizeParams p = f.params;
    p.serialOnly = variant == 1;
    if (variant == 2)
        reference::voxelizeTerrain(grid, f.mesh, -1, p);
    else
        voxelizeGroup(grid, f.mesh, -1, p, nullptr, nullptr);
}

// The bool has the same name as the namespace. This compiles because a name followed by :: is
// looked up among namespaces and types only.
void flood(const TerrainFixture& f, bool reference, VoxObject& grid)
{
    if (reference)
        reference::floodLayer(grid, f.seed, grid.bounds(), f.palette, kFill, 0);
    else
        floodLayer(grid, f.seed, grid.bounds(), f.palette, kFill, 0, nullptr);
}

// The sizes are compared first, so memcmp never reads past the end of the smaller grid.
bool sameGrids(const VoxObject& a, const VoxObject& b)
{
    return a.byteCount() == b.byteCount() && memcmp(a.data, b.data, a.byteCount()) == 0;
}

void registerTerrain()
{
    auto fixture = std::make_shared<TerrainFixture>();
    if (!fixture->ok)
    {
        printf("corpus height map or texture not found; terrain benchmarks skipped\n");
        return;
    }
    const char* names[] = {"terrain colouring 1025^2/fast", "terrain colouring 1025^2/fast serial",
                           "terrain colouring 1025^2/reference"};
    if (gCheck)
    {
        VoxObject fast, serial, slow;
        fixture->allocate(fast);
        fixture->allocate(serial);
        fixture->allocate(slow);
        voxelize(*fixture, 0, fast);
        voxelize(*fixture, 1, serial);
        voxelize(*fixture, 2, slow);
        gNotes.push_back("terrain colouring 1025^2: " + std::to_string(fixture->mesh.triangles.count()) +
                         " triangles, " + std::to_string(fast.countVoxels(fast.bounds())) +
                         " voxels, identical to the reference: " +
                         (sameGrids(fast, slow) && sameGrids(serial, slow) ? "yes" : "NO"));
    }
    for (int variant = 0; variant < 3; ++variant)
    {
        benchmark::RegisterBenchmark(names[variant], [fixture, variant](benchmark::State& state) {
            // Grids are made and released outside the timed part.
            VoxObject grid;
            for (auto _ : state)
            {
                state.PauseTiming();
                grid.release();
                fixture->allocate(grid);
                memset(grid.data, 0, grid.byteCount());  // fault the pages in now
                state.ResumeTiming();
                voxelize(*fixture, variant, grid);
                benchmark::DoNotOptimize(grid.data);
            }
        })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);
    }

    if (gCheck)
    {
        VoxObject fast, slow;
        fast.copy(fixture->surface);
        slow.copy(fixture->surface);
        flood(*fixture, false, fast);
        flood(*fixture, true, slow);
        gNotes.push_back("flood layer 1025^2: " +
                         std::to_string(fast.countVoxels(fast.bounds()) -
                                        fixture->surface.countVoxels(fixture->surface.bounds())) +
                         " cells added, identical to the reference: " + (sameGrids(fast, slow) ? "yes" : "NO"));
    }
    for (bool reference : {false, true})
    {
        std::string name = std::string("flood layer 1025^2/") + (reference ? "reference" : "fast");
        benchmark::RegisterBenchmark(name.c_str(), [fixture, reference](benchmark::State& state) {
            VoxObject grid;
            for (auto _ : state)
            {
                state.PauseTiming();
                grid.release();
                grid.copy(fixture->surface);
                state.ResumeTiming();
                flood(*fixture, reference, grid);
                benchmark::DoNotOptimize(grid.data);
            }
        })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);
    }
}

// The whole job: the height map as a 1024 x 1024 x 128 terrain at mesh
// resolution 1, coloured from the texture, two flood layers and snow, run
// seed 1, previewed (nothing written).
TerrainToolSettings jobSettings()
{
    TerrainToolSettings s;
    s.heightMapPath = kHeights.c_str();
    s.colorMapPath = kColours.c_str();
    s.sizeX = s.sizeY = 1024;
    s.sizeZ = 128;
    s.meshResolution = 1;
    s.setFillType(kTerrainFillFlood);
    s.fillLayerCount = 2;
    s.snowCoverage = 0.5f;
    s.previewOnly = true;
    return s;
}

// The run seed is set again on every call, so repeated runs, and referenceJob with the same seed,
// start from the same random state.
bool fastJob(const TerrainToolSettings& s, GeneratedScene& out)
{
    setRandomRunSeed(1);
    return runTerrainTool(s, nullptr, &out, nullptr);
}

// The job's steps with the reference passes: the same mesh placed as the
// job places it (at the origin, raised by one voxel per layer), the palette
// the job made (given: the palette generation is shared code, left out of the
// reference's time), the reference voxelization with the terrain colouring,
// the reference flood per layer from the job's seeds and the reference snow.
bool referenceJob(const TerrainToolSettings& s, const VoxPalette& palette, VoxObject& grid)
{
    setRandomRunSeed(1);
    FloatImage height;
    Image colours;
    Mesh mesh;
    if (!loadFloatImage(height, s.heightMapPath.c_str(), false) || !loadImage(colours, s.colorMapPath.c_str(), false) ||
        !buildHeightmapMesh(height, s.sizeX, s.sizeY, s.sizeZ, s.meshResolution, mesh))
        return false;
    const double raise = s.fillLayerCount;
    // Starting from the infinities lets the first vertex set both ends of the range.
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const TVec3& q : mesh.positions)
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], (double)q[a]);
            hi[a] = std::max(hi[a], (double)q[a]);
        }
    // Moves the lowest corner to x = 0, y = 0 and z = raise. With two layers and a lowest height
    // of 3, a vertex at 3 lands on 2, which leaves two voxels below the terrain for the flood.
    for (TVec3& q : mesh.positions)
        q = TVec3((float)(q.x - lo[0]), (float)(q.y - lo[1]), (float)(q.z - lo[2] + raise));
    // Only z gets extra room, once for the raise below and once above. An extent of 128 with two
    // layers gives ceil(128 + 4) + 1 = 133 cells, an extent of 1024 in x gives 1025. Moving the
    // mesh did not change its extents, so lo and hi still serve.
    const double extra[3] = {0, 0, 2 * raise};
    int64_t dims[3];
    for (int a = 0; a < 3; ++a)
        dims[a] = (int64_t)(std::ceil(hi[a] - lo[a] + extra[a]) + 1);
    if (!grid.allocate((uint64_t)dims[0], (uint64_t)dims[1], (uint64_t)dims[2]))
        return false;
    PaletteLayout layout;
    const MaterialSlot* slot = layout.placeRows(s.fillMaterialType, 1);
    if (!slot)
        return false;
    // The slot may reach past the last terrain colour; the upper end is cut there, so the fill
    // uses no index above it.
    const PaletteRange fill = makePaletteRange(slot->firstIndex, std::min<int>(slot->lastIndex, kTerrainLastColour));
    VoxelizeParams p;
    p.palette = &palette;
    p.modelColouring = false;
    p.subdivideLimit = 0.18f;
    p.colorMap = &colours;
    p.markerIndex = kTerrainClipMarker;
    p.fillRange = fill;
    reference::voxelizeTerrain(grid, mesh, -1, p);
    // Layer 0 looks for its seed at height 1, layer 1 at height 2, each in the grid as the layers
    // before have left it. A layer without a seed is passed over and the next one is still tried.
    for (int layer = 0; layer < s.fillLayerCount; ++layer)
    {
        int32_t seed[3];
        if (findInteriorSeed(mesh, -1, (float)(layer + 1), p, grid, seed))
            reference::floodLayer(grid, VoxCell{seed[0], seed[1], seed[2]}, grid.bounds(), palette, fill, 0);
    }
    // Snow comes last, over the voxelized and flooded grid; any earlier, the floods would run
    // through a grid that already holds snow cells.
    reference::applySnow(grid, s.snowCoverage, s.snowSpreadAngle, s.snowPitch, s.snowYaw);
    return true;
}

void registerJob()
{
    const TerrainToolSettings settings = jobSettings();
    auto palette = std::make_shared<VoxPalette>();
    {
        GeneratedScene scene;
        if (!fastJob(settings, scene))
        {
            printf("terrain job failed; job benchmarks skipped\n");
            return;
        }
        *palette = scene.palette;
        if (gCheck)
        {
            VoxObject slow;
            bool same = referenceJob(settings, *palette, slow) && sameGrids(scene.grid, slow);
            gNotes.push_back("terrain job 1025^2, 2 flood layers, snow: " +
                             std::to_string(scene.grid.countVoxels(scene.grid.bounds())) + " voxels, " +
                             std::to_string(std::count(scene.grid.data, scene.grid.data + scene.grid.byteCount(),
                                                       kSnowIndex)) +
                             " of snow, identical to the reference: " + (same ? "yes" : "NO"));
        }
    }
    benchmark::RegisterBenchmark("terrain job 1025^2/fast", [settings](benchmark::State& state) {
        for (auto _ : state)
        {
            GeneratedScene scene;
            fastJob(settings, scene);
            benchmark::DoNotOptimize(scene.grid.data);
            state.PauseTiming();
            scene.grid.release();
            state.ResumeTiming();
        }
    })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark("terrain job 1025^2/reference", [settings, palette](benchmark::State& state) {
        for (auto _ : state)
        {
            VoxObject grid;
            referenceJob(settings, *palette, grid);
            benchmark::DoNotOptimize(grid.data);
            state.PauseTiming();
            grid.release();
            state.ResumeTiming();
        }
    })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);
}
}  // namespace

int main(int argc, char** argv)
{
    gCheck = !takeFlag(argc, argv, "--no-check");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("workers: %d (processors %d)\n", poolSizeCappedAt16(), processorCount());
    registerTerrain();
    registerJob();
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n");
    for (const std::string& n : gNotes)
        printf("%s\n", n.c_str());
    // Process CPU time counts the pools' workers too (the job's snow runs on
    // them even with one worker); wall time beside it.
    printf("process CPU time (wall time in brackets), medians when repeated:\n");
    auto ratio = [&](const std::string& fast, const std::string& slow) { printCpuAndWallRatio(reporter, fast, slow); };
    ratio("terrain colouring 1025^2/fast", "terrain colouring 1025^2/reference");
    ratio("terrain colouring 1025^2/fast serial", "terrain colouring 1025^2/reference");
    ratio("flood layer 1025^2/fast", "flood layer 1025^2/reference");
    ratio("terrain job 1025^2/fast", "terrain job 1025^2/reference");
    return 0;
}
