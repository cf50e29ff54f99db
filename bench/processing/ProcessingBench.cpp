// Whole-kernel timings of the palette clustering, the shape optimizer and the
// output stage on fixed inputs, each with the ratio against the literal
// transcription kept in the tests, measured in the same run.
//
//   bench_processing [--full]
//
// Without --full, references that would run for minutes are timed on fewer
// iterations or a smaller grid and say so in their line.
#include "core/TThread.h"
#include "processing/KMeans.h"
#include "processing/ShapeOptimizer.h"
#include "processing/VoxScene.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include "tests/processing/ReferenceImplementations.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <typename Fn>
double timeIt(Fn fn)
{
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return seconds(t0);
}

// Smooth colour fields with fine noise: many distinct colours, photo-like
// local correlation.
std::vector<VoxColor> photoLikeTexture(int w, int h)
{
    std::vector<VoxColor> px((size_t)w * h);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            float u = x / (float)w, v = y / (float)h;
            float r = 128 + 90 * std::sin(6.1f * u + 2.3f * std::sin(4.0f * v)) + 20 * std::sin(37.0f * u * v);
            float g = 120 + 80 * std::sin(5.3f * v + 1.7f * std::cos(3.1f * u)) + 15 * std::cos(29.0f * v);
            float b = 100 + 70 * std::cos(4.2f * (u + v)) + 25 * std::sin(41.0f * u);
            auto c = [&](float f) { return (uint8_t)std::min(255.0f, std::max(0.0f, f + (float)(rng() % 13) - 6)); };
            px[(size_t)y * w + x] = packRgba(c(r), c(g), c(b));
        }
    return px;
}

// Height field: a terrain of gentle hills filled from the ground up.
void heightField(VoxObject& g, int sx, int sy, int sz)
{
    g.allocate(sx, sy, sz);
    for (int y = 0; y < sy; ++y)
        for (int x = 0; x < sx; ++x)
        {
            double h = sz * (0.35 + 0.2 * std::sin(x * 0.011) * std::cos(y * 0.013) + 0.1 * std::sin((x + y) * 0.031));
            int top = std::min(sz - 1, std::max(0, (int)h));
            for (int z = 0; z <= top; ++z)
                g.at(x, y, z) = (uint8_t)(1 + (z * 7) / sz);
        }
}

// A corpus scene scaled by factor / shrink into a cube grid of `size`.
bool corpusGrid(const char* relative, int factor, int size, VoxObject& out, int shrink = 1)
{
    VoxDocument doc;
    std::string path = std::string(QUARROW_CORPUS_DIR) + "/" + relative;
    VoxObject merged;
    if (!loadVox(doc, path.c_str()) || !mergeObjects(doc, merged, nullptr, nullptr, nullptr))
        return false;
    if (shrink > 1)
    {
        VoxObject smaller;
        smaller.allocate(merged.sizeX / shrink, merged.sizeY / shrink, merged.sizeZ / shrink);
        for (uint64_t z = 0; z < smaller.sizeZ; ++z)
            for (uint64_t y = 0; y < smaller.sizeY; ++y)
                for (uint64_t x = 0; x < smaller.sizeX; ++x)
                    smaller.at(x, y, z) = merged.at(x * shrink, y * shrink, z * shrink);
        merged = std::move(smaller);
    }
    out.allocate(size, size, size);
    for (uint64_t z = 0; z < merged.sizeZ && z * factor < (uint64_t)size; ++z)
        for (uint64_t y = 0; y < merged.sizeY && y * factor < (uint64_t)size; ++y)
            for (uint64_t x = 0; x < merged.sizeX && x * factor < (uint64_t)size; ++x)
            {
                uint8_t v = merged.at(x, y, z);
                if (!v)
                    continue;
                for (int dz = 0; dz < factor; ++dz)
                    for (int dy = 0; dy < factor; ++dy)
                        for (int dx = 0; dx < factor; ++dx)
                            if (x * factor + dx < (uint64_t)size && y * factor + dy < (uint64_t)size &&
                                z * factor + dz < (uint64_t)size)
                                out.at(x * factor + dx, y * factor + dy, z * factor + dz) = v;
            }
    return true;
}

OptimizerSettings settings(int type, int target)
{
    OptimizerSettings s;
    s.type = type;
    s.target = target;
    s.reduceStep = type == kOptimizeModel ? 4 : 16;
    s.bestStep = type == kOptimizeModel ? 1 : 4;
    return s;
}

void benchPalette(bool full)
{
    std::vector<VoxColor> tex = photoLikeTexture(2048, 2048);
    KMeans::setSeedOverride(42);
    TArray<VoxColor> fast;
    double tf = timeIt([&] { KMeans::genPalette(fast, tex.data(), (int)tex.size(), 256, 32, nullptr); });
    int refIterations = full ? 32 : 1;
    TArray<VoxColor> slow;
    double tr = timeIt([&] { reference::genPalette(slow, tex.data(), (int)tex.size(), 256, refIterations, 42); });
    // Reference cost is one assignment plus a fixed cost per iteration.
    double tr32 = full ? tr : tr * 33.0 / (refIterations + 1);
    printf("genPalette 2048x2048 -> 256 colours, 32 iterations: %.2f s (%.1f Msamples/s)\n", tf,
           tex.size() * 32 / tf / 1e6);
    printf("  reference: %.2f s for %d iterations%s -> ratio %.1fx\n", tr, refIterations,
           full ? "" : " (32 iterations extrapolated per iteration)", tr32 / tf);
    if (full)
        printf("  same bytes: %s\n", fast.count() == slow.count() &&
                                           !memcmp(fast.data(), slow.data(), fast.count() * 4)
                                       ? "yes"
                                       : "NO");
}

void benchOptimizer(const char* label, const VoxObject& grid, const OptimizerSettings& s, bool runReference)
{
    VoxBox bounds = grid.occupiedBounds(grid.bounds());
    TArray<VoxBox> fast;
    double tf = timeIt([&] { optimizeShapes(grid, bounds, s, nullptr, fast); });
    printf("%s: %.2f s, %d boxes (%.0f Mvoxels/s of grid)\n", label, tf, fast.count(), grid.byteCount() / tf / 1e6);
    if (!runReference)
        return;
    TArray<VoxBox> slow;
    double tr = timeIt([&] { reference::optimizeShapes(grid, bounds, s, slow); });
    bool same = fast.count() == slow.count();
    for (int i = 0; same && i < fast.count(); ++i)
        same = fast[i] == slow[i];
    printf("  reference: %.2f s -> ratio %.1fx, same boxes: %s\n", tr, tr / tf, same ? "yes" : "NO");
}
}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool full = argc > 1 && !strcmp(argv[1], "--full");
    printf("workers: %d (processors %d)\n", poolSizeCappedAt16(), processorCount());
    benchPalette(full);

    VoxObject model;
    if (corpusGrid("vox/voxel-model/procedure/menger.vox", 3, 256, model))
    {
        benchOptimizer("optimize Model 256^3 (menger.vox x3) -> 64", model, settings(kOptimizeModel, 64), full);
        VoxObject small;
        corpusGrid("vox/voxel-model/procedure/menger.vox", 1, 48, small, 2);
        benchOptimizer("optimize Model 48^3 (menger.vox / 2) -> 64", small, settings(kOptimizeModel, 64), true);
        VoxObject monument;
        corpusGrid("vox/voxel-model/monument/monu9.vox", 1, 100, monument);
        benchOptimizer("optimize Model 100^3 (monu9.vox) -> 64", monument, settings(kOptimizeModel, 64), true);
    }
    else
        printf("corpus not found: Model optimizer case skipped\n");

    VoxObject terrain;
    heightField(terrain, 1024, 1024, 256);
    benchOptimizer("optimize Terrain Uniform 1024x1024x256 -> 256", terrain, settings(kOptimizeTerrainUniform, 256),
                   full);
    VoxObject smallTerrain;
    heightField(smallTerrain, 128, 128, 64);
    OptimizerSettings s = settings(kOptimizeTerrainUniform, 32);
    s.maxSize[0] = s.maxSize[1] = s.maxSize[2] = 64;
    benchOptimizer("optimize Terrain Uniform 128x128x64 (64 cells) -> 32", smallTerrain, s, true);

    std::string out = (std::filesystem::temp_directory_path() / "quarrow_bench_scene.vox").string();
    for (bool trim : {false, true})
    {
        VoxScene scene;
        heightField(scene.grid, 1024, 1024, 256);
        VoxScene::Params p;
        p.trimShapes = trim;
        int shapes = 0;
        uint64_t volume = 0;
        double t = timeIt([&] { scene.generate(TString(out.c_str()), p, &volume, &shapes, nullptr); });
        printf("generate 1024x1024x256 terrain%s: %.2f s, %d shapes, volume %llu\n", trim ? " with trimShapes" : "",
               t, shapes, (unsigned long long)volume);
    }
    std::filesystem::remove(out);
    return 0;
}
