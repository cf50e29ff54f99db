// World-space views of .vox files and independent reckonings of what the
// rework tools (connect, hull, rescale) must leave, for their tests.
#pragma once

#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Every shape merged into one grid; box receives its world box. False when
// the file does not load.
inline bool worldGrid(const std::string& path, VoxObject& grid, VoxBox& box)
{
    VoxDocument doc;
    return loadVox(doc, path.c_str()) && mergeObjects(doc, grid, &box, nullptr, nullptr);
}

// Outside cells of grid: empty cells reached from beyond the grid through
// empty faces. Cell-by-cell breadth-first flood over the grid grown by one
// cell per side; returns the mask of that grown grid.
inline std::vector<uint8_t> outsideMask(const VoxObject& g)
{
    const int64_t X = (int64_t)g.sizeX + 2, Y = (int64_t)g.sizeY + 2, Z = (int64_t)g.sizeZ + 2;
    std::vector<uint8_t> out((size_t)(X * Y * Z), 0);
    auto solid = [&](int64_t x, int64_t y, int64_t z) {
        return x >= 1 && y >= 1 && z >= 1 && x <= (int64_t)g.sizeX && y <= (int64_t)g.sizeY &&
               z <= (int64_t)g.sizeZ && g.at(x - 1, y - 1, z - 1) != 0;
    };
    std::vector<int64_t> queue{0};
    out[0] = 1;
    for (size_t head = 0; head < queue.size(); ++head)
    {
        int64_t i = queue[head], x = i % X, y = i / X % Y, z = i / X / Y;
        const int d[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        for (auto& o : d)
        {
            int64_t nx = x + o[0], ny = y + o[1], nz = z + o[2];
            if (nx < 0 || ny < 0 || nz < 0 || nx >= X || ny >= Y || nz >= Z || solid(nx, ny, nz))
                continue;
            int64_t n = nx + ny * X + nz * X * Y;
            if (!out[(size_t)n])
            {
                out[(size_t)n] = 1;
                queue.push_back(n);
            }
        }
    }
    return out;
}

// The grid with only the voxels that have an outside cell among their face
// neighbours (or, with anyContact, among the 26 cells around them).
inline void reckonHull(const VoxObject& g, bool anyContact, VoxObject& out)
{
    std::vector<uint8_t> outside = outsideMask(g);
    const int64_t X = (int64_t)g.sizeX + 2, Y = (int64_t)g.sizeY + 2;
    out.allocate(g.sizeX, g.sizeY, g.sizeZ);
    for (uint64_t z = 0; z < g.sizeZ; ++z)
        for (uint64_t y = 0; y < g.sizeY; ++y)
            for (uint64_t x = 0; x < g.sizeX; ++x)
            {
                if (!g.at(x, y, z))
                    continue;
                bool touches = false;
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                        {
                            if (!anyContact && std::abs(dx) + std::abs(dy) + std::abs(dz) != 1)
                                continue;
                            int64_t i = (int64_t)(x + 1 + dx) + (int64_t)(y + 1 + dy) * X + (int64_t)(z + 1 + dz) * X * Y;
                            touches = touches || outside[(size_t)i];
                        }
                if (touches)
                    out.at(x, y, z) = g.at(x, y, z);
            }
}

inline bool sameGrid(const VoxObject& a, const VoxObject& b)
{
    return a.sizeX == b.sizeX && a.sizeY == b.sizeY && a.sizeZ == b.sizeZ &&
           !memcmp(a.data, b.data, a.byteCount());
}

// The grid cut to the box of its voxels (world placement drops out).
inline VoxObject tight(const VoxObject& g)
{
    VoxObject out;
    VoxBox box = g.occupiedBounds(g.bounds());
    if (!box.isEmpty())
        g.crop(box, out);
    return out;
}
