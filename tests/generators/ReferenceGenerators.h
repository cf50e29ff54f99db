// Plain single-threaded reference implementations of the generators, kept beside the
// tests so that the benchmarks can race the fast versions against them and
// compare outputs. They draw from the same per-row and per-tile random
// streams as the fast versions, so a fixed run seed gives identical grids.
#pragma once

#include "core/TRandom.h"
#include "generators/GroundLuaTool.h"
#include "generators/HeightmapTool.h"
#include "generators/SurfaceLayers.h"
#include "io/TextureSampling.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace reference
{
// Every cell from start along dir for length, one step at a time over the
// dense grid (no skipping), with the same cell boundaries as the fast walk.
inline bool rayHits(const VoxObject& grid, const SnowDirection& o, const SnowDirection& w, double length)
{
    // Stands for an axis the ray never crosses; it is larger than any real crossing distance, so
    // that axis loses the comparison below.
    const double inf = 1e300;
    const double org[3] = {o.x, o.y, o.z}, dir[3] = {w.x, w.y, w.z};
    const int64_t size[3] = {(int64_t)grid.sizeX, (int64_t)grid.sizeY, (int64_t)grid.sizeZ};
    int64_t cell[3];
    int step[3];
    for (int a = 0; a < 3; ++a)
    {
        step[a] = dir[a] > 0 ? 1 : -1;
        cell[a] = (int64_t)std::floor(org[a]);
        // A start exactly on a boundary and heading down belongs to the cell below: from 5.0 with
        // a negative direction, floor gives 5 but the ray enters 4.
        if (dir[a] < 0 && (double)cell[a] == org[a])
            cell[a] -= 1;
    }
    auto exitTime = [&](int a) {
        // Distance from the origin to the face where the ray leaves the cell, the upper face when
        // stepping up and the lower one when stepping down. It is computed afresh each time, so
        // rounding errors do not add up. From 0.5 with direction 0.5 in cell 0 it is 0.5 * 2 = 1.
        return dir[a] == 0 ? inf : ((double)(cell[a] + (step[a] > 0 ? 1 : 0)) - org[a]) * (1.0 / dir[a]);
    };
    double t = 0;
    while (t <= length)
    {
        // A ray that has left the box cannot come back, so this is a miss. The check must also
        // come before the grid is read.
        for (int a = 0; a < 3; ++a)
            if (cell[a] < 0 || cell[a] >= size[a])
                return false;
        if (grid.at((uint64_t)cell[0], (uint64_t)cell[1], (uint64_t)cell[2]))
            return true;
        double tx = exitTime(0), ty = exitTime(1), tz = exitTime(2);
        // On equal distances x goes before y and y before z, so a ray through an edge visits one
        // cell in between instead of jumping diagonally.
        int a = tx <= ty && tx <= tz ? 0 : ty <= tz ? 1 : 2;
        t = a == 0 ? tx : a == 1 ? ty : tz;
        cell[a] += step[a];
    }
    return false;
}

// applySnow with a dense ray walk and the tiles one after the other.
inline void applySnow(VoxObject& object, float coverage, float spreadAngle, float pitch, float yaw)
{
    coverage = std::clamp(coverage, 0.0f, 1.0f);
    // Stream 0 seeds the tiles, stream 1 the directions, and streams from 2 on belong to one tile
    // each.
    const uint32_t seed = randomRunSeed();
    SnowDirection directions[256];
    snowDirections(spreadAngle, pitch, yaw, deriveRandomSeed(seed, 1), directions);
    const int64_t X = (int64_t)object.sizeX, Y = (int64_t)object.sizeY, Z = (int64_t)object.sizeZ;
    const double D = (double)std::max(X, std::max(Y, Z));
    TRandom15 tileSeeds(deriveRandomSeed(seed, 0));
    std::vector<int64_t> found;
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i)
        {
            // The last tile takes the remainder. With X = 40 tiles are 1 wide and tile 31 covers
            // 31 to 39; below 32 the width is 0, so the other tiles are empty and the last covers
            // everything.
            int64_t tw = X / 32, th = Y / 32;
            int64_t x0 = i * tw, x1 = i == 31 ? X - 1 : (i + 1) * tw - 1;
            int64_t y0 = j * th, y1 = j == 31 ? Y - 1 : (j + 1) * th - 1;
            // Drawn for every tile, even an empty one, because the tiles share this stream and its
            // order fixes the seeds of those that follow.
            uint32_t state = (uint32_t)std::clamp((int)(tileSeeds.unit() * 65535.0f), 0, 65534);
            TRandom15 draws(deriveRandomSeed(seed, 2 + (uint64_t)(i + j * 32)));
            for (int64_t z = 0; z + 1 < Z; ++z)
                for (int64_t y = y0; y <= y1; ++y)
                    for (int64_t x = x0; x <= x1; ++x)
                    {
                        // Skipped cells advance neither generator, so the random sequence depends
                        // on surface voxels alone.
                        if (!object.at(x, y, z) || object.at(x, y, z + 1))
                            continue;
                        state = state * 214013u + 2531011u;
                        // A sample of 32767 gives 256, which the modulo below wraps back to
                        // direction 0.
                        int first = (int)((float)((state >> 16) & 0x7FFF) / 32767.0f * 256.0f);
                        // Centre of the voxel's top face. As z + 1 is a whole number, a ray that
                        // does not point down starts in the empty cell above.
                        SnowDirection start{x + 0.5, y + 0.5, z + 1.0};
                        int hits = 0;
                        for (int k = 0; k < 32; ++k)
                            hits += rayHits(object, start, directions[(first + k) % 256], D);
                        int q = std::clamp((int)(draws.unit() * 32.0f), 0, 31);
                        // Open rays times coverage out of 32 is the chance of snow. With 16 hits
                        // and coverage 0.5 the limit is 8, so q from 0 to 7 passes, a quarter of
                        // the cases. With 32 hits nothing passes.
                        if ((float)q < (float)(32 - hits) * coverage)
                            found.push_back((int64_t)object.index(x, y, z + 1));
                    }
        }
    // Written after all tiles are done, so new snow neither blocks later rays nor counts as ground
    // for more snow.
    for (int64_t i : found)
        object.data[i] = kSnowIndex;
}

// generateLegacyHeightmap row by row on the calling thread.
inline void generateLegacyHeightmap(VoxObject& object, const LegacyHeightmapParams& p)
{
    const Image& img = *p.image;
    const int W = img.width, H = img.height;
    const uint32_t seed = randomRunSeed();
    auto red = [&](int x, int y) { return (int)(img.pixel(x, y) & 0xff); };
    auto heightOf = [&](int r) { return (int64_t)r * p.heightScale / 255; };
    for (int y = 0; y < H; ++y)
    {
        TRandom15 random(deriveRandomSeed(seed, (uint64_t)y));
        for (int x = 0; x < W; ++x)
        {
            uint32_t px = img.pixel(x, y);
            int R = red(x, y), G = (int)((px >> 8) & 0xff), B = (int)((px >> 16) & 0xff);
            // Red 0 leaves the column empty and takes no random draws, which shifts the draws of
            // later pixels in the row.
            if (R == 0)
                continue;
            // Three cells of fill under the surface by default. The loop below lowers this beside
            // a lower neighbour so that no gap shows in the step: height 50 next to 20 gives low
            // 17, filling 17 to 49 with the top at 50.
            int64_t h = heightOf(R), low = h - 3;
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k)
                if (nx[k] >= 0 && nx[k] < W && ny[k] >= 0 && ny[k] < H)
                    low = std::min(low, heightOf(red(nx[k], ny[k])) - 3);
            low = std::max<int64_t>(0, low);
            int64_t count = std::max<int64_t>(0, h - low);
            // Blue selects a marking: 20 adds 1 to the base, 10 adds 2, and any other non-zero
            // value uses the base itself.
            int top = B == 0 ? p.defaultTop : p.markingBase + (B == 20 ? 1 : B == 10 ? 2 : 0);
            int grass = 0, length = 0;
            if (G)
            {
                // This draw is used up even when a grass map replaces the result below; leaving it
                // out would shift every later draw in the row.
                grass = std::clamp(p.grassBase + (int)(2.0f * random.unit()), (int)p.grassBase, p.grassBase + 1);
                // Green sets the longest blade: 255 allows up to 254 / 25 = 10 cells, while 25 or
                // less always gives 0.
                length = std::clamp((int)(random.unit() * (float)G), 0, G - 1) / 25;
                if (p.grassMap)
                {
                    float g = (float)(p.grassMap->pixel(x, y) & 0xff) / 255.0f;
                    grass = p.grassMapBase +
                            std::clamp((int)std::floor((random.unit() * 0.6f - 0.3f + g) * 8.0f + 0.5f), 0, 7);
                }
            }
            // Image rows run from the top down and grid rows the other way, so image row 0 goes to
            // H - 1.
            uint64_t Y = (uint64_t)(H - 1 - y);
            for (int64_t z = 0; z < count + 1 + length; ++z)
            {
                int64_t cz = low + z;
                // Only the height is guarded; the object must be at least W by H.
                if (cz >= (int64_t)object.sizeZ)
                    break;
                object.at((uint64_t)x, Y, (uint64_t)cz) =
                    (uint8_t)(z < count ? p.groundFill : z == count ? top : grass);
            }
        }
    }
}

// generateHeightmap without projections, on the calling thread, rules found
// by a search per column.
inline void generateHeightmap(VoxObject& target, const HeightmapParams& p)
{
    const FloatImage& hm = *p.height;
    const int64_t SX = (int64_t)target.sizeX, SY = (int64_t)target.sizeY, Z = (int64_t)target.sizeZ;
    const float scale = (float)p.heightScale;
    const uint32_t seed = randomRunSeed();
    for (int64_t y = 0; y < SY; ++y)
    {
        TRandom15 random(deriveRandomSeed(seed, (uint64_t)y));
        const int64_t hy = hm.height - 1 - y;
        for (int64_t x = 0; x < SX; ++x)
        {
            float h = hm.value((int)x, (int)hy);
            // Written as a negation so that a NaN height is skipped as well.
            if (!(h > 0))
                continue;
            int64_t top = (int64_t)std::max(1.0f, scale * h);
            float u = ((float)x + 0.5f) / (float)SX, v = 1.0f - ((float)y + 0.5f) / (float)SY;
            int id = (int)(samplePoint(*p.materialImage, u, v, false) & 0xff);
            const HeightmapMaterialRule* rule = nullptr;
            // There is no break, so the last rule with a matching id wins. Id 0 never matches and
            // its column stays empty.
            for (const HeightmapMaterialRule& r : p.rules)
                if (r.id == id && id != 0)
                    rule = &r;
            if (!rule)
                continue;
            // The column reaches down to its lowest neighbour to close the exposed side: top 30
            // beside 12 fills 12 to 30.
            int64_t bottom = top;
            const int64_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {hy, hy, hy - 1, hy + 1};
            for (int k = 0; k < 4; ++k)
                if (nx[k] >= 0 && nx[k] < SX && ny[k] >= 0 && ny[k] < hm.height)
                    bottom = std::min(bottom, (int64_t)(scale * hm.value((int)nx[k], (int)ny[k])));
            // Both ends are clamped, so a column wholly above the grid becomes one voxel in the
            // top slice.
            top = std::clamp<int64_t>(top, 0, Z - 1);
            bottom = std::clamp<int64_t>(bottom, 0, Z - 1);
            uint32_t c = sampleBilinear(*p.colorImage, u, v, true);
            for (int64_t z = bottom; z <= top; ++z)
                target.at((uint64_t)x, (uint64_t)y, (uint64_t)z) =
                    (uint8_t)nearestPaletteIndex(*p.palette, c, rule->paletteRange);
            if (p.grass && p.grass->density)
            {
                float hg = p.grass->height ? samplePoint(*p.grass->height, u, v, true) : 0;
                // Rounds to nearest: maxHeight 4 with 0.7 gives 3. Without a height map hg is 0,
                // so no grass grows.
                int n = (int)((float)p.grass->maxHeight * hg + 0.5f);
                if (n != 0 && columnHash(u, v) <= p.grass->maxDensity * p.grass->maxDensity * hg)
                {
                    // Drawn only for columns that do get grass, after the hash test, so bare
                    // columns leave the row's stream where it was.
                    int k = grassBladeLength(random.next(), n);
                    uint32_t colour = p.grass->color && p.grass->groundBlend < 1.0f
                                          ? sampleBilinear(*p.grass->color, u, v, true)
                                          : c;
                    // Stops at the top slice; if the ground already reaches it, no blade is
                    // placed.
                    for (int64_t z = top + 1; z <= std::min<int64_t>(top + k, Z - 1); ++z)
                        target.at((uint64_t)x, (uint64_t)y, (uint64_t)z) =
                            (uint8_t)nearestPaletteIndex(*p.palette, colour, p.grass->paletteRange);
                }
            }
        }
    }
}
}  // namespace reference
