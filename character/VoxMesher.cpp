#include "character/VoxMesher.h"

#include "character/StreamingStores.h"
#include "core/TThread.h"
#include "processing/BitRows.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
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
// Bits set in a word, without relying on a popcount instruction.
inline int bitCount(uint64_t v)
{
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return (int)((v * 0x0101010101010101ull) >> 56);
}

// The grid with an empty layer around it as two bit sets, one bit a cell,
// each row of cells rounded up to whole 64-bit words: the solid cells, and
// the empty cells that the fill from outside has not reached. Padded cell
// (x, y, z) is object cell (x - 1, y - 1, z - 1).
struct CellBits
{
    uint64_t sizeX = 0, sizeY = 0, sizeZ = 0;  // padded sizes
    uint64_t words = 0;                        // words a row
    std::vector<uint64_t> solid, free;

    uint64_t row(uint64_t y, uint64_t z) const { return (y + sizeY * z) * words; }
    // The cells of word w of the row that starts at word r that are empty
    // and reachable from outside.
    uint64_t outside(uint64_t r, uint64_t w) const { return ~(solid[r + w] | free[r + w]) & valid(w); }
    // The bits of word w that are cells of a row.
    uint64_t valid(uint64_t w) const
    {
        const uint64_t end = sizeX - 64 * w;
        return end >= 64 ? ~0ull : (1ull << end) - 1;
    }
};

// One bit for each non-zero byte of the eight at p, byte i to bit i.
inline uint64_t nonZeroBits(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return nonZeroByteBits(v);
}

bool buildBits(const VoxObject& object, CellBits& g)
{
    if (object.sizeX > (1u << 20) || object.sizeY > (1u << 20) || object.sizeZ > (1u << 20))
        return false;
    g.sizeX = object.sizeX + 2;
    g.sizeY = object.sizeY + 2;
    g.sizeZ = object.sizeZ + 2;
    g.words = (g.sizeX + 63) / 64;
    const uint64_t rows = g.sizeY * g.sizeZ;
    if (rows / g.sizeZ != g.sizeY || (rows * g.words) / g.words != rows || rows * g.words > SIZE_MAX / 16)
        return false;
    try
    {
        g.solid.assign(rows * g.words, 0);
        g.free.resize(rows * g.words);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    const uint64_t X = object.sizeX;
    for (uint64_t z = 0; z < object.sizeZ; ++z)
        for (uint64_t y = 0; y < object.sizeY; ++y)
        {
            uint64_t* row = g.solid.data() + g.row(y + 1, z + 1);
            const uint8_t* in = object.data + object.index(0, y, z);
            uint64_t x = 0;
            // eight cells at padded bit x + 1, which may cross into the next word
            for (; x + 8 <= X; x += 8)
            {
                const uint64_t bits = nonZeroBits(in + x), at = x + 1, shift = at & 63;
                row[at >> 6] |= bits << shift;
                if (shift > 56)
                    row[(at >> 6) + 1] |= bits >> (64 - shift);
            }
            for (; x < X; ++x)
                if (in[x])
                    row[(x + 1) >> 6] |= 1ull << ((x + 1) & 63);
        }
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t w = 0; w < g.words; ++w)
            g.free[r * g.words + w] = ~g.solid[r * g.words + w] & g.valid(w);
    return true;
}

// Clears from the free set every empty cell reachable from the cells on the
// stack (bit indices, row by row), one row run at a time: a run is taken whole, and the runs it touches in the
// four rows beside it are pushed once per run start. Each cell is taken once;
// the stack holds run starts (bit indices), not cells.
bool floodOutside(CellBits& g, std::vector<uint64_t>& stack)
{
    uint64_t* f = g.free.data();
    const uint64_t W = g.words;
    try
    {
        while (!stack.empty())
        {
            const uint64_t at = stack.back();
            stack.pop_back();
            const uint64_t r = at / (64 * W), bit = at % (64 * W);
            uint64_t* row = f + r * W;
            if (!(row[bit >> 6] >> (bit & 63) & 1))
                continue;
            // the run [left, right] of free cells through bit
            uint64_t left = bit, right = bit;
            for (;;)
            {
                const uint64_t w = left >> 6, below = ~row[w] << (63 - (left & 63));
                if (below)
                {
                    left = left + 1 - (uint64_t)__builtin_clzll(below);
                    break;
                }
                left -= left & 63;
                if (w == 0)
                    break;
                --left;
                if (!(row[w - 1] >> 63))
                {
                    ++left;
                    break;
                }
            }
            for (;;)
            {
                const uint64_t w = right >> 6, above = ~row[w] >> (right & 63);
                if (above)
                {
                    right += (uint64_t)__builtin_ctzll(above) - 1;
                    break;
                }
                right |= 63;
                if (w + 1 == W || !(row[w + 1] & 1))
                    break;
                ++right;
            }
            const uint64_t first = left >> 6, last = right >> 6;
            auto span = [&](uint64_t w) {
                uint64_t m = ~0ull;
                if (w == first)
                    m &= ~0ull << (left & 63);
                if (w == last)
                    m &= ~0ull >> (63 - (right & 63));
                return m;
            };
            for (uint64_t w = first; w <= last; ++w)
                row[w] &= ~span(w);
            // the run starts in the rows beside it, within [left, right]
            const uint64_t y = r % g.sizeY, z = r / g.sizeY;
            const uint64_t beside[4] = {y > 0 ? r - 1 : UINT64_MAX, y + 1 < g.sizeY ? r + 1 : UINT64_MAX,
                                        z > 0 ? r - g.sizeY : UINT64_MAX, z + 1 < g.sizeZ ? r + g.sizeY : UINT64_MAX};
            for (uint64_t n : beside)
            {
                if (n == UINT64_MAX)
                    continue;
                const uint64_t* other = f + n * W;
                uint64_t carry = 0;  // the free bit just before the word, inside the span
                for (uint64_t w = first; w <= last; ++w)
                {
                    const uint64_t m = other[w] & span(w);
                    for (uint64_t starts = m & ~((m << 1) | carry); starts; starts &= starts - 1)
                        stack.push_back(n * 64 * W + 64 * w + (uint64_t)__builtin_ctzll(starts));
                    carry = m >> 63;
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

// The cells of word w of the row starting at word r that the fill has
// reached.
inline uint64_t reached(const CellBits& g, uint64_t r, uint64_t w)
{
    return g.outside(r, w);
}

// The bits of free from each bit of seeds down to the start of its run of
// free bits, by shifts that double: after the shift by s, mask holds the
// bits whose s bits from there up are all free.
inline uint64_t fillDown(uint64_t seeds, uint64_t free)
{
    uint64_t mask = free;
    for (int s = 1; s < 64; s *= 2)
    {
        seeds |= (seeds >> s) & mask;
        mask &= mask >> s;
    }
    return seeds;
}

// Takes into the fill the free runs of row (y, z) that touch a reached cell
// in the four rows beside it or in the row itself. True when it took any.
bool sweepRow(CellBits& g, uint64_t y, uint64_t z)
{
    const uint64_t W = g.words, r = g.row(y, z);
    uint64_t* f = g.free.data() + r;
    bool any = false;
    for (uint64_t w = 0; w < W && !any; ++w)
        any = f[w] != 0;
    if (!any)
        return false;
    // seeds: free cells beside a reached one, then grown along the row up
    // (low word first, by the carry of an addition) and down (high word
    // first, by doubling shifts within the free bits)
    uint64_t up = 0, carry = 0;
    bool took = false;
    for (uint64_t w = 0; w < W; ++w)
    {
        uint64_t near = reached(g, r, w) << 1 | reached(g, r, w) >> 1;
        if (w > 0)
            near |= reached(g, r, w - 1) >> 63;
        if (w + 1 < W)
            near |= reached(g, r, w + 1) << 63;
        if (y > 0)
            near |= reached(g, g.row(y - 1, z), w);
        if (y + 1 < g.sizeY)
            near |= reached(g, g.row(y + 1, z), w);
        if (z > 0)
            near |= reached(g, g.row(y, z - 1), w);
        if (z + 1 < g.sizeZ)
            near |= reached(g, g.row(y, z + 1), w);
        const uint64_t seeds = f[w] & (near | carry);
        // a seed at p in the run [a, b] of free bits: f + seeds clears p..b
        up = seeds ? ((f[w] & ~(f[w] + seeds)) | seeds) : 0;
        carry = up >> 63;
        if (up)
        {
            // downwards from every taken bit to its run's start
            uint64_t y2 = fillDown(up, f[w]);
            f[w] &= ~y2;
            took = true;
            // a run that reaches bit 0 goes on in the word below
            for (uint64_t v = w; v > 0 && (y2 & 1) && (f[v - 1] >> 63);)
            {
                --v;
                const uint64_t y3 = fillDown(1ull << 63, f[v]);
                f[v] &= ~y3;
                y2 = y3;
            }
        }
    }
    return took;
}

// Marks every empty cell reachable from outside: the outer layer is taken
// first, then sweeps over the rows, forwards and backwards, take the free
// runs beside taken cells until a sweep takes nothing. A maze can need many
// sweeps: after a few, the run fill finishes from every free cell beside a
// taken one.
bool fillOutside(CellBits& g)
{
    const uint64_t W = g.words;
    for (uint64_t z = 0; z < g.sizeZ; ++z)
        for (uint64_t y = 0; y < g.sizeY; ++y)
        {
            uint64_t* f = g.free.data() + g.row(y, z);
            if (z == 0 || y == 0 || z + 1 == g.sizeZ || y + 1 == g.sizeY)
                std::fill(f, f + W, 0);
            else
            {
                f[0] &= ~1ull;
                f[(g.sizeX - 1) >> 6] &= ~(1ull << ((g.sizeX - 1) & 63));
            }
        }
    const int kSweeps = 6;
    for (int sweep = 0; sweep < kSweeps; ++sweep)
    {
        bool took = false;
        if (sweep % 2 == 0)
        {
            for (uint64_t z = 1; z + 1 < g.sizeZ; ++z)
                for (uint64_t y = 1; y + 1 < g.sizeY; ++y)
                    took |= sweepRow(g, y, z);
        }
        else
        {
            for (uint64_t z = g.sizeZ - 2; z >= 1; --z)
                for (uint64_t y = g.sizeY - 2; y >= 1; --y)
                    took |= sweepRow(g, y, z);
        }
        if (!took)
            return true;
    }
    std::vector<uint64_t> stack;
    try
    {
        for (uint64_t z = 1; z + 1 < g.sizeZ; ++z)
            for (uint64_t y = 1; y + 1 < g.sizeY; ++y)
            {
                const uint64_t r = g.row(y, z);
                for (uint64_t w = 0; w < W; ++w)
                {
                    uint64_t near = reached(g, r, w) << 1 | reached(g, r, w) >> 1 | reached(g, g.row(y - 1, z), w) |
                                    reached(g, g.row(y + 1, z), w) | reached(g, g.row(y, z - 1), w) |
                                    reached(g, g.row(y, z + 1), w);
                    if (w > 0)
                        near |= reached(g, r, w - 1) >> 63;
                    if (w + 1 < W)
                        near |= reached(g, r, w + 1) << 63;
                    for (uint64_t seeds = g.free[r + w] & near; seeds; seeds &= seeds - 1)
                        stack.push_back(64 * W * (y + g.sizeY * z) + 64 * w + (uint64_t)__builtin_ctzll(seeds));
                }
            }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return floodOutside(g, stack);
}

// The solid cells of word w of padded row (y, z) whose neighbour in each
// direction is outside: faces[d] for the six directions.
inline void faceBits(const CellBits& g, uint64_t y, uint64_t z, uint64_t w, uint64_t (&faces)[6])
{
    const uint64_t r = g.row(y, z);
    const uint64_t s = g.solid[r + w];
    const uint64_t here = g.outside(r, w);
    const uint64_t before = w > 0 ? g.outside(r, w - 1) >> 63 : 0;
    const uint64_t after = w + 1 < g.words ? g.outside(r, w + 1) << 63 : 0;
    faces[0] = s & ((here << 1) | before);
    faces[1] = s & ((here >> 1) | after);
    faces[2] = s & g.outside(g.row(y - 1, z), w);
    faces[3] = s & g.outside(g.row(y + 1, z), w);
    faces[4] = s & g.outside(g.row(y, z - 1), w);
    faces[5] = s & g.outside(g.row(y, z + 1), w);
}

// Calls body(y, z, w, faces, values) for every word of the object's voxel
// planes [z0, z1) that holds a solid cell: faces as faceBits gives them,
// values the row's voxel values (object coordinates).
template <typename Body>
void forEachSolidWord(const CellBits& g, const VoxObject& object, uint64_t z0, uint64_t z1, Body&& body)
{
    for (uint64_t z = z0; z < z1; ++z)
        for (uint64_t y = 0; y < object.sizeY; ++y)
        {
            const uint8_t* values = object.data + object.index(0, y, z);
            const uint64_t row = g.row(y + 1, z + 1);
            for (uint64_t w = 0; w < g.words; ++w)
            {
                if (!g.solid[row + w])
                    continue;
                uint64_t faces[6];
                faceBits(g, y + 1, z + 1, w, faces);
                body(y, z, w, faces, values);
            }
        }
}

// Voxel planes [z0, z1): their faces and the colours (value - 1) their faces
// use, in order of first use.
struct Slab
{
    uint64_t z0 = 0, z1 = 0;
    uint64_t faces = 0;
    int colourCount = 0;
    uint8_t colours[256] = {};
};

void countSlabFaces(const CellBits& g, const VoxObject& object, Slab& slab)
{
    forEachSolidWord(g, object, slab.z0, slab.z1,
                     [&](uint64_t, uint64_t, uint64_t, const uint64_t(&faces)[6], const uint8_t*) {
                         for (uint64_t f : faces)
                             slab.faces += (uint64_t)bitCount(f);
                     });
}

void listSlabColours(const CellBits& g, const VoxObject& object, Slab& slab)
{
    bool seen[256] = {};
    forEachSolidWord(g, object, slab.z0, slab.z1,
                     [&](uint64_t, uint64_t, uint64_t w, const uint64_t(&faces)[6], const uint8_t* values) {
                         for (uint64_t cells = faces[0] | faces[1] | faces[2] | faces[3] | faces[4] | faces[5]; cells;
                              cells &= cells - 1)
                         {
                             const uint8_t colour =
                                 (uint8_t)(values[64 * w + (uint64_t)__builtin_ctzll(cells) - 1] - 1);
                             if (!seen[colour])
                             {
                                 seen[colour] = true;
                                 slab.colours[slab.colourCount++] = colour;
                             }
                         }
                     });
}

bool prepare(const VoxObject& object, CellBits& g)
{
    if (!object.data || object.byteCount() == 0)
        return false;
    return buildBits(object, g) && fillOutside(g);
}

// Meshes of at least this many faces are written on several threads, a
// slab of planes each (below it, starting threads costs more than it saves).
constexpr uint64_t kParallelFaces = 1u << 17;

// Splits the planes into count slabs and counts their faces.
void survey(const CellBits& g, const VoxObject& object, uint64_t count, std::vector<Slab>& slabs)
{
    count = std::max<uint64_t>(1, std::min<uint64_t>(object.sizeZ, count));
    slabs.resize(count);
    for (uint64_t i = 0; i < count; ++i)
    {
        slabs[i].z0 = object.sizeZ * i / count;
        slabs[i].z1 = object.sizeZ * (i + 1) / count;
        countSlabFaces(g, object, slabs[i]);
    }
}

// Splits the planes into at most count slabs of about the same number of
// faces (a slab's planes could otherwise hold most of them) and counts
// those.
void surveyEvenly(const CellBits& g, const VoxObject& object, uint64_t count, std::vector<Slab>& slabs)
{
    std::vector<Slab> planes;
    survey(g, object, object.sizeZ, planes);
    uint64_t total = 0;
    for (const Slab& p : planes)
        total += p.faces;
    slabs.assign(1, Slab());
    uint64_t faces = 0;
    for (const Slab& p : planes)
    {
        faces += p.faces;
        slabs.back().faces += p.faces;
        slabs.back().z1 = p.z1;
        if (slabs.size() < count && p.z1 < object.sizeZ && faces * count >= total * slabs.size())
        {
            slabs.push_back(Slab());
            slabs.back().z0 = p.z1;
        }
    }
}

// Vertex indices of the lattice points of two planes z0 and z0 + 1, for
// welding: faces come in z order, so a voxel's corners lie in its own plane
// and the next one, and planes behind can be forgotten.
class WeldPlanes
{
public:
    WeldPlanes(uint64_t sizeX, uint64_t sizeY)
        : planeSize_((sizeX + 1) * (sizeY + 1)), low_(planeSize_, -1), high_(planeSize_, -1)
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
    // The slots of the lower (0) or upper (1) plane, x + y (sizeX + 1).
    int32_t* plane(int upper) { return upper ? high_.data() : low_.data(); }

private:
    uint64_t planeSize_;
    uint64_t z0_ = UINT64_MAX - 1;
    std::vector<int32_t> low_, high_;
};

// Per direction: its normal index and the offsets of its six corners in
// emission order (triangle t, corner k at 3 t + k).
struct FaceTemplate
{
    int32_t normal = 0;
    uint32_t direction = 0;
    float corner[18] = {};
};

void makeTemplates(int32_t normalBase, FaceTemplate (&templates)[6])
{
    for (int d = 0; d < 6; ++d)
    {
        FaceTemplate& f = templates[d];
        f.normal = normalBase + d;
        f.direction = (uint32_t)d;
        for (int k = 0; k < 6; ++k)
            for (int a = 0; a < 3; ++a)
                f.corner[3 * k + a] = (float)kFaceCorners[d][k / 3][k % 3][a];
    }
}

// Where the faces go: face(t, ...) writes triangles t and t + 1 of the
// output from the face's template, its six position indices and its uv.

// A Mesh's triangles.
struct MeshSink
{
    MeshTriangle* triangles = nullptr;

    // field by field: building the triangles on the stack and copying them
    // stalls on store forwarding
    void face(uint64_t t, const FaceTemplate& f, const int32_t (&position)[6], int32_t uv) const
    {
        for (int i = 0; i < 2; ++i)
        {
            MeshTriangle& tri = triangles[t + (uint64_t)i];
            for (int k = 0; k < 3; ++k)
                tri.corners[k] = MeshCorner{position[3 * i + k], f.normal, uv, -1};
            tri.group = -1;
            tri.material = 0;
            tri.flags = f.direction;
        }
    }
};

// Nothing: a pass that only numbers the welded positions.
struct NullSink
{
    void face(uint64_t, const FaceTemplate&, const int32_t (&)[6], int32_t) const {}
};

// The corner arrays of VoxMeshArrays (smoothing may be null), streamed: the
// file's compression reads them next, on other threads.
struct ArraySink
{
    int32_t* polygonVertices = nullptr;
    int32_t* normalIndex = nullptr;
    int32_t* uvIndex = nullptr;
    int32_t* smoothing = nullptr;

    void face(uint64_t t, const FaceTemplate& f, const int32_t (&position)[6], int32_t uv) const
    {
        int32_t* pv = polygonVertices + 3 * t;
        int32_t* n = normalIndex + 3 * t;
        int32_t* u = uvIndex + 3 * t;
        for (int k = 0; k < 6; ++k)
        {
            streamingStore(pv + k, k % 3 == 2 ? -position[k] - 1 : position[k]);
            streamingStore(n + k, f.normal);
            streamingStore(u + k, uv);
        }
        if (smoothing)
        {
            streamingStore(smoothing + t, (int32_t)(1u << f.direction));
            streamingStore(smoothing + t + 1, (int32_t)(1u << f.direction));
        }
    }
};
}  // namespace

uint64_t countOuterFaces(const VoxObject& object)
{
    CellBits g;
    if (!prepare(object, g))
        return 0;
    std::vector<Slab> slabs;
    survey(g, object, 1, slabs);
    return slabs[0].faces;
}

namespace
{
// Where the faces of one slab go: its first triangle and, without weld, its
// first corner.
struct SlabOutput
{
    uint64_t triangle = 0;
    TVec3* corner = nullptr;
    int32_t cornerIndex = 0;
};

struct MeshContext
{
    const CellBits* g = nullptr;
    const VoxObject* object = nullptr;
    FaceTemplate templates[6];
    // -1 for a colour not met yet: emitSlab then adds its uv to uvs, which
    // only slabs written in turn may do (side by side, every colour is known
    // first and uvs is null)
    int32_t uvOfColour[256] = {};
    TArray<MeshUv>* uvs = nullptr;
    // with weld, the four lattice points of a face of direction d in order
    // of first use by its six corners: the slot relative to the voxel's
    // lower corner, in the lower (0) or upper (1) plane, and the first corner
    // at it; corner k of the face is point cornerPoint[d][k]
    int64_t pointOffset[6][4] = {};
    int pointPlane[6][4] = {};
    int pointCorner[6][4] = {};
    int cornerPoint[6][6] = {};
};

// The welded tables of c for rows of sizeX cells.
void makePoints(uint64_t sizeX, MeshContext& c)
{
    for (int d = 0; d < 6; ++d)
    {
        int points = 0;
        for (int k = 0; k < 6; ++k)
        {
            const int8_t* o = kFaceCorners[d][k / 3][k % 3];
            int q = 0;
            while (q < points && memcmp(kFaceCorners[d][c.pointCorner[d][q] / 3][c.pointCorner[d][q] % 3], o, 3) != 0)
                ++q;
            if (q == points)
            {
                assert(points < 4);
                c.pointOffset[d][q] = o[0] + o[1] * (int64_t)(sizeX + 1);
                c.pointPlane[d][q] = o[2];
                c.pointCorner[d][q] = k;
                ++points;
            }
            c.cornerPoint[d][k] = q;
        }
        assert(points == 4);
    }
}

// Where welded positions go, each taking the next index: appended to an
// array, written at their index into a block sized beforehand, or only
// counted.
struct AppendPositions
{
    // room for at most more positions, sized at once (growing the array
    // as they come would copy it again and again); finish gives the array
    // its count
    TArray<TVec3>* positions;
    TVec3* at;
    int32_t next, room;

    AppendPositions(TArray<TVec3>& p, int32_t more) : positions(&p), next(p.count()), room(p.count() + more)
    {
        p.resizeForOverwrite(room);
        at = p.data();
    }
    int32_t take(const TVec3& p)
    {
        assert(next < room);
        at[next] = p;
        return next++;
    }
    void finish() { positions->resizeForOverwrite(next); }
};

struct PlacePositions
{
    TVec3* positions;
    int32_t next;
    int32_t take(const TVec3& p)
    {
        positions[next] = p;
        return next++;
    }
};

struct CountPositions
{
    int32_t next = 0;
    int32_t take(const TVec3&) { return next++; }
};

// Emits the faces of one slab in grid order. With planes (weld), new
// positions go to positions in order of first touch; otherwise every corner
// is written in place at out.corner.
template <bool kWeld, typename Sink, typename Positions>
void emitSlab(MeshContext& c, const Slab& slab, SlabOutput out, const Sink& sink, WeldPlanes* planes,
              Positions& positions)
{
    const uint64_t width = c.object->sizeX;
    uint64_t tri = out.triangle;
    TVec3* corner = out.corner;
    int32_t cornerIndex = out.cornerIndex;
    // the tables as locals: stores to the mesh cannot touch them, so they
    // stay in registers and cache lines of their own
    FaceTemplate templates[6];
    std::copy(c.templates, c.templates + 6, templates);
    int64_t pointOffset[6][4];
    int pointPlane[6][4], pointCorner[6][4], cornerPoint[6][6];
    memcpy(pointOffset, c.pointOffset, sizeof pointOffset);
    memcpy(pointPlane, c.pointPlane, sizeof pointPlane);
    memcpy(pointCorner, c.pointCorner, sizeof pointCorner);
    memcpy(cornerPoint, c.cornerPoint, sizeof cornerPoint);
    // a copy too: stores to the mesh could otherwise touch its count
    Positions numbered = positions;
    int32_t uvOfColour[256];
    std::copy(c.uvOfColour, c.uvOfColour + 256, uvOfColour);
    forEachSolidWord(*c.g, *c.object, slab.z0, slab.z1,
                     [&](uint64_t y, uint64_t z, uint64_t w, const uint64_t(&faces)[6], const uint8_t* values) {
                         for (uint64_t cells = faces[0] | faces[1] | faces[2] | faces[3] | faces[4] | faces[5]; cells;
                              cells &= cells - 1)
                         {
                             const uint64_t bit = (uint64_t)__builtin_ctzll(cells);
                             const uint64_t x = 64 * w + bit - 1;
                             uint32_t mask = 0;
                             for (int d = 0; d < 6; ++d)
                                 mask |= (uint32_t)((faces[d] >> bit) & 1) << d;
                             const int colour = values[x] - 1;
                             int32_t uv = uvOfColour[colour];
                             if (uv < 0)
                             {
                                 uv = c.uvs->count();
                                 c.uvs->add(MeshUv{((float)colour + 0.5f) / 256.0f, 0.5f});
                                 uvOfColour[colour] = uv;
                             }
                             int32_t* lower = nullptr;
                             int32_t* upper = nullptr;
                             if (kWeld)
                             {
                                 planes->moveTo(z);
                                 lower = planes->plane(0) + x + y * (width + 1);
                                 upper = planes->plane(1) + x + y * (width + 1);
                             }
                             const float at[3] = {(float)x, (float)y, (float)z};
                             for (uint32_t bits = mask; bits; bits &= bits - 1)
                             {
                                 const int d = __builtin_ctz(bits);
                                 const FaceTemplate& f = templates[d];
                                 int32_t position[6];
                                 if (!kWeld)
                                 {
                                     // six corners of its own, written in place
                                     for (int k = 0; k < 6; ++k)
                                         corner[k] = TVec3(at[0] + f.corner[3 * k], at[1] + f.corner[3 * k + 1],
                                                           at[2] + f.corner[3 * k + 2]);
                                     corner += 6;
                                     for (int k = 0; k < 6; ++k)
                                         position[k] = cornerIndex + k;
                                     cornerIndex += 6;
                                 }
                                 else
                                 {
                                     // the four points in order of first use
                                     // number as the six corners would
                                     int32_t point[4];
                                     for (int q = 0; q < 4; ++q)
                                     {
                                         int32_t& slot = (pointPlane[d][q] ? upper : lower)[pointOffset[d][q]];
                                         if (slot < 0)
                                         {
                                             const float* o = f.corner + 3 * pointCorner[d][q];
                                             slot = numbered.take(TVec3(at[0] + o[0], at[1] + o[1], at[2] + o[2]));
                                         }
                                         point[q] = slot;
                                     }
                                     for (int k = 0; k < 6; ++k)
                                         position[k] = point[cornerPoint[d][k]];
                                 }
                                 sink.face(tri, f, position, uv);
                                 tri += 2;
                             }
                         }
                     });
    positions = numbered;
    // the arrays' streamed stores are seen by whichever thread reads them
    streamingFence();
    if (c.uvs)
        std::copy(uvOfColour, uvOfColour + 256, c.uvOfColour);
}
}  // namespace

namespace
{
// Appends to a Mesh.
struct MeshTarget
{
    Mesh& mesh;

    static constexpr uint64_t kMaxTriangles = INT32_MAX;
    TArray<TVec3>& positions() { return mesh.positions; }
    TArray<MeshUv>& uvs() { return mesh.uvs; }
    uint64_t triangles() const { return (uint64_t)mesh.triangles.count(); }
    // the six normals; the index of the first
    int32_t addNormals()
    {
        const int32_t base = mesh.normals.count();
        for (const int8_t* n : kFaceNormals)
            mesh.normals.add(TVec3((float)n[0], (float)n[1], (float)n[2]));
        return base;
    }
    // room for triangles up to count, every field written by the sink
    MeshSink grow(uint64_t count)
    {
        mesh.triangles.resizeForOverwrite((int)count);
        return MeshSink{mesh.triangles.data()};
    }
};

// Fills an empty VoxMeshArrays.
struct ArrayTarget
{
    VoxMeshArrays& arrays;
    bool smoothing;

    // three corners a triangle in arrays of int32 counts
    static constexpr uint64_t kMaxTriangles = INT32_MAX / 3;
    TArray<TVec3>& positions() { return arrays.positions; }
    TArray<MeshUv>& uvs() { return arrays.uvs; }
    uint64_t triangles() const { return 0; }
    int32_t addNormals() { return 0; }
    ArraySink grow(uint64_t count)
    {
        arrays.polygonVertices.resizeForOverwrite((int)(3 * count));
        arrays.normalIndex.resizeForOverwrite((int)(3 * count));
        arrays.uvIndex.resizeForOverwrite((int)(3 * count));
        if (smoothing)
            arrays.smoothing.resizeForOverwrite((int)count);
        return ArraySink{arrays.polygonVertices.data(), arrays.normalIndex.data(), arrays.uvIndex.data(),
                         smoothing ? arrays.smoothing.data() : nullptr};
    }
};

// The welded slabs side by side, into positions sized here. A slab's first
// index is the count of the positions the slabs before it add, and its
// lower plane holds what the plane before it numbered: counted first, a
// job a slab, then written, each job numbering the two planes before its
// slab again (the first of them only to learn which lattice points of the
// second were already taken). The numbers are those of one pass in order.
template <typename Sink>
void emitWelded(MeshContext& c, const std::vector<Slab>& slabs, uint64_t firstTriangle, const Sink& sink,
                TThreadPool& pool, TArray<TVec3>& positions)
{
    const VoxObject& object = *c.object;
    // positions a slab adds, and those its last plane adds
    struct Added
    {
        int64_t slab = 0, lastPlane = 0;
    };
    std::vector<Added> added(slabs.size());
    auto plane = [](uint64_t z) {
        Slab s;
        s.z0 = z;
        s.z1 = z + 1;
        return s;
    };
    const NullSink none;
    const SlabOutput nowhere;
    ParallellForExPool(pool, (int)slabs.size(), [&](int i, int) {
        const Slab& slab = slabs[(size_t)i];
        WeldPlanes planes(object.sizeX, object.sizeY);
        CountPositions skipped;
        if (slab.z0 > 0)
            emitSlab<true>(c, plane(slab.z0 - 1), nowhere, none, &planes, skipped);
        Slab head = slab;
        head.z1 = slab.z1 - 1;
        CountPositions count;
        emitSlab<true>(c, head, nowhere, none, &planes, count);
        const int64_t beforeLast = count.next;
        emitSlab<true>(c, plane(slab.z1 - 1), nowhere, none, &planes, count);
        added[(size_t)i] = Added{count.next, count.next - beforeLast};
    });
    std::vector<int64_t> first(slabs.size());
    int64_t next = positions.count();
    std::vector<uint64_t> triangle(slabs.size());
    uint64_t faces = 0;
    for (size_t i = 0; i < slabs.size(); ++i)
    {
        first[i] = next;
        next += added[i].slab;
        triangle[i] = firstTriangle + 2 * faces;
        faces += slabs[i].faces;
    }
    // within the bound meshInto checked: at most four a face, one a lattice
    // point
    assert((uint64_t)next <= INT32_MAX);
    positions.resizeForOverwrite((int)next);
    ParallellForExPool(pool, (int)slabs.size(), [&](int i, int) {
        const Slab& slab = slabs[(size_t)i];
        WeldPlanes planes(object.sizeX, object.sizeY);
        if (i > 0)
        {
            CountPositions skipped;
            if (slab.z0 > 1)
                emitSlab<true>(c, plane(slab.z0 - 2), nowhere, none, &planes, skipped);
            CountPositions replay;
            replay.next = (int32_t)(first[(size_t)i] - added[(size_t)i - 1].lastPlane);
            emitSlab<true>(c, plane(slab.z0 - 1), nowhere, none, &planes, replay);
        }
        SlabOutput out;
        out.triangle = triangle[(size_t)i];
        PlacePositions place{positions.data(), (int32_t)first[(size_t)i]};
        emitSlab<true>(c, slab, out, sink, &planes, place);
    });
}

// meshVoxels into whichever output target stands for.
template <typename Target>
bool meshInto(const VoxObject& object, bool weld, Target& target)
{
    // an object without voxels leaves the output untouched
    if (!object.data || object.byteCount() == 0)
        return true;
    MeshContext c;
    CellBits g;
    if (!prepare(object, g))
        return false;
    c.g = &g;
    c.object = &object;
    TArray<TVec3>& positions = target.positions();
    TArray<MeshUv>& uvs = target.uvs();
    // Without weld a few slabs a thread, so that unequal slabs even out.
    // Welded slabs number the planes before them again, so there is one a
    // thread, cut to even faces, and a single worker numbers them in one
    // pass instead.
    const int threads = std::min(weld ? poolSizeCappedAt16() : processorCount(), 8);
    std::vector<Slab> slabs;
    if (weld && threads > 1)
        surveyEvenly(g, object, (uint64_t)threads, slabs);
    else
        survey(g, object, threads > 1 ? 4 * (uint64_t)threads : 1, slabs);
    uint64_t faces = 0;
    for (const Slab& slab : slabs)
        faces += slab.faces;
    if (faces == 0)
        return true;
    // welded: at most four new positions a face, and one a lattice point
    const uint64_t lattice = (object.sizeX + 1) * (object.sizeY + 1) * (object.sizeZ + 1);
    const uint64_t vertexCount = (uint64_t)positions.count() + (weld ? std::min(4 * faces, lattice) : 6 * faces);
    const uint64_t firstTriangle = target.triangles(), triangleCount = firstTriangle + 2 * faces;
    if (vertexCount > INT32_MAX || triangleCount > Target::kMaxTriangles)
        return false;

    makeTemplates(target.addNormals(), c.templates);
    std::fill(c.uvOfColour, c.uvOfColour + 256, -1);
    c.uvs = &uvs;
    makePoints(object.sizeX, c);

    // every field of every new triangle, and without weld every new
    // position, is written below
    const auto sink = target.grow(triangleCount);
    std::unique_ptr<TThreadPool> pool;
    if (slabs.size() > 1 && faces >= kParallelFaces)
    {
        try
        {
            pool.reset(new TThreadPool(threads));
        }
        catch (const std::system_error&)
        {
            // no threads to be had: the slabs in turn on this one
        }
    }
    if (weld && !pool)
    {
        // positions are numbered in order of first touch: one pass in order
        WeldPlanes planes(object.sizeX, object.sizeY);
        SlabOutput out;
        out.triangle = firstTriangle;
        Slab all = slabs[0];
        all.z1 = object.sizeZ;
        AppendPositions append(positions, (int32_t)(vertexCount - (uint64_t)positions.count()));
        emitSlab<true>(c, all, out, sink, &planes, append);
        append.finish();
        return true;
    }
    std::vector<SlabOutput> outputs(slabs.size());
    const int32_t firstCorner = positions.count();
    if (!weld)
    {
        positions.resizeForOverwrite((int)vertexCount);
        uint64_t before = 0;
        for (size_t i = 0; i < slabs.size(); ++i)
        {
            outputs[i].triangle = firstTriangle + 2 * before;
            outputs[i].corner = positions.data() + firstCorner + 6 * before;
            outputs[i].cornerIndex = firstCorner + (int32_t)(6 * before);
            before += slabs[i].faces;
        }
    }
    auto emit = [&](int i, int) {
        // corners are written in place, not numbered
        CountPositions unused;
        emitSlab<false>(c, slabs[(size_t)i], outputs[(size_t)i], sink, nullptr, unused);
    };
    if (!pool)
    {
        for (size_t i = 0; i < slabs.size(); ++i)
            emit((int)i, 0);
        return true;
    }
    // uvs in order of first use over the whole grid, known before the
    // slabs are written side by side
    ParallellForExPool(*pool, (int)slabs.size(), [&](int i, int) { listSlabColours(g, object, slabs[(size_t)i]); });
    for (const Slab& slab : slabs)
        for (int i = 0; i < slab.colourCount; ++i)
        {
            const int colour = slab.colours[i];
            if (c.uvOfColour[colour] < 0)
            {
                c.uvOfColour[colour] = uvs.count();
                uvs.add(MeshUv{((float)colour + 0.5f) / 256.0f, 0.5f});
            }
        }
    // every colour known: the slabs only read the table
    c.uvs = nullptr;
    if (weld)
        emitWelded(c, slabs, firstTriangle, sink, *pool, positions);
    else
        ParallellForExPool(*pool, (int)slabs.size(), emit);
    return true;
}
}  // namespace

bool meshVoxels(const VoxObject& object, Mesh& mesh, bool weld)
{
    MeshTarget target{mesh};
    return meshInto(object, weld, target);
}

bool meshVoxelsToArrays(const VoxObject& object, VoxMeshArrays& arrays, bool weld, bool smoothing)
{
    arrays = VoxMeshArrays();
    ArrayTarget target{arrays, smoothing};
    if (meshInto(object, weld, target))
        return true;
    arrays = VoxMeshArrays();
    return false;
}
