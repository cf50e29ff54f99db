// Reference implementation of the mesh voxelizer: the surface walk as the
// algorithm is written down, serial, with every piece's corner cells coloured
// again each time they come up. The tests and the benchmark compare the
// production voxelizer's grids with it.
//
// Two mends are shared with the production code so that results can be
// compared: cells outside the grid are not written, and the mip level skips
// edges of zero length.
#pragma once

#include "io/Mesh.h"
#include "io/MipChain.h"
#include "io/TextureSampling.h"
#include "generators/Voxelizer.h"
#include "processing/Palette.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace reference
{
// Returns false for a triangle that cannot be walked, and the caller then skips it. Positions are
// required, but a normal or uv index out of range only leaves the value already in out, so such a
// triangle is still drawn.
inline bool loadTriangle(const Mesh& mesh, const MeshTriangle& t, VoxelTriangle& out)
{
    for (int k = 0; k < 3; ++k)
    {
        const MeshCorner& c = t.corners[k];
        if (c.position < 0 || c.position >= mesh.positions.count())
            return false;
        out.p[k] = mesh.positions[c.position];
        // A corner that is not finite would keep rasterize from ending: its edge lengths never
        // compare below the limit, and halving does not change that.
        if (!std::isfinite(out.p[k].x) || !std::isfinite(out.p[k].y) || !std::isfinite(out.p[k].z))
            return false;
        if (c.normal >= 0 && c.normal < mesh.normals.count())
            out.n[k] = mesh.normals[c.normal];
        if (c.uv >= 0 && c.uv < mesh.uvs.count())
        {
            out.u[k] = mesh.uvs[c.uv].u;
            out.v[k] = mesh.uvs[c.uv].v;
        }
    }
    return true;
}

// Half the log2 of a ratio of squared lengths is the log2 of texels per voxel along an edge. An
// edge of 4 voxels over 16 texels gives 0.5 * log2(256 / 16) = 2. The smallest edge value wins,
// which picks the finest level, and the bias is added to it.
inline float mipLevel(const VoxelTriangle& t, const MipChain& mips)
{
    float best = INFINITY;
    for (int k = 0; k < 3; ++k)
    {
        int j = (k + 1) % 3;
        float vs = (t.p[k] - t.p[j]).lengthSquared();
        float du = (t.u[k] - t.u[j]) * (float)mips.level(0).width;
        float dv = (t.v[k] - t.v[j]) * (float)mips.level(0).height;
        float ts = du * du + dv * dv;
        if (vs > 0 && ts > 0)
            best = std::min(best, 0.5f * std::log2(ts / vs) + mips.bias);
    }
    // When no edge has length in both spaces, best is still infinite and the bias alone is the
    // level.
    return std::isfinite(best) ? best : mips.bias;
}

// Clamps to 0 ... 255 and cuts off the fraction: 0.5 becomes 127.
inline uint8_t byteOf(float c)
{
    float v = 255.0f * c;
    return v <= 0 ? 0 : (v >= 255 ? 255 : (uint8_t)v);
}

// Barycentric weights of point c projected onto the triangle's plane.
inline void weights(const VoxelTriangle& t, const TVec3& c, float& w0, float& w1, float& w2)
{
    // The length of k is twice the triangle's area, and each weight is the signed share of the
    // part opposite its corner. For corners (0,0), (4,0), (0,4) and point (1,1) the shares are
    // 8/16, 4/16 and the remaining 4/16. The small addend keeps a zero-area triangle from dividing
    // by zero. A cell centre beside the triangle gets a negative weight.
    TVec3 k = (t.p[1] - t.p[0]).cross(t.p[2] - t.p[0]);
    float kl = k.length();
    TVec3 n = kl > 0 ? k / kl : TVec3(0, 0, 1);
    w0 = (t.p[1] - c).cross(t.p[2] - c).dot(n) / (kl + 1e-4f);
    w1 = (t.p[2] - c).cross(t.p[0] - c).dot(n) / (kl + 1e-4f);
    w2 = 1 - w0 - w1;
}

// Returns a palette index from p.range, or 0 when the texel is cut away and the cell is to stay as
// it is.
inline int colour(const VoxelTriangle& t, float cx, float cy, float cz, float lod, const VoxelizeParams& p)
{
    float w0, w1, w2;
    weights(t, TVec3(cx, cy, cz), w0, w1, w2);
    float u = w0 * t.u[0] + w1 * t.u[1] + w2 * t.u[2];
    float v = w0 * t.v[0] + w1 * t.v[1] + w2 * t.v[2];
    bool hasMips = p.mips && p.mips->levelCount() > 0;
    bool hasTexture = p.texture && p.texture->isValid();
    if (!hasTexture && !hasMips)
        return rangeFirst(p.range);
    uint32_t s;
    bool wrap = !p.clampTexture;
    // At 255 only fully opaque texels count. One texel is read, with wrapping, whatever
    // pointSampling and clampTexture say, and the full texture goes before the mip levels.
    if (p.alphaClip == 255)
    {
        s = samplePoint(hasTexture ? *p.texture : p.mips->level(0), u, 1 - v, true);
        if ((s >> 24) < 255)
            return 0;
    }
    else if (p.pointSampling)
    {
        s = samplePoint(hasMips ? p.mips->level(p.mips->selectLevel(lod)) : *p.texture, u, 1 - v, wrap);
    }
    else
    {
        float a4[4], b4[4];
        if (!hasMips)
        {
            sampleBilinear(*p.texture, u, 1 - v, wrap, a4);
        }
        else
        {
            int last = p.mips->levelCount() - 1;
            // Both levels are held to the chain, so a lod of -2, or one past the end, gives a == b
            // and needs no blend.
            int a = std::max(0, std::min((int)std::floor(lod), last));
            int b = std::max(0, std::min((int)std::floor(lod) + 1, last));
            sampleBilinear(p.mips->level(a), u, 1 - v, wrap, a4);
            if (a != b)
            {
                // The fraction weights the finer level a: a lod of 1.25 is 0.25 of level 1 and
                // 0.75 of level 2, and a lod of 1.0 is wholly level 2.
                float f = lod - std::floor(lod);
                sampleBilinear(p.mips->level(b), u, 1 - v, wrap, b4);
                for (int i = 0; i < 4; ++i)
                    a4[i] = f * a4[i] + (1 - f) * b4[i];
            }
        }
        s = packRgba(byteOf(a4[0]), byteOf(a4[1]), byteOf(a4[2]), byteOf(a4[3]));
    }
    if (p.alphaClip > 0 && (int)(s >> 24) < p.alphaClip)
        return 0;
    return nearestPaletteIndex(*p.palette, s, p.range);
}

// Halves the longest edge until all three squared lengths are below limit, then gives the cells of
// the piece's corners. A limit of 0.18 means edges under about 0.42 voxel. The limit must be
// positive, as even a single point fails the test against 0. Cells are made unique within a piece
// only, so neighbouring pieces repeat them.
inline void rasterize(const VoxelTriangle& t, float limit, std::vector<TVec3>& corners)
{
    struct P
    {
        TVec3 a, b, c;
    };
    std::vector<P> stack{{t.p[0], t.p[1], t.p[2]}};
    while (!stack.empty())
    {
        P p = stack.back();
        stack.pop_back();
        float ab = (p.b - p.a).lengthSquared(), bc = (p.c - p.b).lengthSquared(), ca = (p.a - p.c).lengthSquared();
        if (limit > ab && limit > bc && limit > ca)
        {
            // Rounding down puts a corner on a face in the higher cell and sends -0.2 to cell -1,
            // which the grid test drops; a cast would move it into cell 0.
            TVec3 c0(std::floor(p.a.x), std::floor(p.a.y), std::floor(p.a.z));
            TVec3 c1(std::floor(p.b.x), std::floor(p.b.y), std::floor(p.b.z));
            TVec3 c2(std::floor(p.c.x), std::floor(p.c.y), std::floor(p.c.z));
            corners.push_back(c0);
            if (c1 != c0)
                corners.push_back(c1);
            if (c2 != c0 && c2 != c1)
                corners.push_back(c2);
        }
        else if (ab >= bc && ab >= ca)
        {
            TVec3 m = (p.a + p.b) * 0.5f;
            stack.push_back({p.a, m, p.c});
            stack.push_back({m, p.b, p.c});
        }
        else if (bc >= ca)
        {
            TVec3 m = (p.b + p.c) * 0.5f;
            stack.push_back({p.a, p.b, m});
            stack.push_back({p.a, m, p.c});
        }
        else
        {
            TVec3 m = (p.c + p.a) * 0.5f;
            stack.push_back({p.a, p.b, m});
            stack.push_back({m, p.b, p.c});
        }
    }
}

// Calls visit(triangle, corner cell, mip level) for the corner cells inside
// the grid of every piece of the group's triangles, in order; with
// firstOnly, each cell once per triangle, the first time it comes up.
template <typename Visit>
inline void walkCorners(const VoxObject& grid, const Mesh& mesh, int groupKey, const VoxelizeParams& p, bool firstOnly,
                        Visit&& visit)
{
    std::vector<TVec3> corners, seen;
    for (const MeshTriangle& mt : mesh.triangles)
    {
        if (groupKey != -1 && mt.material != groupKey)
            continue;
        VoxelTriangle t;
        if (!loadTriangle(mesh, mt, t))
            continue;
        float lod = p.mips && p.mips->levelCount() > 0 ? mipLevel(t, *p.mips) : 0;
        corners.clear();
        seen.clear();
        rasterize(t, p.subdivideLimit, corners);
        for (const TVec3& c : corners)
        {
            // Compared as floats before the visitor casts to integers, so negative or huge
            // coordinates never become an index.
            if (c.x < 0 || c.y < 0 || c.z < 0 || c.x >= (float)grid.sizeX || c.y >= (float)grid.sizeY ||
                c.z >= (float)grid.sizeZ)
                continue;
            if (firstOnly)
            {
                if (std::find(seen.begin(), seen.end(), c) != seen.end())
                    continue;
                seen.push_back(c);
            }
            visit(t, c, lod);
        }
    }
}

// Model colouring of the group's triangles, in order, into grid.
inline void voxelizeGroup(VoxObject& grid, const Mesh& mesh, int groupKey, const VoxelizeParams& p)
{
    // Colours are taken at the cell's centre, so a cell that comes up again in one triangle gets
    // the same colour. With overwrite off the first colour stays, also one from an earlier group.
    // A result of 0 never erases a cell, even with overwrite on.
    walkCorners(grid, mesh, groupKey, p, false, [&](const VoxelTriangle& t, const TVec3& c, float lod) {
        uint8_t& cell = grid.at((uint64_t)c.x, (uint64_t)c.y, (uint64_t)c.z);
        if (!p.overwrite && cell)
            return;
        int index = colour(t, c.x + 0.5f, c.y + 0.5f, c.z + 0.5f, lod, p);
        if (index)
            cell = (uint8_t)index;
    });
}
}  // namespace reference
