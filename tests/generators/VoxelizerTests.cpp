/*
 * Checks the voxelizer against three independent yardsticks: cells and colours worked out by hand,
 * the grids of a reference implementation, and geometry computed here from distances, box tests
 * and ray parity. A test builds a mesh, takes its parameters from plainParams, runs voxelizeGroup
 * into an allocated VoxObject and compares the result through cellsOf, sameGrid or single cells.
 * When several materials share a grid, their groups must run in the same order on each grid being
 * compared, because a later group meets the cells an earlier one has filled. The random meshes
 * come from generators with fixed seeds, so a failure repeats on the next run.
 */
#include "generators/Voxelizer.h"
#include "core/TThread.h"
#include "core/VoxFeedback.h"

#include "MeshFixtures.h"
#include "VoxelizerReference.h"
#include "character/FbxImport.h"
#include "io/Image.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <vector>

namespace
{
// ---- independent geometry: closest point on a triangle (Ericson), the
// separating-axis test of a triangle against a box, and ray parity.

TVec3 closestOnTriangle(const TVec3& p, const TVec3& a, const TVec3& b, const TVec3& c)
{
    // The dot products d1 to d6 place p relative to each corner along the edges ab and ac. Corners
    // are tried first, then edges, then the face, and each return relies on the earlier regions
    // having been ruled out.
    TVec3 ab = b - a, ac = c - a, ap = p - a;
    float d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    TVec3 bp = p - b;
    float d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    // For p beside edge ab the answer is p's projection on that edge. With a = (0,0,0), b =
    // (4,0,0), c = (0,4,0) and p = (1,-2,0): d1 = 4, d2 = -8, d3 = -12, d4 = -8, so vc = -128 and
    // the fraction is 4 / (4 + 12) = 0.25, which gives (1,0,0).
    float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return a + ab * (d1 / (d1 - d3));
    TVec3 cp = p - c;
    float d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return a + ac * (d2 / (d2 - d6));
    float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // Only points that project into the face get here. va, vb and vc are then the unnormalised
    // barycentric weights, and dividing by their sum makes them add up to 1.
    float denom = 1 / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

// The corners are passed by value because they are moved so that the cube's centre becomes the
// origin. The cube then projects on any axis to the interval -r ... r, and one axis on which the
// triangle lies wholly beyond it proves the two apart. Bare contact counts as touching, since the
// comparisons are strict.
bool triangleTouchesBox(const TVec3& centre, float half, TVec3 a, TVec3 b, TVec3 c)
{
    a -= centre;
    b -= centre;
    c -= centre;
    TVec3 e[3] = {b - a, c - b, a - c};
    TVec3 axes[13];
    int n = 0;
    TVec3 unit[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (TVec3 u : unit)
        axes[n++] = u;
    // Thirteen axes decide a triangle against a box: three face normals of the cube, the
    // triangle's own normal, and the nine cross products of a cube edge with a triangle edge.
    axes[n++] = e[0].cross(e[1]);
    for (TVec3 u : unit)
        for (TVec3 ed : e)
            axes[n++] = u.cross(ed);
    for (int i = 0; i < n; ++i)
    {
        TVec3 ax = axes[i];
        // A triangle edge parallel to a cube edge, or a triangle without area, gives a cross
        // product of about zero. Such an axis separates nothing and could only reject through
        // rounding error.
        if (ax.lengthSquared() < 1e-12f)
            continue;
        float pa = a.dot(ax), pb = b.dot(ax), pc = c.dot(ax);
        float r = half * (std::fabs(ax.x) + std::fabs(ax.y) + std::fabs(ax.z));
        if (std::min(pa, std::min(pb, pc)) > r || std::max(pa, std::max(pb, pc)) < -r)
            return false;
    }
    return true;
}

// Counts how many triangles a ray from p crosses; an odd count means inside. This holds for a
// closed mesh only, since a missing triangle changes the parity of the rays through the gap.
bool insideMesh(const Mesh& mesh, const TVec3& p)
{
    // The ray leans slightly off the x axis so that it is unlikely to run along a face or through
    // a shared edge. The bounds on u and v are inclusive, so a hit exactly on an edge would count
    // for both neighbours and flip the parity.
    TVec3 dir(1, 0.0123f, 0.0071f);
    int hits = 0;
    for (const MeshTriangle& t : mesh.triangles)
    {
        TVec3 a = mesh.positions[t.corners[0].position], b = mesh.positions[t.corners[1].position],
              c = mesh.positions[t.corners[2].position];
        TVec3 e1 = b - a, e2 = c - a, h = dir.cross(e2);
        float det = e1.dot(h);
        // A determinant near zero means the ray runs parallel to the triangle's plane, or the
        // triangle has no area. Skipping it avoids dividing by it below.
        if (std::fabs(det) < 1e-12f)
            continue;
        TVec3 s = p - a;
        float u = s.dot(h) / det;
        TVec3 q = s.cross(e1);
        float v = dir.dot(q) / det;
        float dist = e2.dot(q) / det;
        if (u >= 0 && v >= 0 && u + v <= 1 && dist > 0)
            ++hits;
    }
    return hits % 2 == 1;
}

// Brute force over the whole mesh, so it shares no shortcut with the code under test. A mesh
// without triangles gives INFINITY, which no distance threshold accepts.
float distanceToMesh(const Mesh& mesh, const TVec3& p)
{
    float best = INFINITY;
    for (const MeshTriangle& t : mesh.triangles)
    {
        TVec3 q = closestOnTriangle(p, mesh.positions[t.corners[0].position], mesh.positions[t.corners[1].position],
                                    mesh.positions[t.corners[2].position]);
        best = std::min(best, (q - p).length());
    }
    return best;
}

bool touchesMesh(const Mesh& mesh, const TVec3& centre, float half)
{
    for (const MeshTriangle& t : mesh.triangles)
        if (triangleTouchesBox(centre, half, mesh.positions[t.corners[0].position],
                               mesh.positions[t.corners[1].position], mesh.positions[t.corners[2].position]))
            return true;
    return false;
}

// Entry i is the grey of level i, so a palette index in a grid can be read directly as a
// brightness. Index 0 is left out because a cell holding 0 is empty.
VoxPalette greyPalette()
{
    VoxPalette palette;
    for (int i = 1; i < 256; ++i)
        palette.colours[i] = packRgba((uint8_t)i, (uint8_t)i, (uint8_t)i);
    updateColourTables(palette);
    return palette;
}

// The parameters keep a pointer to the caller's palette, so the palette must outlive them. Without
// a texture, the tests below expect a group to write the first index of its range, such as 10 for
// the range 10 to 17.
VoxelizeParams plainParams(const VoxPalette& palette, int first, int last)
{
    VoxelizeParams p;
    p.palette = &palette;
    p.range = makePaletteRange(first, last);
    return p;
}

// The mesh has neither uvs nor normals and its triangle belongs to material 0. A test that needs
// texture coordinates adds them and sets the corners' uv indices itself.
Mesh singleTriangle(TVec3 a, TVec3 b, TVec3 c)
{
    Mesh mesh;
    mesh.positions.add(a);
    mesh.positions.add(b);
    mesh.positions.add(c);
    fixtures::addTriangle(mesh, 0, 1, 2, 0);
    return mesh;
}

// Returns linear cell indices as VoxObject::index gives them, so two sets can be compared only if
// their grids have the same dimensions. The colours are dropped: this compares shape alone.
std::set<uint64_t> cellsOf(const VoxObject& grid)
{
    std::set<uint64_t> out;
    for (uint64_t i = 0; i < grid.byteCount(); ++i)
        if (grid.data[i])
            out.insert(i);
    return out;
}

// Compares the bytes, not the dimensions, so both grids must have been allocated alike. The count
// is tested first to keep memcmp within both buffers.
bool sameGrid(const VoxObject& a, const VoxObject& b)
{
    return a.byteCount() == b.byteCount() && memcmp(a.data, b.data, a.byteCount()) == 0;
}
}  // namespace

// Expected cells are the corners' coordinates rounded down, plus whatever lies between them. In
// "zero area along x" the corners 1.5, 3.5 and 5.5 give only the cells 1, 3 and 5; cells 2 and 4
// have to come from splitting the edges. In "across a corner" the long edge merely grazes cell (3,
// 3, 3), which is not expected.
TEST(Voxelizer, SmallAndDegenerateTrianglesGiveTheirCornerCells)
{
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(8, 8, 8));
    struct Case
    {
        const char* what;
        TVec3 a, b, c;
        std::set<std::array<int, 3>> cells;
    } cases[] = {
        {"inside one cell", {2.1f, 2.1f, 2.1f}, {2.3f, 2.2f, 2.1f}, {2.2f, 2.4f, 2.1f}, {{2, 2, 2}}},
        {"across a corner", {2.9f, 2.9f, 3.5f}, {3.1f, 2.9f, 3.5f}, {2.9f, 3.1f, 3.5f},
         {{2, 2, 3}, {3, 2, 3}, {2, 3, 3}}},
        {"zero area along x", {1.5f, 4.5f, 4.5f}, {3.5f, 4.5f, 4.5f}, {5.5f, 4.5f, 4.5f},
         {{1, 4, 4}, {2, 4, 4}, {3, 4, 4}, {4, 4, 4}, {5, 4, 4}}},
        {"one point", {6.5f, 1.5f, 0.5f}, {6.5f, 1.5f, 0.5f}, {6.5f, 1.5f, 0.5f}, {{6, 1, 0}}},
    };
    for (const Case& c : cases)
    {
        VoxelTriangle tri;
        tri.p[0] = c.a;
        tri.p[1] = c.b;
        tri.p[2] = c.c;
        TArray<SurfaceVoxel> out;
        ASSERT_TRUE(rasterizeTriangle(tri, 0.18f, grid, out)) << c.what;
        std::set<std::array<int, 3>> got;
        for (const SurfaceVoxel& sv : out)
        {
            got.insert({sv.x, sv.y, sv.z});
            // The stored linear index must agree with the stored coordinates, since either can be
            // used to address the grid.
            EXPECT_EQ(sv.index, grid.index(sv.x, sv.y, sv.z));
            for (float w : sv.w)
                EXPECT_TRUE(std::isfinite(w)) << c.what;
            EXPECT_TRUE(std::isfinite(sv.normal.x) && std::isfinite(sv.u) && std::isfinite(sv.v)) << c.what;
        }
        EXPECT_EQ(got, c.cells) << c.what;
        // The set has swallowed any repeats, so a smaller size than the output's count shows that
        // a cell was emitted twice.
        EXPECT_EQ((int)got.size(), out.count()) << c.what << ": each cell once";
    }
    // The face normal of a zero-area triangle is (0, 0, 1): a cell centre
    // above the line gets weights from that plane, not NaN.
    VoxelTriangle line;
    line.p[0] = {1, 1, 1};
    line.p[1] = {2, 2, 2};
    line.p[2] = {3, 3, 3};
    SurfaceVoxel sv = surfaceVoxel(line, 1, 1, 1, grid);
    EXPECT_TRUE(std::isfinite(sv.w[0]) && std::isfinite(sv.w[1]) && std::isfinite(sv.w[2]));
}

// Both triangles use the same three corners and so cover the same cells; they differ only in
// material. Group 0 writes 10 first and group 1 then arrives with 20: without overwrite the first
// value stays, with it the last one wins.
TEST(Voxelizer, OverwriteDecidesWhichMaterialKeepsACell)
{
    VoxPalette palette = greyPalette();
    Mesh mesh = singleTriangle({0.5f, 0.5f, 1.5f}, {6.5f, 0.5f, 1.5f}, {0.5f, 6.5f, 1.5f});
    fixtures::addTriangle(mesh, 0, 1, 2, 1);
    for (bool overwrite : {false, true})
    {
        VoxObject grid;
        ASSERT_TRUE(grid.allocate(8, 8, 4));
        VoxelizeParams a = plainParams(palette, 10, 17), b = plainParams(palette, 20, 27);
        a.overwrite = b.overwrite = overwrite;
        ASSERT_TRUE(voxelizeGroup(grid, mesh, 0, a, nullptr, nullptr));
        ASSERT_TRUE(voxelizeGroup(grid, mesh, 1, b, nullptr, nullptr));
        std::set<uint64_t> cells = cellsOf(grid);
        // About 28 cells are expected from legs of 6 voxels. The lower bound keeps the loop below
        // from passing on an empty grid.
        ASSERT_GT(cells.size(), 20u);
        for (uint64_t i : cells)
            EXPECT_EQ(grid.data[i], overwrite ? 20 : 10);
    }
}

TEST(Voxelizer, AlphaClipLeavesHoles)
{
    VoxPalette palette = greyPalette();
    // Left half of the texture opaque white, right half alpha 100.
    Image texture;
    texture.width = texture.height = 16;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            texture.pixels.add(packRgba(200, 200, 200, x < 8 ? 255 : 100));
    // Together with the uvs below, a cell centre at x + 0.5 maps to u = x / 16: position 0.5 has u
    // = 0 and position 15.5 has u = 15 / 16. Grid columns therefore line up with texture columns.
    Mesh mesh = singleTriangle({0.5f, 0.5f, 0.5f}, {15.5f, 0.5f, 0.5f}, {0.5f, 15.5f, 0.5f});
    mesh.triangles[0].corners[0].uv = 0;
    mesh.triangles[0].corners[1].uv = 1;
    mesh.triangles[0].corners[2].uv = 2;
    MeshUv uv;
    mesh.uvs.add(uv);
    uv.u = 15.0f / 16;
    mesh.uvs.add(uv);
    uv.u = 0;
    uv.v = 15.0f / 16;
    mesh.uvs.add(uv);
    // Clip 0 drops nothing, while 128 and 255 both drop the right half's alpha of 100. The left
    // half's alpha of 255 survives a clip of 255, so a texel whose alpha equals the clip value is
    // kept.
    for (int clip : {0, 128, 255})
    {
        VoxObject grid;
        ASSERT_TRUE(grid.allocate(16, 16, 1));
        VoxelizeParams p = plainParams(palette, 1, 255);
        p.texture = &texture;
        p.alphaClip = (uint8_t)clip;
        p.pointSampling = true;
        ASSERT_TRUE(voxelizeGroup(grid, mesh, -1, p, nullptr, nullptr));
        // Columns 7 and 8 lie at the seam between the two alphas, where rounding may pick either
        // texel, so they count for neither side. For x = 7 the conditional does select left, but
        // the amount added is false, that is 0.
        int left = 0, right = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (grid.at(x, y, 0))
                    (x < 7 ? left : x > 8 ? right : left) += x < 7 || x > 8;
        EXPECT_GT(left, 20) << clip;
        if (clip == 0)
            EXPECT_GT(right, 10);
        else
            EXPECT_EQ(right, 0) << clip;
    }
}

TEST(Voxelizer, MipLevelsBlendWithTheFractionOnTheFinerLevel)
{
    VoxPalette palette = greyPalette();
    MipChain mips;
    const uint8_t greys[5] = {10, 50, 90, 130, 170};
    // Each level is a single grey, so the result depends on the blend between levels alone and not
    // on where or how a level is sampled.
    for (uint8_t g : greys)
    {
        Image level;
        level.width = level.height = 4;
        for (int i = 0; i < 16; ++i)
            level.pixels.add(packRgba(g, g, g));
        mips.levels.add(level);
    }
    VoxelizeParams p = plainParams(palette, 1, 255);
    p.mips = &mips;
    SurfaceVoxel sv{};
    sv.u = sv.v = 0.5f;
    // The fractional part of the level weights the finer of the two neighbours, the remainder the
    // coarser. At 1.25 this gives 0.25 * 50 + 0.75 * 90 = 80. A whole number therefore lands
    // entirely on the next coarser level: 0 gives 50 and 3 gives 170. Values beyond the chain stay
    // on its end levels, so -2 gives 10 and 7.5 gives 170.
    struct Case
    {
        float lod;
        int grey;
    } cases[] = {{1.25f, (int)(255 * (0.25f * 50 / 255 + 0.75f * 90 / 255))}, {3.0f, 170}, {7.5f, 170},
                 {-2.0f, 10}, {0.0f, 50}};
    for (const Case& c : cases)
        EXPECT_NEAR(modelColour(sv, c.lod, p), c.grey, 1) << c.lod;

    // The level of a triangle ignores zero-length edges, in either space.
    VoxelTriangle tri;
    // Corners 1 and 2 coincide in space and in uv, so one edge has length 0 in both. The others
    // span 4 voxels and, with u = 1 on a level 4 pixels wide, 4 texels. The squared lengths are 16
    // and 16, the logarithm is 0, and only the bias of 0.5 is left.
    tri.p[1] = {4, 0, 0};
    tri.p[2] = {4, 0, 0};
    tri.u[1] = 1;
    tri.u[2] = 1;
    mips.bias = 0.5f;
    EXPECT_FLOAT_EQ(triangleMipLevel(tri, mips), 0.5f + 0.5f * std::log2(16.0f / 16.0f));
    // With no usable edge in uv space there is no ratio to take the logarithm of, and the level
    // falls back to the bias.
    tri.u[1] = tri.u[2] = 0;
    EXPECT_FLOAT_EQ(triangleMipLevel(tri, mips), 0.5f);
}

TEST(Voxelizer, SerialAndParallelWalksGiveTheSameGrid)
{
    VoxPalette palette = greyPalette();
    Image texture;
    texture.width = texture.height = 32;
    for (int i = 0; i < 32 * 32; ++i)
        texture.pixels.add(packRgba((uint8_t)(i * 7), (uint8_t)(i * 3), (uint8_t)(i >> 2)));
    // 320 triangles; the first 255 and 256 of them straddle the serial limit.
    Mesh full = fixtures::sphere({12, 12, 12}, 10, 1);
    full.triangles.resize(320);
    for (int count : {255, 256, 320})
    {
        Mesh mesh = full;
        mesh.triangles.resize(count);
        // Both settings make the result depend on triangle order: without overwrite the first
        // triangle keeps a shared cell, with it the last does. A parallel walk must reproduce that
        // order whichever thread finishes first.
        for (bool overwrite : {false, true})
        {
            VoxelizeParams p = plainParams(palette, 1, 255);
            p.texture = &texture;
            p.overwrite = overwrite;
            VoxObject serial, ref;
            for (VoxObject* g : {&serial, &ref})
                ASSERT_TRUE(g->allocate(25, 25, 25));
            p.serialOnly = true;
            // The serial grid is checked against the reference first and then serves as the
            // yardstick for the parallel runs.
            ASSERT_TRUE(voxelizeGroup(serial, mesh, -1, p, nullptr, nullptr));
            reference::voxelizeGroup(ref, mesh, -1, p);
            EXPECT_TRUE(sameGrid(serial, ref)) << count << " " << overwrite;
            // this machine's pool, eight workers, one worker with this
            // thread beside it, and one processor
            p.serialOnly = false;
            for (int processors : {0, 9, 2, 1})
            {
                VoxObject parallel;
                ASSERT_TRUE(parallel.allocate(25, 25, 25));
                // The count includes the calling thread, so 9 means eight workers beside it. The
                // setting outlives this call, hence the return to 0, the machine's own count,
                // after the walk.
                setProcessorCountOverride(processors);
                ASSERT_TRUE(voxelizeGroup(parallel, mesh, -1, p, nullptr, nullptr));
                setProcessorCountOverride(0);
                EXPECT_TRUE(sameGrid(serial, parallel)) << count << " " << overwrite << " " << processors;
            }
        }
    }
}

// The production walks (serial and parallel, overwrite off and on) give the
// reference's grid on the textured corpus male02 and on meshes with the
// awkward cases: pieces crossing the grid's faces, corners on cell faces, a
// one-voxel and a zero-area triangle, and a triangle whose cell box is too
// large for the split's bit set.
TEST(Voxelizer, GridsMatchTheReferenceOnCorpusAndAwkwardMeshes)
{
    VoxPalette palette = greyPalette();
    // Alpha runs through i * 5 modulo 256, so the pattern has holes of its own: texels 0 to 7 have
    // alphas 0 to 35, below the default clip of 40.
    Image pattern;
    pattern.width = pattern.height = 32;
    for (int i = 0; i < 32 * 32; ++i)
        pattern.pixels.add(packRgba((uint8_t)(i * 7), (uint8_t)(i * 3), (uint8_t)(i >> 2), (uint8_t)(i * 5)));
    struct Case
    {
        std::string name;
        Mesh mesh;
        std::vector<Image> textures;  // by material; invalid: the pattern
        int64_t size[3];
        uint8_t alphaClip = 40;
    };
    std::vector<Case> cases;

    // The sphere sticks out of the 25-voxel grid on two sides: x starts at 3.3 - 10 = -6.7 and z
    // ends at 20.7 + 10 = 30.7.
    Case edges{"edge cases", fixtures::sphere({3.3f, 12.1f, 20.7f}, 10, 2), {}, {25, 25, 25}};
    int n = edges.mesh.positions.count();
    for (TVec3 q : {TVec3(2, 2, 2), TVec3(10, 2, 2), TVec3(2, 10, 2), TVec3(12.2f, 12.3f, 12.4f),
                    TVec3(12.3f, 12.2f, 12.4f), TVec3(12.25f, 12.3f, 12.45f), TVec3(5.5f, 5.5f, 5.5f),
                    TVec3(9.5f, 7.5f, 6.5f), TVec3(13.5f, 9.5f, 7.5f)})
        edges.mesh.positions.add(q);
    // The first added triangle has whole-number corners, which lie exactly on cell corners. The
    // second fits inside cell (12, 12, 12). The third has its corners on one line, with steps of
    // (4, 2, 1), and so has no area.
    fixtures::addTriangle(edges.mesh, n, n + 1, n + 2, 0);
    fixtures::addTriangle(edges.mesh, n + 3, n + 4, n + 5, 1);
    fixtures::addTriangle(edges.mesh, n + 6, n + 7, n + 8, 0);
    cases.push_back(edges);

    // The triangle's cell box covers the whole grid: 260 * 260 * 70 = 4,732,000 cells. Clipping is
    // off below, so no cell that the split produces is hidden by the pattern's alpha.
    Case big{"large box", singleTriangle({0.5f, 0.5f, 0.5f}, {259.5f, 0.5f, 69.5f}, {0.5f, 259.5f, 69.5f}), {},
             {260, 260, 70}};
    big.alphaClip = 0;
    cases.push_back(big);

    if (!corpusDir().empty())
    {
        Case male{"male02", Mesh(), {}, {0, 0, 0}};
        ASSERT_EQ(loadObj(corpusPath("obj/three.js/male02/male02.obj").c_str(), 1, false, false, male.mesh), kObjOk);
        TVec3 lo = male.mesh.positions[0], hi = lo;
        for (const TVec3& q : male.mesh.positions)
            for (int a = 0; a < 3; ++a)
            {
                lo[a] = std::min(lo[a], q[a]);
                hi[a] = std::max(hi[a], q[a]);
            }
        // One voxel is a 99th of the model's height. After the shift by half a voxel y runs from
        // 0.5 to 99.5, and the two extra cells in the size leave room at the far side.
        float vs = (hi - lo).y / 99;
        for (TVec3& q : male.mesh.positions)
            q = (q - lo) / vs + TVec3(0.5f, 0.5f, 0.5f);
        for (int a = 0; a < 3; ++a)
            male.size[a] = (int64_t)std::ceil((hi[a] - lo[a]) / vs) + 2;
        // One slot per material. A material without a texture keeps an invalid image, which sends
        // it to the pattern later on.
        male.textures.resize((size_t)male.mesh.materials.count());
        for (int m = 0; m < male.mesh.materials.count(); ++m)
        {
            if (!male.mesh.materials[m].texture.isEmpty())
            {
                ASSERT_TRUE(loadImage(male.textures[(size_t)m], male.mesh.materials[m].texture.c_str(), false));
            }
        }
        cases.push_back(std::move(male));
    }

    for (const Case& c : cases)
    {
        // Groups are numbered by material from 0, so the highest number plus one covers them,
        // including numbers that no triangle uses.
        int materials = 1;
        for (const MeshTriangle& t : c.mesh.triangles)
            materials = std::max(materials, t.material + 1);
        for (bool overwrite : {false, true})
        {
            VoxObject ref, serial, parallel;
            for (VoxObject* g : {&ref, &serial, &parallel})
                ASSERT_TRUE(g->allocate(c.size[0], c.size[1], c.size[2]));
            for (int m = 0; m < materials; ++m)
            {
                // Each material gets 50 indices of its own, 1 to 50, then 51 to 100, so a cell won
                // by the wrong material differs in the grid. Five materials fit below 256 this
                // way.
                VoxelizeParams p = plainParams(palette, 1 + 50 * m, 50 * (m + 1));
                p.overwrite = overwrite;
                p.alphaClip = c.alphaClip;
                bool own = (size_t)m < c.textures.size() && c.textures[(size_t)m].isValid();
                p.texture = own ? &c.textures[(size_t)m] : &pattern;
                reference::voxelizeGroup(ref, c.mesh, m, p);
                p.serialOnly = true;
                ASSERT_TRUE(voxelizeGroup(serial, c.mesh, m, p, nullptr, nullptr));
                p.serialOnly = false;
                ASSERT_TRUE(voxelizeGroup(parallel, c.mesh, m, p, nullptr, nullptr));
            }
            // Equal grids prove little if both are empty, so the reference must have produced a
            // real surface.
            EXPECT_GT(ref.countVoxels(ref.bounds()), 100u) << c.name;
            EXPECT_TRUE(sameGrid(serial, ref)) << c.name << " overwrite " << overwrite;
            EXPECT_TRUE(sameGrid(parallel, ref)) << c.name << " overwrite " << overwrite;
        }
    }
}

// Small triangles whose corners lie on a quarter-voxel lattice, so that
// corners and midpoints keep landing on cell faces, edges and corners: boxes
// of one to four cells a side, two materials over each other's cells, each
// grid against the reference.
TEST(Voxelizer, SmallTrianglesOnCellFacesMatchTheReference)
{
    VoxPalette palette = greyPalette();
    Mesh mesh;
    // A linear congruential generator on 32 bits, whose unsigned overflow wraps by definition. The
    // lowest 8 bits are dropped because they repeat with short periods.
    uint32_t state = 12345;
    auto draw = [&](int n) {
        state = state * 1664525u + 1013904223u;
        return (int)((state >> 8) % (uint32_t)n);
    };
    for (int t = 0; t < 600; ++t)
    {
        int span = 1 + draw(4);  // quarter steps up to span voxels
        // The base is 1 to 6 and the offset at most span voxels, so coordinates lie between 1 and
        // 6 + 4 = 10. The grid of 12 holds every triangle whole.
        int base[3] = {1 + draw(6), 1 + draw(6), 1 + draw(6)};
        int first = mesh.positions.count();
        for (int k = 0; k < 3; ++k)
            mesh.positions.add(TVec3((float)base[0] + 0.25f * (float)draw(4 * span + 1),
                                     (float)base[1] + 0.25f * (float)draw(4 * span + 1),
                                     (float)base[2] + 0.25f * (float)draw(4 * span + 1)));
        fixtures::addTriangle(mesh, first, first + 1, first + 2, t % 2);
    }
    for (bool overwrite : {false, true})
    {
        VoxObject ref, fast;
        ASSERT_TRUE(ref.allocate(12, 12, 12));
        ASSERT_TRUE(fast.allocate(12, 12, 12));
        for (int m = 0; m < 2; ++m)
        {
            VoxelizeParams p = plainParams(palette, 1 + 50 * m, 50 * (m + 1));
            p.overwrite = overwrite;
            p.serialOnly = true;
            reference::voxelizeGroup(ref, mesh, m, p);
            ASSERT_TRUE(voxelizeGroup(fast, mesh, m, p, nullptr, nullptr));
        }
        EXPECT_GT(ref.countVoxels(ref.bounds()), 500u);
        EXPECT_TRUE(sameGrid(fast, ref)) << "overwrite " << overwrite;
    }
}

// The model colouring's samples against the reference's, on uvs far outside
// [0, 1] (negative, past 2^23, on pixel edges) with wrapped and clamped
// textures, one odd-sized texture and mip chains whose blends fall between
// two levels, on one level and outside the chain.
TEST(Voxelizer, TextureSamplesMatchTheReference)
{
    VoxPalette palette = greyPalette();
    // The seed shifts the red channel only, which is enough to tell the mip levels apart when a
    // sample comes from the wrong one.
    auto image = [](int w, int h, int seed) {
        Image out;
        out.width = w;
        out.height = h;
        for (int i = 0; i < w * h; ++i)
            out.pixels.add(packRgba((uint8_t)(i * 7 + seed + 90), (uint8_t)(i * 3 + 50), (uint8_t)((i * 11 >> 2) + 130),
                                     (uint8_t)(i * 5 + 200)));
        return out;
    };
    const Image texture = image(37, 23, 0);
    MipChain mips;
    mips.levels.add(image(41, 29, 1));
    mips.levels.add(image(20, 14, 2));
    mips.levels.add(image(9, 7, 3));

    Mesh mesh = fixtures::sphere({12, 12, 12}, 10, 2);
    for (MeshUv& uv : mesh.uvs)
    {
        // Stretches uvs from 0 ... 1 to -3.2 ... 3.8 in u and 2.5 ... -2.5 in v, so the texture
        // repeats several times on either side of zero.
        uv.u = uv.u * 7 - 3.2f;
        uv.v = 2.5f - uv.v * 5;
    }
    // Triangles whose uvs are whole numbers, past 2^23 and 2^31, pixel
    // edges, or so large that some voxels' uvs overflow.
    const MeshUv odd[] = {
        {-2, 3},       {1, -1},           {0, 0},              // whole
        {3e7f, -9e6f}, {-5e9f, 7e9f},     {8.5e6f, 1},         // huge
        {0.5f / 37, 1 - 0.5f / 23}, {2.5f / 37, 0.5f / 23}, {-0.5f / 37, 1.5f / 23},  // pixel edges
        {3.4e38f, 2},  {-3.4e38f, 3.4e38f}, {3.4e38f, -3.4e38f},  // overflowing
    };
    // The triangles stand 8 voxels apart and are 6.5 wide, so they do not overlap one another. The
    // last one reaches x = 9.7 + 24 = 33.7, which is why the grids below are 40 cells wide.
    for (int t = 0; t < 4; ++t)
    {
        int p0 = mesh.positions.count(), u0 = mesh.uvs.count();
        mesh.positions.add(TVec3(3.2f + 8 * (float)t, 2.1f, 3.3f));
        mesh.positions.add(TVec3(9.7f + 8 * (float)t, 4.4f, 2.2f));
        mesh.positions.add(TVec3(5.1f + 8 * (float)t, 7.9f, 6.8f));
        for (int k = 0; k < 3; ++k)
            mesh.uvs.add(odd[3 * t + k]);
        fixtures::addTriangle(mesh, p0, p0 + 1, p0 + 2, 0);
        for (int k = 0; k < 3; ++k)
            mesh.triangles.last().corners[k].uv = u0 + k;
    }
    struct Case
    {
        bool mipmapped, clamp;
        float bias;
        uint8_t alphaClip;
    } cases[] = {{false, false, 0, 0}, {false, true, 0, 40}, {true, false, 0.3f, 0},  {true, true, -1.7f, 0},
                 {true, false, 2.6f, 60}, {true, true, 9, 0},   {true, false, -9, 0}};
    for (const Case& c : cases)
    {
        // The bias is added to each triangle's level, and the chain has only three levels: 9 and
        // -9 aim past its coarse and fine ends, the smaller values between levels.
        mips.bias = c.bias;
        VoxelizeParams p = plainParams(palette, 1, 255);
        if (c.mipmapped)
            p.mips = &mips;
        else
            p.texture = &texture;
        p.clampTexture = c.clamp;
        p.alphaClip = c.alphaClip;
        p.serialOnly = true;
        // With overwrite the odd triangles, the last ones, keep the cells
        // they share with the sphere.
        for (bool overwrite : {false, true})
        {
            p.overwrite = overwrite;
            VoxObject ref, fast;
            ASSERT_TRUE(ref.allocate(40, 25, 25));
            ASSERT_TRUE(fast.allocate(40, 25, 25));
            reference::voxelizeGroup(ref, mesh, -1, p);
            ASSERT_TRUE(voxelizeGroup(fast, mesh, -1, p, nullptr, nullptr));
            EXPECT_GT(ref.countVoxels(ref.bounds()), 500u);
            EXPECT_TRUE(sameGrid(fast, ref))
                << "mips " << c.mipmapped << " clamp " << c.clamp << " bias " << c.bias << " overwrite " << overwrite;
        }
    }
}

// One triangle at a time, so that no other triangle's cells hide a cell
// missed or added: the cells of random triangles of every size and shape
// (needles, slivers, corners on cell faces, grazing cells' corners) at
// several tessellation limits, against the reference's split.
TEST(Voxelizer, EachTrianglesCellsMatchTheReferenceSplit)
{
    VoxPalette palette = greyPalette();
    uint32_t state = 777;
    // Takes the upper 24 bits, which a float holds exactly, and divides by 2^24. The result is at
    // least 0 and stays below 1.
    auto unit = [&]() {
        state = state * 1664525u + 1013904223u;
        return (float)(state >> 8) / 16777216.0f;
    };
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(24, 24, 24));
    int mismatches = 0;
    for (float limit : {0.18f, 0.05f, 1.3f})
    {
        // Stops after five mismatches so that one systematic error does not flood the output.
        for (int t = 0; t < 1500 && mismatches < 5; ++t)
        {
            const float sizes[] = {0.4f, 1.2f, 2.5f, 4.5f, 8.0f};
            // Corners lie within size voxels of the centre at 12, so the largest triangles span 4
            // to 20 and nothing is clipped by the grid of 24. Sizes cycle by 5 and the special
            // shapes below by 7, so each shape meets each size.
            float size = sizes[t % 5];
            TVec3 q[3];
            for (TVec3& c : q)
                c = TVec3(12, 12, 12) + TVec3(unit() - 0.5f, unit() - 0.5f, unit() - 0.5f) * (2 * size);
            if (t % 7 == 3)  // a sliver: the third corner beside the first edge
                q[2] = (q[0] + q[1]) * 0.5f + TVec3(unit(), unit(), unit()) * 0.01f;
            if (t % 7 == 5)  // corners on the quarter-voxel lattice
                for (TVec3& c : q)
                    c = TVec3(std::round(c.x * 4) / 4, std::round(c.y * 4) / 4, std::round(c.z * 4) / 4);
            Mesh mesh = singleTriangle(q[0], q[1], q[2]);
            // The grid is reused for speed and has to be emptied each time, or the previous
            // triangle's cells would count as strays of this one.
            memset(grid.data, 0, grid.byteCount());
            VoxelizeParams p = plainParams(palette, 1, 1);
            p.subdivideLimit = limit;
            ASSERT_TRUE(voxelizeGroup(grid, mesh, -1, p, nullptr, nullptr));
            VoxelTriangle tri;
            ASSERT_TRUE(loadVoxelTriangle(mesh, mesh.triangles[0], tri));
            std::vector<TVec3> corners;
            reference::rasterize(tri, limit, corners);
            std::set<uint64_t> want;
            // The conversion drops the fraction, which equals rounding down because the
            // coordinates are positive here.
            for (const TVec3& c : corners)
                want.insert(grid.index((uint64_t)c.x, (uint64_t)c.y, (uint64_t)c.z));
            if (cellsOf(grid) != want)
            {
                ++mismatches;
                ADD_FAILURE() << "limit " << limit << " triangle " << t << ": " << cellsOf(grid).size() << " cells, "
                              << want.size() << " in the reference";
            }
        }
    }
}

// The surface of a closed two-material sphere at several scales, against
// geometry computed here: every voxel touches the surface (its cube, grown
// by a hair, meets a triangle), every cell whose centre lies within a
// quarter voxel of the surface is set, each material keeps to its own
// triangles, and the solid fill fills exactly the enclosed cells.
TEST(Voxelizer, SurfaceAndFillMatchAnIndependentReckoning)
{
    VoxPalette palette = greyPalette();
    for (float radius : {2.7f, 6.3f, 11.8f})
    {
        // Leaves empty cells around the sphere: radius 2.7 gives a size of ceil(5.4) + 3 = 9 and
        // an x range of 1.93 to 7.33. The uneven offsets of the centre keep the surface from
        // lining up with the cells.
        int size = (int)std::ceil(2 * radius) + 3;
        TVec3 centre(size * 0.5f + 0.13f, size * 0.5f - 0.21f, size * 0.5f + 0.07f);
        Mesh mesh = fixtures::sphere(centre, radius, 2);
        VoxObject grid;
        ASSERT_TRUE(grid.allocate(size, size, size));
        ASSERT_TRUE(voxelizeGroup(grid, mesh, 0, plainParams(palette, 8, 15), nullptr, nullptr));
        ASSERT_TRUE(voxelizeGroup(grid, mesh, 1, plainParams(palette, 16, 23), nullptr, nullptr));
        Mesh lower = mesh, upper = mesh;
        lower.triangles.clear();
        upper.triangles.clear();
        for (const MeshTriangle& t : mesh.triangles)
            (t.material == 0 ? lower : upper).triangles.add(t);
        int holes = 0, strays = 0, wrongMaterial = 0, filled = 0;
        for (int z = 0; z < size; ++z)
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                {
                    TVec3 c(x + 0.5f, y + 0.5f, z + 0.5f);
                    uint8_t v = grid.at(x, y, z);
                    if (v && !touchesMesh(mesh, c, 0.5f + 1e-3f))
                        ++strays;
                    if (v == 8 && !touchesMesh(lower, c, 0.5f + 1e-3f))
                        ++wrongMaterial;
                    if (v == 16 && !touchesMesh(upper, c, 0.5f + 1e-3f))
                        ++wrongMaterial;
                    if (!v && distanceToMesh(mesh, c) <= 0.25f)
                        ++holes;
                }
        EXPECT_EQ(strays, 0) << radius;
        EXPECT_EQ(wrongMaterial, 0) << radius;
        EXPECT_EQ(holes, 0) << radius;
        // Group -1 takes all materials together and finds the sphere closed. Material 1 alone is
        // only part of it, with an open rim.
        EXPECT_TRUE(isClosedMesh(mesh, -1));
        EXPECT_FALSE(isClosedMesh(mesh, 1));

        // The fill works in place, so a copy is needed to tell surface cells, which must keep
        // their index, from the cells it may change.
        VoxObject before;
        ASSERT_TRUE(before.copy(grid));
        ASSERT_TRUE(solidFill(grid, 99, nullptr));
        int missed = 0, leaked = 0;
        for (int z = 0; z < size; ++z)
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                {
                    if (before.at(x, y, z))
                    {
                        EXPECT_EQ(grid.at(x, y, z), before.at(x, y, z));
                        continue;
                    }
                    TVec3 c(x + 0.5f, y + 0.5f, z + 0.5f);
                    // Parity is asked only for cells that the surface left empty. Their centres
                    // lie more than a quarter voxel from the mesh when the holes check above
                    // holds, so rounding cannot put them on the wrong side.
                    bool inside = insideMesh(mesh, c);
                    if (inside && grid.at(x, y, z) != 99)
                        ++missed;
                    if (!inside && grid.at(x, y, z) != 0)
                        ++leaked;
                    ++filled;
                }
        EXPECT_EQ(missed, 0) << radius;
        EXPECT_EQ(leaked, 0) << radius;
    }
}

// Corners meet by position, not by index: a sphere whose triangles each
// have their own corner positions (as the FBX reader gives them) is closed,
// and so are the corpus meshes that assimp, welded, finds closed.
TEST(Voxelizer, ClosedMeshTestMatchesCornersByPosition)
{
    Mesh welded = fixtures::sphere({10, 10, 10}, 7, 1);
    Mesh apart;
    // Gives each corner a position entry of its own, so no two triangles share an index and a test
    // by index would find every edge open.
    for (const MeshTriangle& t : welded.triangles)
    {
        MeshTriangle u = t;
        for (MeshCorner& c : u.corners)
        {
            apart.positions.add(welded.positions[c.position]);
            c.position = apart.positions.count() - 1;
        }
        apart.triangles.add(u);
    }
    EXPECT_TRUE(isClosedMesh(apart, -1));
    Mesh open = apart;
    open.triangles.resize(open.triangles.count() - 1);
    EXPECT_FALSE(isClosedMesh(open, -1));
    // A corner that is not finite meets nothing, and does not upset the test.
    open = apart;
    // NaN compares unequal even to itself, so this corner has no partner among its neighbours and
    // the edges at it stay open.
    open.positions[open.triangles[0].corners[0].position] = TVec3(NAN, 0, 0);
    EXPECT_FALSE(isClosedMesh(open, -1));

    if (corpusDir().empty())
        return;
    const struct
    {
        const char* file;
        bool closed;
    } corpus[] = {{"fbx/assimp/embedded_ascii/box.FBX", true}, {"fbx/assimp/huesitos.fbx", true},
                  {"fbx/ufbx/maya_kenney_character_7700_binary.fbx", true}, {"fbx/assimp-nonbsd/jeep1.fbx", false},
                  {"obj/bullet3/bunny.obj", true}, {"obj/three.js/male02/male02.obj", false}};
    for (const auto& c : corpus)
    {
        Mesh mesh;
        ASSERT_TRUE(loadMesh(mesh, corpusPath(c.file).c_str(), 1, false)) << c.file;
        EXPECT_EQ(isClosedMesh(mesh, -1), c.closed) << c.file;
    }
}

TEST(Voxelizer, OpenMeshSolidFillFillsNothingAndPerPartFillFindsTheInside)
{
    VoxPalette palette = greyPalette();
    Mesh mesh = fixtures::sphere({10.2f, 10.1f, 9.9f}, 7, 2);
    Mesh open = mesh;
    // Dropping the last three triangles leaves a gap that joins the inside to the outside, so no
    // cell is enclosed and the fill has to leave the grid as it was.
    open.triangles.resize(open.triangles.count() - 3);
    EXPECT_FALSE(isClosedMesh(open, -1));
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(21, 21, 21));
    ASSERT_TRUE(voxelizeGroup(grid, open, -1, plainParams(palette, 8, 15), nullptr, nullptr));
    std::set<uint64_t> before = cellsOf(grid);
    ASSERT_TRUE(solidFill(grid, 99, nullptr));
    EXPECT_EQ(cellsOf(grid), before);

    // Per-part fill of the closed sphere: a seed inside, then a flood.
    VoxObject closed;
    ASSERT_TRUE(closed.allocate(21, 21, 21));
    VoxelizeParams p = plainParams(palette, 8, 15);
    ASSERT_TRUE(voxelizeGroup(closed, mesh, -1, p, nullptr, nullptr));
    int32_t seed[3];
    ASSERT_TRUE(findInteriorSeed(mesh, -1, 4.0f, p, closed, seed));
    // The seed must satisfy both conditions: its centre lies inside the mesh by parity, and its
    // cell is empty, since a flood started on a surface voxel would have nowhere to go.
    EXPECT_TRUE(insideMesh(mesh, TVec3(seed[0] + 0.5f, seed[1] + 0.5f, seed[2] + 0.5f)));
    EXPECT_EQ(closed.at(seed[0], seed[1], seed[2]), 0);
}

TEST(Voxelizer, HostileMeshesEndQuicklyWithoutHarm)
{
    VoxPalette palette = greyPalette();
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(32, 32, 32));
    VoxelizeParams p = plainParams(palette, 1, 8);

    // Unusable tessellation factors are refused.
    Mesh mesh = singleTriangle({1, 1, 1}, {5, 1, 1}, {1, 5, 1});
    // NaN compares false with any number, so a plain test for a limit at or below zero would let
    // it through.
    for (float limit : {0.0f, -1.0f, NAN, INFINITY})
    {
        p.subdivideLimit = limit;
        EXPECT_FALSE(voxelizeGroup(grid, mesh, -1, p, nullptr, nullptr)) << limit;
    }
    p.subdivideLimit = 0.18f;

    // NaN normals and uvs, bad indices, non-finite corners: skipped or absent.
    mesh.normals.add(TVec3(NAN, NAN, NAN));
    MeshUv bad;
    bad.u = NAN;
    mesh.uvs.add(bad);
    mesh.positions.add(TVec3(NAN, 2, 2));
    for (int k = 0; k < 3; ++k)
    {
        // Corner 0 points at the NaN uv and the other two at index 99, which does not exist. Such
        // attributes must not cost the triangle its voxels, unlike an unusable position.
        mesh.triangles[0].corners[k].normal = 0;
        mesh.triangles[0].corners[k].uv = k == 0 ? 0 : 99;
    }
    fixtures::addTriangle(mesh, 0, 1, 3, 0);   // non-finite corner
    fixtures::addTriangle(mesh, 0, 1, 77, 0);  // position out of range
    fixtures::addTriangle(mesh, 0, -5, 2, 0);
    // A triangle spanning a million voxels, mostly outside the grid.
    mesh.positions.add(TVec3(1e6f, 3, 3));
    mesh.positions.add(TVec3(3, 1e6f, 3));
    fixtures::addTriangle(mesh, 0, 4, 5, 0);
    VoxelizeStats stats;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(voxelizeGroup(grid, mesh, -1, p, &stats, nullptr));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0);
    // Skipped triangles are included in the total: the first one, the three with an unusable
    // corner and the huge one make 5, of which 3 are skipped.
    EXPECT_EQ(stats.triangles, 5);
    EXPECT_EQ(stats.skippedTriangles, 3);
    EXPECT_GT(cellsOf(grid).size(), 100u);

    // A work cap: a tiny factor makes too many pieces; the triangle is left
    // out and counted.
    VoxelTriangle tri;
    tri.p[1] = {20, 0, 0};
    tri.p[2] = {0, 20, 0};
    TArray<SurfaceVoxel> out;
    // The last argument caps the work. On failure the output must be empty rather than partly
    // filled, so a caller cannot write half a triangle.
    EXPECT_FALSE(rasterizeTriangle(tri, 1e-6f, grid, out, 50));
    EXPECT_EQ(out.count(), 0);

    // Fewer than three positions.
    Mesh tiny;
    tiny.positions.add(TVec3(1, 1, 1));
    EXPECT_FALSE(voxelizeGroup(grid, tiny, -1, p, nullptr, nullptr));
}

TEST(Voxelizer, CancelStopsBothWalks)
{
    VoxPalette palette = greyPalette();
    Mesh mesh = fixtures::sphere({12, 12, 12}, 10, 2);
    for (bool serial : {true, false})
    {
        VoxObject grid;
        ASSERT_TRUE(grid.allocate(25, 25, 25));
        RecordingFeedback feedback;
        // Cancelling before the call makes the test independent of timing: the request is already
        // pending when the walk first looks for it.
        feedback.cancel();
        VoxelizeParams p = plainParams(palette, 1, 8);
        p.serialOnly = serial;
        EXPECT_FALSE(voxelizeGroup(grid, mesh, -1, p, nullptr, &feedback)) << serial;
    }
}
