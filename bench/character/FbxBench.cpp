// FBX reading and writing on the corpus's FBX files, raced against ufbx in
// the same run when its source is in the shared peers folder:
//   Load      loadFbxScene with materials (what `quarrow fbx-info` reads)
//   Ufbx      ufbx_load_file with default options
//   Read      the record tree only (loadFbxDocument)
//   Write     the record tree written back as binary (saveFbxDocument)
//   Animation the whole character path: skeleton, meshes and every key
// The closing table gives, per file, Load / Ufbx (1.0 or less is as fast as
// ufbx or faster) and Write / Read, in CPU time of all threads, from the
// medians when --benchmark_repetitions is given.
#include "bench/BenchSupport.h"
#include "character/FbxImport.h"
#include "character/fbx/FbxDocument.h"
#include "character/fbx/FbxScene.h"
#include "core/TPath.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#if QUARROW_HAVE_UFBX
#include "ufbx.h"
#endif

namespace
{
// Largest first, then the ASCII files.
const char* const kFiles[] = {
    "fbx/three.js/mixamo.fbx",
    "fbx/ufbx/maya_kenney_character_7700_binary.fbx",
    "fbx/ufbx/blender_293_barbarian_7400_binary.fbx",
    "fbx/assimp-nonbsd/jeep1.fbx",
    "fbx/assimp/embedded_ascii/box.FBX",
    "fbx/ufbx/max_transformed_skin_7500_ascii.fbx",
};
constexpr int kFileCount = (int)(sizeof(kFiles) / sizeof(kFiles[0]));

std::string corpusFile(int i)
{
    return std::string(QUARROW_CORPUS_DIR) + "/" + kFiles[i];
}

std::string scratchFile()
{
    return "/tmp/quarrow_bench_fbx_" + std::to_string((long)getpid()) + ".fbx";
}

void BM_Load(benchmark::State& state)
{
    std::string path = corpusFile((int)state.range(0));
    FbxLoadOptions options;
    options.loadMaterials = true;
    options.extractMedia = false;
    for (auto _ : state)
    {
        FbxLoader loader;
        if (!loadFbxScene(loader, path.c_str(), options))
        {
            state.SkipWithError("file not available");
            return;
        }
        benchmark::DoNotOptimize(loader.nodes.count());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * fileSize(path.c_str()));
}

#if QUARROW_HAVE_UFBX
void BM_Ufbx(benchmark::State& state)
{
    std::string path = corpusFile((int)state.range(0));
    for (auto _ : state)
    {
        ufbx_error error;
        ufbx_scene* scene = ufbx_load_file(path.c_str(), nullptr, &error);
        if (!scene)
        {
            state.SkipWithError("ufbx could not load the file");
            return;
        }
        benchmark::DoNotOptimize(scene->nodes.count);
        ufbx_free_scene(scene);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * fileSize(path.c_str()));
}
#endif

void BM_Read(benchmark::State& state)
{
    std::string path = corpusFile((int)state.range(0));
    for (auto _ : state)
    {
        FbxDocument doc;
        if (!loadFbxDocument(path.c_str(), doc))
        {
            state.SkipWithError("file not available");
            return;
        }
        benchmark::DoNotOptimize(doc.root.children.count());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * fileSize(path.c_str()));
}

// How a benchmark's file is written: replacing the previous output, where
// no file is yet, or into memory.
enum class WriteTo
{
    ReplacedFile,
    NewFile,
    Memory
};

void writeBenchmark(benchmark::State& state, WriteTo to)
{
    std::string path = corpusFile((int)state.range(0));
    FbxDocument doc;
    if (!loadFbxDocument(path.c_str(), doc))
    {
        state.SkipWithError("file not available");
        return;
    }
    // the file's own version; ASCII files as the binary of the same version
    uint32_t version = doc.version >= 7100 && doc.version <= 7700 ? doc.version : 7400;
    std::string out = scratchFile();
    for (auto _ : state)
    {
        bool ok;
        if (to == WriteTo::Memory)
        {
            TArray<uint8_t> bytes;
            ok = writeFbxBinary(doc, version, bytes);
            benchmark::DoNotOptimize(bytes.data());
        }
        else
        {
            if (to == WriteTo::NewFile)
            {
                state.PauseTiming();
                removeFile(out.c_str());
                state.ResumeTiming();
            }
            ok = saveFbxDocument(doc, version, out.c_str());
        }
        if (!ok)
        {
            state.SkipWithError("cannot write the document");
            break;
        }
    }
    removeFile(out.c_str());
    // the source's size, so that Write and Read compare like for like
    state.SetBytesProcessed((int64_t)state.iterations() * fileSize(path.c_str()));
}

void BM_Write(benchmark::State& state)
{
    writeBenchmark(state, WriteTo::ReplacedFile);
}

// Writing to a path where no file is yet, as a conversion to a new name
// does: replacing the previous output each time also pays the file system
// for freeing the old file's blocks, which on a small file costs more than
// encoding it.
void BM_WriteNew(benchmark::State& state)
{
    writeBenchmark(state, WriteTo::NewFile);
}

// The encoding alone: the writer's own share of a write.
void BM_Encode(benchmark::State& state)
{
    writeBenchmark(state, WriteTo::Memory);
}

void BM_Animation(benchmark::State& state)
{
    std::string path = corpusFile((int)state.range(0));
    for (auto _ : state)
    {
        FbxLoader loader;
        if (!loadFbxScene(loader, path.c_str(), FbxLoadOptions()))
        {
            state.SkipWithError("file not available");
            return;
        }
        VoxCharacter character;
        buildSkeleton(loader, true, character.skeleton);
        extractStaticMeshes(loader, character.mesh);
        loadAnimation(character, path.c_str(), "anim", {30});
        benchmark::DoNotOptimize(character.animations.count());
    }
}

void perFile(benchmark::internal::Benchmark* b)
{
    b->ArgName("file");
    for (int i = 0; i < kFileCount; ++i)
        b->Arg(i);
    // the CPU time of every thread (the writer deflates on the thread pool):
    // the work done, steadier than wall time on a busy machine
    b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
}

BENCHMARK(BM_Load)->Apply(perFile);
#if QUARROW_HAVE_UFBX
BENCHMARK(BM_Ufbx)->Apply(perFile);
#endif
BENCHMARK(BM_Read)->Apply(perFile);
BENCHMARK(BM_Write)->Apply(perFile);
BENCHMARK(BM_WriteNew)->Apply(perFile);
BENCHMARK(BM_Encode)->Apply(perFile);
BENCHMARK(BM_Animation)->Arg(0)->ArgName("file")->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // write/read replaces the previous output, new/read writes where no file
    // is, encode/read encodes into memory
    printf("\n%-48s %9s %9s %11s %12s %9s %12s\n", "file", "bytes", "load MB/s", "load/ufbx", "write/read",
           "new/read", "encode/read");
    for (int i = 0; i < kFileCount; ++i)
    {
        std::string arg = "/file:" + std::to_string(i);
        double load = reporter.rate("BM_Load" + arg), read = reporter.rate("BM_Read" + arg),
               write = reporter.rate("BM_Write" + arg), writeNew = reporter.rate("BM_WriteNew" + arg),
               encode = reporter.rate("BM_Encode" + arg);
#if QUARROW_HAVE_UFBX
        double ufbx = reporter.rate("BM_Ufbx" + arg);
#else
        double ufbx = 0;
#endif
        if (load <= 0)
            continue;
        char ratio[32] = "-", writeRead[32] = "-", newRead[32] = "-", encodeRead[32] = "-";
        // times, not rates: load/ufbx above 1 means slower than ufbx
        if (ufbx > 0)
            snprintf(ratio, sizeof(ratio), "%.2fx", ufbx / load);
        if (write > 0 && read > 0)
            snprintf(writeRead, sizeof(writeRead), "%.2fx", read / write);
        if (writeNew > 0 && read > 0)
            snprintf(newRead, sizeof(newRead), "%.2fx", read / writeNew);
        if (encode > 0 && read > 0)
            snprintf(encodeRead, sizeof(encodeRead), "%.2fx", read / encode);
        printf("%-48s %9lld %9.1f %11s %12s %9s %12s\n", kFiles[i], (long long)fileSize(corpusFile(i).c_str()),
               load / 1e6, ratio, writeRead, newRead, encodeRead);
    }
#if !QUARROW_HAVE_UFBX
    printf("(ufbx not built: no peers folder beside the project)\n");
#endif
    benchmark::Shutdown();
    return 0;
}
