// generateCharacterAssets against its floor: loading the T-pose skeleton and
// sampling the same take alone. What the job adds (name mapping, bone
// direction, loop trimming, the animation file, the prefab and the script)
// should cost at most a fifth on top.
//
//     bench_character_assets --benchmark_repetitions=5
#include "character/CharacterAssets.h"
#include "character/FbxImport.h"

#include "bench/BenchSupport.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{

// A private copy of the corpus character: loading may write media beside it.
const std::string& workFolder()
{
    static std::string folder = [] {
        fs::path dir = fs::temp_directory_path() / ("quarrow_bench_assets_" + std::to_string(getpid()));
        fs::create_directories(dir);
        fs::copy_file(fs::path(QUARROW_CORPUS_DIR) / "fbx/three.js/mixamo.fbx", dir / "mixamo.fbx",
                      fs::copy_options::overwrite_existing);
        return dir.string();
    }();
    return folder;
}

std::string input()
{
    return workFolder() + "/mixamo.fbx";
}

void BM_LoadAndSample(benchmark::State& state)
{
    const std::string path = input();
    for (auto _ : state)
    {
        VoxCharacter character;
        bool ok = loadSkinnedCharacter(character, path.c_str(), 1.0f, false);
        FbxSamplingOptions sampling;
        sampling.rate = 30;
        sampling.parentRelative = true;
        sampling.rootMotion = true;
        ok = ok && loadAnimation(character, path.c_str(), "mixamo", sampling);
        if (!ok)
            state.SkipWithError("the character did not load");
        benchmark::DoNotOptimize(character.animations.count());
    }
}
BENCHMARK(BM_LoadAndSample)->Unit(benchmark::kMillisecond);

void BM_GenerateAssets(benchmark::State& state)
{
    CharacterAssetSettings settings;
    settings.tposeFbxPath = input().c_str();
    settings.name = "bench";
    settings.boneDirection = kBoneDirectionY;
    settings.sequences.add(makeAnimationSequence(settings, input().c_str()));
    TString message;
    if (!prepareOutputPaths(settings, message))
    {
        state.SkipWithError(message.c_str());
        return;
    }
    for (auto _ : state)
        if (!generateCharacterAssets(settings, nullptr))
            state.SkipWithError("the job failed");
}
BENCHMARK(BM_GenerateAssets)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // With repetitions, the medians stand for each benchmark.
    CollectingReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto* job = reporter.find("BM_GenerateAssets");
    const auto* floor = reporter.find("BM_LoadAndSample");
    if (job && floor)
        printf("generateCharacterAssets: %.1f ms, load and sample alone: %.1f ms (CPU time), ratio %.2fx "
               "(target at most 1.2x)\n",
               job->GetAdjustedCPUTime(), floor->GetAdjustedCPUTime(),
               job->GetAdjustedCPUTime() / floor->GetAdjustedCPUTime());
    fs::remove_all(workFolder());
    benchmark::Shutdown();
    return 0;
}
