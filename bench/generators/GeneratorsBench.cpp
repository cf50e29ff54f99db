// The height-map generators against their plain reference implementations (kept in the
// tests) on the same inputs and the same run seed: generateHeightmap on the
// 1025 x 1025 corpus height map, applySnow on its result, and the ground.lua
// generator on a 2048 x 2048 packed image (also with the SSE2 rows that
// processors without AVX-512 run). Prints the ratios of the medians
// (process CPU time and wall time) and whether both sides built the same grid.
//
//   bench_generators [Google Benchmark flags, e.g. --benchmark_repetitions=3]
#include "core/TRandom.h"
#include "core/TThread.h"
#include "generators/GroundLuaTool.h"
#include "generators/HeightmapTool.h"
#include "generators/SurfaceLayers.h"
#include "processing/Palette.h"

#include "bench/BenchSupport.h"
#include "tests/generators/ReferenceGenerators.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kSeed = 20261214;
constexpr int kMaxHeight = 64;

uint64_t gridHash(const VoxObject& o)
{
    uint64_t h = 1469598103934665603ull;
    for (uint64_t i = 0; i < o.byteCount(); ++i)
        h = (h ^ o.data[i]) * 1099511628211ull;
    return h;
}

// An empty grid of the size, with its pages already written: a grid fresh
// from calloc costs the kernel's zeroing of every page at its first store,
// which would be timed inside whichever side stores first and is the same
// work for both sides whatever the generator.
bool freshGrid(VoxObject& o, uint64_t x, uint64_t y, uint64_t z)
{
    if (!o.data || o.sizeX != x || o.sizeY != y || o.sizeZ != z)
        if (!o.allocate(x, y, z))
            return false;
    memset(o.data, 0, o.byteCount());
    return true;
}

// Inputs of the height-map cases, loaded once.
struct HeightmapInputs
{
    FloatImage height;
    Image colour, material;
    VoxPalette palette;
    HeightmapGrass grass;
    HeightmapParams params;
    VoxObject generated;  // the fast result, the snow input

    bool load()
    {
        std::string dir = QUARROW_CORPUS_DIR;
        if (!loadFloatImage(height, (dir + "/images/heightmap/ps_height_1k.png").c_str(), false) ||
            !loadImage(colour, (dir + "/images/misc/gimp_overlay_out.png").c_str(), false))
            return false;
        material.width = material.height = 1;
        material.pixels.add(packRgba(1, 0, 0));
        for (int i = 1; i <= 24; ++i)
            palette.colours[i] = packRgba((uint8_t)(i * 10), (uint8_t)(i * 9), (uint8_t)(i * 5));
        updateColourTables(palette);
        grass.density = &height;
        grass.height = &height;
        grass.maxDensity = 1.0f;
        grass.maxHeight = 4;
        grass.paletteRange = makePaletteRange(17, 24);
        params.palette = &palette;
        params.colorImage = &colour;
        params.materialImage = &material;
        params.height = &height;
        params.grass = &grass;
        params.heightScale = kMaxHeight + 1;
        HeightmapMaterialRule rule;
        rule.id = 1;
        rule.paletteRange = makePaletteRange(1, 16);
        params.rules.push_back(rule);
        return true;
    }
    bool allocate(VoxObject& o) const
    {
        return freshGrid(o, (uint64_t)height.width, (uint64_t)height.height, kMaxHeight + grass.maxHeight);
    }
};

Image packedImage(int size)
{
    Image image;
    image.width = image.height = size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            double h = 0.5 + 0.25 * std::sin(x * 0.013) + 0.2 * std::cos(y * 0.009 + x * 0.002);
            int r = std::clamp((int)(h * 255), 1, 255);
            int g = (x * 7 + y * 13) % 5 == 0 ? 0 : (x * 31 + y * 17) % 256;
            int b = (y % 97 < 4) ? 20 : (x % 113 < 2) ? 10 : 0;
            image.pixels.add(packRgba((uint8_t)r, (uint8_t)g, (uint8_t)b));
        }
    return image;
}

struct Pair
{
    std::string name;
    uint64_t fastHash = 0, referenceHash = 0;
};
std::vector<Pair> gPairs;
std::map<std::string, double> gWall;

class Reporter : public CollectingReporter
{
public:
    Reporter() : CollectingReporter("median") {}
};

void registerPair(const std::string& name, std::function<void(VoxObject&)> prepare,
                  std::function<void(VoxObject&)> fast, std::function<void(VoxObject&)> slow, int slowIterations)
{
    size_t index = gPairs.size();
    gPairs.push_back({name});
    auto body = [=](benchmark::State& state, bool isFast) {
        VoxObject o;
        for (auto _ : state)
        {
            state.PauseTiming();
            setRandomRunSeed(kSeed);
            prepare(o);
            state.ResumeTiming();
            (isFast ? fast : slow)(o);
        }
        (isFast ? gPairs[index].fastHash : gPairs[index].referenceHash) = gridHash(o);
    };
    benchmark::RegisterBenchmark((name + "/fast").c_str(), [=](benchmark::State& s) { body(s, true); })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/reference").c_str(), [=](benchmark::State& s) { body(s, false); })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Iterations(slowIterations);
}
}  // namespace

int main(int argc, char** argv)
{
    static HeightmapInputs in;
    if (!in.load())
    {
        fprintf(stderr, "bench_generators: the corpus height map or colour map is missing\n");
        return 1;
    }
    setRandomRunSeed(kSeed);
    in.allocate(in.generated);
    generateHeightmap(in.generated, in.params);
    printf("workers: %d (processors %d); height map %dx%d, max height %d\n", poolSizeCappedAt24(), processorCount(),
           in.height.width, in.height.height, kMaxHeight);

    registerPair(
        "generateHeightmap 1025x1025", [](VoxObject& o) { in.allocate(o); },
        [](VoxObject& o) { generateHeightmap(o, in.params); },
        [](VoxObject& o) { reference::generateHeightmap(o, in.params); }, 1);
    registerPair(
        "applySnow on its result", [](VoxObject& o) { o.copy(in.generated); },
        [](VoxObject& o) { applySnow(o, 0.7f, 4, 50, 50, false, nullptr); },
        [](VoxObject& o) { reference::applySnow(o, 0.7f, 4, 50, 50); }, 1);
    static Image packed = packedImage(2048);
    static LegacyHeightmapParams legacy, legacyNarrow;
    legacy.image = &packed;
    legacy.heightScale = kMaxHeight;
    // The rows of processors without AVX-512, on any processor.
    legacyNarrow = legacy;
    legacyNarrow.wideVectors = false;
    for (const LegacyHeightmapParams* p : {&legacy, &legacyNarrow})
        registerPair(
            p == &legacy ? "ground.lua 2048x2048" : "ground.lua 2048x2048, SSE2 rows",
            [](VoxObject& o) { freshGrid(o, 2048, 2048, kMaxHeight + 16); },
            [p](VoxObject& o) { generateLegacyHeightmap(o, *p, nullptr); },
            [p](VoxObject& o) { reference::generateLegacyHeightmap(o, *p); }, 1);

    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Process CPU time counts the pool's threads too; on a busy machine it is
    // the steadier figure, wall time the one a user waits for.
    printf("\nfast against reference, process CPU time (wall time in brackets), medians when repeated:\n");
    for (const Pair& p : gPairs)
    {
        const auto* f = reporter.find(p.name + "/fast");
        const auto* r = reporter.find(p.name + "/reference");
        if (!f || !r)
            continue;
        // All in milliseconds (the unit of every benchmark here).
        double fc = f->GetAdjustedCPUTime(), rc = r->GetAdjustedCPUTime();
        double ft = f->GetAdjustedRealTime(), rt = r->GetAdjustedRealTime();
        printf("  %s: %.1f ms against %.1f ms -> %.1fx (wall %.1f ms against %.1f ms, %.1fx), same grid: %s\n",
               p.name.c_str(), fc, rc, rc / fc, ft, rt, rt / ft, p.fastHash == p.referenceHash ? "yes" : "NO");
    }
    benchmark::Shutdown();
    return 0;
}
