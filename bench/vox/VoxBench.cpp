// Load+decode and save throughput of the largest corpus .vox file, against
// plain fread and fwrite of the same byte count in the same run. Reads are
// measured twice: with the file in the page cache (cold:0, a memory copy) and
// read from the storage device (cold:1, the cache dropped before each
// iteration).
//
// Run: build/bench/bench_vox --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// The ratios are printed at the end.
#include "bench/BenchSupport.h"
#include "core/TMemory.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Walks the corpus folder recursively and keeps the largest .vox file seen. The result is empty
// when there is none, and main tests for that before it runs a benchmark. The comparison is
// strict, so a zero-byte file is never chosen and the first of several equally large files stays.
static std::string largestCorpusVox()
{
    std::string best;
    uintmax_t bestSize = 0;
    std::error_code ec;
    std::string root = std::string(QUARROW_CORPUS_DIR) + "/vox";
    // The environment variable replaces the compiled-in folder; either way the search goes into
    // its vox subfolder.
    if (const char* env = getenv("QUARROW_CORPUS"))
        root = std::string(env) + "/vox";
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".vox" && it->file_size() > bestSize)
        {
            bestSize = it->file_size();
            best = it->path().string();
        }
    return best;
}

static const std::string& input()
{
    // The static local makes the folder walk happen once, on the first call. main makes that call
    // before the benchmarks start, so the walk is not timed and each benchmark gets the same file.
    static std::string path = largestCorpusVox();
    return path;
}

static std::string outputPath()
{
    // The process id keeps two runs at the same time from writing to one file.
    return (fs::temp_directory_path() / ("quarrow-bench-" + std::to_string(getpid()) + ".vox")).string();
}

static int64_t inputBytes()
{
    std::error_code ec;
    return (int64_t)fs::file_size(input(), ec);
}

static void BM_FreadWholeFile(benchmark::State& state)
{
    // Reading a file into memory: open, allocate, fread, close, free.
    for (auto _ : state)
    {
        // This has to come before the file is opened, because it sets up the cache state that the
        // cold argument asks for.
        prepareIteration(state, input());
        FILE* f = fopen(input().c_str(), "rb");
        fseek(f, 0, SEEK_END);
        long size = ftell(f);
        fseek(f, 0, SEEK_SET);
        char* buffer = (char*)malloc((size_t)size);
        size_t n = fread(buffer, 1, (size_t)size, f);
        fclose(f);
        // The buffer is never used otherwise, so without these two calls the compiler could treat
        // the read result as dead.
        benchmark::DoNotOptimize(buffer);
        benchmark::DoNotOptimize(n);
        free(buffer);
    }
    // The rate counts the input size once per iteration: 10 iterations over a 4,000,000 byte file
    // count as 40,000,000 bytes.
    state.SetBytesProcessed(state.iterations() * inputBytes());
}

// The chunk tree with every voxel list read, no dense grids.
static void BM_Load(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The document is built and destroyed inside the loop, so freeing it is part of the
        // measured time, as free is in the fread benchmark.
        VoxDocument doc;
        if (!loadVox(doc, input().c_str()))
        {
            // After SkipWithError the benchmark reports an error, and returning leaves the byte
            // rate unset.
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(doc.chunks().data());
    }
    state.SetBytesProcessed(state.iterations() * inputBytes());
}

static void BM_LoadAndDecode(benchmark::State& state)
{
    for (auto _ : state)
    {
        prepareIteration(state, input());
        VoxDocument doc;
        if (!loadVox(doc, input().c_str()))
        {
            state.SkipWithError("load failed");
            return;
        }
        for (int i = 0; i < doc.sizeChunkCount(); ++i)
        {
            // A fresh grid for each model keeps its construction in the measured time.
            VoxObject grid;
            doc.decodeModel(i, grid);
            benchmark::DoNotOptimize(grid.data);
        }
    }
    state.SetBytesProcessed(state.iterations() * inputBytes());
}

static void BM_FwriteSameBytes(benchmark::State& state)
{
    // The buffer is allocated and filled before the loop, so the timing covers just open, write
    // and close.
    std::vector<char> buffer((size_t)inputBytes(), 1);
    std::string out = outputPath();
    // Same byte count, written with plain fwrite.
    for (auto _ : state)
    {
        FILE* f = fopen(out.c_str(), "wb");
        fwrite(buffer.data(), 1, buffer.size(), f);
        fclose(f);
    }
    // Opening with "wb" truncates the file, so the iterations reuse one file and a single removal
    // at the end is enough.
    remove(out.c_str());
    state.SetBytesProcessed(state.iterations() * inputBytes());
}

static void BM_Save(benchmark::State& state)
{
    // Loading happens before the timed loop, so it does not count towards the save time.
    VoxDocument doc;
    if (!loadVox(doc, input().c_str()))
    {
        state.SkipWithError("load failed");
        return;
    }
    std::string out = outputPath();
    for (auto _ : state)
    {
        if (!saveVox(doc, out.c_str(), false, nullptr))
        {
            state.SkipWithError("save failed");
            return;
        }
    }
    remove(out.c_str());
    // The rate uses the size of the input, not of the saved file. BM_FwriteSameBytes uses the same
    // number, so the ratio of the two rates is purely a ratio of times.
    state.SetBytesProcessed(state.iterations() * inputBytes());
}

// The argument name and value become part of the benchmark's name, as in
// "BM_FreadWholeFile/cold:0". printRatios looks rates up by such names, so a rename here needs one
// there.
BENCHMARK(BM_FreadWholeFile)->ArgName("cold")->Arg(0);
// Waiting for the storage device uses hardly any processor time, so the cold runs are rated by
// wall clock.
BENCHMARK(BM_FreadWholeFile)->ArgName("cold")->Arg(1)->UseRealTime();
BENCHMARK(BM_Load);
BENCHMARK(BM_LoadAndDecode)->ArgName("cold")->Arg(0);
BENCHMARK(BM_LoadAndDecode)->ArgName("cold")->Arg(1)->UseRealTime();
BENCHMARK(BM_FwriteSameBytes);
BENCHMARK(BM_Save);

// The ratios, from the medians when repetitions were asked for.
static void printRatios(const CollectingReporter& r)
{
    double fread = r.rate("BM_FreadWholeFile/cold:0"), load = r.rate("BM_LoadAndDecode/cold:0");
    double coldFread = r.rate("BM_FreadWholeFile/cold:1"), coldLoad = r.rate("BM_LoadAndDecode/cold:1");
    double loadOnly = r.rate("BM_Load");
    double fwrite = r.rate("BM_FwriteSameBytes"), save = r.rate("BM_Save");
    printf("input: %s (%lld bytes)\n", input().c_str(), (long long)inputBytes());
    if (fread > 0)
    {
        // With a load rate of 2 GB/s and an fread rate of 4 GB/s this prints 0.500; 1.000 would
        // mean as fast as plain fread.
        printf("load (chunks and voxel lists) / fread throughput: %.3f\n", loadOnly / fread);
        printf("load+decode (dense grids) / fread throughput: %.3f\n", load / fread);
    }
    if (coldFread > 0)
        printf("from storage: load+decode (dense grids) / fread throughput: %.3f\n", coldLoad / coldFread);
    if (fwrite > 0)
        printf("save / fwrite throughput: %.3f\n", save / fwrite);
}

// The allocator is tuned before anything is measured, and the ratios are printed after the run
// because they come from the rates the reporter collected.
int main(int argc, char** argv)
{
    tuneAllocatorForLargeBuffers();
    benchmark::Initialize(&argc, argv);
    if (input().empty())
    {
        fprintf(stderr, "no corpus .vox file found\n");
        return 1;
    }
    CollectingReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
