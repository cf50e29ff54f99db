#include "generators/GroundLuaTool.h"

#include "core/TRandom.h"
#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "io/Image.h"
#include "processing/ShapeOptimizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
const LegacySurfaceInfo kSurfaces[kLegacySurfaceCount] = {
    {"Rock", 41, {106, 103, 95}, 1.0f},
    {"Dirt", 25, {87, 77, 63}, 0.9f},
    {"Grass 1", 225, {70, 88, 58}, 0.8f},
    {"Grass 2", 226, {71, 99, 57}, 0.8f},
    {"Tarmac", 73, {101, 100, 99}, 0.6f},
    {"Tarmac Track", 74, {76, 76, 76}, 0.7f},
    {"Tarmac Line", 75, {178, 178, 178}, 0.4f},
    {"Grass Map 0", 227, {68, 86, 58}, 0.8f},
    {"Grass Map 1", 228, {75, 89, 59}, 0.8f},
    {"Grass Map 2", 229, {81, 91, 60}, 0.8f},
    {"Grass Map 3", 230, {88, 94, 61}, 0.8f},
    {"Grass Map 4", 231, {95, 96, 63}, 0.8f},
    {"Grass Map 5", 232, {101, 99, 64}, 0.8f},
    {"Grass Map 6", 233, {108, 102, 65}, 0.8f},
    {"Grass Map 7", 234, {114, 104, 66}, 0.8f},
};
static_assert(sizeof(kSurfaces) / sizeof(kSurfaces[0]) == kLegacySurfaceCount, "one row per surface kind");

inline int redOf(uint32_t pixel)
{
    return (int)(pixel & 0xff);
}

// Height of a red value: (R * S) / 255 in integer arithmetic.
inline int64_t legacyHeight(int red, int64_t scale)
{
    return (int64_t)red * scale / 255;
}
}  // namespace

const LegacySurfaceInfo& legacySurfaceInfo(int kind)
{
    return kSurfaces[std::clamp(kind, 0, (int)kLegacySurfaceCount - 1)];
}

GroundLuaSettings::GroundLuaSettings()
{
    for (int k = 0; k < kLegacySurfaceCount; ++k)
    {
        std::copy(kSurfaces[k].color, kSurfaces[k].color + 3, surfaces[k].color);
        surfaces[k].roughness = kSurfaces[k].roughness;
    }
}

bool generateLegacyHeightmap(VoxObject& object, const LegacyHeightmapParams& params, VoxFeedback* feedback)
{
    const Image* image = params.image;
    if (!image || !image->isValid() || object.sizeX != (uint64_t)image->width ||
        object.sizeY != (uint64_t)image->height || !object.data)
        return true;
    const Image* grassMap = params.grassMap && params.grassMap->isValid() &&
                                    params.grassMap->width == image->width && params.grassMap->height == image->height
                                ? params.grassMap
                                : nullptr;
    const int W = image->width, H = image->height;
    const int64_t S = params.heightScale, Z = (int64_t)object.sizeZ;
    const int64_t slice = (int64_t)(object.sizeX * object.sizeY);
    const uint32_t seed = randomRunSeed();
    std::atomic<bool> cancelled{false};
    // Locals, so that the byte stores below cannot make the compiler reload them.
    int64_t heightOfRed[256];
    for (int r = 0; r < 256; ++r)
        heightOfRed[r] = legacyHeight(r, S);
    uint8_t* const data = object.data;
    const uint8_t fill = params.groundFill, defaultTop = params.defaultTop, markingBase = params.markingBase;
    const int grassBase = params.grassBase, grassMapBase = params.grassMapBase;
    const uint32_t* const pixels = image->pixels.data();

    ParallellForEx(H, [&](int y, int) {
        if (cancelled.load() || (feedback && feedback->isCancelled()))
        {
            cancelled.store(true);
            return;
        }
        TRandom15 random(deriveRandomSeed(seed, (uint64_t)y));
        // Column x of this row starts at base + x; each voxel up is a slice on.
        uint8_t* const base = data + (int64_t)(H - 1 - y) * W;
        const uint32_t* const row = pixels + (int64_t)y * W;
        const uint32_t* const above = y > 0 ? row - W : nullptr;
        const uint32_t* const below = y + 1 < H ? row + W : nullptr;
        for (int x = 0; x < W; ++x)
        {
            uint32_t p = row[x];
            int R = redOf(p), G = (int)((p >> 8) & 0xff), B = (int)((p >> 16) & 0xff);
            if (R == 0)
                continue;
            const int64_t h = heightOfRed[R];
            // The lowest of the column and its four neighbours: heights grow
            // with the red value, so the smallest red gives it.
            int lowRed = R;
            if (x > 0)
                lowRed = std::min(lowRed, redOf(row[x - 1]));
            if (x + 1 < W)
                lowRed = std::min(lowRed, redOf(row[x + 1]));
            if (above)
                lowRed = std::min(lowRed, redOf(above[x]));
            if (below)
                lowRed = std::min(lowRed, redOf(below[x]));
            const int64_t low = std::max<int64_t>(0, heightOfRed[lowRed] - 3);
            const int64_t top = std::max(low, h);

            uint8_t topIndex = defaultTop;
            if (B != 0)
                topIndex = (uint8_t)(markingBase + (B == 20 ? 1 : B == 10 ? 2 : 0));

            int grassIndex = 0, grassLength = 0;
            if (G != 0)
            {
                grassIndex = std::clamp(grassBase + (int)(2.0f * random.unit()), grassBase, grassBase + 1);
                grassLength = std::clamp((int)(random.unit() * (float)G), 0, G - 1) / 25;
                if (grassMap)
                {
                    float g = (float)redOf(grassMap->pixel(x, y)) / 255.0f;
                    int tone = (int)std::floor((random.unit() * 0.6f - 0.3f + g) * 8.0f + 0.5f);
                    grassIndex = grassMapBase + std::clamp(tone, 0, 7);
                }
            }

            // Fill below the top, the top, grass above, cut at the grid's top.
            uint8_t* cell = base + x;
            const int64_t fillEnd = std::min(top, Z), grassEnd = std::min(top + grassLength + 1, Z);
            for (int64_t z = low; z < fillEnd; ++z)
                cell[z * slice] = fill;
            if (top < Z)
                cell[top * slice] = topIndex;
            for (int64_t z = top + 1; z < grassEnd; ++z)
                cell[z * slice] = (uint8_t)grassIndex;
        }
    });
    return !cancelled.load();
}

bool runGroundLuaTool(const GroundLuaSettings& s, ShapeStats* stats, GeneratedScene* preview, VoxFeedback* feedback)
{
    if (s.heightScale < 0)
    {
        if (feedback)
            feedback->ask(kAskOk, "Height Scale must be zero or larger (%i)", s.heightScale);
        return false;
    }
    Image image;
    if (!loadImage(image, s.heightMapPath.c_str(), false))
    {
        if (feedback)
            feedback->ask(kAskOk, "Failed to load heightmap: %s", s.heightMapPath.c_str());
        return false;
    }
    if (!image.isValid())
        return false;
    Image grassMap;
    if (!s.grassMapPath.isEmpty())
    {
        if (!loadImage(grassMap, s.grassMapPath.c_str(), false))
        {
            if (feedback)
                feedback->ask(kAskOk, "Failed to load grassmap: %s", s.grassMapPath.c_str());
            return false;
        }
        // Read pixel for pixel with the height map: another size would read
        // past the grass map's rows.
        if (grassMap.width != image.width || grassMap.height != image.height)
        {
            if (feedback)
                feedback->ask(kAskOk, "The grassmap (%ix%i) must have the size of the heightmap (%ix%i): %s",
                              grassMap.width, grassMap.height, image.width, image.height, s.grassMapPath.c_str());
            return false;
        }
    }

    VoxScene::Params params;
    resetPalette(params.palette);
    for (int k = 0; k < kLegacySurfaceCount; ++k)
    {
        const LegacySurface& surface = s.surfaces[k];
        uint8_t index = kSurfaces[k].index;
        params.palette.colours[index] = packRgba(surface.color[0], surface.color[1], surface.color[2]);
        VoxMaterial& m = params.palette.materials[index];
        m.kind = surface.pbrType;
        m.roughness = surface.roughness;
        m.metalness = surface.metalness;
        m.emission = surface.emissivity;
    }
    params.palette.hasMaterials = true;
    updateColourTables(params.palette);

    VoxObject object;
    if (!allocateGeneratedGrid(object, image.width, image.height, (int64_t)s.heightScale + 16, feedback))
        return false;
    if (feedback)
        feedback->beginStage(0, "Generating heightmap...");
    LegacyHeightmapParams legacy;
    legacy.image = &image;
    legacy.grassMap = grassMap.isValid() ? &grassMap : nullptr;
    legacy.heightScale = s.heightScale;
    if (!generateLegacyHeightmap(object, legacy, feedback))
        return false;

    int tile = std::clamp(s.tileSize, 1, 256);
    params.maxShapeSize[0] = tile;
    params.maxShapeSize[1] = tile;
    params.maxShapeSize[2] = 256;
    params.multiFile = false;
    params.optimize = s.targetCount > 0;
    params.optimizeCount = s.targetCount;
    params.optimizeType = s.optimizeMethod;
    params.optimizeAccuracy = 0;
    params.compress = s.compressedOutput;
    params.trimShapes = true;
    params.centerOnGrid = false;
    return outputGeneratedObject(object, params, s.outputPath, s.previewOnly, preview, stats, feedback);
}
