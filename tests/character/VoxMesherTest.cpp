#include "character/VoxMesher.h"

#include "GridSupport.h"
#include "TestSupport.h"
#include "tests/character/MesherReference.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace
{
VoxObject grid(int x, int y, int z)
{
    VoxObject g;
    EXPECT_TRUE(g.allocate((uint64_t)x, (uint64_t)y, (uint64_t)z));
    return g;
}

// A triangle as the six numbers that identify its face: the position of each
// corner, the normal and the UV, so that meshes compare whatever their order.
using Corner = std::array<float, 8>;
using Triangle = std::array<Corner, 3>;

std::multiset<Triangle> triangleSet(const Mesh& m)
{
    std::multiset<Triangle> out;
    for (const MeshTriangle& t : m.triangles)
    {
        Triangle tri;
        for (int k = 0; k < 3; ++k)
        {
            const MeshCorner& c = t.corners[k];
            const TVec3& p = m.positions[c.position];
            const TVec3& n = m.normals[c.normal];
            const MeshUv& uv = m.uvs[c.uv];
            tri[k] = {p.x, p.y, p.z, n.x, n.y, n.z, uv.u, uv.v};
        }
        out.insert(tri);
    }
    return out;
}

// Faces of solid voxels whose neighbour is reachable from outside, counted
// by a breadth-first walk over the empty cells of a padded copy (a third way
// of finding them, independent of both meshers).
uint64_t outsideFaces(const VoxObject& g)
{
    const int64_t X = (int64_t)g.sizeX + 2, Y = (int64_t)g.sizeY + 2, Z = (int64_t)g.sizeZ + 2;
    auto solid = [&](int64_t x, int64_t y, int64_t z) {
        return x >= 1 && y >= 1 && z >= 1 && x <= X - 2 && y <= Y - 2 && z <= Z - 2 &&
               g.at((uint64_t)(x - 1), (uint64_t)(y - 1), (uint64_t)(z - 1)) != 0;
    };
    std::vector<char> seen((size_t)(X * Y * Z), 0);
    std::vector<std::array<int64_t, 3>> queue{{0, 0, 0}};
    seen[0] = 1;
    uint64_t faces = 0;
    for (size_t head = 0; head < queue.size(); ++head)
    {
        auto [x, y, z] = queue[head];
        const int64_t steps[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        for (const auto& s : steps)
        {
            int64_t nx = x + s[0], ny = y + s[1], nz = z + s[2];
            if (nx < 0 || ny < 0 || nz < 0 || nx >= X || ny >= Y || nz >= Z)
                continue;
            if (solid(nx, ny, nz))
                ++faces;
            else if (!seen[(size_t)(nx + ny * X + nz * X * Y)])
            {
                seen[(size_t)(nx + ny * X + nz * X * Y)] = 1;
                queue.push_back({nx, ny, nz});
            }
        }
    }
    return faces;
}

// Every triangle turns counter-clockwise seen from outside: its geometric
// normal points along the normal it carries.
void expectOutwardWinding(const Mesh& m)
{
    for (const MeshTriangle& t : m.triangles)
    {
        TVec3 a = m.positions[t.corners[0].position], b = m.positions[t.corners[1].position],
              c = m.positions[t.corners[2].position];
        TVec3 u(b.x - a.x, b.y - a.y, b.z - a.z), v(c.x - a.x, c.y - a.y, c.z - a.z);
        TVec3 n(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
        const TVec3& want = m.normals[t.corners[0].normal];
        ASSERT_FLOAT_EQ(n.x, want.x);
        ASSERT_FLOAT_EQ(n.y, want.y);
        ASSERT_FLOAT_EQ(n.z, want.z);
        ASSERT_EQ(kFaceNormals[t.flags][0], (int)want.x);
    }
}
}  // namespace

TEST(VoxMesher, OneVoxel)
{
    for (bool weld : {false, true})
    {
        VoxObject g = grid(1, 1, 1);
        g.at(0, 0, 0) = 7;
        Mesh m;
        ASSERT_TRUE(meshVoxels(g, m, weld));
        EXPECT_EQ(m.triangles.count(), 12);
        EXPECT_EQ(m.positions.count(), weld ? 8 : 36);
        ASSERT_EQ(m.normals.count(), 6);
        ASSERT_EQ(m.uvs.count(), 1);
        EXPECT_FLOAT_EQ(m.uvs[0].u, 6.5f / 256);
        EXPECT_FLOAT_EQ(m.uvs[0].v, 0.5f);
        EXPECT_TRUE(m.colors.isEmpty());
        for (const MeshTriangle& t : m.triangles)
        {
            EXPECT_EQ(t.material, 0);
            EXPECT_EQ(t.group, -1);
            EXPECT_EQ(t.corners[0].color, -1);
        }
        expectOutwardWinding(m);
    }
}

TEST(VoxMesher, CavitiesHaveNoWallsButOpenCupsDo)
{
    struct Case
    {
        const char* name;
        bool openTop;
        int faces;
    };
    // 3x3x3 shell around one empty cell: 54 outer faces; with the top centre
    // removed, the hole's walls and the floor of the cavity appear.
    for (const Case& c : {Case{"closed box", false, 54}, Case{"open cup", true, 54 - 1 + 4 + 4 + 1}})
    {
        VoxObject g = grid(3, 3, 3);
        fillBox(g, VoxBox(0, 0, 0, 2, 2, 2), 3);
        g.at(1, 1, 1) = 0;
        if (c.openTop)
            g.at(1, 1, 2) = 0;
        Mesh m;
        ASSERT_TRUE(meshVoxels(g, m, false));
        EXPECT_EQ(m.triangles.count(), 2 * c.faces) << c.name;
        EXPECT_EQ(countOuterFaces(g), (uint64_t)c.faces) << c.name;
        expectOutwardWinding(m);
    }
}

TEST(VoxMesher, TouchingColoursShareWeldedCornersNotFaces)
{
    VoxObject g = grid(2, 1, 1);
    g.at(0, 0, 0) = 1;
    g.at(1, 0, 0) = 255;
    Mesh welded, loose;
    ASSERT_TRUE(meshVoxels(g, welded, true));
    ASSERT_TRUE(meshVoxels(g, loose, false));
    EXPECT_EQ(welded.triangles.count(), 20);
    EXPECT_EQ(welded.positions.count(), 8 + 8 - 4);
    EXPECT_EQ(loose.positions.count(), 60);
    ASSERT_EQ(welded.uvs.count(), 2);
    EXPECT_FLOAT_EQ(welded.uvs[0].u, 0.5f / 256);
    EXPECT_FLOAT_EQ(welded.uvs[1].u, 254.5f / 256);
    EXPECT_EQ(triangleSet(welded), triangleSet(loose));
}

TEST(VoxMesher, EmptyObjectLeavesTheMeshUntouched)
{
    VoxObject empty = grid(4, 4, 4);
    VoxObject none;
    Mesh m;
    m.positions.add(TVec3(1, 2, 3));
    ASSERT_TRUE(meshVoxels(empty, m, true));
    ASSERT_TRUE(meshVoxels(none, m, false));
    EXPECT_EQ(m.positions.count(), 1);
    EXPECT_TRUE(m.normals.isEmpty());
    EXPECT_TRUE(m.triangles.isEmpty());
}

TEST(VoxMesher, SameFacesAsTheReferenceOnRandomGrids)
{
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round)
    {
        int sx = 1 + (int)(random() % 12), sy = 1 + (int)(random() % 12), sz = 1 + (int)(random() % 12);
        VoxObject g = grid(sx, sy, sz);
        // dense enough to close cavities, sparse enough to open tunnels
        int density = 30 + (int)(random() % 60);
        for (uint64_t i = 0; i < g.byteCount(); ++i)
            g.data[i] = (int)(random() % 100) < density ? (uint8_t)(1 + random() % 4) : 0;
        for (bool weld : {false, true})
        {
            Mesh ours, theirs;
            ASSERT_TRUE(meshVoxels(g, ours, weld));
            reference::meshVoxels(g, theirs, weld);
            ASSERT_EQ(triangleSet(ours), triangleSet(theirs)) << "round " << round << " weld " << weld;
            EXPECT_EQ(ours.positions.count(), theirs.positions.count());
            EXPECT_EQ((uint64_t)ours.triangles.count(), 2 * outsideFaces(g));
        }
    }
}

TEST(CorpusVoxMesher, SameFacesAsTheReferenceOnCorpusShapes)
{
    QX_REQUIRE_CORPUS();
    for (const char* file : {"vox/dot_vox/axes.vox", "vox/voxel-model/scan/teapot.vox",
                             "vox/opengametools/test_groups.vox", "vox/voxel-model/character/chr_fox.vox"})
    {
        VoxDocument doc;
        ASSERT_TRUE(loadVox(doc, corpusPath(file).c_str())) << file;
        TArray<VoxSceneObject*> objects;
        ASSERT_TRUE(generateObjects(doc, objects, true, nullptr));
        for (VoxSceneObject* o : objects)
        {
            Mesh ours, theirs;
            ASSERT_TRUE(meshVoxels(o->grid, ours, true));
            reference::meshVoxels(o->grid, theirs, true);
            EXPECT_EQ(triangleSet(ours), triangleSet(theirs)) << file;
            EXPECT_EQ((uint64_t)ours.triangles.count(), 2 * outsideFaces(o->grid)) << file;
            delete o;
        }
    }
}
