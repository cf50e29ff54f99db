// Small meshes built in code for the voxelizer and Model tool tests.
#pragma once

#include "io/Mesh.h"

#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace fixtures
{
inline void addTriangle(Mesh& mesh, int a, int b, int c, int material, int normal = -1)
{
    MeshTriangle t;
    int idx[3] = {a, b, c};
    for (int k = 0; k < 3; ++k)
    {
        t.corners[k].position = idx[k];
        t.corners[k].normal = normal < 0 ? -1 : idx[k];
        t.corners[k].uv = normal < 0 ? -1 : idx[k];
    }
    t.material = material;
    mesh.triangles.add(t);
}

// A closed sphere of 20 * 4^subdivisions triangles, radius r around c, with
// outward unit normals and uv = (longitude, latitude) in [0, 1]. Triangles
// whose centre lies above c.z use material 1, the others material 0.
inline Mesh sphere(TVec3 c, float r, int subdivisions)
{
    const float t = (1 + std::sqrt(5.0f)) / 2;
    TVec3 base[12] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                      {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    int faces[20][3] = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                        {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
                        {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    std::vector<TVec3> dirs;
    for (TVec3 v : base)
        dirs.push_back(v.normalized());
    std::vector<std::array<int, 3>> tris;
    for (auto& f : faces)
        tris.push_back({f[0], f[1], f[2]});
    for (int s = 0; s < subdivisions; ++s)
    {
        std::map<std::pair<int, int>, int> mid;
        auto midpoint = [&](int a, int b) {
            auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = mid.find(key);
            if (it != mid.end())
                return it->second;
            dirs.push_back(((dirs[a] + dirs[b]) * 0.5f).normalized());
            mid[key] = (int)dirs.size() - 1;
            return (int)dirs.size() - 1;
        };
        std::vector<std::array<int, 3>> next;
        for (auto& f : tris)
        {
            int ab = midpoint(f[0], f[1]), bc = midpoint(f[1], f[2]), ca = midpoint(f[2], f[0]);
            next.push_back({f[0], ab, ca});
            next.push_back({f[1], bc, ab});
            next.push_back({f[2], ca, bc});
            next.push_back({ab, bc, ca});
        }
        tris.swap(next);
    }
    Mesh mesh;
    mesh.materials.add(MeshMaterial());
    mesh.materials.add(MeshMaterial());
    for (const TVec3& d : dirs)
    {
        mesh.positions.add(c + d * r);
        mesh.normals.add(d);
        MeshUv uv;
        uv.u = 0.5f + std::atan2(d.y, d.x) / (2 * 3.14159265f);
        uv.v = 0.5f + std::asin(std::max(-1.0f, std::min(1.0f, d.z))) / 3.14159265f;
        mesh.uvs.add(uv);
    }
    for (auto& f : tris)
    {
        float z = (dirs[f[0]].z + dirs[f[1]].z + dirs[f[2]].z) / 3;
        addTriangle(mesh, f[0], f[1], f[2], z > 0 ? 1 : 0, 0);
    }
    return mesh;
}
// A height field over w x h cells one voxel apart, its corner (0, 0) at
// origin: vertex (i, j) at origin + (i, j, height(i, j)) with uv (i / w, j / h)
// and a unit normal from the summed face normals. With closed, a floor at
// origin.z and four walls close it (the floor's vertices take the normal
// (0, 0, -1), the walls share the rim vertices of both). Triangles use
// material 0.
template <typename Height>
Mesh heightField(int w, int h, TVec3 origin, Height height, bool closed)
{
    Mesh mesh;
    mesh.materials.add(MeshMaterial());
    auto id = [&](int i, int j) { return i + j * (w + 1); };
    for (int j = 0; j <= h; ++j)
        for (int i = 0; i <= w; ++i)
        {
            mesh.positions.add(origin + TVec3((float)i, (float)j, height(i, j)));
            mesh.normals.add(TVec3());
            MeshUv uv;
            uv.u = (float)i / (float)w;
            uv.v = (float)j / (float)h;
            mesh.uvs.add(uv);
        }
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
        {
            addTriangle(mesh, id(i, j), id(i + 1, j), id(i + 1, j + 1), 0, 0);
            addTriangle(mesh, id(i, j), id(i + 1, j + 1), id(i, j + 1), 0, 0);
        }
    for (const MeshTriangle& t : mesh.triangles)
    {
        const TVec3& a = mesh.positions[t.corners[0].position];
        TVec3 n = (mesh.positions[t.corners[1].position] - a).cross(mesh.positions[t.corners[2].position] - a);
        for (const MeshCorner& c : t.corners)
            mesh.normals[c.position] += n;
    }
    for (TVec3& n : mesh.normals)
        n = n.length() > 0 ? n.normalized() : TVec3(0, 0, 1);
    if (!closed)
        return mesh;
    int top = mesh.positions.count();
    auto low = [&](int i, int j) { return top + id(i, j); };
    for (int j = 0; j <= h; ++j)
        for (int i = 0; i <= w; ++i)
        {
            mesh.positions.add(origin + TVec3((float)i, (float)j, 0));
            mesh.normals.add(TVec3(0, 0, -1));
            mesh.uvs.add(mesh.uvs[id(i, j)]);
        }
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
        {
            addTriangle(mesh, low(i, j), low(i + 1, j + 1), low(i + 1, j), 0, 0);
            addTriangle(mesh, low(i, j), low(i, j + 1), low(i + 1, j + 1), 0, 0);
        }
    auto wall = [&](int a, int b, int la, int lb) {
        addTriangle(mesh, a, la, lb, 0, 0);
        addTriangle(mesh, a, lb, b, 0, 0);
    };
    for (int i = 0; i < w; ++i)
    {
        wall(id(i + 1, 0), id(i, 0), low(i + 1, 0), low(i, 0));
        wall(id(i, h), id(i + 1, h), low(i, h), low(i + 1, h));
    }
    for (int j = 0; j < h; ++j)
    {
        wall(id(0, j), id(0, j + 1), low(0, j), low(0, j + 1));
        wall(id(w, j + 1), id(w, j), low(w, j + 1), low(w, j));
    }
    return mesh;
}
}  // namespace fixtures
