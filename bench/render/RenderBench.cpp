// Frames per second of the preview renderer on the largest corpus scene at
// 1024 x 768 with the preview's start-up camera: model shading, full
// lighting with sun shadows, occlusion with 16 samples, and as the baseline
// the same primary rays walked cell by cell through the dense grid without
// the octree; the primary rays again on a generated 256^3 scene. Wall time,
// since the frame runs on several threads.
//
// Run: build/bench/render/bench_render
// Medians on a busy machine: build/bench/render/bench_render --benchmark_repetitions=5
// (the closing table and the ratio then use the median of each benchmark)
// Another scene: QUARROW_RENDER_SCENE=path/to/file.vox build/bench/render/bench_render
#include "core/TThread.h"
#include "render/PreviewScene.h"
#include "render/RenderView.h"
#include "render/VoxRenderer.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const int kWidth = 1024;
const int kHeight = 768;

std::string scenePath()
{
    // The variable wins without a look at the file; a bad path shows up later, when loadVox fails
    // in Bench.
    if (const char* env = getenv("QUARROW_RENDER_SCENE"))
        return env;
    std::string best;
    uintmax_t bestSize = 0;
    // With an error code the iterator does not throw when the folder is missing; the loop ends at
    // once and the path stays empty, which leaves Bench::ok false.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(std::string(QUARROW_CORPUS_DIR) + "/vox", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".vox" && it->file_size() > bestSize)
        {
            bestSize = it->file_size();
            best = it->path().string();
        }
    return best;
}

// A large user scene, 256^3: rolling ground over the whole footprint and
// thin towers up to the top, so the occupied box is the whole cube.
bool makeLargeScene(VoxDocument& doc)
{
    const int n = 256;
    VoxObject grid;
    if (!grid.allocate(n, n, n))
        return false;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            // The two waves add at most 36 either way, so the ground height stays between 4 and 76
            // and no column is empty.
            int ground = 40 + (int)(24 * std::sin(x / 19.0) * std::cos(y / 23.0) + 12 * std::sin((x + y) / 7.0));
            // Towers are 4 x 4 cells at every 64th cell, x = 0 to 3, 64 to 67 and so on: 16 of
            // them on the 256 x 256 footprint.
            bool tower = (x % 64) < 4 && (y % 64) < 4;
            int top = tower ? n : ground;
            for (int z = 0; z < top; ++z)
                grid.at(x, y, z) = (uint8_t)(1 + (z * 7 + x / 16) % 200);
        }
    // Handing the grid over as a document model lets the generated scene go through the same
    // buildPreviewScene step as a loaded file.
    doc.insertModel(grid);
    return true;
}

// One scene made ready for rendering together with its frame buffer. target points into pixels, so
// an object must stay where it was built; the two static instances below do.
struct Bench
{
    PreviewScene scene;
    VoxRenderer renderer;
    std::vector<uint8_t> pixels = std::vector<uint8_t>((size_t)kWidth * kHeight * 3);
    RenderTarget target;
    std::string path;
    bool ok = false;

    explicit Bench(bool large)
    {
        // The document lives only as long as the constructor; the benchmarks work from scene and
        // renderer.
        VoxDocument doc;
        if (large)
        {
            path = "generated 256^3 scene";
            ok = makeLargeScene(doc);
        }
        else
        {
            path = scenePath();
            ok = !path.empty() && loadVox(doc, path.c_str());
        }
        // Each step runs only if the one before succeeded. A failure leaves ok false, and the
        // benchmarks then report an error instead of rendering.
        ok = ok && buildPreviewScene(doc, scene, nullptr) && renderer.setup(scene);
        target.width = kWidth;
        target.height = kHeight;
        // Three bytes per pixel without padding: 3072 bytes a row, 2,359,296 for the frame, the
        // size given to pixels.
        target.rowStride = kWidth * 3;
        target.pixels = pixels.data();
        // Goes to stderr to keep the result tables on stdout free of it.
        if (ok)
            fprintf(stderr, "scene %s: grid %llux%llux%llu, %llu voxels, %d octree nodes, %d threads\n",
                    path.c_str(), (unsigned long long)scene.grid.sizeX, (unsigned long long)scene.grid.sizeY,
                    (unsigned long long)scene.grid.sizeZ,
                    (unsigned long long)scene.grid.countVoxels(scene.grid.bounds()),
                    renderer.octree().nodes().count(), renderer.threadCount());
    }

    // Builds the settings anew and returns them by value, so a benchmark can switch lighting
    // options without affecting the next one.
    RaytraceInfo startUp() const
    {
        RenderViewCamera view;
        return frameRaytraceInfo(defaultRenderSettings(scene.origin), view, false);
    }
};

Bench& bench()
{
    static Bench b(false);
    return b;
}

// Separate from bench() so that the 256^3 scene is built only when one of its benchmarks is run.
Bench& largeBench()
{
    static Bench b(true);
    return b;
}

// Wall-clock frames per second and process CPU seconds per frame of each
// benchmark: its run, or the median of its runs with --benchmark_repetitions.
// On a shared machine the wall figure depends on the load; the CPU figure
// does not, and bounds what idle cores would reach.
struct Figures
{
    double fps = 0;
    double cpuPerFrame = 0;
};

// Filled by FigureReporter while the benchmarks run and read by main afterwards. The map is
// ordered, so the closing table comes out sorted by short name.
std::map<std::string, Figures>& figuresByName()
{
    static std::map<std::string, Figures> figures;
    return figures;
}

// The closing table's name of each benchmark.
const std::map<std::string, std::string> kShortNames = {
    {"BM_ModelShading", "model"},          {"BM_FullLightingSunShadows", "lighting"},
    {"BM_AmbientOcclusion16", "ao"},       {"BM_OctreePrimaryRays", "octree"},
    {"BM_PlainGridWalkBaseline", "baseline"}, {"BM_OctreePrimaryRays256", "octree256"},
    {"BM_PlainGridWalk256", "baseline256"},
};

// Collects the figures for the closing table on the way and leaves the normal console output to
// the base class.
class FigureReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
        {
            // Skipped benchmarks arrive here too, marked as errors; the other two tests guard the
            // divisions below.
            if (r.error_occurred || r.iterations <= 0 || r.real_accumulated_time <= 0)
                continue;
            // Of the aggregates only the median is let through. Single runs overwrite each other
            // under the same name, and the median, reported after them, is what remains.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            // function_name is the bare name without the suffixes for minimum time or real time. A
            // new benchmark needs an entry in kShortNames, or it is missing from the table.
            auto name = kShortNames.find(r.run_name.function_name);
            if (name != kShortNames.end())
                figuresByName()[name->second] = {(double)r.iterations / r.real_accumulated_time,
                                                 r.cpu_accumulated_time / (double)r.iterations};
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void report(benchmark::State& state)
{
    // kIsRate divides by the measured time, which is wall time here because the benchmarks use
    // UseRealTime.
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    // Counts one primary ray per pixel, 0.786432 million per frame; shadow and occlusion rays are
    // not included.
    state.counters["Mrays/s"] = benchmark::Counter((double)state.iterations() * kWidth * kHeight / 1e6,
                                                   benchmark::Counter::kIsRate);
}

void runFrames(benchmark::State& state, RaytraceInfo info)
{
    Bench& b = bench();
    if (!b.ok)
    {
        // After SkipWithError the timed loop must not be entered, hence the return.
        state.SkipWithError("no corpus scene");
        return;
    }
    for (auto _ : state)
        b.renderer.render(b.target, info, nullptr);
    report(state);
}

void BM_ModelShading(benchmark::State& state)
{
    runFrames(state, bench().startUp());
}

void BM_FullLightingSunShadows(benchmark::State& state)
{
    RaytraceInfo info = bench().startUp();
    info.modelShading = false;
    runFrames(state, info);
}

void BM_AmbientOcclusion16(benchmark::State& state)
{
    RaytraceInfo info = bench().startUp();
    info.modelShading = false;
    info.enableAO = true;
    info.aoSamples = 16;
    runFrames(state, info);
}

// Amanatides-Woo from the grid entry, one cell at a time over the dense grid.
uint8_t denseWalk(const VoxObject& grid, const double eye[3], const double dir[3], double length)
{
    const double size[3] = {(double)grid.sizeX, (double)grid.sizeY, (double)grid.sizeZ};
    // The ray is cut to the part inside the grid, t0 to t1, by intersecting it with the slab of
    // each axis in turn; t is counted from the eye.
    double t0 = 0, t1 = length;
    for (int a = 0; a < 3; ++a)
    {
        // A ray parallel to the slab either misses it for good or is not limited by it; this also
        // avoids the division by zero.
        if (dir[a] == 0)
        {
            if (eye[a] < 0 || eye[a] >= size[a])
                return 0;
            continue;
        }
        // With eye -50, direction 0.5 and size 100 the ray is inside from t = 100 to t = 300. A
        // negative direction gives the two in reverse, hence the swap.
        double ta = -eye[a] / dir[a], tb = (size[a] - eye[a]) / dir[a];
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    if (t0 > t1)
        return 0;
    int cell[3], step[3];
    double tMax[3], tDelta[3];
    for (int a = 0; a < 3; ++a)
    {
        // A ray that enters through the upper face sits exactly at size, one past the last cell;
        // the clamp also absorbs rounding at the lower face.
        cell[a] = std::min(std::max((int)std::floor(eye[a] + dir[a] * t0), 0), (int)size[a] - 1);
        step[a] = dir[a] > 0 ? 1 : (dir[a] < 0 ? -1 : 0);
        // Infinity keeps an axis without movement from being chosen as the next crossing.
        tDelta[a] = step[a] ? std::fabs(1 / dir[a]) : std::numeric_limits<double>::infinity();
        // The t of the next cell border on this axis: the upper one going up, the lower one going
        // down. In the example above, cell 0 gives (1 + 50) / 0.5 = 102, and each further cell
        // adds 2.
        tMax[a] = step[a] ? ((step[a] > 0 ? cell[a] + 1 : cell[a]) - eye[a]) / dir[a] : tDelta[a];
    }
    // Index strides of one step in y and in z; x runs fastest.
    const int64_t sy = (int64_t)grid.sizeX, sz = (int64_t)(grid.sizeX * grid.sizeY);
    for (;;)
    {
        // Tested before stepping, so the entry cell counts as well.
        uint8_t v = grid.data[cell[0] + cell[1] * sy + cell[2] * sz];
        if (v)
            return v;
        // Picks the axis whose border comes first. On a tie the higher axis goes first and the
        // other follows at the same t.
        int a = tMax[0] < tMax[1] ? (tMax[0] < tMax[2] ? 0 : 2) : (tMax[1] < tMax[2] ? 1 : 2);
        // The next border lies past the end of the clipped ray, so nothing more can be hit.
        if (tMax[a] > t1)
            return 0;
        cell[a] += step[a];
        if (cell[a] < 0 || cell[a] >= (int)size[a])
            return 0;
        tMax[a] += tDelta[a];
    }
}

// Primary rays of the start-up camera, one row per job on as many threads as
// the renderer uses; firstHit(eye, dir, far) returns the palette index hit.
template <typename FirstHit>
void runPrimaryRays(benchmark::State& state, Bench& b, FirstHit firstHit)
{
    if (!b.ok)
    {
        state.SkipWithError("no corpus scene");
        return;
    }
    RaytraceInfo info = b.startUp();
    RenderCamera cam = b.renderer.cameraFor(info, kWidth, kHeight);
    // Created before the loop, so starting the threads is not measured.
    TThreadPool pool(b.renderer.threadCount());
    std::atomic<uint64_t> hits{0};
    for (auto _ : state)
    {
        // A job writes only the pixels of its own row, so the buffer needs no lock.
        ParallellForExPool(pool, kHeight, [&](int row, int) {
            // Counted locally and added once per row, so the threads do not contend for the atomic
            // at each pixel.
            uint64_t rowHits = 0;
            for (int column = 0; column < kWidth; ++column)
            {
                double dir[3];
                cameraRayDirection(cam, column, row, dir);
                uint8_t v = firstHit(cam.eye, dir, cam.farDistance);
                uint8_t* p = &b.pixels[((size_t)row * kWidth + column) * 3];
                // Both walks store their index in the same way, so the cost of writing is equal on
                // both sides.
                p[0] = p[1] = p[2] = v;
                rowHits += v != 0;
            }
            hits += rowHits;
        });
    }
    // Using the total keeps the compiler from treating the hit count as unneeded.
    benchmark::DoNotOptimize(hits.load());
    report(state);
}

void plainWalk(benchmark::State& state, Bench& b)
{
    const VoxObject& grid = b.scene.grid;
    runPrimaryRays(state, b, [&](const double eye[3], const double dir[3], double far) {
        return denseWalk(grid, eye, dir, far);
    });
}

// The octree's share of the same primary rays, without shading.
void octreeWalk(benchmark::State& state, Bench& b)
{
    const VoxRenderer& renderer = b.renderer;
    runPrimaryRays(state, b, [&](const double eye[3], const double dir[3], double far) {
        double last[3];
        // traceSegment takes an end point rather than a direction and length; this one gives the
        // same reach as denseWalk gets.
        for (int a = 0; a < 3; ++a)
            last[a] = eye[a] + dir[a] * far;
        RayHit hit;
        return renderer.traceSegment(eye, last, hit) ? hit.index : (uint8_t)0;
    });
}

void BM_PlainGridWalkBaseline(benchmark::State& state)
{
    plainWalk(state, bench());
}

void BM_OctreePrimaryRays(benchmark::State& state)
{
    octreeWalk(state, bench());
}

void BM_PlainGridWalk256(benchmark::State& state)
{
    plainWalk(state, largeBench());
}

void BM_OctreePrimaryRays256(benchmark::State& state)
{
    octreeWalk(state, largeBench());
}
}  // namespace

// MeasureProcessCPUTime adds up the CPU time of all threads in the process; the CPU columns of the
// closing table depend on it, since the main thread alone would show only a part.
BENCHMARK(BM_ModelShading)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(BM_FullLightingSunShadows)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(BM_AmbientOcclusion16)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(BM_OctreePrimaryRays)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(BM_PlainGridWalkBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(BM_OctreePrimaryRays256)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(BM_PlainGridWalk256)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::map<std::string, Figures>& figures = figuresByName();
    int threads = bench().ok ? bench().renderer.threadCount() : 1;
    // A frame cannot use more processors than it has threads, nor more than the machine has. At
    // 0.2 CPU seconds per frame, 8 cores would reach at most 8 / 0.2 = 40 frames per second.
    int cores = processorCount() < threads ? processorCount() : threads;
    printf("%-10s %10s %14s %22s\n", "render", "wall fps", "cpu ms/frame", "fps on idle cores");
    for (const auto& entry : figures)
        printf("%-10s %10.2f %14.1f %22.2f\n", entry.first.c_str(), entry.second.fps, entry.second.cpuPerFrame * 1000,
               entry.second.cpuPerFrame > 0 ? cores / entry.second.cpuPerFrame : 0.0);
    for (const char* suffix : {"", "256"})
    {
        // Looking up a missing name adds a zero entry, which does no harm as the table is already
        // printed; the test below then skips the line.
        Figures octree = figures[std::string("octree") + suffix], plain = figures[std::string("baseline") + suffix];
        // CPU time is divided plain by octree and frame rate octree by plain, so above 1 means a
        // faster octree in both.
        if (octree.cpuPerFrame > 0 && plain.cpuPerFrame > 0)
            printf("octree over plain grid walk, primary rays%s: %.2fx cpu time, %.2fx wall time\n",
                   *suffix ? " (256^3 scene)" : "", plain.cpuPerFrame / octree.cpuPerFrame,
                   plain.fps > 0 ? octree.fps / plain.fps : 0.0);
    }
    return 0;
}
