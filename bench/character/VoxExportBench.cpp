// bench_vox_export: meshVoxels against the reference flood on corpus grids
// (the same faces, checked before timing), and exportFbx of the largest
// corpus scene as one welded mesh against writing as many bytes with fwrite.
// Ratios come from the medians of the repetitions.
#include "bench/BenchSupport.h"
#include "character/VoxMesher.h"
#include "character/VoxToFbx.h"
#include "core/TMemory.h"
#include "core/TPath.h"
#include "tests/character/MesherReference.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Set on each registration, where it takes precedence over --benchmark_repetitions, so the closing
// table has medians without any flag.
const int kRepetitions = 5;

std::string corpus(const char* relative)
{
    return std::string(QUARROW_CORPUS_DIR) + "/" + relative;
}

// One corpus grid with its name in the reports. Copies share the voxels through the pointer, and
// faces stays 0 until main has meshed the grid.
struct GridCase
{
    std::string name;
    std::shared_ptr<VoxObject> grid;
    uint64_t faces = 0;
};

// Registered benchmarks hold pointers to these elements, so the vector must not grow or shrink
// once registration has begun.
std::vector<GridCase> g_grids;

// Flattens all objects of a scene into one grid. False when the file does not load or the merge
// fails; main then skips the grid.
bool mergedScene(const char* relative, VoxObject& out)
{
    VoxDocument doc;
    if (!loadVox(doc, corpus(relative).c_str()))
        return false;
    VoxBox box;
    return mergeObjects(doc, out, &box, nullptr, nullptr);
}

// The mesh is created inside the loop, so each iteration also pays for allocating and freeing its
// arrays. c must stay valid until the benchmarks have run.
void meshOurs(benchmark::State& state, const GridCase* c, bool weld)
{
    for (auto _ : state)
    {
        Mesh m;
        meshVoxels(*c->grid, m, weld);
        benchmark::DoNotOptimize(m.triangles.data());
    }
    // The count is per iteration; the library multiplies it by the iterations and divides by the
    // time. 1000 faces over 50 iterations in 0.5 s give 100000 faces/s.
    state.counters["faces/s"] = benchmark::Counter((double)c->faces, benchmark::Counter::kIsIterationInvariantRate);
}

// Meshes without welding, so its counterpart is the meshOurs run with weld false.
void meshReference(benchmark::State& state, const GridCase* c)
{
    for (auto _ : state)
    {
        Mesh m;
        reference::meshVoxels(*c->grid, m, false);
        benchmark::DoNotOptimize(m.triangles.data());
    }
    state.counters["faces/s"] = benchmark::Counter((double)c->faces, benchmark::Counter::kIsIterationInvariantRate);
}

// main sets these three before the export benchmarks run. g_exportBytes is the size of the file
// exported from g_scene; 0 means that no scene could be exported.
std::string g_scene;
std::string g_folder;
int64_t g_exportBytes = 0;

// Needs g_folder to be set. Every call names the same output file, so each export takes the place
// of the one before.
ExportFbxOptions exportOptions()
{
    ExportFbxOptions o;
    o.inputVox = g_scene.c_str();
    o.outputFbx = (g_folder + "/scene.fbx").c_str();
    o.singleMesh = true;
    o.weldVertices = true;
    return o;
}

void exportScene(benchmark::State& state)
{
    ExportFbxOptions o = exportOptions();
    for (auto _ : state)
        if (!exportFbx(o, nullptr))
            state.SkipWithError("export failed");
    state.SetBytesProcessed(state.iterations() * g_exportBytes);
}

void fwriteSameBytes(benchmark::State& state)
{
    // Filled before the loop, so only opening, writing and closing are timed.
    std::vector<uint8_t> bytes((size_t)g_exportBytes, 0x5a);
    std::string path = g_folder + "/plain.bin";
    for (auto _ : state)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            state.SkipWithError("fwrite failed");
        // Closing flushes what stdio still buffers, so it belongs to the timed work.
        if (f)
            fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * g_exportBytes);
}

// In milliseconds, the unit given at registration. 0 stands for a run that was filtered out or
// failed, and callers then leave out the line.
double medianTime(const CollectingReporter& r, const std::string& key)
{
    const benchmark::BenchmarkReporter::Run* run = r.find(key);
    return run ? run->GetAdjustedRealTime() : 0;
}

// CPU time of the whole process (every worker's too), for the runs that
// measure it
double medianCpuTime(const CollectingReporter& r, const std::string& key)
{
    const benchmark::BenchmarkReporter::Run* run = r.find(key);
    return run ? run->GetAdjustedCPUTime() : 0;
}
}  // namespace

int main(int argc, char** argv)
{
    // as the programs do: freed work buffers stay in the process
    tuneAllocatorForLargeBuffers();
    const char* grids[][2] = {
        {"menger.vox", "vox/voxel-model/procedure/menger.vox"},
        {"teapot.vox", "vox/voxel-model/scan/teapot.vox"},
        {"monu10.vox", "vox/voxel-model/monument/monu10.vox"},
        {"axes.vox merged", "vox/dot_vox/axes.vox"},
    };
    for (auto& g : grids)
    {
        GridCase c;
        c.name = g[0];
        c.grid = std::make_shared<VoxObject>();
        if (!mergedScene(g[1], *c.grid))
        {
            printf("%s: not found, skipped\n", g[1]);
            continue;
        }
        Mesh ours, theirs;
        meshVoxels(*c.grid, ours, false);
        reference::meshVoxels(*c.grid, theirs, false);
        // Both meshes are unwelded here. A different triangle count ends the program before
        // anything is timed, since the speeds would not describe equal work.
        if (ours.triangles.count() != theirs.triangles.count())
        {
            printf("%s: %d triangles, reference %d: not the same faces\n", g[0], ours.triangles.count(),
                   theirs.triangles.count());
            return 1;
        }
        // Two triangles make one face: 12 triangles count as 6 faces.
        c.faces = (uint64_t)ours.triangles.count() / 2;
        printf("%s: %llu x %llu x %llu voxels, %llu faces\n", g[0], (unsigned long long)c.grid->sizeX,
               (unsigned long long)c.grid->sizeY, (unsigned long long)c.grid->sizeZ, (unsigned long long)c.faces);
        g_grids.push_back(c);
    }
    // A loop of its own, after the vector is complete: push_back may move the elements, which
    // would leave the &c given to earlier registrations dangling.
    for (const GridCase& c : g_grids)
    {
        benchmark::RegisterBenchmark(("meshVoxels/" + c.name).c_str(), meshOurs, &c, false)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->UseRealTime();
        // as the export meshes a single scene
        benchmark::RegisterBenchmark(("meshVoxels welded/" + c.name).c_str(), meshOurs, &c, true)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("reference/" + c.name).c_str(), meshReference, &c)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->UseRealTime();
    }

    // the largest corpus scene: the one whose single-mesh file is largest
    char folder[] = "/tmp/bench_vox_export.XXXXXX";
    // mkdtemp writes the final name over the X's, so the template must be a writable array.
    if (!mkdtemp(folder))
        return 1;
    g_folder = folder;
    for (const char* scene : {"vox/voxel-model/procedure/menger.vox", "vox/voxel-model/scan/teapot.vox",
                              "vox/voxel-model/monument/monu10.vox", "vox/opengametools/doom.vox",
                              "vox/dot_vox/axes.vox"})
    {
        std::string path = corpus(scene);
        ExportFbxOptions o = exportOptions();
        // g_scene still holds the best candidate so far, so the input is replaced by the scene
        // being tried.
        o.inputVox = path.c_str();
        if (!exportFbx(o, nullptr))
            continue;
        // Read now, because the next candidate overwrites the file. With sizes of 3, 5 and 5 MB
        // the second scene is kept, as a tie does not replace it.
        int64_t size = fileSize(o.outputFbx.c_str());
        if (size > g_exportBytes)
        {
            g_exportBytes = size;
            g_scene = path;
        }
    }
    if (g_exportBytes > 0)
    {
        printf("exportFbx scene: %s, %lld bytes\n", fileName(g_scene.c_str()).c_str(), (long long)g_exportBytes);
        // Wall time drives the iteration count and the first export line below; process CPU time,
        // which includes worker threads, feeds the second.
        benchmark::RegisterBenchmark("exportFbx/single mesh", exportScene)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
        benchmark::RegisterBenchmark("fwrite/same bytes", fwriteSameBytes)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    }

    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nMedians of %d repetitions:\n", kRepetitions);
    for (const GridCase& c : g_grids)
    {
        // The keys are the registered names alone: the library keeps the repetition and real-time
        // suffixes in separate fields, which runKey leaves out. Welded runs appear only in the
        // usual table.
        double ours = medianTime(reporter, "meshVoxels/" + c.name), theirs = medianTime(reporter, "reference/" + c.name);
        if (ours > 0 && theirs > 0)
            printf("  meshVoxels %-18s %8.2f ms, reference %8.2f ms: %.1fx faster\n", c.name.c_str(), ours, theirs,
                   theirs / ours);
    }
    // This ratio is the export's time over fwrite's, the reverse of the mesher lines: 120 ms
    // against 80 ms prints 1.50x.
    double exported = medianTime(reporter, "exportFbx/single mesh"), written = medianTime(reporter, "fwrite/same bytes");
    if (exported > 0 && written > 0)
        printf("  exportFbx %8.2f ms, fwrite of the same %lld bytes %8.2f ms: %.2fx the time of fwrite\n", exported,
               (long long)g_exportBytes, written, exported / written);
    double exportedCpu = medianCpuTime(reporter, "exportFbx/single mesh"),
           writtenCpu = medianCpuTime(reporter, "fwrite/same bytes");
    if (exportedCpu > 0 && writtenCpu > 0)
        printf("  CPU time of all threads: exportFbx %8.2f ms, fwrite %8.2f ms: %.2fx\n", exportedCpu, writtenCpu,
               exportedCpu / writtenCpu);
    // Removes the exported scene and the plain file together; a failed removal becomes exit code
    // 1.
    std::string cleanup = "rm -rf '" + g_folder + "'";
    if (system(cleanup.c_str()) != 0)
        return 1;
    return 0;
}
