// The kernels of the tools that rework .vox files, each against a baseline
// in the same run, with the ratios printed at the end:
//   island labelling against a memcpy of the grid,
//   connectIslands on a generated tree (trunk plus scattered leaves) against
//   the plain merge loop kept in the tests (on a smaller tree; the 20,000
//   leaf tree only with --full, where the loop runs for a long time),
//   removeInterior on a 512^3 grid against a memcpy of its work grid,
//   the Rescale enlargement against a memset of its output.
//
//   bench_rework [--full] [Google Benchmark flags]
// Use --benchmark_repetitions=N: the ratios then come from the medians.
#include "core/TMemory.h"
#include "core/TThread.h"
#include "processing/HullFile.h"
#include "processing/RescaleFile.h"
#include "processing/VoxIsland.h"

#include "bench/BenchSupport.h"
#include "tests/processing/IslandReference.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// A trunk with three branches and `leaves` leaves of one or two voxels
// scattered through a crown around its top; nearly every leaf is an island.
void makeTree(VoxObject& g, int size, int leaves, uint32_t seed)
{
    // Height is five quarters of the width, so 320 gives the 320x320x400 grid named in the
    // benchmark list.
    const int sx = size, sy = size, sz = size * 5 / 4;
    g.allocate(sx, sy, sz);
    // For size 320 the trunk ends at z = 260 and the crown is a ball of radius 96 around (160,
    // 160, 260); the trunk radius is then 10.
    const double cx = sx / 2.0, cy = sy / 2.0, top = sz * 0.65, crown = size * 0.3;
    const double trunk = size / 32.0;
    for (int z = 0; z < (int)top; ++z)
        for (int y = 0; y < sy; ++y)
            for (int x = 0; x < sx; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= trunk * trunk)
                    g.at(x, y, z) = 12;
    for (int b = 0; b < 3; ++b)
    {
        // The angles 0, 2.1 and 4.2 radians put the branches roughly a third of a turn apart. At
        // size 320 the cubes stamped below have a half width of 10 / 3 + 1, about 4.3 voxels.
        double a = b * 2.1, r = trunk / 3 + 1;
        // Half-voxel steps keep successive cubes overlapping, so a branch is one solid piece. It
        // starts inside the trunk at 0.8 of its height, which keeps it joined to the trunk.
        for (double t = 0; t < crown; t += 0.5)
        {
            double px = cx + std::cos(a) * t, py = cy + std::sin(a) * t, pz = top * 0.8 + t * 0.6;
            for (int z = (int)(pz - r); z <= (int)(pz + r); ++z)
                for (int y = (int)(py - r); y <= (int)(py + r); ++y)
                    for (int x = (int)(px - r); x <= (int)(px + r); ++x)
                        if (x >= 0 && y >= 0 && z >= 0 && x < sx && y < sy && z < sz)
                            g.at(x, y, z) = 12;
        }
    }
    // A fixed seed per tree gives the same leaves on each run of a build, so timings of separate
    // runs stay comparable.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int placed = 0; placed < leaves;)
    {
        double dx = u(rng), dy = u(rng), dz = u(rng);
        // Points of the cube outside the unit ball are thrown away, which spreads the leaves
        // evenly through a round crown.
        if (dx * dx + dy * dy + dz * dz > 1)
            continue;
        int x = (int)(cx + dx * crown), y = (int)(cy + dy * crown), z = (int)(top + dz * crown);
        // The margin covers the neighbour reads below: they reach x - 1 to x + 2 but only one cell
        // either way in y and z, hence x + 2 against y + 1.
        if (x < 1 || y < 1 || z < 1 || x + 2 >= sx || y + 1 >= sy || z + 1 >= sz)
            continue;
        bool free = true;
        // The row is tested up to x + 2 because the leaf may grow to x + 1. The y and z neighbours
        // are tested for x alone, so a second voxel can still touch another leaf sideways.
        for (int k = -1; k <= 2 && free; ++k)
            free = !g.at(x + k, y, z) && !g.at(x, y + 1, z) && !g.at(x, y - 1, z) && !g.at(x, y, z + 1) &&
                   !g.at(x, y, z - 1);
        if (!free)
            continue;
        // Leaves take the values 40 to 47, apart from the 12 of trunk and branches.
        g.at(x, y, z) = (uint8_t)(40 + rng() % 8);
        if (rng() % 2)
            g.at(x + 1, y, z) = g.at(x, y, z);
        // Only a leaf that was really set counts; the rejected tries above go round again. The
        // crown therefore needs room for the requested number, or the loop does not end.
        ++placed;
    }
}

// A solid ball filling most of a size^3 grid.
void makeBall(VoxObject& g, int size)
{
    // Only the solid cells are written, so the space around the ball relies on allocate handing
    // out a zeroed grid.
    g.allocate(size, size, size);
    // For size 512 the radius is 240.64 around 256, which fills x from 16 to 496 along the axis
    // and leaves an empty border on each side. The values written run from 1 to 200, so a solid
    // cell is never 0.
    const double c = size / 2.0, r = size * 0.47;
    for (int z = 0; z < size; ++z)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if ((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c) <= r * r)
                    g.at(x, y, z) = (uint8_t)(1 + (x + y + z) % 200);
}

// The inputs shared by the benchmarks, which take them by const reference. What changes its grid,
// as removeInterior does, has to work on a copy.
struct Grids
{
    VoxObject tree, smallTree, ball, rescaleSource;
    Grids()
    {
        makeTree(tree, 320, 20000, 1);
        // Half the size has about an eighth of the crown volume and gets a tenth of the leaves, so
        // the leaf density is close to that of the big tree.
        makeTree(smallTree, 160, 2000, 2);
        makeBall(ball, 512);
        makeBall(rescaleSource, 128);
    }
};

// The first call builds all four grids, even when a filter picks one benchmark. Each benchmark
// calls this before its timed loop, so the building is not measured.
Grids& grids()
{
    static Grids g;
    return g;
}

// Takes the bytes of one iteration and must be called after the loop, when iterations() holds the
// final count.
void setBytes(benchmark::State& state, uint64_t bytes)
{
    state.SetBytesProcessed((int64_t)(bytes * (uint64_t)state.iterations()));
}

void BM_LabelIslands(benchmark::State& state)
{
    const VoxObject& g = grids().tree;
    int islands = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(islands = VoxIsland::countIslands(g));
    state.counters["islands"] = islands;
    setBytes(state, g.byteCount());
}

void BM_LabelMemcpy(benchmark::State& state)
{
    const VoxObject& g = grids().tree;
    // Allocated and zero-filled before the loop, so the first touch of its pages is not part of
    // the memcpy figure.
    std::vector<uint8_t> copy(g.byteCount());
    for (auto _ : state)
    {
        memcpy(copy.data(), g.data, g.byteCount());
        // Makes the copied bytes count as used; without it the compiler could drop a memcpy whose
        // result nobody reads.
        benchmark::ClobberMemory();
    }
    setBytes(state, g.byteCount());
}

// Times one of the two bridge searches on the same grid with the same arguments. The result list
// is created inside the loop, so both sides pay for growing it.
void connect(benchmark::State& state, const VoxObject& g, bool reference)
{
    int islands = 0;
    size_t bridges = 0;
    for (auto _ : state)
    {
        if (reference)
        {
            std::vector<VoxIslandBridge> b;
            islands = reference::findBridges(g, 1, b);
            bridges = b.size();
        }
        else
        {
            TArray<VoxIslandBridge> b;
            islands = VoxIsland::findBridges(g, 1, b, nullptr);
            bridges = (size_t)b.count();
        }
    }
    // The counts of the last iteration go beside the times, so the fast search and the reference
    // can be compared by result as well as by speed.
    state.counters["islands"] = islands;
    state.counters["bridges"] = (double)bridges;
}

void BM_HullRemoveInterior(benchmark::State& state)
{
    const VoxObject& ball = grids().ball;
    VoxObject work;
    for (auto _ : state)
    {
        // removeInterior changes the grid in place, so each iteration needs the full ball again;
        // the copy is kept out of the measured time.
        state.PauseTiming();
        work.copy(ball);
        state.ResumeTiming();
        removeInterior(work, state.range(0) != 0, nullptr);
    }
    // The work grid has one extra cell on each side: 512 becomes 514 per axis, or 135,796,744
    // bytes.
    setBytes(state, (ball.sizeX + 2) * (ball.sizeY + 2) * (ball.sizeZ + 2));
}

void BM_HullMemcpy(benchmark::State& state)
{
    const VoxObject& ball = grids().ball;
    const uint64_t bytes = (ball.sizeX + 2) * (ball.sizeY + 2) * (ball.sizeZ + 2);
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state)
    {
        memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    setBytes(state, bytes);
}

void BM_RescaleEnlarge(benchmark::State& state)
{
    const VoxObject& source = grids().rescaleSource;
    VoxObject out;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Drops the previous result outside the timer, so that each timed call starts with an
        // empty output.
        out.release();
        state.ResumeTiming();
        rescaleGrid(source, 4, out);
    }
    // Four times per axis is 4 * 4 * 4 = 64 times the bytes: 128^3 becomes 512^3.
    setBytes(state, source.byteCount() * 64);
}

void BM_RescaleMemset(benchmark::State& state)
{
    const uint64_t bytes = grids().rescaleSource.byteCount() * 64;
    for (auto _ : state)
    {
        // A fresh block each time, as the enlargement allocates one.
        VoxObject out;
        // One long row is enough here, since only the byte count has to equal that of the enlarged
        // grid.
        out.allocate(bytes, 1, 1);
        memset(out.data, 7, bytes);
        benchmark::ClobberMemory();
    }
    setBytes(state, bytes);
}

double seconds(const CollectingReporter& r, const std::string& key)
{
    // The accumulated time covers all iterations of a run, so it is divided down to one. A
    // benchmark that was filtered out or not registered gives 0, which printRatio takes as a
    // reason to print nothing.
    const benchmark::BenchmarkReporter::Run* run = r.find(key);
    return run && run->iterations ? run->real_accumulated_time / (double)run->iterations : 0;
}

void printRatio(const CollectingReporter& r, const char* what, const std::string& a, const std::string& b)
{
    // The result is a over b. With a memory baseline as b a smaller figure is better; in the merge
    // loop rows the reference is a, so there a larger figure is better.
    double ta = seconds(r, a), tb = seconds(r, b);
    if (ta > 0 && tb > 0)
        printf("  %-58s %9.2f ms against %9.2f ms: %6.2fx\n", what, ta * 1e3, tb * 1e3, ta / tb);
}
}  // namespace

int main(int argc, char** argv)
{
    bool full = false;
    int kept = 1;
    // Takes --full out before Google Benchmark sees the arguments. kept never runs ahead of i, so
    // moving the rest down in place overwrites nothing still to be read.
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--full"))
            full = true;
        else
            argv[kept++] = argv[i];
    argc = kept;
    // as the programs do: freed work buffers stay in the process
    tuneAllocatorForLargeBuffers();
    printf("workers: %d (processors %d)%s\n", poolSizeLeaveTwo(), processorCount(), full ? ", full references" : "");

    // The names registered here are the keys of the printRatio calls below; change both together,
    // or the row silently disappears.
    benchmark::RegisterBenchmark("label/tree 320x320x400", BM_LabelIslands)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("label/memcpy", BM_LabelMemcpy)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("connect/tree 20000 leaves/fast",
                                 [](benchmark::State& s) { connect(s, grids().tree, false); })
        ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    // Without --full this benchmark does not exist, and its ratio row is left out.
    if (full)
        benchmark::RegisterBenchmark("connect/tree 20000 leaves/reference",
                                     [](benchmark::State& s) { connect(s, grids().tree, true); })
            ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("connect/tree 2000 leaves/fast",
                                 [](benchmark::State& s) { connect(s, grids().smallTree, false); })
        ->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("connect/tree 2000 leaves/reference",
                                 [](benchmark::State& s) { connect(s, grids().smallTree, true); })
        ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    // The two Arg calls make two runs, whose names end in connectFaces:0 and connectFaces:1; the
    // ratios look them up in that form.
    benchmark::RegisterBenchmark("hull/removeInterior 512^3", BM_HullRemoveInterior)
        ->Arg(0)->Arg(1)->ArgName("connectFaces")->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("hull/memcpy 514^3", BM_HullMemcpy)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rescale/x4 128^3 -> 512^3", BM_RescaleEnlarge)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rescale/memset 512^3", BM_RescaleMemset)->UseRealTime()->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\nratios (wall time; medians when repeated):\n");
    printRatio(reporter, "island labelling / memcpy of the grid", "label/tree 320x320x400", "label/memcpy");
    printRatio(reporter, "removeInterior / memcpy of the work grid", "hull/removeInterior 512^3/connectFaces:0",
               "hull/memcpy 514^3");
    printRatio(reporter, "removeInterior (connect faces) / memcpy", "hull/removeInterior 512^3/connectFaces:1",
               "hull/memcpy 514^3");
    printRatio(reporter, "Rescale enlargement / memset of the output", "rescale/x4 128^3 -> 512^3",
               "rescale/memset 512^3");
    printRatio(reporter, "plain merge loop / connectIslands, 2000 leaves", "connect/tree 2000 leaves/reference",
               "connect/tree 2000 leaves/fast");
    printRatio(reporter, "plain merge loop / connectIslands, 20000 leaves", "connect/tree 20000 leaves/reference",
               "connect/tree 20000 leaves/fast");
    // Printed as an absolute time because the 20,000 leaf reference is usually absent; it reads
    // 0.00 when a filter left the benchmark out.
    printf("  connectIslands, 20000 leaves: %.2f s\n", seconds(reporter, "connect/tree 20000 leaves/fast"));
    benchmark::Shutdown();
    return 0;
}
