#include "character/VoxMesher.h"

#include "GridSupport.h"
#include "TestSupport.h"
#include "core/TThread.h"
#include "tests/character/MesherReference.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <map>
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
// The mesh meshVoxels must emit, byte for byte, rebuilt from the reference's
// faces: faces sorted into grid order (z, y, x, then direction), uvs in order
// of first use, positions six a face or, welded, in order of first touch.
Mesh inGridOrder(const VoxObject& g, const Mesh& reference, bool weld)
{
    struct Face
    {
        std::array<int64_t, 4> key;  // z, y, x, direction
    };
    std::vector<Face> faces;
    for (int t = 0; t < reference.triangles.count(); t += 2)
    {
        const MeshTriangle& tri = reference.triangles[t];
        const int d = (int)tri.flags;
        float low[3] = {1e30f, 1e30f, 1e30f};
        for (const MeshTriangle* half : {&tri, &reference.triangles[t + 1]})
            for (const MeshCorner& c : half->corners)
            {
                const TVec3& p = reference.positions[c.position];
                low[0] = std::min(low[0], p.x);
                low[1] = std::min(low[1], p.y);
                low[2] = std::min(low[2], p.z);
            }
        // a face on the positive side lies one voxel further along its axis
        if (d & 1)
            low[d / 2] -= 1;
        faces.push_back(Face{{(int64_t)low[2], (int64_t)low[1], (int64_t)low[0], d}});
    }
    std::sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.key < b.key; });
    Mesh m;
    for (const int8_t* n : kFaceNormals)
        m.normals.add(TVec3((float)n[0], (float)n[1], (float)n[2]));
    std::map<int, int32_t> uvOfColour;
    std::map<std::array<int64_t, 3>, int32_t> vertexOfPoint;
    for (const Face& f : faces)
    {
        const int64_t z = f.key[0], y = f.key[1], x = f.key[2];
        const int d = (int)f.key[3];
        const int colour = g.at((uint64_t)x, (uint64_t)y, (uint64_t)z) - 1;
        if (!uvOfColour.count(colour))
        {
            uvOfColour[colour] = m.uvs.count();
            m.uvs.add(MeshUv{((float)colour + 0.5f) / 256.0f, 0.5f});
        }
        for (int t = 0; t < 2; ++t)
        {
            MeshTriangle tri;
            for (int k = 0; k < 3; ++k)
            {
                const int8_t* o = kFaceCorners[d][t][k];
                const std::array<int64_t, 3> p = {x + o[0], y + o[1], z + o[2]};
                auto known = vertexOfPoint.find(p);
                int32_t index = weld && known != vertexOfPoint.end() ? known->second : m.positions.count();
                if (index == m.positions.count())
                {
                    m.positions.add(TVec3((float)p[0], (float)p[1], (float)p[2]));
                    vertexOfPoint[p] = index;
                }
                tri.corners[k] = MeshCorner{index, d, uvOfColour[colour], -1};
            }
            tri.group = -1;
            tri.material = 0;
            tri.flags = (uint32_t)d;
            m.triangles.add(tri);
        }
    }
    return m;
}

// A 56-cell cube of rods along the three axes (the cells with two or three
// even coordinates), open everywhere between them: some 260000 faces, many
// sharing lattice points with the plane below, in colours that change from
// plane to plane. Planes z with z % 3 == emptied stay empty.
VoxObject rods(int emptied)
{
    VoxObject g = grid(56, 56, 56);
    for (uint64_t z = 0; z < 56; ++z)
        for (uint64_t y = 0; y < 56; ++y)
            for (uint64_t x = 0; x < 56; ++x)
                if ((x % 2 == 0) + (y % 2 == 0) + (z % 2 == 0) >= 2 && (int)(z % 3) != emptied)
                    g.at(x, y, z) = (uint8_t)(1 + (z * 5 + x) % 255);
    return g;
}

template <typename T> bool sameBytes(const TArray<T>& a, const TArray<T>& b)
{
    return a.count() == b.count() && std::memcmp(a.data(), b.data(), sizeof(T) * (size_t)a.count()) == 0;
}

void expectGridOrder(const VoxObject& g, const char* what, std::initializer_list<bool> welds = {false, true})
{
    for (bool weld : welds)
    {
        Mesh ours, theirs;
        ASSERT_TRUE(meshVoxels(g, ours, weld));
        reference::meshVoxels(g, theirs, weld);
        Mesh want = inGridOrder(g, theirs, weld);
        EXPECT_TRUE(sameBytes(ours.positions, want.positions)) << what << " weld " << weld;
        EXPECT_TRUE(sameBytes(ours.normals, want.normals)) << what << " weld " << weld;
        EXPECT_TRUE(sameBytes(ours.uvs, want.uvs)) << what << " weld " << weld;
        EXPECT_TRUE(sameBytes(ours.triangles, want.triangles)) << what << " weld " << weld;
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
        int removed[3];  // a second empty cell, or x = -1
        int faces;
    };
    // 3x3x3 shell around one empty cell: 54 outer faces; with the top centre
    // removed, the hole's walls and the floor of the cavity appear. A notch
    // in an edge touches the cavity only across an edge: it stays closed.
    for (const Case& c : {Case{"closed box", {-1, 0, 0}, 54}, Case{"open cup", {1, 1, 2}, 54 - 1 + 4 + 4 + 1},
                          Case{"edge notch", {2, 0, 1}, 54 - 2 + 4}})
    {
        VoxObject g = grid(3, 3, 3);
        fillBox(g, VoxBox(0, 0, 0, 2, 2, 2), 3);
        g.at(1, 1, 1) = 0;
        if (c.removed[0] >= 0)
            g.at((uint64_t)c.removed[0], (uint64_t)c.removed[1], (uint64_t)c.removed[2]) = 0;
        Mesh m;
        ASSERT_TRUE(meshVoxels(g, m, false));
        EXPECT_EQ(m.triangles.count(), 2 * c.faces) << c.name;
        EXPECT_EQ(countOuterFaces(g), (uint64_t)c.faces) << c.name;
        expectOutwardWinding(m);
    }
}

TEST(VoxMesher, AWindingTunnelIsFollowedToItsEnd)
{
    // a block with a tunnel that winds down and up ten columns of one plane
    // from a single entrance, and a closed cell past its end
    VoxObject g = grid(23, 10, 3);
    fillBox(g, VoxBox(0, 0, 0, 22, 9, 2), 2);
    g.at(0, 1, 1) = 0;
    for (uint64_t x = 1; x <= 19; x += 2)
    {
        for (uint64_t y = 1; y <= 8; ++y)
            g.at(x, y, 1) = 0;
        if (x + 2 <= 19)
            g.at(x + 1, (x / 2) % 2 ? 1 : 8, 1) = 0;
    }
    g.at(21, 4, 1) = 0;
    Mesh ours, theirs;
    ASSERT_TRUE(meshVoxels(g, ours, false));
    reference::meshVoxels(g, theirs, false);
    EXPECT_EQ(triangleSet(ours), triangleSet(theirs));
    EXPECT_EQ((uint64_t)ours.triangles.count(), 2 * outsideFaces(g));
    expectGridOrder(g, "winding tunnel");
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
    // then rows that end at, just before and just after a 64-cell boundary
    const int wide[] = {63, 64, 65, 127, 129};
    for (int round = 0; round < 12 + 5; ++round)
    {
        int sx = round < 12 ? 1 + (int)(random() % 12) : wide[round - 12];
        int sy = 1 + (int)(random() % 12), sz = 1 + (int)(random() % 12);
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

TEST(VoxMesher, EmitsInGridOrder)
{
    std::mt19937 random(3);
    for (int sx : {1, 5, 63, 64, 65, 130})
    {
        VoxObject g = grid(sx, 1 + (int)(random() % 9), 1 + (int)(random() % 9));
        for (uint64_t i = 0; i < g.byteCount(); ++i)
            g.data[i] = random() % 2 ? (uint8_t)(1 + random() % 255) : 0;
        expectGridOrder(g, "random");
    }
    // enough faces to be written in slabs on several threads; each slab of
    // planes brings colours of its own, so uv order spans the slabs
    VoxObject g = rods(-1);
    setProcessorCountOverride(1);
    expectGridOrder(g, "rods, one thread");
    setProcessorCountOverride(3);
    expectGridOrder(g, "rods, three threads");
    setProcessorCountOverride(0);
}

// Welded slabs side by side take their first index and the lattice points
// below them from the planes before them. 9 processors cut the planes into 8
// slabs wherever their faces even out; emptying every third plane, in each
// of the three phases, empties at every cut the plane just before the slab,
// the one before that, or the slab's first, where the numbering picks up.
TEST(VoxMesher, WeldedSlabsNumberAsOnePassInOrder)
{
    for (int emptied : {-1, 0, 1, 2})
    {
        VoxObject g = rods(emptied);
        // enough faces for the mesher to use its threads
        ASSERT_GE(countOuterFaces(g), 1u << 17) << emptied;
        setProcessorCountOverride(9);
        expectGridOrder(g, "rods", {true});
        setProcessorCountOverride(0);
    }
}

// Meshing into a mesh that already holds one continues its numbering.
TEST(VoxMesher, AppendsToAMeshItsIndicesAfterWhatItHeld)
{
    const VoxObject checkers = rods(-1);
    for (int processors : {1, 9})
        for (bool weld : {false, true})
        {
            setProcessorCountOverride(processors);
            Mesh once, twice;
            ASSERT_TRUE(meshVoxels(checkers, once, weld));
            ASSERT_TRUE(meshVoxels(checkers, twice, weld));
            ASSERT_TRUE(meshVoxels(checkers, twice, weld));
            setProcessorCountOverride(0);
            const int n = once.triangles.count();
            ASSERT_EQ(twice.triangles.count(), 2 * n);
            ASSERT_EQ(twice.positions.count(), 2 * once.positions.count());
            ASSERT_EQ(twice.uvs.count(), 2 * once.uvs.count());
            bool same = true;
            for (int t = 0; t < n; ++t)
                for (int k = 0; k < 3; ++k)
                {
                    const MeshCorner &a = once.triangles[t].corners[k], &b = twice.triangles[n + t].corners[k];
                    same = same && b.position == a.position + once.positions.count() && b.normal == a.normal + 6 &&
                           b.uv == a.uv + once.uvs.count();
                }
            EXPECT_TRUE(same) << processors << " processors, weld " << weld;
        }
}

// meshVoxelsToArrays holds meshVoxels's triangles corner by corner.
TEST(VoxMesher, ArraysHoldTheMeshCornerByCorner)
{
    std::mt19937 random(11);
    VoxObject small = grid(9, 7, 5);
    for (uint64_t i = 0; i < small.byteCount(); ++i)
        small.data[i] = random() % 3 ? (uint8_t)(1 + random() % 255) : 0;
    const VoxObject many = rods(-1);
    for (const VoxObject* g : {(const VoxObject*)&small, &many})
        for (int processors : {1, 9})
            for (bool weld : {false, true})
                for (bool smoothing : {false, true})
                {
                    setProcessorCountOverride(processors);
                    Mesh m;
                    VoxMeshArrays a;
                    a.positions.add(TVec3(-1, -1, -1));
                    ASSERT_TRUE(meshVoxels(*g, m, weld));
                    ASSERT_TRUE(meshVoxelsToArrays(*g, a, weld, smoothing));
                    setProcessorCountOverride(0);
                    const int n = m.triangles.count();
                    EXPECT_TRUE(sameBytes(a.positions, m.positions));
                    EXPECT_TRUE(sameBytes(a.uvs, m.uvs));
                    ASSERT_EQ(a.polygonVertices.count(), 3 * n);
                    ASSERT_EQ(a.normalIndex.count(), 3 * n);
                    ASSERT_EQ(a.uvIndex.count(), 3 * n);
                    ASSERT_EQ(a.smoothing.count(), smoothing ? n : 0);
                    bool same = true;
                    for (int t = 0; t < n; ++t)
                    {
                        const MeshTriangle& tri = m.triangles[t];
                        for (int k = 0; k < 3; ++k)
                        {
                            const int32_t p = tri.corners[k].position;
                            same = same && a.polygonVertices[3 * t + k] == (k == 2 ? -p - 1 : p) &&
                                   a.normalIndex[3 * t + k] == tri.corners[k].normal &&
                                   a.uvIndex[3 * t + k] == tri.corners[k].uv;
                        }
                        if (smoothing)
                            same = same && a.smoothing[t] == (int32_t)(1u << tri.flags);
                    }
                    EXPECT_TRUE(same) << processors << " processors, weld " << weld << ", smoothing " << smoothing;
                }
}

TEST(CorpusVoxMesher, EmitsInGridOrderOnCorpusScenes)
{
    QX_REQUIRE_CORPUS();
    for (const char* file : {"vox/voxel-model/procedure/menger.vox", "vox/voxel-model/monument/monu10.vox"})
    {
        VoxDocument doc;
        ASSERT_TRUE(loadVox(doc, corpusPath(file).c_str())) << file;
        VoxObject merged;
        VoxBox box;
        ASSERT_TRUE(mergeObjects(doc, merged, &box, nullptr, nullptr)) << file;
        for (int processors : {1, 3, 9})
        {
            setProcessorCountOverride(processors);
            expectGridOrder(merged, file);
        }
        setProcessorCountOverride(0);
    }
}
