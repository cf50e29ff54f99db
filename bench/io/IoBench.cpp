// Mip chains of a 4096x4096 RGBA image (Bicubic and Lanczos3, all cores),
// loadObj of the largest corpus OBJ against fread of the same file (with the
// file in the page cache, cold:0, and read from the storage device, cold:1), and
// loadFloatImage of a 4096x4096 16-bit height map as PNG and as TIFF.
//
// Run: build/bench/io/bench_io
// The OBJ parse/read ratio is printed at the end.
#include "bench/BenchSupport.h"
#include "io/Image.h"
#include "io/Mesh.h"
#include "io/MipChain.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// At 4096 the product kSize * kSize is 16777216 and fits an int. From 46341 upwards the plain int
// products in colourSource would overflow.
constexpr int kSize = 4096;

// The environment variable wins over the folder fixed at build time, even when it is set to an
// empty string.
std::string corpusRoot()
{
    if (const char* env = getenv("QUARROW_CORPUS"))
        return env;
    return QUARROW_CORPUS_DIR;
}

// Returns an empty string when no file qualifies, which the callers test for. The extension must
// be exactly ".obj" in lower case, files of zero bytes are passed over because bestSize starts at
// 0, and on a tie the first file found stays.
std::string largestCorpusObj()
{
    std::string best;
    uintmax_t bestSize = 0;
    // With an error code a missing folder ends the loop instead of throwing. An error met while
    // advancing also ends the walk, keeping the best file found so far.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(corpusRoot() + "/obj", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".obj" && it->file_size() > bestSize)
        {
            bestSize = it->file_size();
            best = it->path().string();
        }
    return best;
}

// Smooth terrain-like 16-bit heights, so that the files compress as real
// height maps do.
std::vector<uint16_t> heightField()
{
    std::vector<uint16_t> h((size_t)kSize * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            // The waves add up to at most 0.25 + 0.15 + 0.05 = 0.45 either side of 0.5, so v lies
            // between 0.05 and 0.95 and the samples between about 3277 and 62258. The clamp below
            // only comes into play if these amplitudes are raised.
            double v = 0.5 + 0.25 * std::sin(x * 0.003) * std::cos(y * 0.004) + 0.15 * std::sin((x + y) * 0.011) +
                       0.05 * std::sin(x * 0.07 + std::cos(y * 0.05));
            h[(size_t)y * kSize + x] = (uint16_t)std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 65535);
        }
    return h;
}

class TempFiles
{
public:
    TempFiles()
    {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal. On failure dir_ stays empty and the destructor
        // removes nothing.
        char pattern[] = "/tmp/quarrow-bench-io-XXXXXX";
        if (mkdtemp(pattern))
            dir_ = pattern;
    }
    ~TempFiles()
    {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }
    std::string file(const char* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// The directory is created on first use, so runs without the height map benchmarks never make one,
// and it is removed when the process exits normally.
TempFiles& temp()
{
    static TempFiles files;
    return files;
}

std::string heightPng()
{
    // The static is initialised once, so the file is encoded on the first call and later calls
    // just return its path.
    static std::string path = [] {
        std::string p = temp().file("height16.png");
        std::vector<uint16_t> h = heightField();
        FILE* f = fopen(p.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, kSize, kSize, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // PNG stores 16-bit samples high byte first. Without the swap, 0x1234 from a little-endian
        // machine would read back as 0x3412. libpng expects such transformations after
        // png_write_info and before the first row.
        png_set_swap(png);  // samples are in machine order
        for (int y = 0; y < kSize; ++y)
            png_write_row(png, (png_const_bytep)(h.data() + (size_t)y * kSize));
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return p;
    }();
    return path;
}

std::string heightTiff()
{
    static std::string path = [] {
        std::string p = temp().file("height16.tif");
        std::vector<uint16_t> h = heightField();
        TIFF* t = TIFFOpen(p.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSize);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSize);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // Predictor 2 stores each sample as its difference from the left neighbour. Smooth heights
        // give small differences, which LZW packs better than the heights themselves.
        TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
        // 4096 rows in strips of 64 make 64 strips. The layout tags have to be set before the
        // first scanline is written.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
        for (int y = 0; y < kSize; ++y)
            TIFFWriteScanline(t, h.data() + (size_t)y * kSize, (uint32_t)y, 0);
        TIFFClose(t);
        return p;
    }();
    return path;
}

Image colourSource()
{
    Image img;
    img.width = img.height = kSize;
    img.pixels.resize(kSize * kSize);
    uint32_t s = 1;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            // A linear congruential step that wraps modulo 2^32. Starting from 1 it gives the same
            // noise in every run; the first value, 1015568748, has the top byte 60.
            s = s * 1664525u + 1013904223u;
            // Red and green are ramps along x and y from 0 to 254, with x = 2048 giving 127. Blue
            // is noise from 0 to 63.
            uint32_t r = (uint32_t)(x * 255 / kSize), g = (uint32_t)(y * 255 / kSize), b = (s >> 24) & 0x3F;
            img.pixels[x + y * kSize] = r | (g << 8) | (b << 16) | 0xFF000000u;
        }
    return img;
}

void BM_MipChain4096(benchmark::State& state)
{
    // Built on the first call and shared by both filters, so making the image is never part of the
    // timing.
    static const Image source = colourSource();
    FilterType type = (FilterType)state.range(0);
    for (auto _ : state)
    {
        MipChain chain;
        chain.build(source, 0.5f, type, true, nullptr);
        benchmark::DoNotOptimize(chain.levels.data());
        state.counters["levels"] = chain.levelCount();
    }
    state.SetLabel(filterTypeName(type));
    state.counters["Mpixel/s"] = benchmark::Counter((double)kSize * kSize / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MipChain4096)->Arg(kFilterBicubic)->Arg(kFilterLanczos3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);


void BM_ObjFread(benchmark::State& state)
{
    std::string path = largestCorpusObj();
    if (path.empty())
    {
        state.SkipWithError("corpus OBJ not found");
        return;
    }
    // Allocated once, at the full size of the file, so that one fread takes everything and the
    // loop does not time the allocation.
    std::vector<char> buffer((size_t)fs::file_size(path));
    for (auto _ : state)
    {
        // Needed in each iteration, because reading the file leaves it in the page cache and only
        // the first cold read would be cold.
        prepareIteration(state, path);
        FILE* f = fopen(path.c_str(), "rb");
        size_t n = fread(buffer.data(), 1, buffer.size(), f);
        fclose(f);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)buffer.size());
    state.SetLabel(fs::path(path).filename().string());
}
// ArgName puts "cold:0" into the benchmark's name, the part that main looks up.
BENCHMARK(BM_ObjFread)->ArgName("cold")->Arg(0)->Unit(benchmark::kMicrosecond);
// A cold read mostly waits for the device, which CPU time would not show, so this variant goes by
// wall time.
BENCHMARK(BM_ObjFread)->ArgName("cold")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ObjLoad(benchmark::State& state)
{
    std::string path = largestCorpusObj();
    if (path.empty())
    {
        state.SkipWithError("corpus OBJ not found");
        return;
    }
    for (auto _ : state)
    {
        prepareIteration(state, path);
        Mesh mesh;
        int r = loadObj(path.c_str(), 1.0f, false, true, mesh);
        benchmark::DoNotOptimize(r);
    }
    // The size of the file, not of the parsed mesh, so the rate has the same basis as that of
    // BM_ObjFread and the two can be divided.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)fs::file_size(path));
    state.SetLabel(fs::path(path).filename().string());
}
BENCHMARK(BM_ObjLoad)->ArgName("cold")->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjLoad)->ArgName("cold")->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HeightMapLoad(benchmark::State& state)
{
    // The file is written here, if it does not exist yet, before the timed loop starts.
    std::string path = state.range(0) == 0 ? heightPng() : heightTiff();
    for (auto _ : state)
    {
        FloatImage f;
        bool ok = loadFloatImage(f, path.c_str(), false);
        if (!ok)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(f.values.data());
    }
    state.SetLabel(state.range(0) == 0 ? "PNG 16-bit" : "TIFF 16-bit LZW");
    state.counters["Mpixel/s"] = benchmark::Counter((double)kSize * kSize / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // The raw samples would take 33.6 MB, so this shows how much the format saved.
    state.counters["file MB"] = (double)fs::file_size(path) / 1e6;
}
BENCHMARK(BM_HeightMapLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // With repetitions, the medians stand for each benchmark.
    CollectingReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* mode : {"0", "1"})
    {
        double read = reporter.rate(std::string("BM_ObjFread/cold:") + mode);
        double parse = reporter.rate(std::string("BM_ObjLoad/cold:") + mode);
        // Both rates must be positive, which skips pairs that did not run and keeps the division
        // valid. Parsing at 250 MB/s against reading at 5000 MB/s prints the ratio 1/20.0.
        if (read > 0 && parse > 0)
            printf("loadObj: %.1f MB/s, fread: %.1f MB/s, ratio 1/%.1f (%s)\n", parse / 1e6, read / 1e6, read / parse,
                   mode[0] == '0' ? "file in the page cache" : "file read from storage");
    }
    benchmark::Shutdown();
    return 0;
}
