// bench_terrain: the terrain passes against their reference implementation
// (kept in the tests) on the corpus's 1k height map as a 1025 x 1025 vertex
// terrain, 128 voxels high, coloured from the corpus's floor texture: the
// voxelizer's walk with the terrain colouring, and one flood layer under the
// voxelized surface. Both are checked byte for byte against the reference
// before timing (unless --no-check). Ratios of medians are printed at the
// end; run with --benchmark_repetitions=5 for the closing table.
#include "core/TThread.h"
#include "generators/TerrainPasses.h"
#include "generators/Voxelizer.h"
#include "io/Image.h"
#include "io/TextureSampling.h"
#include "processing/KMeans.h"
#include "processing/Palette.h"

#include "../BenchSupport.h"
#include "MeshFixtures.h"
#include "TerrainReference.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
const std::string kHeights = std::string(QUARROW_CORPUS_DIR) + "/images/heightmap/ps_height_1k.png";
const std::string kColours = std::string(QUARROW_CORPUS_DIR) + "/images/texture/floor_diffuse.tga";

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
        mesh = fixtures::heightField(cells, cells, TVec3(0.5f, 0.5f, 0.5f), [&](int i, int j) {
            return 128 * sampleBilinear(heights, (float)i / cells, 1 - (float)j / cells, false);
        }, false);
        KMeans::setSeedOverride(5);
        PixelView view{colours.width, colours.height, colours.pixels.data(), colours.pixels.count()};
        genPaletteFromImage(palette, view, makePaletteRange(1, kTerrainLastColour), 0, nullptr);
        KMeans::clearSeedOverride();
        params.palette = &palette;
        params.modelColouring = false;
        params.colorMap = &colours;
        if (!allocate(surface))
            return;
        voxelizeGroup(surface, mesh, -1, params, nullptr, nullptr);
        int32_t s[3];
        if (!findInteriorSeed(mesh, -1, 1, params, surface, s))
            return;
        seed = VoxCell{s[0], s[1], s[2]};
        ok = true;
    }

    bool allocate(VoxObject& grid) const { return grid.allocate(1026, 1026, 131); }
};

const PaletteRange kFill = makePaletteRange(245, 252);

std::vector<std::string> gNotes;
bool gCheck = true;  // --no-check skips the comparison with the reference

void voxelize(const TerrainFixture& f, int variant, VoxObject& grid)
{
    VoxelizeParams p = f.params;
    p.serialOnly = variant == 1;
    if (variant == 2)
        reference::voxelizeTerrain(grid, f.mesh, -1, p);
    else
        voxelizeGroup(grid, f.mesh, -1, p, nullptr, nullptr);
}

void flood(const TerrainFixture& f, bool reference, VoxObject& grid)
{
    if (reference)
        reference::floodLayer(grid, f.seed, grid.bounds(), f.palette, kFill, 0);
    else
        floodLayer(grid, f.seed, grid.bounds(), f.palette, kFill, 0, nullptr);
}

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
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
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
        })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
}
}  // namespace

int main(int argc, char** argv)
{
    gCheck = !takeFlag(argc, argv, "--no-check");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("workers: %d (processors %d)\n", poolSizeCappedAt16(), processorCount());
    registerTerrain();
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n");
    for (const std::string& n : gNotes)
        printf("%s\n", n.c_str());
    auto ratio = [&](const std::string& fast, const std::string& slow) { printRatio(reporter, fast, slow); };
    ratio("terrain colouring 1025^2/fast", "terrain colouring 1025^2/reference");
    ratio("terrain colouring 1025^2/fast serial", "terrain colouring 1025^2/reference");
    ratio("flood layer 1025^2/fast", "flood layer 1025^2/reference");
    return 0;
}
