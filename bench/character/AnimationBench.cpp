// Animation files: the XML writer against a loop that only formats the same
// numbers with snprintf, and the binary reader against fread of the same
// file. The character is synthetic (60 bones, 8 animations of 60 tracks of
// 300 keys) so that the run needs no corpus.
#include "bench/BenchSupport.h"

#include "character/AnimationFile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Built once, on the first call, from a fixed seed, so the benchmarks of one run share the same
// data. Callers fetch it before their timed loop to keep the construction out of the figures.
const VoxCharacter& character()
{
    static VoxCharacter c = [] {
        VoxCharacter ch;
        uint32_t seed = 12345;
        auto next = [&seed] {
            // The unsigned product wraps modulo 2^32 by design of such a generator; a signed type
            // would overflow instead.
            seed = seed * 1664525u + 1013904223u;
            // Keeps the upper 24 bits, which a float holds exactly, and maps them to the range
            // from -1 up to but not including 1. For example, 8388608 / 16777216 gives 0.5, which
            // becomes 0.
            return (float)(seed >> 8) / (float)(1u << 24) * 2 - 1;
        };
        for (int i = 0; i < 60; ++i)
        {
            VoxBone b;
            b.name = TString::format("mixamorig:Bone%02d", i);
            // Makes the skeleton one long chain: bone 0 gets parent -1, and bone 59 hangs on bone
            // 58.
            b.parent = i - 1;
            b.localPosition = TVec3(next(), next(), next());
            // Four independent numbers, not a unit quaternion. That is enough here, where
            // rotations are only formatted, written and read back.
            b.localRotation = TQuat(next(), next(), next(), next());
            ch.skeleton.bones.add(b);
        }
        for (int a = 0; a < 8; ++a)
        {
            VoxAnimation anim;
            anim.name = TString::format("take%d", a);
            for (int t = 0; t < 60; ++t)
            {
                TArray<VoxKeyframe> keys;
                for (int k = 0; k < 300; ++k)
                {
                    VoxKeyframe key;
                    for (float& v : key.position)
                        v = next();
                    for (float& v : key.rotation)
                        v = next();
                    // Thirty keys per second, so the last key, k = 299, lies at about 9.967 s.
                    key.time = k / 30.0f;
                    keys.add(key);
                }
                anim.tracks.add(keys);
                // Track t drives bone t, so the 60 tracks match the 60 bones and both loop limits
                // have to change together.
                anim.trackBones.add(t);
            }
            ch.animations.add(anim);
        }
        return ch;
    }();
    return c;
}

// Writes the file on the first call and returns the same path afterwards. The process id in the
// name keeps runs at the same time apart.
const std::string& binaryFile()
{
    static std::string path = [] {
        std::string p = (fs::temp_directory_path() / ("quarrow-bench-anim-" + std::to_string(getpid()) + ".bin")).string();
        // An empty path marks a failed write; the file benchmarks and the cleanup in main test for
        // it.
        if (!writeAnimationBinary(character(), p.c_str(), 1))
            p.clear();
        return p;
    }();
    return path;
}

// Counts the keys of all tracks: 8 animations * 60 tracks * 300 keys = 144000.
int64_t keyCount()
{
    int64_t n = 0;
    for (const VoxAnimation& a : character().animations)
        for (const TArray<VoxKeyframe>& t : a.tracks)
            n += t.count();
    return n;
}

void BM_XmlWrite(benchmark::State& state)
{
    const VoxCharacter& c = character();
    size_t bytes = 0;
    for (auto _ : state)
    {
        // The text is created and destroyed inside the loop, so allocating and freeing it counts
        // towards the writer's time.
        TString text = printAnimationXml(c, 1);
        // The input never changes, so the length from the last iteration stands for each of them
        // when the total is computed below.
        bytes = (size_t)text.length();
        benchmark::DoNotOptimize(text.c_str());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
    // The counter takes the keys of a single iteration; this flag makes the library multiply by
    // the iterations and divide by the time.
    state.counters["keys/s"] = benchmark::Counter((double)keyCount(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_XmlWrite)->Unit(benchmark::kMillisecond);

// The floor of any writer of this format: the same numbers through the same
// printf formats into a stack buffer, nothing else.
void BM_SnprintfOnly(benchmark::State& state)
{
    const VoxCharacter& c = character();
    char text[512];
    for (auto _ : state)
    {
        // Adding up the returned lengths gives DoNotOptimize a result that depends on every call,
        // though each one overwrites the same buffer.
        size_t total = 0;
        for (const VoxBone& b : c.skeleton.bones)
        {
            // The buffer has ample room: values between -1 and 1 take at most 9 characters, so
            // even four with their spaces need 39.
            total += (size_t)snprintf(text, sizeof(text), "%f %f %f", b.localPosition.x, b.localPosition.y, b.localPosition.z);
            total += (size_t)snprintf(text, sizeof(text), "%f %f %f %f", b.localRotation.x, b.localRotation.y,
                                      b.localRotation.z, b.localRotation.w);
        }
        for (const VoxAnimation& a : c.animations)
            for (const TArray<VoxKeyframe>& t : a.tracks)
                for (const VoxKeyframe& k : t)
                {
                    total += (size_t)snprintf(text, sizeof(text), "%.5f", k.time);
                    total += (size_t)snprintf(text, sizeof(text), "%f %f %f", k.position[0], k.position[1], k.position[2]);
                    total += (size_t)snprintf(text, sizeof(text), "%f %f %f %f", k.rotation[0], k.rotation[1],
                                              k.rotation[2], k.rotation[3]);
                }
        benchmark::DoNotOptimize(total);
    }
    state.counters["keys/s"] = benchmark::Counter((double)keyCount(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SnprintfOnly)->Unit(benchmark::kMillisecond);

void BM_BinaryRead(benchmark::State& state)
{
    const std::string& path = binaryFile();
    if (path.empty())
    {
        state.SkipWithError("cannot write the benchmark file");
        return;
    }
    for (auto _ : state)
    {
        prepareIteration(state, path);
        // A new character for each iteration makes the reader start from empty; its destruction is
        // timed too.
        VoxCharacter c;
        if (!readAnimationBinary(c, path.c_str()))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(c.animations.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)fs::file_size(path));
}
// Registered twice: cold:0 leaves the page cache alone, and cold:1 makes prepareIteration drop the
// file first.
BENCHMARK(BM_BinaryRead)->ArgName("cold")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BinaryRead)->ArgName("cold")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fread(benchmark::State& state)
{
    const std::string& path = binaryFile();
    if (path.empty())
    {
        state.SkipWithError("cannot write the benchmark file");
        return;
    }
    // Allocated once, outside the timed loop, so the floor has no allocation of its own buffer in
    // it.
    std::vector<char> buffer((size_t)fs::file_size(path));
    for (auto _ : state)
    {
        prepareIteration(state, path);
        // Opening and closing are timed along with the read, since readAnimationBinary is given a
        // path and has to open the file as well.
        FILE* f = fopen(path.c_str(), "rb");
        size_t n = f ? fread(buffer.data(), 1, buffer.size(), f) : 0;
        if (f)
            fclose(f);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)buffer.size());
}
BENCHMARK(BM_Fread)->ArgName("cold")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fread)->ArgName("cold")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // With repetitions, the medians stand for each benchmark.
    CollectingReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Either pointer is null when a filter left that benchmark out or it failed; the comparison is
    // then not printed.
    const auto* xml = reporter.find("BM_XmlWrite");
    const auto* floor = reporter.find("BM_SnprintfOnly");
    // Both run on one thread: CPU time is the fairer clock on a shared machine.
    if (xml && floor)
        printf("XML writer: %.1f ms, snprintf only: %.1f ms (CPU time), ratio %.2fx (target at most 1.5x)\n",
               xml->GetAdjustedCPUTime(), floor->GetAdjustedCPUTime(),
               xml->GetAdjustedCPUTime() / floor->GetAdjustedCPUTime());
    for (const char* mode : {"0", "1"})
    {
        // The key must match runKey, which joins function name and arguments, as in
        // "BM_Fread/cold:0". The suffix that UseRealTime adds to the printed name is not part of
        // it.
        double read = reporter.rate(std::string("BM_Fread/cold:") + mode);
        double parse = reporter.rate(std::string("BM_BinaryRead/cold:") + mode);
        // A missing run has rate 0, so this test also keeps the division valid. With fread at 3000
        // MB/s and the reader at 1500, the line shows 1/2.00.
        if (read > 0 && parse > 0)
            printf("binary reader: %.1f MB/s, fread: %.1f MB/s, ratio 1/%.2f (target at least 1/3; %s)\n", parse / 1e6,
                   read / 1e6, read / parse, mode[0] == '0' ? "file in the page cache" : "file read from storage");
    }
    // Must come after the last benchmark: binaryFile keeps returning the same path and would not
    // write the file again.
    if (!binaryFile().empty())
        fs::remove(binaryFile());
    benchmark::Shutdown();
    return 0;
}
