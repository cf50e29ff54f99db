// The compressed-model codec against plain zlib on the same grid with the
// same settings (window 15, memory level 8, default strategy, 8192-byte
// pieces with a sync flush each): our wrapper should cost nothing extra.
// Prints the throughput ratio of each direction at the end of the run.
#include "bench/BenchSupport.h"
#include "core/TPath.h"
#include "vox/VoxDocument.h"
#include "vox/VoxQXCZ.h"
#include "vox/VoxReader.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
const int kPiece = 8192;
// Passed to makeQXCZFromGrid and to deflateInit2 alike; the comparison holds only while both use
// the same level.
const int kLevel = 9;

struct Input
{
    VoxObject grid;
    std::string name;
};

// The largest model grid of the corpus; a synthetic scene-like grid when the
// corpus is not there.
Input& input()
{
    // Runs once, on the first call. main prints the name before the benchmarks start, so the
    // corpus is not searched inside one of them.
    static Input in = [] {
        Input best;
        TArray<TString> files;
        collectVoxFiles(QUARROW_CORPUS_DIR "/vox", true, files);
        for (const TString& path : files)
        {
            VoxDocument document;
            // Files that cannot be loaded are passed over; one bad file does not stop the search.
            if (!loadVox(document, path.c_str()))
                continue;
            for (int m = 0; m < document.sizeChunkCount(); ++m)
            {
                VoxObject grid;
                if (document.decodeModel(m, grid) && grid.byteCount() > best.grid.byteCount())
                {
                    best.grid = std::move(grid);
                    best.name = TString::format("%s#%d", fileName(path.c_str()).c_str(), m).c_str();
                }
            }
        }
        // No model could be decoded, so a ball in a grid of 126^3 = 2,000,376 bytes stands in.
        if (!best.grid.data)
        {
            best.grid.allocate(126, 126, 126);
            // The coordinates are unsigned, so x - 63 wraps below 63, but the square is still
            // right modulo 2^64: for x = 60 it is 9.
            for (uint64_t z = 0; z < 126; ++z)
                for (uint64_t y = 0; y < 126; ++y)
                    for (uint64_t x = 0; x < 126; ++x)
                        if ((x - 63) * (x - 63) + (y - 63) * (y - 63) + (z - 63) * (z - 63) < 60 * 60)
                            best.grid.at(x, y, z) = (uint8_t)(1 + (x ^ y ^ z) % 8);
            best.name = "synthetic sphere";
        }
        return best;
    }();
    return in;
}

void rawDeflate(const uint8_t* data, uint64_t size, std::vector<uint8_t>& out)
{
    z_stream z;
    // Null allocator fields make zlib use its own default allocation.
    memset(&z, 0, sizeof(z));
    deflateInit2(&z, kLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    out.clear();
    uint8_t buffer[kPiece];
    // The last piece may be shorter: 2,000,376 bytes make 244 full pieces and one of 1,528.
    for (uint64_t at = 0; at < size; at += kPiece)
    {
        z.next_in = const_cast<Bytef*>(data + at);
        z.avail_in = (uInt)std::min<uint64_t>(kPiece, size - at);
        // A completely filled buffer means deflate may hold more output, so it is called again
        // until some room is left over.
        do
        {
            z.next_out = buffer;
            z.avail_out = kPiece;
            // The stream is flushed after each piece but never finished, which is why rawInflate
            // expects Z_OK and not Z_STREAM_END.
            deflate(&z, Z_SYNC_FLUSH);
            out.insert(out.end(), buffer, buffer + (kPiece - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
}

bool rawInflate(const uint8_t* payload, size_t size, uint8_t* grid, uint64_t gridSize)
{
    z_stream z;
    memset(&z, 0, sizeof(z));
    // Adding 32 to the window bits turns on detection of a zlib or gzip header.
    inflateInit2(&z, 15 + 32);
    z.next_in = const_cast<Bytef*>(payload);
    z.avail_in = (uInt)size;
    // Inflates straight into the grid in a single call, so the grid must already have its full
    // size; both sizes have to fit zlib's 32-bit counters.
    z.next_out = grid;
    z.avail_out = (uInt)gridSize;
    int rc = inflate(&z, Z_SYNC_FLUSH);
    inflateEnd(&z);
    // Success also requires the grid to be filled to the last byte.
    return rc == Z_OK && z.avail_out == 0;
}

void setBytes(benchmark::State& state)
{
    // Both directions count the uncompressed grid bytes, so their throughputs are on the same
    // scale.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input().grid.byteCount());
    state.SetLabel(input().name);
}

void BM_QXCZCompress(benchmark::State& state)
{
    const VoxObject& grid = input().grid;
    for (auto _ : state)
    {
        VoxChunk_QXCZ* chunk = makeQXCZFromGrid(grid, kLevel);
        benchmark::DoNotOptimize(chunk);
        // The caller owns the chunk; freeing it belongs to the measured work.
        delete chunk;
    }
    setBytes(state);
}

void BM_ZlibDeflate(benchmark::State& state)
{
    const VoxObject& grid = input().grid;
    // Kept across iterations: clear() retains the capacity, so later passes do not grow it again.
    std::vector<uint8_t> out;
    for (auto _ : state)
    {
        rawDeflate(grid.data, grid.byteCount(), out);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}

void BM_QXCZDecompress(benchmark::State& state)
{
    // Compressed once before the loop, so only decoding is timed.
    VoxChunk_QXCZ* chunk = makeQXCZFromGrid(input().grid, kLevel);
    for (auto _ : state)
    {
        VoxObject grid;
        bool ok = decodeQXCZGrid(*chunk, grid);
        benchmark::DoNotOptimize(ok);
    }
    delete chunk;
    setBytes(state);
}

void BM_ZlibInflate(benchmark::State& state)
{
    std::vector<uint8_t> payload;
    rawDeflate(input().grid.data, input().grid.byteCount(), payload);
    for (auto _ : state)
    {
        // Same allocation as the decoder: a zeroed grid per call.
        VoxObject grid;
        grid.allocate(input().grid.sizeX, input().grid.sizeY, input().grid.sizeZ);
        bool ok = rawInflate(payload.data(), payload.size(), grid.data, grid.byteCount());
        benchmark::DoNotOptimize(ok);
    }
    setBytes(state);
}

// main looks the results up by these function names.
BENCHMARK(BM_QXCZCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QXCZDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

// CPU time: the machine is shared, wall time mostly measures the neighbours.
// With repetitions the means stand for each benchmark.
void printRatio(const CollectingReporter& r, const char* ours, const char* zlib, const char* what)
{
    const benchmark::BenchmarkReporter::Run* o = r.find(ours);
    const benchmark::BenchmarkReporter::Run* z = r.find(zlib);
    // Time per iteration is the inverse of speed, so zlib's time goes on top: 10 ms against 12.5
    // ms for the wrapper prints 0.800. Nothing is printed if either benchmark was filtered out.
    if (o && z && o->GetAdjustedCPUTime() > 0)
        printf("%s: wrapper speed / raw zlib speed = %.3f\n", what, z->GetAdjustedCPUTime() / o->GetAdjustedCPUTime());
}
}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    printf("input grid: %s, %llu bytes\n", input().name.c_str(), (unsigned long long)input().grid.byteCount());
    CollectingReporter reporter("mean");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatio(reporter, "BM_QXCZCompress", "BM_ZlibDeflate", "compress");
    printRatio(reporter, "BM_QXCZDecompress", "BM_ZlibInflate", "decompress");
    return 0;
}
