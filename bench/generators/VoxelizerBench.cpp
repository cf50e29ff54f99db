// bench_voxelizer: the mesh voxelizer against its reference implementation (kept in the
// tests) and against the peer surface voxelizer, the 512^3 solid fill, and
// the stage times of the Model tool on the corpus's textured male02 at about
// 512 voxels tall. Ratios of medians are printed at the end; run with
// --benchmark_repetitions=5 for the closing table.
#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "generators/ModelTool.h"
#include "generators/Voxelizer.h"
#include "io/Image.h"
#include "io/Mesh.h"
#include "processing/KMeans.h"
#include "processing/Palette.h"

#include "../BenchSupport.h"
#include "MeshFixtures.h"
#include "VoxelizerReference.h"

#ifdef QUARROW_HAVE_PEER_VOXELIZER
#define VOXELIZER_IMPLEMENTATION
#include "voxelizer.h"
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
const std::string kMale = std::string(QUARROW_CORPUS_DIR) + "/obj/three.js/male02/male02.obj";

// male02 placed in voxel units as the Model tool places it, about `tall`
// voxels along its longest axis, with its textures and a palette of five
// rows per material.
struct MaleFixture
{
    // Positions are in voxel units once the constructor has run. The benchmarks hold the fixture
    // through a shared_ptr, as they run long after registerVoxelizer has returned.
    Mesh mesh;
    std::vector<Image> textures;
    VoxPalette palette;
    std::vector<PaletteRange> ranges;
    int64_t size[3] = {0, 0, 0};
    // Stays false when the OBJ file fails to load; the other fields are then not usable, so test
    // it before anything else.
    bool ok = false;

    explicit MaleFixture(int tall)
    {
        if (loadObj(kMale.c_str(), 1, false, false, mesh) != kObjOk)
            return;
        // The box starts from the first vertex, so the mesh must have at least one.
        TVec3 lo = mesh.positions[0], hi = lo;
        for (const TVec3& p : mesh.positions)
            for (int a = 0; a < 3; ++a)
            {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        float longest = std::max(hi.x - lo.x, std::max(hi.y - lo.y, hi.z - lo.z));
        // Dividing by tall - 1 makes the longest axis span one voxel less than `tall`; the
        // half-voxel shift below then centres both ends in a cell. For 256 tall the axis runs from
        // 0.5 to 255.5 and touches cells 0 to 255. The grid size adds 2 to the rounded-up extent,
        // about 257 here, which leaves a spare cell for float rounding.
        float vs = longest / (float)(tall - 1);
        for (TVec3& p : mesh.positions)
            p = (p - lo) / vs + TVec3(0.5f, 0.5f, 0.5f);
        for (int a = 0; a < 3; ++a)
            size[a] = (int64_t)std::ceil((hi[a] - lo[a]) / vs) + 2;
        textures.resize((size_t)mesh.materials.count());
        // A fixed k-means seed gives the same palette on every run, so timings and grids stay
        // comparable. The override is global to KMeans and has to be cleared after the loop, or
        // later palettes would use it too.
        KMeans::setSeedOverride(5);
        for (int i = 0; i < mesh.materials.count(); ++i)
        {
            // Forty indices per material, starting at 1 because 0 is the empty cell: material 0
            // gets 1 to 40, material 1 gets 41 to 80. Six materials reach 240, the most that
            // byte-sized indices have room for.
            PaletteRange r = makePaletteRange(1 + 40 * i, 40 * (i + 1));
            ranges.push_back(r);
            Image& t = textures[(size_t)i];
            // A material without a texture, or with one that does not load, still keeps its range;
            // its palette entries are left as they were, and params() then passes no texture.
            if (!mesh.materials[i].texture.isEmpty() && loadImage(t, mesh.materials[i].texture.c_str(), false))
            {
                PixelView v{t.width, t.height, t.pixels.data(), t.pixels.count()};
                genPaletteFromImage(palette, v, r, 0, nullptr);
            }
        }
        KMeans::clearSeedOverride();
        ok = true;
    }

    // The result points into this fixture's palette and textures, so the fixture must outlive it
    // and its texture vector must not be resized meanwhile.
    VoxelizeParams params(int material) const
    {
        VoxelizeParams p;
        p.palette = &palette;
        p.range = ranges[(size_t)material];
        if (textures[(size_t)material].isValid())
            p.texture = &textures[(size_t)material];
        return p;
    }

    bool allocate(VoxObject& grid) const { return grid.allocate(size[0], size[1], size[2]); }
};

std::map<std::string, double> gMedian;  // seconds, by benchmark name
// Filled while benchmarks are being registered and printed by main after the run, so that they
// stand beside the ratios and not above the benchmark output.
std::vector<std::string> gNotes;
std::vector<std::function<std::string()>> gLateNotes;  // worked out after the run; empty ones are left out

// Writes one material after another into the same grid. Both sides go through the materials in the
// same order with the same parameters, which is what makes a byte comparison of their grids
// meaningful.
void voxelizeAll(VoxObject& grid, const MaleFixture& f, bool reference, bool serial, bool overwrite)
{
    for (int m = 0; m < f.mesh.materials.count(); ++m)
    {
        VoxelizeParams p = f.params(m);
        p.serialOnly = serial;
        p.overwrite = overwrite;
        if (reference)
            reference::voxelizeGroup(grid, f.mesh, m, p);
        else
            voxelizeGroup(grid, f.mesh, m, p, nullptr, nullptr);
    }
}

// The fixture is loaded and the grids are compared here, at registration, so this happens even
// when a benchmark filter selects none of these cases.
void registerVoxelizer(int tall)
{
    auto fixture = std::make_shared<MaleFixture>(tall);
    if (!fixture->ok)
    {
        printf("male02.obj not found; voxelizer benchmarks skipped\n");
        return;
    }
    std::string base = "voxelize male02 textured, " + std::to_string(tall) + " tall";
    // One comparison of the whole grids before timing, overwrite off and on.
    for (bool overwrite : {false, true})
    {
        VoxObject a, b;
        fixture->allocate(a);
        fixture->allocate(b);
        voxelizeAll(a, *fixture, false, false, overwrite);
        voxelizeAll(b, *fixture, true, true, overwrite);
        // Both grids were allocated from the same fixture size, so one byte count serves for both.
        bool same = memcmp(a.data, b.data, a.byteCount()) == 0;
        gNotes.push_back(base + (overwrite ? " overwrite" : "") + ": " + std::to_string(a.countVoxels(a.bounds())) +
                         " voxels, grid identical to the reference: " + (same ? "yes" : "NO"));
    }
    // Variants 0 to 2 run with overwrite off and 3 to 5 with it on; the remainder by 3 picks the
    // side. Variant 4 is thus " overwrite/fast serial". main looks the results up by these exact
    // names, so a change here needs the same change there.
    for (int variant = 0; variant < 6; ++variant)
    {
        const char* names[] = {"/fast", "/fast serial", "/reference"};
        std::string name = base + (variant >= 3 ? " overwrite" : "") + names[variant % 3];
        benchmark::RegisterBenchmark(name.c_str(), [fixture, variant](benchmark::State& state) {
            for (auto _ : state)
            {
                state.PauseTiming();
                VoxObject grid;
                fixture->allocate(grid);
                state.ResumeTiming();
                voxelizeAll(grid, *fixture, variant % 3 == 2, variant % 3 == 1, variant >= 3);
                benchmark::DoNotOptimize(grid.data);
            }
        })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
    }

#ifdef QUARROW_HAVE_PEER_VOXELIZER
    // Surface only: every triangle at voxel size 1 in the placed mesh; the
    // peer's precision is the voxel size / 10 as its header advises.
    std::string surface = "surface male02, " + std::to_string(tall) + " tall";
    // The second count is of indices, three per triangle. The shared_ptr frees the mesh through
    // the peer's own function once the benchmark that captured it is gone.
    auto peerMesh = std::shared_ptr<vx_mesh_t>(
        vx_mesh_alloc(fixture->mesh.positions.count(), fixture->mesh.triangles.count() * 3), &vx_mesh_free);
    for (int i = 0; i < fixture->mesh.positions.count(); ++i)
    {
        peerMesh->vertices[i].x = fixture->mesh.positions[i].x;
        peerMesh->vertices[i].y = fixture->mesh.positions[i].y;
        peerMesh->vertices[i].z = fixture->mesh.positions[i].z;
    }
    for (int t = 0; t < fixture->mesh.triangles.count(); ++t)
        for (int k = 0; k < 3; ++k)
            peerMesh->indices[3 * t + k] = (unsigned)fixture->mesh.triangles[t].corners[k].position;
    // Voxel counts of both, noted once both have run (the peer is slow, so
    // nothing of it runs unless its benchmark is selected).
    auto counts = std::make_shared<std::pair<int64_t, int64_t>>(-1, -1);
    // -1 marks a side that has not run. If a filter selects only one of the two, the note comes
    // back empty and main skips it.
    gLateNotes.push_back([counts, surface]() {
        if (counts->first < 0 || counts->second < 0)
            return std::string();
        return surface + ": voxels quarrow " + std::to_string(counts->first) + ", peer " +
               std::to_string(counts->second);
    });
    benchmark::RegisterBenchmark((surface + "/quarrow").c_str(), [fixture, counts](benchmark::State& state) {
        for (auto _ : state)
        {
            state.PauseTiming();
            VoxObject grid;
            fixture->allocate(grid);
            state.ResumeTiming();
            VoxelizeParams p;
            p.palette = &fixture->palette;
            // A single palette index and no texture, so that as little colour work as possible is
            // timed against a peer that is compared on surface only.
            p.range = makePaletteRange(1, 1);
            voxelizeGroup(grid, fixture->mesh, -1, p, nullptr, nullptr);
            benchmark::DoNotOptimize(grid.data);
            state.PauseTiming();
            // Counting walks the grid, so it is kept out of the timed part.
            counts->first = (int64_t)grid.countVoxels(grid.bounds());
            state.ResumeTiming();
        }
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((surface + "/peer").c_str(), [peerMesh, counts](benchmark::State& state) {
        for (auto _ : state)
        {
            vx_point_cloud_t* pc = vx_voxelize_pc(peerMesh.get(), 1, 1, 1, 0.1f);
            benchmark::DoNotOptimize(pc);
            // A null result is noted as 0 voxels, not as -1, so the note is still printed.
            counts->second = pc ? (int64_t)pc->nvertices : 0;
            vx_point_cloud_free(pc);
        }
    })->Unit(benchmark::kMillisecond)->UseRealTime();
#else
    printf("peer voxelizer not built in; surface race skipped\n");
#endif
}

void registerSolidFill()
{
    // A closed sphere shell of radius 250 in a 512^3 grid.
    auto shell = std::make_shared<VoxObject>();
    shell->allocate(512, 512, 512);
    // With radius 250 around about 256, the shell spans roughly 6 to 506 on each axis and leaves
    // empty cells between it and every grid face.
    Mesh sphere = fixtures::sphere(TVec3(256.3f, 255.8f, 256.1f), 250, 5);
    VoxPalette palette;
    VoxelizeParams p;
    p.palette = &palette;
    p.range = makePaletteRange(1, 1);
    voxelizeGroup(*shell, sphere, -1, p, nullptr, nullptr);
    benchmark::RegisterBenchmark("solid fill 512^3 sphere shell", [shell](benchmark::State& state) {
        VoxObject grid;
        for (auto _ : state)
        {
            state.PauseTiming();
            // The fill changes the grid, so each iteration starts again from the untouched shell.
            grid.copy(*shell);
            state.ResumeTiming();
            solidFill(grid, 2, nullptr);
        }
        // The per-iteration count is multiplied by the iterations and divided by the time: 512^3
        // is 134,217,728 cells, so 100 ms per fill would show about 1.34e9 cells/s.
        state.counters["cells/s"] =
            benchmark::Counter((double)shell->byteCount(), benchmark::Counter::kIsIterationInvariantRate);
    })->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Stage times of one Model tool job: each stage runs until the next begins.
class StageClock : public VoxFeedback
{
public:
    bool isCancelled() override { return false; }
    void log(const char*) override {}
    // Closes the open stage, if there is one. beginStageText calls it for each new stage, but
    // nothing follows the last one, so the owner must call it once more after the job. An empty
    // name means no stage is open, which makes a repeated call harmless.
    void finishStage()
    {
        if (!current_.empty())
        {
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            stages.push_back({current_, s});
        }
        current_.clear();
    }
    std::vector<std::pair<std::string, double>> stages;

protected:
    // Prints the message and answers OK at once, so the job never waits for a user.
    int askText(int, const char* text) override
    {
        printf("  message: %s\n", text);
        return kAnswerOk;
    }
    void beginStageText(int level, const char* text) override
    {
        // Nested stages are not timed apart; their time counts towards the level 0 stage around
        // them.
        if (level != 0)
            return;
        finishStage();
        current_ = text;
        start_ = std::chrono::steady_clock::now();
    }
    void progressText(float, int, const char*) override {}

private:
    std::string current_;
    std::chrono::steady_clock::time_point start_;
};

void modelStages(int tall)
{
    ModelSettings s;
    s.input = kMale.c_str();
    s.output = "/tmp/bench_generators_male02.vox";
    int32_t size[3];
    TString message;
    if (!loadModelMaterials(s, size, message))
        return;
    int longest = std::max(size[0], std::max(size[1], size[2]));
    // The size just loaded gives the scale: a longest side of 200 gives 512 / 200 = 2.56.
    s.uniformScale = (float)tall / (float)longest;
    // Five rows per material, matching the 40 indices per material in MaleFixture.
    applyMaterialSettings(s, "*:rows=5,type=Plastic", message);
    StageClock clock;
    auto start = std::chrono::steady_clock::now();
    ModelOutput out;
    bool ok = generateModel(s, out, &clock);
    clock.finishStage();
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("\nquarrow model on male02, %s (grid %d x %d x %d, total shape volume %llu):\n", ok ? "ok" : "FAILED",
           out.size[0], out.size[1], out.size[2], (unsigned long long)out.totalVolume);
    // Stages of the same name are added together, and the map lists them by name, not in the order
    // they ran. Time before the first stage belongs to none, so the sum can fall short of the
    // whole job.
    std::map<std::string, double> sum;
    for (auto& st : clock.stages)
        sum[st.first] += st.second;
    for (auto& st : sum)
        printf("  %-40s %8.1f ms\n", st.first.c_str(), st.second * 1e3);
    printf("  %-40s %8.1f ms\n", "whole job", total * 1e3);
    remove(s.output.c_str());
}
}  // namespace

int main(int argc, char** argv)
{
    bool stages = !takeFlag(argc, argv, "--no-stages");
    // Line buffering lets progress appear line by line even when the output goes to a pipe or
    // file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("workers: %d (processors %d)\n", poolSizeCappedAt16(), processorCount());
    registerVoxelizer(256);
    registerSolidFill();
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\n");
    for (const std::string& n : gNotes)
        printf("%s\n", n.c_str());
    // These must be called after the run, since the benchmarks fill in the counts they read.
    for (auto& late : gLateNotes)
    {
        std::string n = late();
        if (!n.empty())
            printf("%s\n", n.c_str());
    }
    // The walk on the pool runs on this thread and the workers: its CPU time
    // counts them all, the wall time is beside it.
    printf("process CPU time (wall time in brackets), medians when repeated:\n");
    // Must match the name registerVoxelizer builds for the height passed above, or the ratios find
    // no results.
    std::string base = "voxelize male02 textured, 256 tall";
    for (const char* variant : {"", " overwrite"})
        for (const char* walk : {"/fast", "/fast serial"})
            printCpuAndWallRatio(reporter, base + variant + walk, base + variant + "/reference");
    // This pair is registered without process CPU time, unlike the ones above, so it gets the
    // plain ratio.
    printRatio(reporter, "surface male02, 256 tall/quarrow", "surface male02, 256 tall/peer");
    if (stages)
        modelStages(512);
    return 0;
}
