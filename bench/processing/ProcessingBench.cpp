// Whole-kernel timings of the palette clustering, the shape optimizer and the
// output stage on fixed inputs, each fast kernel beside the
// reference implementation kept in the tests, with their ratios printed at the end.
// Times are process CPU time (the kernels run on the pool) next to wall time.
//
//   bench_processing [--full] [Google Benchmark flags]
//
// Without --full, references that would run for minutes are skipped, or for
// the palette timed on one and on two iterations and extrapolated to 32: its
// cost is a fixed part plus the same for every iteration.
#include "core/TThread.h"
#include "processing/KMeans.h"
#include "processing/ShapeOptimizer.h"
#include "processing/VoxScene.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include "tests/processing/ReferenceImplementations.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// Smooth colour fields with fine noise: many distinct colours, photo-like
// local correlation.
std::vector<VoxColor> photoLikeTexture(int w, int h)
{
    std::vector<VoxColor> px((size_t)w * h);
    // The fixed seed gives the same noise, and so the same texture, in every run.
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            float u = x / (float)w, v = y / (float)h;
            float r = 128 + 90 * std::sin(6.1f * u + 2.3f * std::sin(4.0f * v)) + 20 * std::sin(37.0f * u * v);
            float g = 120 + 80 * std::sin(5.3f * v + 1.7f * std::cos(3.1f * u)) + 15 * std::cos(29.0f * v);
            float b = 100 + 70 * std::cos(4.2f * (u + v)) + 25 * std::sin(41.0f * u);
            // Adds noise from -6 to 6 and clamps before the conversion. Blue can in principle
            // reach 100 - 70 - 25 - 6 = -1, and converting that to uint8_t would be undefined.
            auto c = [&](float f) { return (uint8_t)std::min(255.0f, std::max(0.0f, f + (float)(rng() % 13) - 6)); };
            px[(size_t)y * w + x] = packRgba(c(r), c(g), c(b));
        }
    return px;
}

// Height field: a terrain of gentle hills filled from the ground up.
void heightField(VoxObject& g, int sx, int sy, int sz)
{
    g.allocate(sx, sy, sz);
    for (int y = 0; y < sy; ++y)
        for (int x = 0; x < sx; ++x)
        {
            // The waves move the height between 0.05 and 0.65 of sz, so for sz = 256 the top voxel
            // lies between 12 and 166.
            double h = sz * (0.35 + 0.2 * std::sin(x * 0.011) * std::cos(y * 0.013) + 0.1 * std::sin((x + y) * 0.031));
            int top = std::min(sz - 1, std::max(0, (int)h));
            // Colours form horizontal bands starting at 1, since 0 means empty. For sz = 256 the
            // first change is at z = 37, where 37 * 7 / 256 becomes 1 and the colour 2.
            for (int z = 0; z <= top; ++z)
                g.at(x, y, z) = (uint8_t)(1 + (z * 7) / sz);
        }
}

// A corpus scene scaled by factor / shrink into a cube grid of `size`.
bool corpusGrid(const char* relative, int factor, int size, VoxObject& out, int shrink = 1)
{
    // Returns false when the scene cannot be loaded or merged, with the output grid left as it
    // was.
    VoxDocument doc;
    std::string path = std::string(QUARROW_CORPUS_DIR) + "/" + relative;
    VoxObject merged;
    if (!loadVox(doc, path.c_str()) || !mergeObjects(doc, merged, nullptr, nullptr, nullptr))
        return false;
    // Shrinking keeps one voxel out of each shrink^3 block and drops the others. The division
    // rounds down, so the samples stay inside the source: a side of 81 shrunk by 2 becomes 40, and
    // the last sample is at 78.
    if (shrink > 1)
    {
        VoxObject smaller;
        smaller.allocate(merged.sizeX / shrink, merged.sizeY / shrink, merged.sizeZ / shrink);
        for (uint64_t z = 0; z < smaller.sizeZ; ++z)
            for (uint64_t y = 0; y < smaller.sizeY; ++y)
                for (uint64_t x = 0; x < smaller.sizeX; ++x)
                    smaller.at(x, y, z) = merged.at(x * shrink, y * shrink, z * shrink);
        merged = std::move(smaller);
    }
    out.allocate(size, size, size);
    // What does not fit into the cube is cut off, and a smaller scene leaves the rest of the cube
    // without voxels.
    for (uint64_t z = 0; z < merged.sizeZ && z * factor < (uint64_t)size; ++z)
        for (uint64_t y = 0; y < merged.sizeY && y * factor < (uint64_t)size; ++y)
            for (uint64_t x = 0; x < merged.sizeX && x * factor < (uint64_t)size; ++x)
            {
                uint8_t v = merged.at(x, y, z);
                if (!v)
                    continue;
                // The limits are tested again for each copied cell, because a block may start
                // inside the grid and end outside. With factor 3 and size 256, source index 85
                // starts at 255 and only its first cell fits.
                for (int dz = 0; dz < factor; ++dz)
                    for (int dy = 0; dy < factor; ++dy)
                        for (int dx = 0; dx < factor; ++dx)
                            if (x * factor + dx < (uint64_t)size && y * factor + dy < (uint64_t)size &&
                                z * factor + dz < (uint64_t)size)
                                out.at(x * factor + dx, y * factor + dy, z * factor + dz) = v;
            }
    return true;
}

// The Model type gets finer steps than the terrain types. One maxSize serves all three axes.
OptimizerSettings settings(int type, int target, int maxSize = 256)
{
    OptimizerSettings s;
    s.type = type;
    s.target = target;
    s.reduceStep = type == kOptimizeModel ? 4 : 16;
    s.bestStep = type == kOptimizeModel ? 1 : 4;
    s.maxSize[0] = s.maxSize[1] = s.maxSize[2] = maxSize;
    return s;
}

// A fast kernel and its reference under one name. With `iterations` set the
// reference ran on 1 and 2 of them ("/reference 1", "/reference 2") and its
// time on the whole case is extrapolated.
struct Case
{
    // The benchmarks are registered as this name plus "/fast" or "/reference", and printRatios
    // puts the same strings together to find their times.
    std::string name;
    int iterations = 0;
    bool hasReference = false;
    std::vector<uint8_t> fastResult, referenceResult;  // compared when both ran
};
// A deque, because the benchmark lambdas keep pointers to their cases. Appending to a deque leaves
// those pointers valid, where a growing vector would move its elements.
std::deque<Case> gCases;
// Written by RatioReporter during the run and read by printRatios afterwards.
std::map<std::string, double> gCpu, gWall;  // seconds per iteration, by benchmark name

// Copies the raw bytes, so that colours and boxes can be kept in the same kind of field and
// compared later. The comparison is strict: the same boxes in another order count as a different
// result.
template <typename T>
std::vector<uint8_t> bytesOf(const TArray<T>& a)
{
    const uint8_t* p = (const uint8_t*)a.data();
    return std::vector<uint8_t>(p, p + a.count() * sizeof(T));
}

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Colour only when standard output is a terminal, so that redirected output stays free of
    // escape codes.
    RatioReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With --benchmark_repetitions the median stands for the benchmark;
        // the other aggregates (mean, deviation, coefficient of variation)
        // are not times per iteration.
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0 &&
                (r.run_type != Run::RT_Aggregate || r.aggregate_name == "median"))
            {
                // function_name is the registered name without suffixes such as "/real_time",
                // which is what printRatios looks for. A later entry replaces an earlier one, so
                // with repetitions the median, reported after the single runs, is the one that
                // stays.
                gCpu[r.run_name.function_name] = r.cpu_accumulated_time / (double)r.iterations;
                gWall[r.run_name.function_name] = r.real_accumulated_time / (double)r.iterations;
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The CPU time of the calling thread alone would miss the work done on the pool, hence the process
// time. UseRealTime makes wall time decide how many iterations are run.
void add(const std::string& name, std::function<void(benchmark::State&)> body)
{
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

void paletteCase(bool full)
{
    // With full set, iterations is 0, which tells printRatios to use the reference's time as
    // measured. Otherwise 32 asks for the extrapolation.
    gCases.push_back({"genPalette 2048x2048 -> 256 colours, 32 iterations", full ? 0 : 32, true, {}, {}});
    Case* c = &gCases.back();
    auto texture = std::make_shared<std::vector<VoxColor>>();
    // Built on first use, before the timed loop, and shared by all variants of this case. A filter
    // that leaves them out also saves making the texture.
    auto input = [texture] {
        if (texture->empty())
            *texture = photoLikeTexture(2048, 2048);
    };
    add(c->name + "/fast", [c, texture, input](benchmark::State& state) {
        input();
        TArray<VoxColor> out;
        for (auto _ : state)
        {
            out.clear();
            // Set again before each call, with the same 42 that the reference receives, so the two
            // results can be compared. It is cleared after the loop so that no later benchmark
            // inherits it.
            KMeans::setSeedOverride(42);
            KMeans::genPalette(out, texture->data(), (int)texture->size(), 256, 32, nullptr);
        }
        KMeans::clearSeedOverride();
        c->fastResult = bytesOf(out);
        // Each texel counts once per clustering iteration: 2048 * 2048 * 32 is about 134.2 million
        // samples.
        state.counters["Msamples/s"] =
            benchmark::Counter((double)texture->size() * 32 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    });
    auto reference = [c, texture, input](benchmark::State& state, int iterations) {
        input();
        TArray<VoxColor> out;
        for (auto _ : state)
        {
            out.clear();
            reference::genPalette(out, texture->data(), (int)texture->size(), 256, iterations, 42);
        }
        // Only the result of all 32 iterations can be compared with the fast one. After 1 or 2
        // iterations referenceResult stays empty and the ratio line says nothing about equal
        // results.
        if (iterations == 32)
            c->referenceResult = bytesOf(out);
    };
    if (full)
        add(c->name + "/reference", [reference](benchmark::State& state) { reference(state, 32); });
    else
        for (int iterations : {1, 2})
            add(c->name + "/reference " + std::to_string(iterations),
                [reference, iterations](benchmark::State& state) { reference(state, iterations); });
}

void optimizerCase(const std::string& name, std::function<bool(VoxObject&)> make, const OptimizerSettings& s,
                   bool withReference)
{
    gCases.push_back({name, 0, withReference, {}, {}});
    Case* c = &gCases.back();
    auto grid = std::make_shared<VoxObject>();
    auto ready = std::make_shared<int>(0);  // 0 not built, 1 built, -1 unavailable
    auto input = [grid, ready, make] {
        // The outcome of make is remembered, so both variants work on the same grid and a failed
        // load, stored as -1, is not tried again.
        if (!*ready)
            *ready = make(*grid) ? 1 : -1;
        return *ready > 0;
    };
    // The settings are captured by value, since the callers pass temporaries that are gone by the
    // time the benchmarks run.
    auto body = [c, grid, input, s](benchmark::State& state, bool reference) {
        if (!input())
        {
            state.SkipWithError("corpus scene not found");
            return;
        }
        // Worked out once, outside the timing, so that both implementations start from the same
        // tight box.
        VoxBox bounds = grid->occupiedBounds(grid->bounds());
        TArray<VoxBox> out;
        for (auto _ : state)
        {
            out.clear();
            if (reference)
                reference::optimizeShapes(*grid, bounds, s, out);
            else
                optimizeShapes(*grid, bounds, s, nullptr, out);
        }
        (reference ? c->referenceResult : c->fastResult) = bytesOf(out);
        state.counters["boxes"] = (double)out.count();
        // Counts the whole grid, empty cells included, so the rate depends on the size of the grid
        // and not on how full it is.
        state.counters["Mvoxels/s"] = benchmark::Counter((double)grid->byteCount() / 1e6,
                                                         benchmark::Counter::kIsIterationInvariantRate);
    };
    add(name + "/fast", [body](benchmark::State& state) { body(state, false); });
    if (withReference)
        add(name + "/reference", [body](benchmark::State& state) { body(state, true); });
}

void generateCase(bool trim)
{
    std::string name = std::string("generate 1024x1024x256 terrain") + (trim ? " with trimShapes" : "");
    // Without a reference printRatios passes over this case, and only its timing and counters are
    // shown.
    gCases.push_back({name, 0, false, {}, {}});
    add(name, [trim](benchmark::State& state) {
        std::string out = (std::filesystem::temp_directory_path() / "quarrow_bench_scene.vox").string();
        int shapes = 0;
        uint64_t volume = 0;
        for (auto _ : state)
        {
            // The terrain is built anew for each iteration, outside the timing, so generate starts
            // from the same grid even if it changes the one it is given.
            state.PauseTiming();
            VoxScene scene;
            heightField(scene.grid, 1024, 1024, 256);
            VoxScene::Params p;
            p.trimShapes = trim;
            state.ResumeTiming();
            scene.generate(TString(out.c_str()), p, &volume, &shapes, nullptr);
        }
        // Each iteration writes to the same path, so one removal after the loop is enough.
        std::filesystem::remove(out);
        state.counters["shapes"] = shapes;
        state.counters["volume"] = (double)volume;
    });
}

void printRatios()
{
    printf("\nfast against reference, process CPU time (wall time in brackets):\n");
    for (const Case& c : gCases)
    {
        if (!c.hasReference)
            continue;
        std::string f = c.name + "/fast", r = c.name + "/reference";
        double rc, rw;
        if (c.iterations)
        {
            std::string r1 = r + " 1", r2 = r + " 2";
            // A name is missing when a filter left it out or its run failed, and the case is then
            // skipped. count is used because operator[] would insert a time of zero.
            if (!gCpu.count(f) || !gCpu.count(r1) || !gCpu.count(r2))
                continue;
            // The difference between two iterations and one is the cost of one iteration, and the
            // fixed part is already in the first time. With 3 s and 5 s, 32 iterations come to 3 +
            // 31 * 2 = 65 s.
            rc = gCpu[r1] + (c.iterations - 1) * (gCpu[r2] - gCpu[r1]);
            rw = gWall[r1] + (c.iterations - 1) * (gWall[r2] - gWall[r1]);
        }
        else
        {
            if (!gCpu.count(f) || !gCpu.count(r))
                continue;
            rc = gCpu[r];
            rw = gWall[r];
        }
        // The ratios are reference over fast, so 80 ms against 10 ms prints 8.0x and values below
        // 1 mean that the fast kernel lost.
        double fc = gCpu[f], fw = gWall[f];
        printf("  %s: %.2f ms against %.2f ms%s -> %.1fx (wall %.2f ms against %.2f ms, %.1fx)", c.name.c_str(),
               fc * 1e3, rc * 1e3, c.iterations ? " (extrapolated)" : "", rc / fc, fw * 1e3, rw * 1e3, rw / fw);
        if (!c.fastResult.empty() && !c.referenceResult.empty())
            printf(", same result: %s", c.fastResult == c.referenceResult ? "yes" : "NO");
        printf("\n");
    }
}
}  // namespace

int main(int argc, char** argv)
{
    bool full = false;
    int kept = 1;
    // Removes --full from argv by moving the later arguments down, so that Google Benchmark sees
    // only its own flags. From {program, --full, filter} two entries remain and argc becomes 2.
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--full"))
            full = true;
        else
            argv[kept++] = argv[i];
    argc = kept;
    printf("workers: %d (processors %d)%s\n", poolSizeCappedAt16(), processorCount(),
           full ? ", every reference in full" : "");

    // The cases have to be registered before RunSpecifiedBenchmarks, and after the loop above,
    // since full decides which references exist.
    paletteCase(full);
    const char* menger = "vox/voxel-model/procedure/menger.vox";
    // The large cases pass full as the last argument, so their slow references run only on
    // request. The small ones pass true, so an ordinary run still compares results with the
    // reference.
    optimizerCase("optimize Model 256^3 (menger.vox x3) -> 64",
                  [=](VoxObject& g) { return corpusGrid(menger, 3, 256, g); }, settings(kOptimizeModel, 64), full);
    optimizerCase("optimize Model 48^3 (menger.vox / 2) -> 64",
                  [=](VoxObject& g) { return corpusGrid(menger, 1, 48, g, 2); }, settings(kOptimizeModel, 64), true);
    optimizerCase("optimize Model 100^3 (monu9.vox) -> 64",
                  [](VoxObject& g) { return corpusGrid("vox/voxel-model/monument/monu9.vox", 1, 100, g); },
                  settings(kOptimizeModel, 64), true);
    optimizerCase("optimize Terrain Uniform 1024x1024x256 -> 256",
                  [](VoxObject& g) {
                      heightField(g, 1024, 1024, 256);
                      return true;
                  },
                  settings(kOptimizeTerrainUniform, 256), full);
    optimizerCase("optimize Terrain Uniform 128x128x64 (64 cells) -> 32",
                  [](VoxObject& g) {
                      heightField(g, 128, 128, 64);
                      return true;
                  },
                  settings(kOptimizeTerrainUniform, 32, 64), true);
    generateCase(false);
    generateCase(true);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the run, because the times and results it prints are collected there.
    printRatios();
    benchmark::Shutdown();
    return 0;
}
