// FBX reading, scene building, transform evaluation and writing: a synthetic
// mesh of fixed size plus the largest corpus file when the corpus is present.
#include "character/FbxImport.h"
#include "character/fbx/FbxDocument.h"
#include "character/fbx/FbxScene.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> readAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return bytes;
}

// One geometry with a grid of n x n quads, written as binary 7400.
std::vector<uint8_t> syntheticFile(int n)
{
    FbxDocument doc;
    FbxRecord objects;
    objects.name = "Objects";
    FbxRecord geo;
    geo.name = "Geometry";
    geo.values.add(FbxValue::makeInt('L', 1));
    geo.values.add(FbxValue::makeString("Grid\0\1Geometry", 14));
    geo.values.add(FbxValue::makeString("Mesh"));
    std::vector<double> vertices;
    std::vector<int32_t> indices;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
        {
            vertices.push_back(x);
            vertices.push_back(y);
            vertices.push_back((x * 7 + y * 3) % 5);
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            int a = y * (n + 1) + x;
            indices.insert(indices.end(), {a, a + 1, a + n + 2, ~(a + n + 1)});
        }
    FbxRecord v;
    v.name = "Vertices";
    v.values.add(FbxValue::makeArray('d', vertices.data(), (int)vertices.size()));
    FbxRecord p;
    p.name = "PolygonVertexIndex";
    p.values.add(FbxValue::makeArray('i', indices.data(), (int)indices.size()));
    geo.children.add(v);
    geo.children.add(p);
    objects.children.add(geo);
    doc.root.children.add(objects);
    TArray<uint8_t> bytes;
    writeFbxBinary(doc, 7400, bytes);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void readBinary(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
    {
        state.SkipWithError("input not available");
        return;
    }
    for (auto _ : state)
    {
        FbxDocument doc;
        bool ok = readFbx(bytes.data(), bytes.size(), doc);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}

void BM_ReadSynthetic(benchmark::State& state)
{
    static const std::vector<uint8_t> bytes = syntheticFile(256);
    readBinary(state, bytes);
}
BENCHMARK(BM_ReadSynthetic)->Unit(benchmark::kMillisecond);

void BM_ReadMixamo(benchmark::State& state)
{
    static const std::vector<uint8_t> bytes = readAll(std::string(QUARROW_CORPUS_DIR) + "/fbx/three.js/mixamo.fbx");
    readBinary(state, bytes);
}
BENCHMARK(BM_ReadMixamo)->Unit(benchmark::kMillisecond);

void BM_WriteMixamo7700(benchmark::State& state)
{
    FbxDocument doc;
    if (!loadFbxDocument((std::string(QUARROW_CORPUS_DIR) + "/fbx/three.js/mixamo.fbx").c_str(), doc))
    {
        state.SkipWithError("corpus not available");
        return;
    }
    int64_t size = 0;
    for (auto _ : state)
    {
        TArray<uint8_t> bytes;
        writeFbxBinary(doc, 7700, bytes);
        size = bytes.count();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * size);
}
BENCHMARK(BM_WriteMixamo7700)->Unit(benchmark::kMillisecond);

// Whole import: read, scene, conversion, skeleton and every animation key.
void BM_MixamoCharacterAndAnimation(benchmark::State& state)
{
    std::string path = std::string(QUARROW_CORPUS_DIR) + "/fbx/three.js/mixamo.fbx";
    for (auto _ : state)
    {
        FbxLoader loader;
        loader.extractMedia = false;
        if (!loadFbxScene(loader, path.c_str(), false, false))
        {
            state.SkipWithError("corpus not available");
            return;
        }
        VoxCharacter character;
        buildSkeleton(loader, true, character.skeleton);
        extractStaticMeshes(loader, character.mesh);
        loadAnimation(character, path.c_str(), "anim", 30, false, false);
        benchmark::DoNotOptimize(character.animations.count());
    }
}
BENCHMARK(BM_MixamoCharacterAndAnimation)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
