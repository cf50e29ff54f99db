#include "character/VoxMesher.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

const int8_t kFaceCorners[6][2][3][3] = {
    {{{0, 1, 0}, {0, 0, 0}, {0, 1, 1}}, {{0, 1, 1}, {0, 0, 0}, {0, 0, 1}}},
    {{{1, 0, 0}, {1, 1, 0}, {1, 0, 1}}, {{1, 0, 1}, {1, 1, 0}, {1, 1, 1}}},
    {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {1, 0, 1}}},
    {{{1, 1, 0}, {0, 1, 0}, {1, 1, 1}}, {{1, 1, 1}, {0, 1, 0}, {0, 1, 1}}},
    {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}},
    {{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 1, 1}, {1, 0, 1}, {1, 1, 1}}},
};

const int8_t kFaceNormals[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

namespace
{
// Cell bits of the padded grid. Bits 0 to 5 of a solid cell hold the
// directions whose face is exposed.
constexpr uint8_t kWall = 0x20;     // the outermost layer: stops the fill
constexpr uint8_t kSolid = 0x40;
constexpr uint8_t kOutside = 0x80;  // empty and reachable from outside

// The grid with two layers around it: an empty one where the fill starts and
// goes round the object, and a wall that keeps the fill inside without bounds
// checks.
struct PaddedGrid
{
    std::vector<uint8_t> cells;
    uint64_t sizeX = 0, sizeY = 0, sizeZ = 0;  // padded sizes
    int64_t stride[6] = {};                    // cell offset of the neighbour in direction d
    uint64_t faces = 0;

    uint64_t index(uint64_t x, uint64_t y, uint64_t z) const { return x + sizeX * (y + sizeY * z); }
};

bool buildGrid(const VoxObject& object, PaddedGrid& g)
{
    g.sizeX = object.sizeX + 4;
    g.sizeY = object.sizeY + 4;
    g.sizeZ = object.sizeZ + 4;
    if (object.sizeX > (1u << 20) || object.sizeY > (1u << 20) || object.sizeZ > (1u << 20))
        return false;
    uint64_t count = g.sizeX * g.sizeY * g.sizeZ;
    if (count / g.sizeZ / g.sizeY != g.sizeX)
        return false;
    try
    {
        g.cells.assign(count, 0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    const int64_t sx = 1, sy = (int64_t)g.sizeX, sz = (int64_t)(g.sizeX * g.sizeY);
    const int64_t strides[6] = {-sx, sx, -sy, sy, -sz, sz};
    std::copy(strides, strides + 6, g.stride);

    uint8_t* c = g.cells.data();
    for (uint64_t z = 0; z < g.sizeZ; ++z)
        for (uint64_t y = 0; y < g.sizeY; ++y)
        {
            uint8_t* row = c + g.index(0, y, z);
            if (z == 0 || z == g.sizeZ - 1 || y == 0 || y == g.sizeY - 1)
            {
                std::fill(row, row + g.sizeX, kWall);
                continue;
            }
            row[0] = row[g.sizeX - 1] = kWall;
            if (z < 2 || z >= g.sizeZ - 2 || y < 2 || y >= g.sizeY - 2)
                continue;
            const uint8_t* in = object.data + object.index(0, y - 2, z - 2);
            for (uint64_t x = 0; x < object.sizeX; ++x)
                row[x + 2] = in[x] ? kSolid : 0;
        }
    return true;
}

// The first index from j on (at most to + 1) whose cell is not empty (or,
// with empty false, is empty); eight cells a step where it can.
uint64_t skipWhile(const uint8_t* c, uint64_t j, uint64_t to, bool empty)
{
    for (; j + 8 <= to + 1; j += 8)
    {
        uint64_t v;
        memcpy(&v, c + j, 8);
        const bool allEmpty = v == 0;
        const bool noneEmpty = !((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull);
        if (empty ? !allEmpty : !noneEmpty)
            break;
    }
    while (j <= to && (c[j] == 0) == empty)
        ++j;
    return j;
}

// Marks every empty cell reachable from the first empty layer, one row run at
// a time: a run is filled whole, and the runs it touches in the four rows
// beside it are pushed once per run start. Each cell is marked once; the
// stack holds run starts, not cells.
bool floodOutside(PaddedGrid& g)
{
    uint8_t* c = g.cells.data();
    std::vector<uint64_t> stack;
    try
    {
        stack.reserve(1024);
        stack.push_back(g.index(1, 1, 1));
        const int64_t rows[4] = {g.stride[2], g.stride[3], g.stride[4], g.stride[5]};
        while (!stack.empty())
        {
            uint64_t i = stack.back();
            stack.pop_back();
            if (c[i] != 0)
                continue;
            uint64_t left = i, right = i;
            while (c[left - 1] == 0)
                --left;
            while (c[right + 1] == 0)
                ++right;
            std::fill(c + left, c + right + 1, kOutside);
            for (int64_t offset : rows)
            {
                const uint64_t to = right + offset;
                for (uint64_t j = left + offset; j <= to;)
                {
                    j = skipWhile(c, j, to, false);
                    if (j > to)
                        break;
                    stack.push_back(j);
                    j = skipWhile(c, j, to, true);
                }
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

// Set bits of a six-bit direction mask (a table: without a popcount
// instruction in the target the builtin is a library call).
constexpr uint8_t kBitCount[64] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 1, 2, 2, 3, 2, 3,
                                   3, 4, 2, 3, 3, 4, 3, 4, 4, 5, 1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4,
                                   3, 4, 4, 5, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6};

// Stores in each solid cell the directions whose neighbour is outside and
// counts the faces.
void markFaces(PaddedGrid& g)
{
    uint8_t* c = g.cells.data();
    uint64_t faces = 0;
    for (uint64_t z = 2; z + 2 < g.sizeZ; ++z)
        for (uint64_t y = 2; y + 2 < g.sizeY; ++y)
        {
            uint64_t begin = g.index(2, y, z), end = begin + g.sizeX - 4;
            for (uint64_t i = begin; i < end; ++i)
            {
                if (!(c[i] & kSolid))
                    continue;
                uint8_t mask = 0;
                for (int d = 0; d < 6; ++d)
                    if (c[i + g.stride[d]] & kOutside)
                        mask |= (uint8_t)(1u << d);
                c[i] = (uint8_t)(kSolid | mask);
                faces += kBitCount[mask];
            }
        }
    g.faces = faces;
}

bool prepare(const VoxObject& object, PaddedGrid& g)
{
    if (!object.data || object.byteCount() == 0)
        return false;
    if (!buildGrid(object, g) || !floodOutside(g))
        return false;
    markFaces(g);
    return true;
}

// Vertex indices of the lattice points of two planes z0 and z0 + 1, for
// welding: faces come in z order, so a voxel's corners lie in its own plane
// and the next one, and planes behind can be forgotten.
class WeldPlanes
{
public:
    WeldPlanes(uint64_t sizeX, uint64_t sizeY)
        : width_(sizeX + 1), planeSize_((sizeX + 1) * (sizeY + 1)), low_(planeSize_, -1), high_(planeSize_, -1)
    {
    }
    // Moves the window so that plane z is the lower one.
    void moveTo(uint64_t z)
    {
        if (z == z0_)
            return;
        if (z == z0_ + 1)
        {
            low_.swap(high_);
            std::fill(high_.begin(), high_.end(), -1);
        }
        else
        {
            std::fill(low_.begin(), low_.end(), -1);
            std::fill(high_.begin(), high_.end(), -1);
        }
        z0_ = z;
    }
    int32_t& slot(uint64_t x, uint64_t y, uint64_t z)
    {
        std::vector<int32_t>& plane = z == z0_ ? low_ : high_;
        return plane[x + y * width_];
    }

private:
    uint64_t width_, planeSize_;
    uint64_t z0_ = UINT64_MAX - 1;
    std::vector<int32_t> low_, high_;
};
}  // namespace

uint64_t countOuterFaces(const VoxObject& object)
{
    PaddedGrid g;
    if (!prepare(object, g))
        return 0;
    return g.faces;
}

bool meshVoxels(const VoxObject& object, Mesh& mesh, bool weld)
{
    // an object without voxels leaves the mesh untouched
    if (!object.data || object.byteCount() == 0)
        return true;
    PaddedGrid g;
    if (!prepare(object, g))
        return false;
    if (g.faces == 0)
        return true;
    const uint64_t vertexCount = (uint64_t)mesh.positions.count() + (weld ? 0 : 6 * g.faces);
    const uint64_t triangleCount = (uint64_t)mesh.triangles.count() + 2 * g.faces;
    if (vertexCount > INT32_MAX || triangleCount > INT32_MAX)
        return false;

    const int32_t normalBase = mesh.normals.count();
    for (const int8_t* n : kFaceNormals)
        mesh.normals.add(TVec3((float)n[0], (float)n[1], (float)n[2]));
    int32_t uvOfColour[256];
    std::fill(uvOfColour, uvOfColour + 256, -1);

    // without weld every corner is a position of its own, written in place
    TVec3* positions = nullptr;
    TVec3* corner = nullptr;
    if (!weld)
    {
        const int32_t first = mesh.positions.count();
        mesh.positions.resizeForOverwrite((int)vertexCount);
        positions = mesh.positions.data();
        corner = positions + first;
    }
    int32_t triangle = mesh.triangles.count();
    // every field of every new triangle is written below
    mesh.triangles.resizeForOverwrite((int)triangleCount);
    MeshTriangle* tris = mesh.triangles.data();
    std::unique_ptr<WeldPlanes> planes(weld ? new WeldPlanes(object.sizeX, object.sizeY) : nullptr);

    const uint8_t* c = g.cells.data();
    for (uint64_t z = 0; z < object.sizeZ; ++z)
        for (uint64_t y = 0; y < object.sizeY; ++y)
        {
            const uint8_t* row = c + g.index(2, y + 2, z + 2);
            const uint8_t* values = object.data + object.index(0, y, z);
            for (uint64_t x = 0; x < object.sizeX; ++x)
            {
                uint8_t mask = row[x] & 0x3f;
                if (!(row[x] & kSolid) || !mask)
                    continue;
                int colour = values[x] - 1;
                int32_t& uv = uvOfColour[colour];
                if (uv < 0)
                {
                    uv = mesh.uvs.count();
                    mesh.uvs.add(MeshUv{((float)colour + 0.5f) / 256.0f, 0.5f});
                }
                if (planes)
                    planes->moveTo(z);
                const float fx = (float)x, fy = (float)y, fz = (float)z;
                for (uint32_t bits = mask; bits; bits &= bits - 1)
                {
                    const int d = __builtin_ctz(bits);
                    for (int t = 0; t < 2; ++t)
                    {
                        MeshTriangle& tri = tris[triangle++];
                        for (int k = 0; k < 3; ++k)
                        {
                            const int8_t* o = kFaceCorners[d][t][k];
                            int32_t position;
                            if (corner)
                            {
                                // a corner of its own, written in place
                                *corner = TVec3(fx + (float)o[0], fy + (float)o[1], fz + (float)o[2]);
                                position = (int32_t)(corner++ - positions);
                            }
                            else
                            {
                                uint64_t px = x + (uint64_t)o[0], py = y + (uint64_t)o[1], pz = z + (uint64_t)o[2];
                                int32_t& slot = planes->slot(px, py, pz);
                                if (slot < 0)
                                {
                                    slot = mesh.positions.count();
                                    mesh.positions.add(TVec3((float)px, (float)py, (float)pz));
                                }
                                position = slot;
                            }
                            tri.corners[k] = MeshCorner{position, normalBase + d, uv, -1};
                        }
                        tri.group = -1;
                        tri.material = 0;
                        tri.flags = (uint32_t)d;
                    }
                }
            }
        }
    return true;
}
