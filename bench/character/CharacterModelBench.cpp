// The character model from a skinned mesh against voxelizing the same mesh
// in one piece with the Model tool: both load the corpus rig, build the
// palette, voxelize and save a .vox file. Splitting by bone, cropping and
// packing should cost at most 1.3x the one-piece model.
//
//     bench_character_model --benchmark_repetitions=5
#include "character/CharacterModel.h"
#include "character/FbxImport.h"

#include "bench/BenchSupport.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{
const float kScale = 5.0f;  // about 90 voxels tall

// A private copy of the corpus character: loading may write media beside it.
const std::string& workFolder()
{
    static std::string folder = [] {
        fs::path dir = fs::temp_directory_path() / ("quarrow_bench_model_" + std::to_string(getpid()));
        fs::create_directories(dir);
        fs::copy_file(fs::path(QUARROW_CORPUS_DIR) / "fbx/three.js/mixamo.fbx", dir / "mixamo.fbx",
                      fs::copy_options::overwrite_existing);
        return dir.string();
    }();
    return folder;
}

// The rig's materials with three Plastic rows each, scaled as the job runs.
ModelSettings settings(const char* output)
{
    ModelSettings s;
    s.input = (workFolder() + "/mixamo.fbx").c_str();
    s.output = (workFolder() + "/" + output).c_str();
    s.uniformScale = kScale;
    s.loadMesh = &loadMesh;
    s.paletteIterations = 32;
    int32_t size[3];
    TString message;
    loadModelMaterials(s, size, message);
    applyMaterialSettings(s, "*:rows=3,type=Plastic", message);
    return s;
}

// The two loads the jobs start with: the static mesh and the skinned one.
void BM_LoadMesh(benchmark::State& state)
{
    const std::string path = workFolder() + "/mixamo.fbx";
    for (auto _ : state)
    {
        Mesh mesh;
        if (!loadMesh(mesh, path.c_str(), kScale, false))
            state.SkipWithError("the mesh did not load");
        benchmark::DoNotOptimize(mesh.triangles.count());
    }
}
BENCHMARK(BM_LoadMesh)->Unit(benchmark::kMillisecond);

void BM_LoadSkinned(benchmark::State& state)
{
    const std::string path = workFolder() + "/mixamo.fbx";
    for (auto _ : state)
    {
        VoxCharacter character;
        if (!loadSkinnedCharacter(character, path.c_str(), kScale, true))
            state.SkipWithError("the character did not load");
        benchmark::DoNotOptimize(character.mesh.triangles.count());
    }
}
BENCHMARK(BM_LoadSkinned)->Unit(benchmark::kMillisecond);

void BM_OnePiece(benchmark::State& state)
{
    ModelSettings s = settings("one_piece.vox");
    for (auto _ : state)
    {
        ModelOutput out;
        if (!generateModel(s, out, nullptr))
            state.SkipWithError("the model failed");
        benchmark::DoNotOptimize(out.shapeCount);
    }
}
BENCHMARK(BM_OnePiece)->Unit(benchmark::kMillisecond);

void BM_PerBone(benchmark::State& state)
{
    ModelSettings s = settings("per_bone.vox");
    for (auto _ : state)
    {
        MeshCharacterModelStats stats;
        if (!buildMeshCharacterModel(s, s.input.c_str(), kScale, s.output.c_str(), nullptr, &stats))
            state.SkipWithError("the character model failed");
        benchmark::DoNotOptimize(stats.shapeCount);
    }
}
BENCHMARK(BM_PerBone)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter("median");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto* perBone = reporter.find("BM_PerBone");
    const auto* onePiece = reporter.find("BM_OnePiece");
    if (perBone && onePiece)
        // Wall time: both voxelize on the thread pool.
        printf("per-bone model: %.1f ms, one piece: %.1f ms (wall time), ratio %.2fx (target at most 1.3x)\n",
               perBone->GetAdjustedRealTime(), onePiece->GetAdjustedRealTime(),
               perBone->GetAdjustedRealTime() / onePiece->GetAdjustedRealTime());
    fs::remove_all(workFolder());
    benchmark::Shutdown();
    return 0;
}
