// The reference mesher: the flood fill as first described, cell by cell from
// an explicit stack of (x, y, z), a cell marked visited only when popped, a
// face bit per solid cell and direction, hash maps for UVs and welded
// vertices. Kept to check that meshVoxels emits the same faces (tests) and
// to measure how much faster it is (benchmarks). Slow on purpose: do not
// optimise it.
#pragma once

#include "character/VoxMesher.h"
#include "io/Mesh.h"
#include "vox/VoxTypes.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace reference
{
// Appends to the mesh two triangles for each voxel face that empty space outside the object can
// reach. The voxels are copied into a grid with an empty border, and a fill from one corner of it
// walks the empty cells; each solid neighbour it meets gives a face. Cavities sealed off from the
// outside are never entered, so their walls give none. Existing mesh content stays, and an object
// with no filled voxel leaves the mesh untouched.
inline void meshVoxels(const VoxObject& object, Mesh& mesh, bool weld)
{
    const int64_t X = (int64_t)object.sizeX, Y = (int64_t)object.sizeY, Z = (int64_t)object.sizeZ;
    bool any = false;
    for (uint64_t i = 0; i < object.byteCount() && !any; ++i)
        any = object.data[i] != 0;
    if (!any)
        return;
    // Corners index normals as normalBase + d, so the mesh may already hold normals from earlier
    // calls.
    int32_t normalBase = mesh.normals.count();
    for (const int8_t* n : kFaceNormals)
        mesh.normals.add(TVec3((float)n[0], (float)n[1], (float)n[2]));

    // One empty cell on each side lets the fill pass around voxels that touch the object's edge,
    // and makes (0, 0, 0) a valid start. Voxel (0, 0, 0) sits at cell (1, 1, 1).
    const int64_t GX = X + 2, GY = Y + 2, GZ = Z + 2;
    std::vector<uint8_t> grid((size_t)(GX * GY * GZ), 0);
    auto cell = [&](int64_t x, int64_t y, int64_t z) -> uint8_t& { return grid[(size_t)(x + y * GX + z * GX * GY)]; };
    // Cell bits: 0x40 solid, 0x80 visited, the low six one per direction already emitted.
    for (int64_t z = 0; z < Z; ++z)
        for (int64_t y = 0; y < Y; ++y)
            for (int64_t x = 0; x < X; ++x)
                if (object.at((uint64_t)x, (uint64_t)y, (uint64_t)z))
                    cell(x + 1, y + 1, z + 1) = 0x40;

    std::unordered_map<int32_t, int32_t> uvOfColour;
    std::unordered_map<int64_t, int32_t> vertexOfPoint;
    struct P
    {
        int64_t x, y, z;
    };
    std::vector<P> stack;
    stack.push_back({0, 0, 0});
    while (!stack.empty())
    {
        P p = stack.back();
        stack.pop_back();
        cell(p.x, p.y, p.z) |= 0x80;
        for (int d = 0; d < 6; ++d)
        {
            // Stepping against the normal finds the cell whose face d looks back at p.
            int64_t nx = p.x - kFaceNormals[d][0], ny = p.y - kFaceNormals[d][1], nz = p.z - kFaceNormals[d][2];
            if (nx < 0 || ny < 0 || nz < 0 || nx >= GX || ny >= GY || nz >= GZ)
                continue;
            uint8_t& n = cell(nx, ny, nz);
            // Zero means empty and not yet popped, so a cell can be pushed more than once; the
            // face bits keep its repeat visits from emitting twice.
            if (n == 0)
            {
                stack.push_back({nx, ny, nz});
                continue;
            }
            if (!(n & 0x40) || (n & (1 << d)))
                continue;
            n |= (uint8_t)(1 << d);
            int64_t vx = nx - 1, vy = ny - 1, vz = nz - 1;
            int32_t colour = object.at((uint64_t)vx, (uint64_t)vy, (uint64_t)vz) - 1;
            int32_t uv;
            auto known = uvOfColour.find(colour);
            if (known != uvOfColour.end())
                uv = known->second;
            else
            {
                uv = mesh.uvs.count();
                // Samples the middle of one of 256 texels: voxel value 1 becomes colour 0 and u =
                // 0.5 / 256.
                mesh.uvs.add(MeshUv{((float)colour + 0.5f) / 256.0f, 0.5f});
                uvOfColour[colour] = uv;
            }
            for (int t = 0; t < 2; ++t)
            {
                MeshTriangle tri;
                for (int k = 0; k < 3; ++k)
                {
                    const int8_t* o = kFaceCorners[d][t][k];
                    int64_t px = vx + o[0], py = vy + o[1], pz = vz + o[2];
                    int32_t index;
                    // A row has X + 1 corner points, one more than its voxels. With X = 2, points
                    // (2, 1, 0) and (0, 2, 0) get keys 5 and 6; a stride of X would give both 4.
                    int64_t key = px + py * (X + 1) + pz * (X + 1) * (Y + 1);
                    auto found = weld ? vertexOfPoint.find(key) : vertexOfPoint.end();
                    if (found != vertexOfPoint.end())
                        index = found->second;
                    else
                    {
                        index = mesh.positions.count();
                        mesh.positions.add(TVec3((float)px, (float)py, (float)pz));
                        if (weld)
                            vertexOfPoint[key] = index;
                    }
                    tri.corners[k] = MeshCorner{index, normalBase + d, uv, -1};
                }
                tri.group = -1;
                tri.material = 0;
                tri.flags = (uint32_t)d;
                mesh.triangles.add(tri);
            }
        }
    }
}
}  // namespace reference
