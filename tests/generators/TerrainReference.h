// Reference implementation of the terrain passes: the terrain colouring with
// its extrusion and the flood layer, written the plain way (the whole split
// down to the last piece, no look-up caches, a flood that pushes every
// neighbour and marks the grid with 255 as it goes). The tests and the
// benchmark compare the production passes with it.
//
// Each cell of a triangle is coloured once, the first time a piece reaches
// it: an extrusion can pass through the triangle's other cells, so the order
// of the cells decides the result, and the production walk keeps the first
// one too.
// Mends shared with the production code so that results can be compared:
// cells outside the grid are neither read nor written, and the colour ranges
// end at 252 (253 ... 255 are markers).
#pragma once

#include "generators/Voxelizer.h"
#include "io/TextureSampling.h"
#include "processing/GridWalk.h"
#include "processing/Palette.h"

#include "VoxelizerReference.h"

#include <cmath>
#include <vector>

namespace reference
{
inline uint32_t packColour(const float c[4])
{
    return packRgba(byteOf(c[0]), byteOf(c[1]), byteOf(c[2]), byteOf(c[3]));
}

// Weights, normal and uv of cell centre c on triangle t.
inline void surfacePoint(const VoxelTriangle& t, const TVec3& c, TVec3& normal, float& u, float& v)
{
    float w0, w1, w2;
    weights(t, c, w0, w1, w2);
    TVec3 in = t.n[0] * w0 + t.n[1] * w1 + t.n[2] * w2;
    normal = in.length() > 0 ? in / in.length() : TVec3(0, 0, 1);
    u = w0 * t.u[0] + w1 * t.u[1] + w2 * t.u[2];
    v = w0 * t.v[0] + w1 * t.v[1] + w2 * t.v[2];
}

inline void traceWrite(VoxObject& grid, const TVec3& from, const TVec3& to, uint8_t value)
{
    TArray<VoxCell> cells;
    traceVoxels(from, to, grid, cells);
    for (const VoxCell& c : cells)
        grid.at((uint64_t)c.x, (uint64_t)c.y, (uint64_t)c.z) = value;
}

// Terrain colouring of the cell whose centre is c.
inline void terrainVoxel(VoxObject& grid, const VoxelTriangle& t, const TVec3& cell, float lod,
                         const VoxelizeParams& p)
{
    TVec3 c = cell + TVec3(0.5f, 0.5f, 0.5f);
    uint8_t& target = grid.at((uint64_t)cell.x, (uint64_t)cell.y, (uint64_t)cell.z);
    TVec3 n;
    float u, v;
    surfacePoint(t, c, n, u, v);
    float s[4];
    if (p.mips && p.mips->levelCount() > 0)
    {
        int last = p.mips->levelCount() - 1;
        int a = std::max(0, std::min((int)std::floor(lod), last));
        int b = std::max(0, std::min((int)std::floor(lod) + 1, last));
        sampleBilinear(p.mips->level(a), u, 1 - v, true, s);
        if (a != b)
        {
            float f = lod - std::floor(lod), o[4];
            sampleBilinear(p.mips->level(b), u, 1 - v, true, o);
            for (int i = 0; i < 4; ++i)
                s[i] = f * s[i] + (1 - f) * o[i];
        }
    }
    else if (p.colorMap && p.colorMap->isValid())
    {
        sampleBilinear(*p.colorMap, u, 1 - v, true, s);
    }
    else
    {
        target = p.defaultIndex;
        return;
    }
    uint32_t colour = packColour(s);
    if (p.alphaClip > 0 && (int)(colour >> 24) < p.alphaClip)
    {
        target = p.markerIndex;
        return;
    }
    PaletteRange range = makePaletteRange(1, 252);
    if (p.materialMask && p.materialMask->isValid())
    {
        uint32_t m = samplePoint(*p.materialMask, u, 1 - v, true);
        int w[4];
        for (int k = 0; k < 4; ++k)
            w[k] = rangeFirst(p.channelRanges[k]) ? (int)((m >> (8 * k)) & 0xff) : 0;
        int ch = w[0] >= w[1] && w[0] >= w[2] && w[0] >= w[3] ? 0 : w[1] >= w[2] && w[1] >= w[3] ? 1 : w[2] >= w[3] ? 2 : 3;
        range = p.channelRanges[ch];
        if (rangeLast(range) > 252)
            range = makePaletteRange(std::min(rangeFirst(range), 252), 252);
    }
    uint8_t index = (uint8_t)nearestPaletteIndex(*p.palette, colour, range);
    target = index;
    int soil = 0;
    if (p.soilMap && p.soilMap->isValid() && p.soilDepth >= 1)
        soil = std::max(0, (int)std::floor(sampleBilinear(*p.soilMap, u, 1 - v, true) * (float)(p.soilDepth + 1)));
    float d = 0;
    if (p.displacementMap && p.displacementMap->isValid() && p.displacementHeight > 0)
        d = sampleBilinear(*p.displacementMap, u, 1 - v, true) * (float)p.displacementHeight;
    if (soil == 0 && (int)d == 0)
        return;
    if (d >= 0)
    {
        traceWrite(grid, c, c + n * ((float)soil + d), index);
    }
    else
    {
        TVec3 a = c + n * d;
        traceWrite(grid, a, a + n * std::max((float)soil, -d), index);
    }
}

// voxelizeGroup with the terrain colouring, serial, in triangle order.
inline void voxelizeTerrain(VoxObject& grid, const Mesh& mesh, int groupKey, const VoxelizeParams& p)
{
    walkCorners(grid, mesh, groupKey, p, true,
                [&](const VoxelTriangle& t, const TVec3& c, float lod) { terrainVoxel(grid, t, c, lod, p); });
}

// One flood layer as written down: a last-in-first-out stack that pushes
// every face neighbour, marks visited cells with 255 and scans the 3 x 3 x 3
// block of every empty cell it pops. The box must lie inside the grid.
inline void floodLayer(VoxObject& grid, VoxCell seed, const VoxBox& box, const VoxPalette& palette,
                       PaletteRange fillRange, uint8_t ignored)
{
    auto inside = [&](int x, int y, int z) {
        return x >= box.minX && x <= box.maxX && y >= box.minY && y <= box.maxY && z >= box.minZ && z <= box.maxZ;
    };
    if (!inside(seed.x, seed.y, seed.z))
        return;
    struct Remembered
    {
        uint64_t index;
        uint8_t value;
    };
    std::vector<Remembered> remembered;
    std::vector<VoxCell> stack{seed};
    while (!stack.empty())
    {
        VoxCell c = stack.back();
        stack.pop_back();
        if (grid.at((uint64_t)c.x, (uint64_t)c.y, (uint64_t)c.z) != 0)
            continue;
        int found = -1;
        for (int x = std::max(c.x - 1, box.minX); x <= std::min(c.x + 1, box.maxX) && found < 0; ++x)
            for (int y = std::max(c.y - 1, box.minY); y <= std::min(c.y + 1, box.maxY) && found < 0; ++y)
                for (int z = std::max(c.z - 1, box.minZ); z <= std::min(c.z + 1, box.maxZ) && found < 0; ++z)
                {
                    uint8_t v = grid.at((uint64_t)x, (uint64_t)y, (uint64_t)z);
                    if (v != 0 && v != 255 && (ignored == 0 || v != ignored))
                        found = v;
                }
        if (found < 0)
            continue;
        uint64_t index = grid.index((uint64_t)c.x, (uint64_t)c.y, (uint64_t)c.z);
        remembered.push_back({index, (uint8_t)found});
        grid.data[index] = 255;
        const int d[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        for (const auto& o : d)
            if (inside(c.x + o[0], c.y + o[1], c.z + o[2]))
                stack.push_back(VoxCell{c.x + o[0], c.y + o[1], c.z + o[2]});
    }
    for (const Remembered& r : remembered)
    {
        int v = r.value;
        if (v < rangeFirst(fillRange) || v > rangeLast(fillRange))
            v = nearestPaletteIndex(palette, palette.colours[v], fillRange);
        grid.data[r.index] = (uint8_t)v;
    }
}
}  // namespace reference
