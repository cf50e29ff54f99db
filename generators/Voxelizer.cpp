#include "generators/Voxelizer.h"

#include "core/THashMap.h"
#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "generators/CellSampler.h"
#include "generators/TerrainPasses.h"
#include "io/TextureSampling.h"
#include "processing/BitRows.h"
#include "processing/GridWalk.h"
#include "processing/PaletteSearch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
bool isFinite(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool loadTriangle(const Mesh& mesh, const MeshTriangle& t, VoxelTriangle& out)
{
    for (int k = 0; k < 3; ++k)
    {
        const MeshCorner& c = t.corners[k];
        if (c.position < 0 || c.position >= mesh.positions.count())
            return false;
        out.p[k] = mesh.positions[c.position];
        if (!isFinite(out.p[k]))
            return false;
        out.n[k] = TVec3();
        if (c.normal >= 0 && c.normal < mesh.normals.count() && isFinite(mesh.normals[c.normal]))
            out.n[k] = mesh.normals[c.normal];
        out.u[k] = out.v[k] = 0;
        if (c.uv >= 0 && c.uv < mesh.uvs.count() && std::isfinite(mesh.uvs[c.uv].u) &&
            std::isfinite(mesh.uvs[c.uv].v))
        {
            out.u[k] = mesh.uvs[c.uv].u;
            out.v[k] = mesh.uvs[c.uv].v;
        }
    }
    return true;
}

bool inGroup(const MeshTriangle& t, int groupKey)
{
    return groupKey == -1 || t.material == groupKey;
}

// Cells already produced for the current triangle: open addressing with a
// stamp per slot, so starting a new triangle clears nothing.
class CellSet
{
public:
    void begin()
    {
        if (++stamp_ == 0)
        {
            std::fill(stamps_.begin(), stamps_.end(), 0u);
            stamp_ = 1;
        }
        count_ = 0;
        if (keys_.empty())
            resize(1024);
    }
    bool contains(uint64_t key) const
    {
        if (keys_.empty())
            return false;
        size_t mask = keys_.size() - 1;
        size_t i = (size_t)((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
        while (stamps_[i] == stamp_)
        {
            if (keys_[i] == key)
                return true;
            i = (i + 1) & mask;
        }
        return false;
    }
    // True when the cell is new.
    bool insert(uint64_t key)
    {
        if (2 * (count_ + 1) > keys_.size())
            grow();
        size_t mask = keys_.size() - 1;
        size_t i = (size_t)((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
        while (stamps_[i] == stamp_)
        {
            if (keys_[i] == key)
                return false;
            i = (i + 1) & mask;
        }
        stamps_[i] = stamp_;
        keys_[i] = key;
        ++count_;
        return true;
    }

private:
    void resize(size_t n)
    {
        keys_.assign(n, 0);
        stamps_.assign(n, 0);
    }
    void grow()
    {
        std::vector<uint64_t> old;
        for (size_t i = 0; i < keys_.size(); ++i)
            if (stamps_[i] == stamp_)
                old.push_back(keys_[i]);
        resize(keys_.size() * 2);
        stamp_ = 1;
        count_ = 0;
        for (uint64_t k : old)
            insert(k);
    }

    std::vector<uint64_t> keys_;
    std::vector<uint32_t> stamps_;
    uint32_t stamp_ = 0;
    size_t count_ = 0;
};

struct Piece
{
    TVec3 a, b, c;
    int32_t depth;  // splits from the whole triangle
};

// Cells already produced for the current triangle, by their place in the
// triangle's cell box: a bit per cell when the box is small, otherwise the
// hash set.
class TriangleCells
{
public:
    // The box is inclusive and lies inside the grid.
    void begin(const int64_t lo[3], const int64_t hi[3])
    {
        for (int k = 0; k < 3; ++k)
        {
            lo_[k] = lo[k];
            n_[k] = (uint64_t)(hi[k] - lo[k] + 1);
        }
        uint64_t volume = n_[0] * n_[1] * n_[2];
        dense_ = volume <= kDenseCells;
        set_.clear();
        if (dense_)
        {
            size_t words = (size_t)((volume + 63) / 64);
            if (bits_.size() < words)
                bits_.resize(words, 0);
        }
        else
        {
            hash_.begin();
        }
    }
    bool contains(int64_t x, int64_t y, int64_t z) const
    {
        uint64_t i = local(x, y, z);
        return dense_ ? (bits_[i >> 6] >> (i & 63)) & 1 : hash_.contains(i);
    }
    // True when the cell is new.
    bool insert(int64_t x, int64_t y, int64_t z)
    {
        uint64_t i = local(x, y, z);
        if (!dense_)
            return hash_.insert(i);
        uint64_t bit = 1ull << (i & 63);
        if (bits_[i >> 6] & bit)
            return false;
        bits_[i >> 6] |= bit;
        set_.push_back(i);
        return true;
    }
    // Marks cell (x + i, y, z) as come up for each bit i of `bits`, which
    // stay within the box's row.
    void insertRow(int64_t x, int64_t y, int64_t z, uint8_t bits)
    {
        if (!dense_)
        {
            for (unsigned rest = bits; rest; rest &= rest - 1)
                insert(x + __builtin_ctz(rest), y, z);
            return;
        }
        uint64_t i = local(x, y, z), word = i >> 6;
        unsigned shift = (unsigned)(i & 63);
        bits_[word] |= (uint64_t)bits << shift;
        set_.push_back(i);
        if (shift > 56 && (bits >> (64 - shift)))
        {
            bits_[word + 1] |= (uint64_t)bits >> (64 - shift);
            set_.push_back(i + 64);
        }
    }
    // Bit i tells whether cell (x + i, y, z) came up, for i below count
    // (at most 57).
    uint64_t row(int64_t x, int64_t y, int64_t z, int count) const
    {
        uint64_t keep = (1ull << count) - 1;
        if (!dense_)
        {
            uint64_t out = 0;
            for (int i = 0; i < count; ++i)
                out |= (uint64_t)hash_.contains(local(x + i, y, z)) << i;
            return out;
        }
        uint64_t i = local(x, y, z);
        uint64_t word = bits_[i >> 6] >> (i & 63);
        // The row may go on in the next word.
        if ((i & 63) + (uint64_t)count > 64)
            word |= bits_[(i >> 6) + 1] << (64 - (i & 63));
        return word & keep;
    }
    // Clears the bits of the triangle for the next one.
    void end()
    {
        for (uint64_t i : set_)
            bits_[i >> 6] = 0;
        set_.clear();
    }

private:
    static const uint64_t kDenseCells = 1u << 22;
    uint64_t local(int64_t x, int64_t y, int64_t z) const
    {
        return (uint64_t)(x - lo_[0]) + n_[0] * ((uint64_t)(y - lo_[1]) + n_[1] * (uint64_t)(z - lo_[2]));
    }

    int64_t lo_[3] = {0, 0, 0};
    uint64_t n_[3] = {1, 1, 1};
    bool dense_ = true;
    std::vector<uint64_t> bits_;
    std::vector<uint64_t> set_;
    CellSet hash_;
};

// The corner cells of a piece are all its cells' bounding box: they agree on
// two axes and differ by at most one on the third.
bool fillsOwnBox(const TVec3& a, const TVec3& b, const TVec3& c)
{
    int differing = 0;
    for (int k = 0; k < 3; ++k)
    {
        float lo = std::min(a[k], std::min(b[k], c[k])), hi = std::max(a[k], std::max(b[k], c[k]));
        if (hi - lo > 1)
            return false;
        differing += hi != lo;
    }
    return differing <= 1;
}

// Pieces whose corners lie in a box of at most kBoxSide cells a side go on
// with a mask of the box's cells.
const int kBoxSide = 4;

// Whether a later corner of a piece can fall in a cell. Every later corner
// is a float midpoint of midpoints, so it lies in the piece's box exactly
// and, up to the rounding of each halving, on the triangle's plane and
// inside the piece. A cell is out of reach when its cube, grown by a bound
// on that rounding, misses the plane or, seen along the plane's main axis,
// misses the piece. The tests run in double precision.
class PieceReach
{
public:
    void setTriangle(const VoxelTriangle& tri, float limit)
    {
        double a[3], b[3], m = 0;
        for (int k = 0; k < 3; ++k)
        {
            p0_[k] = tri.p[0][k];
            a[k] = (double)tri.p[1][k] - tri.p[0][k];
            b[k] = (double)tri.p[2][k] - tri.p[0][k];
            for (const TVec3& q : tri.p)
                m = std::max(m, std::fabs((double)q[k]));
        }
        n_[0] = a[1] * b[2] - a[2] * b[1];
        n_[1] = a[2] * b[0] - a[0] * b[2];
        n_[2] = a[0] * b[1] - a[1] * b[0];
        double len = std::sqrt(n_[0] * n_[0] + n_[1] * n_[1] + n_[2] * n_[2]);
        plane_ = len > 0 && std::isfinite(len);
        int main = 0;
        if (plane_)
        {
            for (double& c : n_)
                c /= len;
            main = std::fabs(n_[1]) > std::fabs(n_[main]) ? 1 : main;
            main = std::fabs(n_[2]) > std::fabs(n_[main]) ? 2 : main;
        }
        u_ = (main + 1) % 3;
        v_ = (main + 2) % 3;
        nsum_ = std::fabs(n_[0]) + std::fabs(n_[1]) + std::fabs(n_[2]);
        // One halving moves a corner by at most half a float step of the
        // largest coordinate; counted twice over. Pieces are tested only
        // while their box is at most kBoxSide cells wide (diameter below
        // 2 kBoxSide), and longest-edge halving shrinks a diameter by at
        // least sqrt(3)/2 every two levels, so the levels still to come are
        // bounded.
        ulp_ = m * (1.0 / 8388608.0);
        if (limit != limit_)
        {
            double levels =
                2 * std::log2(2.0 * kBoxSide / std::sqrt((double)limit)) / std::log2(2 / std::sqrt(3.0));
            limit_ = limit;
            levels_ = std::max(levels, 0.0) + 4;
        }
        later_ = levels_;
        if (!std::isfinite(later_) || !std::isfinite(ulp_))
            plane_ = false, later_ = 0, ulp_ = INFINITY;
    }
    // The rounding margin of the corners still to come below a piece made
    // by `depth` splits.
    void setDepth(int32_t depth)
    {
        double margin = ((double)depth + later_) * ulp_ + 1e-6;
        half_ = 0.5 + margin;
        slab_ = half_ * nsum_ + 1e-9 * (1 + ulp_ * 8388608.0);
    }
    void setCorners(const TVec3& a, const TVec3& b, const TVec3& c)
    {
        const TVec3* corner[3] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i)
        {
            q_[i][0] = (*corner[i])[u_];
            q_[i][1] = (*corner[i])[v_];
        }
        double area = (q_[1][0] - q_[0][0]) * (q_[2][1] - q_[0][1]) - (q_[1][1] - q_[0][1]) * (q_[2][0] - q_[0][0]);
        edges_ = plane_ && area != 0 && std::isfinite(half_);
        double sign = area > 0 ? 1 : -1;
        for (int i = 0; i < 3; ++i)
        {
            int j = (i + 1) % 3;
            ex_[i] = sign * (q_[j][0] - q_[i][0]);
            ey_[i] = sign * (q_[j][1] - q_[i][1]);
            grow_[i] = half_ * (std::fabs(ex_[i]) + std::fabs(ey_[i]));
        }
    }
    void setPiece(const Piece& p)
    {
        setDepth(p.depth);
        setCorners(p.a, p.b, p.c);
    }
    // The cell's grown cube meets the triangle's plane.
    bool reachesPlane(int64_t x, int64_t y, int64_t z) const
    {
        if (!plane_ || !std::isfinite(half_))
            return true;
        double d = n_[0] * ((double)x + 0.5 - p0_[0]) + n_[1] * ((double)y + 0.5 - p0_[1]) +
                   n_[2] * ((double)z + 0.5 - p0_[2]);
        return std::fabs(d) <= slab_;
    }
    // Seen along the main axis, the cell's grown cube meets the piece.
    bool reachesPiece(int64_t x, int64_t y, int64_t z) const
    {
        if (!edges_)
            return true;
        const int64_t c[3] = {x, y, z};
        double cu = (double)c[u_] + 0.5, cv = (double)c[v_] + 0.5;
        // All three edges without branching on each.
        bool out = false;
        for (int i = 0; i < 3; ++i)
            out |= ex_[i] * (cv - q_[i][1]) - ey_[i] * (cu - q_[i][0]) + grow_[i] < 0;
        return !out;
    }
    bool reaches(int64_t x, int64_t y, int64_t z) const { return reachesPlane(x, y, z) && reachesPiece(x, y, z); }

    // The cells of the box from lo, n[k] cells along axis k (at most
    // kBoxSide), that pass both tests, as bits x + S (y + S z) with S =
    // kBoxSide. The tests are sums of one term per axis.
    uint64_t boxReach(const int64_t lo[3], const int n[3]) const
    {
        // Per axis, term and cell, the terms of the plane distance and of
        // the three edge tests, each a factor times the cell centre's offset
        // from a corner; the constant parts go to axis 0. Cells past n[0]
        // along x are worked out too (and left out at the end), so that a
        // row of x goes four cells at a time.
        double term[3][4][kBoxSide];
        const bool plane = plane_ && std::isfinite(half_);
        for (int k = 0; k < 3; ++k)
        {
            double factor[4] = {plane ? n_[k] : 0, 0, 0, 0}, from[4] = {p0_[k], 0, 0, 0}, add[4] = {0, 0, 0, 0};
            for (int e = 0; e < 3 && edges_; ++e)
            {
                if (k == v_)
                    factor[1 + e] = ex_[e], from[1 + e] = q_[e][1];
                else if (k == u_)
                    factor[1 + e] = -ey_[e], from[1 + e] = q_[e][0];
                if (k == 0)
                    add[1 + e] = grow_[e];
            }
            for (int i = 0; i < kBoxSide; ++i)
            {
                double c = (double)(lo[k] + i) + 0.5;
                for (int t = 0; t < 4; ++t)
                    term[k][t][i] = factor[t] * (c - from[t]) + add[t];
            }
        }
        const double slab = plane ? slab_ : 1;
        const unsigned rowBits = (1u << n[0]) - 1;
        uint64_t out = 0;
#if defined(__SSE2__)
        const __m128d limit = _mm_set1_pd(slab), zero = _mm_setzero_pd(), sign = _mm_set1_pd(-0.0);
        __m128d x[4][2];
        for (int t = 0; t < 4; ++t)
            for (int h = 0; h < 2; ++h)
                x[t][h] = _mm_loadu_pd(&term[0][t][2 * h]);
#endif
        for (int z = 0; z < n[2]; ++z)
            for (int y = 0; y < n[1]; ++y)
            {
                double yz[4];
                for (int t = 0; t < 4; ++t)
                    yz[t] = term[1][t][y] + term[2][t][z];
                unsigned row = 0;
#if defined(__SSE2__)
                for (int h = 0; h < 2; ++h)
                {
                    __m128d in = _mm_cmple_pd(_mm_andnot_pd(sign, _mm_add_pd(x[0][h], _mm_set1_pd(yz[0]))), limit);
                    for (int t = 1; t < 4; ++t)
                        in = _mm_and_pd(in, _mm_cmpge_pd(_mm_add_pd(x[t][h], _mm_set1_pd(yz[t])), zero));
                    row |= (unsigned)_mm_movemask_pd(in) << (2 * h);
                }
#else
                for (int i = 0; i < kBoxSide; ++i)
                {
                    const double(&a)[4][kBoxSide] = term[0];
                    bool in = (std::fabs(a[0][i] + yz[0]) <= slab) & (a[1][i] + yz[1] >= 0) &
                              (a[2][i] + yz[2] >= 0) & (a[3][i] + yz[3] >= 0);
                    row |= (unsigned)in << i;
                }
#endif
                out |= (uint64_t)(row & rowBits) << (kBoxSide * (y + kBoxSide * z));
            }
        return out;
    }

private:
    float limit_ = 0;  // the limit levels_ was worked out for
    double levels_ = 0;
    double n_[3] = {0, 0, 0}, p0_[3] = {0, 0, 0}, nsum_ = 0, ulp_ = 0, later_ = 0;
    bool plane_ = false, edges_ = false;
    int u_ = 0, v_ = 1;
    double half_ = 0.5, slab_ = 0, q_[3][2] = {}, ex_[3] = {}, ey_[3] = {}, grow_[3] = {};
};

int64_t defaultPieceCap(const VoxObject& grid)
{
    // Enough for a triangle crossing the whole grid many times over; pieces
    // outside the grid are dropped, so only pieces over the grid count.
    double faces = (double)grid.sizeX * grid.sizeY + (double)grid.sizeY * grid.sizeZ +
                   (double)grid.sizeX * grid.sizeZ;
    double cap = std::max(64.0 * faces, (double)(1 << 26));
    return (int64_t)std::min(cap, (double)(1ll << 33));
}

// A piece with the cells of its corners.
struct CellPiece
{
    TVec3 p[3];
    float e[3];  // squared lengths of edges ab, bc and ca
    int32_t cell[3][3];
    int32_t depth;  // splits from the whole triangle
};

const int kBoxCells = kBoxSide * kBoxSide * kBoxSide;
typedef uint64_t BoxMask;
static_assert(kBoxCells <= 64, "a box's cells fit in one word");

// A piece whose corners lie in a box of at most kBoxSide cells a side:
// corners a, b, c, the squared lengths of edges ab, bc and ca, the codes of
// the cells of the corners in the box, and the cells of the box its later
// corners may still fall in.
struct BoxPiece
{
    TVec3 p[3];
    float e[3];
    uint16_t code[3];  // see BoxMasks
    BoxMask open;
};

// Scratch of the split, kept from one triangle to the next.
struct SplitScratch
{
    std::vector<Piece> stack;
    std::vector<CellPiece> cellStack;
    std::vector<BoxPiece> boxStack, boxLevel;
    TriangleCells seen;
    PieceReach reach;
};

// How a split hands out its cells. In walk order, the cells come in the
// order of their first corner in the plain last-in, first-out walk of every
// piece; otherwise in any order (the corners of every piece are taken as it
// comes up, which settles boxes sooner). Cells non-zero in `skip` (when
// given) are wanted by no one: they are left out and settle boxes too.
struct SplitMode
{
    bool walkOrder = true;
    const uint8_t* skip = nullptr;
};

// Whether every later corner of a piece falls in cells that came up
// already, are skipped or are out of its reach; those corners lie in the box
// of its corner cells (bl to bh, clipped to the grid), tested when it is at
// most 3 x 3 x 3 cells.
bool boxSettled(SplitScratch& s, const Piece& p, const int64_t bl[3], const int64_t bh[3], const VoxObject& grid,
                const uint8_t* skip)
{
    bool reachReady = false;
    for (int64_t z = bl[2]; z <= bh[2]; ++z)
        for (int64_t y = bl[1]; y <= bh[1]; ++y)
            for (int64_t x = bl[0]; x <= bh[0]; ++x)
            {
                if (s.seen.contains(x, y, z) || (skip && skip[grid.index((uint64_t)x, (uint64_t)y, (uint64_t)z)]))
                    continue;
                if (!reachReady)
                {
                    s.reach.setPiece(p);
                    reachReady = true;
                }
                if (s.reach.reaches(x, y, z))
                    return false;
            }
    return true;
}

// Boxes of at most this many cells mark their skipped cells as come up once
// rather than looking them up in the grid for every piece.
const int64_t kMarkSkippedCells = 4096;

// Cells of a box of kBoxSide cells a side (bit x + S y + S^2 z, S =
// kBoxSide). A cell's code has bit x, bit S + y and bit 2S + z set; the
// codes of several cells or-ed together give the box they span.
struct BoxMasks
{
    static int bit(int x, int y, int z) { return x + kBoxSide * (y + kBoxSide * z); }
    static uint16_t codeOf(int x, int y, int z)
    {
        return (uint16_t)(1u << x | 1u << (kBoxSide + y) | 1u << (2 * kBoxSide + z));
    }
    uint8_t coord[kBoxCells][3];
    // Per axis and the axis's part of an or-ed code, the cells whose place
    // on that axis lies from the lowest to the highest bit present.
    BoxMask axisSpan[3][1 << kBoxSide];
    BoxMasks()
    {
        for (int i = 0; i < kBoxCells; ++i)
        {
            coord[i][0] = (uint8_t)(i % kBoxSide);
            coord[i][1] = (uint8_t)(i / kBoxSide % kBoxSide);
            coord[i][2] = (uint8_t)(i / (kBoxSide * kBoxSide));
        }
        for (int k = 0; k < 3; ++k)
            for (int bits = 0; bits < 1 << kBoxSide; ++bits)
            {
                int lo = bits ? __builtin_ctz((unsigned)bits) : kBoxSide;
                int hi = bits ? 31 - __builtin_clz((unsigned)bits) : -1;
                BoxMask m = 0;
                for (int i = 0; i < kBoxCells; ++i)
                    if (coord[i][k] >= lo && coord[i][k] <= hi)
                        m |= (BoxMask)1 << i;
                axisSpan[k][bits] = m;
            }
    }
    // The cells of the box spanned by cells of the or-ed code.
    BoxMask span(unsigned code) const
    {
        const unsigned axisBits = (1u << kBoxSide) - 1;
        return axisSpan[0][code & axisBits] & axisSpan[1][code >> kBoxSide & axisBits] &
               axisSpan[2][code >> (2 * kBoxSide) & axisBits];
    }
};

const BoxMasks kBoxMasks;

const int kNextCorner[3] = {1, 2, 0};

// The edge a piece splits, by the squared lengths of ab, bc and ca: ab when
// it is at least both others, else bc when it is at least ca, else ca.
int longestEdge(const float e[3])
{
    return ((e[0] >= e[1]) & (e[0] >= e[2])) ? 0 : (e[1] >= e[2] ? 1 : 2);
}

// The halving of a piece's longest edge k, from corner k to corner k1 (ties
// as the plain walk breaks them); o is the corner opposite. Half A keeps
// corner k and takes the midpoint m for k1, half B the other way round; the
// halves keep their corners' order. Both split stages halve their pieces in
// place with it, each piece's own corner tags set beside.
struct Halving
{
    int k, k1, o;
    TVec3 m;
    float eA, eB, mo;  // squared lengths of k to m, m to k1 and m to o
    Halving(const TVec3 p[3], const float e[3])
        : k(longestEdge(e)), k1(kNextCorner[k]), o(kNextCorner[k1]), m((p[k] + p[k1]) * 0.5f),
          eA((m - p[k]).lengthSquared()), eB((p[k1] - m).lengthSquared()), mo((p[o] - m).lengthSquared())
    {
    }
    // Corners p and squared edge lengths e of the piece become half A's.
    void makeA(TVec3 p[3], float e[3]) const
    {
        p[k1] = m;
        e[k] = eA;
        e[k1] = mo;
    }
    void makeB(TVec3 p[3], float e[3]) const
    {
        p[k] = m;
        e[k] = eB;
        e[o] = mo;
    }
};

// The any-order split of a triangle wholly inside the grid, whose cell box
// is lo to hi: the cell of every corner is taken when the corner is made, so
// the corners of pieces still waiting settle boxes too, and a cell is the
// truncation of its corner. A piece whose corner cells span at most
// kBoxSide cells a side goes on with the cells of that box still open: those
// not taken, skipped or out of its reach. It ends when none is left, and a
// half whose own box holds none, or that reaches none, is dropped.
class InsideSplit
{
public:
    InsideSplit(float limit, const VoxObject& grid, int64_t maxPieces, const uint8_t* skip, SplitScratch& s,
                std::vector<uint64_t>& cells)
        : limit_(limit), grid_(grid), maxPieces_(maxPieces), skip_(skip), s_(s), cells_(cells)
    {
    }

    // With `tiny` (a box of at most 64 cells) the cells come up in
    // a mask of the box instead of the scratch's cell set, which is left
    // alone.
    bool run(const VoxelTriangle& tri, const int64_t lo[3], const int64_t hi[3], bool tiny)
    {
        tiny_ = tiny;
        for (int k = 0; k < 3; ++k)
            origin_[k] = lo[k];
        sizeX_ = hi[0] - lo[0] + 1;
        sizeY_ = hi[1] - lo[1] + 1;
        if (skip_ && (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1) <= kMarkSkippedCells)
        {
            const uint64_t total = grid_.byteCount();
            for (int64_t z = lo[2]; z <= hi[2]; ++z)
                for (int64_t y = lo[1]; y <= hi[1]; ++y)
                {
                    uint64_t rowStart = grid_.index(0, (uint64_t)y, (uint64_t)z);
                    const uint8_t* row = skip_ + rowStart;
                    // Most of a box is empty: eight cells at a time, the
                    // bytes past the box's row masked off (past the grid's
                    // end read one at a time).
                    for (int64_t x = lo[0]; x <= hi[0]; x += 8)
                    {
                        int64_t width = std::min<int64_t>(8, hi[0] + 1 - x);
                        uint64_t eight = 0;
                        if (rowStart + (uint64_t)x + 8 <= total)
                            memcpy(&eight, row + x, 8);
                        else
                            for (int64_t i = 0; i < width; ++i)
                                eight |= (uint64_t)row[x + i] << (8 * i);
                        if (width < 8)
                            eight &= (1ull << (8 * width)) - 1;
                        if (eight)
                            markSeenRow(x, y, z, (uint8_t)nonZeroByteBits(eight));
                    }
                }
            skip_ = nullptr;
        }
        size_t firstCell = cells_.size();
        if (!splitAll(tri))
        {
            cells_.resize(firstCell);
            return false;
        }
        return true;
    }

private:
    static void cellOf(const TVec3& q, int32_t out[3])
    {
        out[0] = (int32_t)q.x;
        out[1] = (int32_t)q.y;
        out[2] = (int32_t)q.z;
    }

    // The place of cell (x, y, z) in seenMask_.
    int64_t tinyPlace(int64_t x, int64_t y, int64_t z) const
    {
        return (x - origin_[0]) + sizeX_ * ((y - origin_[1]) + sizeY_ * (z - origin_[2]));
    }
    // True when the cell is new.
    bool markSeen(int64_t x, int64_t y, int64_t z)
    {
        if (!tiny_)
            return s_.seen.insert(x, y, z);
        uint64_t bit = 1ull << tinyPlace(x, y, z);
        if (seenMask_ & bit)
            return false;
        seenMask_ |= bit;
        return true;
    }
    // markSeen of cell (x + i, y, z) for each bit i, all within the row of
    // the triangle's box.
    void markSeenRow(int64_t x, int64_t y, int64_t z, uint8_t bits)
    {
        if (tiny_)
            seenMask_ |= (uint64_t)bits << tinyPlace(x, y, z);
        else
            s_.seen.insertRow(x, y, z, bits);
    }
    // Bit i tells whether cell (x + i, y, z) came up, for i below count, all
    // within the row of the triangle's box; the bits above count are left
    // to the caller.
    uint64_t seenRow(int64_t x, int64_t y, int64_t z, int count) const
    {
        return tiny_ ? seenMask_ >> tinyPlace(x, y, z) : s_.seen.row(x, y, z, count);
    }

    void take(const int32_t c[3])
    {
        if (!markSeen(c[0], c[1], c[2]))
            return;
        uint64_t index = grid_.index((uint64_t)c[0], (uint64_t)c[1], (uint64_t)c[2]);
        if (!skip_ || !skip_[index])
            cells_.push_back(index);
    }

    bool splitAll(const VoxelTriangle& tri)
    {
        std::vector<CellPiece>& stack = s_.cellStack;
        if (stack.size() < 64)
            stack.resize(64);
        CellPiece& root = stack[0];
        for (int k = 0; k < 3; ++k)
        {
            root.p[k] = tri.p[k];
            cellOf(tri.p[k], root.cell[k]);
            take(root.cell[k]);
        }
        for (int k = 0; k < 3; ++k)
            root.e[k] = (root.p[kNextCorner[k]] - root.p[k]).lengthSquared();
        root.depth = 0;
        // Halves are made where the piece lay and above it, as in the box.
        size_t top = 1;
        while (top > 0)
        {
            if (top + 1 > stack.size())
                stack.resize(stack.size() * 2);
            CellPiece& q = stack[--top];
            if (++pieces_ > maxPieces_)
                return false;
            if (limit_ > q.e[0] && limit_ > q.e[1] && limit_ > q.e[2])
                continue;
            int64_t bl[3], bh[3];
            bool small = true;
            for (int k = 0; k < 3; ++k)
            {
                bl[k] = std::min(q.cell[0][k], std::min(q.cell[1][k], q.cell[2][k]));
                bh[k] = std::max(q.cell[0][k], std::max(q.cell[1][k], q.cell[2][k]));
                small = small && bh[k] - bl[k] < kBoxSide;
            }
            if (small)
            {
                if (!splitInBox(q, bl, bh))
                    return false;
                continue;
            }
            const Halving h(q.p, q.e);
            int32_t cm[3];
            cellOf(h.m, cm);
            take(cm);
            CellPiece& b = stack[top + 1];
            b = q;
            h.makeB(b.p, b.e);
            std::copy(cm, cm + 3, b.cell[h.k]);
            b.depth = q.depth + 1;
            h.makeA(q.p, q.e);
            std::copy(cm, cm + 3, q.cell[h.k1]);
            q.depth += 1;
            top += 2;
        }
        return true;
    }

    // The cells of box bl to bh still to be looked for below the piece.
    BoxMask openCells(const int64_t bl[3], const int64_t bh[3])
    {
        const int n[3] = {(int)(bh[0] - bl[0] + 1), (int)(bh[1] - bl[1] + 1), (int)(bh[2] - bl[2] + 1)};
        BoxMask open = s_.reach.boxReach(bl, n);
        // Rows along x of the cells come up.
        BoxMask seenCells = 0;
        const uint64_t rowBits = (1ull << n[0]) - 1;
        for (int z = 0; z < n[2]; ++z)
            for (int y = 0; y < n[1]; ++y)
                seenCells |= (seenRow(bl[0], bl[1] + y, bl[2] + z, n[0]) & rowBits) << BoxMasks::bit(0, y, z);
        open &= ~seenCells;
        if (skip_)
        {
            for (BoxMask rest = open; rest; rest &= rest - 1)
            {
                int b = __builtin_ctzll(rest);
                const uint8_t* c = kBoxMasks.coord[b];
                if (skip_[grid_.index((uint64_t)(bl[0] + c[0]), (uint64_t)(bl[1] + c[1]), (uint64_t)(bl[2] + c[2]))])
                    open &= ~((BoxMask)1 << b);
            }
        }
        return open;
    }

    // Splits the piece and its halves while open cells of its box remain.
    // The piece's reach is tested once, here: every later corner is at most
    // `later` splits below it, so the rounding margin of its depth holds for
    // all of them. Below it a half keeps the open cells of the box its
    // corner cells span. (Testing each half against the line of its new
    // edge as well dropped only about 7% of the pieces on male02 and cost
    // more than they did.)
    bool splitInBox(const CellPiece& cp, const int64_t bl[3], const int64_t bh[3])
    {
        s_.reach.setDepth(cp.depth);
        s_.reach.setCorners(cp.p[0], cp.p[1], cp.p[2]);
        BoxMask open = openCells(bl, bh);
        if (!open)
            return true;
        BoxPiece root;
        for (int k = 0; k < 3; ++k)
        {
            root.p[k] = cp.p[k];
            root.e[k] = cp.e[k];
            root.code[k] = BoxMasks::codeOf((int)(cp.cell[k][0] - bl[0]), (int)(cp.cell[k][1] - bl[1]),
                                            (int)(cp.cell[k][2] - bl[2]));
        }
        root.open = open;
        // Level by level, each level's halves written after it whether kept
        // or not: a piece does not wait on the one before it, as it does
        // when each is taken from the top of a stack the other just wrote.
        // The cells found are taken when the box is done (nothing below
        // reads them from the cell set).
        std::vector<BoxPiece>& cur = s_.boxStack;
        std::vector<BoxPiece>& next = s_.boxLevel;
        if (cur.size() < 64)
            cur.resize(64);
        cur[0] = root;
        size_t count = 1;
        BoxMask found = 0;
        while (count > 0 && open)
        {
            if (next.size() < 2 * count)
                next.resize(4 * count);
            size_t made = 0;
            for (size_t i = 0; i < count; ++i)
            {
                const BoxPiece& q = cur[i];
                if (!(q.open & open))
                    continue;
                if (++pieces_ > maxPieces_)
                    return false;
                const Halving h(q.p, q.e);
                const int k = h.k, k1 = h.k1, o = h.o;
                int32_t c[3];
                cellOf(h.m, c);
                int32_t lx = c[0] - (int32_t)bl[0], ly = c[1] - (int32_t)bl[1], lz = c[2] - (int32_t)bl[2];
                BoxMask cellBit = (BoxMask)1 << BoxMasks::bit(lx, ly, lz);
                found |= open & cellBit;
                open &= ~cellBit;
                uint16_t code = BoxMasks::codeOf(lx, ly, lz);
                bool leafA = (limit_ > h.eA) & (limit_ > h.mo) & (limit_ > q.e[o]);
                bool leafB = (limit_ > h.eB) & (limit_ > h.mo) & (limit_ > q.e[k1]);
                BoxMask keepA = leafA ? 0 : kBoxMasks.span(q.code[k] | code | q.code[o]) & open;
                BoxMask keepB = leafB ? 0 : kBoxMasks.span(code | q.code[k1] | q.code[o]) & open;
                auto put = [&](bool halfA, BoxMask keep) {
                    BoxPiece& half = next[made];
                    half = q;
                    if (halfA)
                        h.makeA(half.p, half.e);
                    else
                        h.makeB(half.p, half.e);
                    half.code[halfA ? k1 : k] = code;
                    half.open = keep;
                    made += keep != 0;
                };
                put(true, keepA);
                put(false, keepB);
            }
            std::swap(cur, next);
            count = made;
        }
        for (; found; found &= found - 1)
        {
            const uint8_t* cc = kBoxMasks.coord[__builtin_ctzll(found)];
            int64_t x = bl[0] + cc[0], y = bl[1] + cc[1], z = bl[2] + cc[2];
            markSeen(x, y, z);
            cells_.push_back(grid_.index((uint64_t)x, (uint64_t)y, (uint64_t)z));
        }
        return true;
    }

    float limit_;
    const VoxObject& grid_;
    int64_t maxPieces_;
    const uint8_t* skip_;
    SplitScratch& s_;
    std::vector<uint64_t>& cells_;
    int64_t pieces_ = 0;
    bool tiny_ = false;
    uint64_t seenMask_ = 0;  // the cells come up, when tiny
    int64_t sizeX_ = 1, sizeY_ = 1;  // of the triangle's box
    int64_t origin_[3] = {0, 0, 0};  // the triangle's box
};

// The cells of the corners of the triangle's pieces, each once, appended to
// cells. False (nothing appended) past maxPieces pieces.
bool splitTriangle(const VoxelTriangle& tri, float limit, const VoxObject& grid, int64_t maxPieces, SplitMode mode,
                   SplitScratch& s, std::vector<uint64_t>& cells)
{
    const float size[3] = {(float)grid.sizeX, (float)grid.sizeY, (float)grid.sizeZ};
    const int64_t gx = (int64_t)grid.sizeX, gy = (int64_t)grid.sizeY;
    bool cull = false;
    int64_t lo[3], hi[3];
    for (int k = 0; k < 3; ++k)
    {
        float l = std::min(tri.p[0][k], std::min(tri.p[1][k], tri.p[2][k]));
        float h = std::max(tri.p[0][k], std::max(tri.p[1][k], tri.p[2][k]));
        if (h < 0 || l >= size[k])
            return true;  // wholly outside the grid
        cull = cull || l < 0 || h >= size[k];
        lo[k] = l < 0 ? 0 : (int64_t)l;
        hi[k] = h >= size[k] ? (int64_t)size[k] - 1 : (int64_t)h;
    }
    s.reach.setTriangle(tri, limit);
    if (!cull && !mode.walkOrder)
    {
        bool tiny = (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1) <= 64;
        if (!tiny)
            s.seen.begin(lo, hi);
        bool done = InsideSplit(limit, grid, maxPieces, mode.skip, s, cells).run(tri, lo, hi, tiny);
        if (!tiny)
            s.seen.end();
        return done;
    }
    s.seen.begin(lo, hi);
    s.stack.clear();
    s.stack.push_back({tri.p[0], tri.p[1], tri.p[2], 0});
    size_t firstCell = cells.size();
    int64_t pieces = 0;
    auto take = [&](const TVec3& f) {
        if (f.x < 0 || f.y < 0 || f.z < 0 || f.x >= size[0] || f.y >= size[1] || f.z >= size[2])
            return;
        int64_t x = (int64_t)f.x, y = (int64_t)f.y, z = (int64_t)f.z;
        if (!s.seen.insert(x, y, z))
            return;
        uint64_t index = (uint64_t)x + (uint64_t)gx * ((uint64_t)y + (uint64_t)gy * (uint64_t)z);
        if (!mode.skip || !mode.skip[index])
            cells.push_back(index);
    };
    auto settled = [&](const Piece& p, const TVec3& fa, const TVec3& fb, const TVec3& fc) {
        int64_t bl[3], bh[3];
        for (int k = 0; k < 3; ++k)
        {
            float l = std::min(fa[k], std::min(fb[k], fc[k])), h = std::max(fa[k], std::max(fb[k], fc[k]));
            if (h - l > 2)
                return false;
            bl[k] = l < 0 ? 0 : (int64_t)l;
            bh[k] = h >= size[k] ? (int64_t)size[k] - 1 : (int64_t)h;
        }
        return boxSettled(s, p, bl, bh, grid, mode.skip);
    };
    while (!s.stack.empty())
    {
        Piece p = s.stack.back();
        s.stack.pop_back();
        if (++pieces > maxPieces)
        {
            cells.resize(firstCell);
            s.seen.end();
            return false;
        }
        // Pieces wholly outside the grid make no cell of it. Triangles
        // inside the grid skip the test.
        if (cull)
        {
            float minX = std::min(p.a.x, std::min(p.b.x, p.c.x)), maxX = std::max(p.a.x, std::max(p.b.x, p.c.x));
            float minY = std::min(p.a.y, std::min(p.b.y, p.c.y)), maxY = std::max(p.a.y, std::max(p.b.y, p.c.y));
            float minZ = std::min(p.a.z, std::min(p.b.z, p.c.z)), maxZ = std::max(p.a.z, std::max(p.b.z, p.c.z));
            if (maxX < 0 || maxY < 0 || maxZ < 0 || minX >= size[0] || minY >= size[1] || minZ >= size[2])
                continue;
        }
        TVec3 fa(std::floor(p.a.x), std::floor(p.a.y), std::floor(p.a.z));
        TVec3 fb(std::floor(p.b.x), std::floor(p.b.y), std::floor(p.b.z));
        TVec3 fc(std::floor(p.c.x), std::floor(p.c.y), std::floor(p.c.z));
        float ab = (p.b - p.a).lengthSquared();
        float bc = (p.c - p.b).lengthSquared();
        float ca = (p.a - p.c).lengthSquared();
        // A leaf gives its corner cells. So does any piece whose corner
        // cells fill their own bounding box (one cell, or two neighbours):
        // every later midpoint stays inside that box (a float midpoint of two
        // values in [c, c + 2) stays there), so splitting adds no cell.
        bool leaf = (limit > ab && limit > bc && limit > ca) || fillsOwnBox(fa, fb, fc);
        if (leaf || !mode.walkOrder)
        {
            take(fa);
            take(fb);
            take(fc);
        }
        if (leaf || settled(p, fa, fb, fc))
            continue;
        int32_t depth = p.depth + 1;
        if (ab >= bc && ab >= ca)
        {
            TVec3 m = (p.a + p.b) * 0.5f;
            s.stack.push_back({p.a, m, p.c, depth});
            s.stack.push_back({m, p.b, p.c, depth});
        }
        else if (bc >= ca)
        {
            TVec3 m = (p.b + p.c) * 0.5f;
            s.stack.push_back({p.a, p.b, m, depth});
            s.stack.push_back({p.a, m, p.c, depth});
        }
        else
        {
            TVec3 m = (p.c + p.a) * 0.5f;
            s.stack.push_back({p.a, p.b, m, depth});
            s.stack.push_back({m, p.b, p.c, depth});
        }
    }
    s.seen.end();
    return true;
}

bool validLimit(float limit)
{
    return std::isfinite(limit) && limit > 0;
}

// Per-triangle constants of the surface voxel formula.
struct TrianglePlane
{
    TVec3 normal;
    float area2;  // |K|
};

TrianglePlane planeOf(const VoxelTriangle& tri)
{
    TVec3 k = (tri.p[1] - tri.p[0]).cross(tri.p[2] - tri.p[0]);
    float len = k.length();
    TrianglePlane plane;
    plane.area2 = len;
    plane.normal = len > 0 ? k / len : TVec3(0, 0, 1);
    return plane;
}

// Without withNormal the voxel's normal is left at +Z, for callers that do
// not read it.
SurfaceVoxel surfaceVoxelOn(const VoxelTriangle& tri, const TrianglePlane& plane, int32_t x, int32_t y, int32_t z,
                            uint64_t index, bool withNormal = true)
{
    SurfaceVoxel sv;
    sv.x = x;
    sv.y = y;
    sv.z = z;
    sv.index = index;
    TVec3 c((float)x + 0.5f, (float)y + 0.5f, (float)z + 0.5f);
    float d = plane.area2 + 1e-4f;
    sv.w[0] = (tri.p[1] - c).cross(tri.p[2] - c).dot(plane.normal) / d;
    sv.w[1] = (tri.p[2] - c).cross(tri.p[0] - c).dot(plane.normal) / d;
    sv.w[2] = 1 - sv.w[0] - sv.w[1];
    sv.normal = TVec3(0, 0, 1);
    if (withNormal)
    {
        TVec3 n = tri.n[0] * sv.w[0] + tri.n[1] * sv.w[1] + tri.n[2] * sv.w[2];
        float len = n.length();
        if (len > 0 && std::isfinite(len))
            sv.normal = n / len;
    }
    sv.u = sv.w[0] * tri.u[0] + sv.w[1] * tri.u[1] + sv.w[2] * tri.u[2];
    sv.v = sv.w[0] * tri.v[0] + sv.w[1] * tri.v[1] + sv.w[2] * tri.v[2];
    return sv;
}

void cellOf(const VoxObject& grid, uint64_t index, int32_t& x, int32_t& y, int32_t& z)
{
    uint64_t plane = grid.sizeX * grid.sizeY;
    if (index <= UINT32_MAX && plane <= UINT32_MAX)
    {
        // 32-bit division is several times quicker.
        uint32_t i = (uint32_t)index, p = (uint32_t)plane, sx = (uint32_t)grid.sizeX;
        z = (int32_t)(i / p);
        uint32_t r = i % p;
        y = (int32_t)(r / sx);
        x = (int32_t)(r % sx);
        return;
    }
    z = (int32_t)(index / plane);
    uint64_t rest = index % plane;
    y = (int32_t)(rest / grid.sizeX);
    x = (int32_t)(rest % grid.sizeX);
}

// The sampled colour at (u, v), before alpha clipping.
uint32_t sampleColour(const VoxelizeParams& params, float u, float v, float lod)
{
    bool wrap = !params.clampTexture;
    if (params.pointSampling)
    {
        const Image& image = hasMips(params) ? params.mips->level(params.mips->selectLevel(lod)) : *params.texture;
        return samplePoint(image, u, v, wrap);
    }
    float out[4];
    if (!hasMips(params))
    {
        sampleBilinear(*params.texture, u, v, wrap, out);
        return packUnitColour(out);
    }
    sampleMipBlend(*params.mips, u, v, lod, wrap, out);
    return packUnitColour(out);
}

// Nearest palette entries of recent colours; one per thread of work.
class NearestCache
{
public:
    explicit NearestCache(const VoxelizeParams& params) : search_(*params.palette), range_(params.range)
    {
        std::fill(keys_, keys_ + kSize, 0xffffffffu);
    }
    uint8_t nearest(uint32_t colour)
    {
        uint32_t key = colour & 0x00ffffffu;
        uint32_t slot = slotOf(key);
        if (keys_[slot] != key)
        {
            keys_[slot] = key;
            values_[slot] = (uint8_t)search_.nearest(key, range_);
        }
        return values_[slot];
    }
    // The remembered index of a colour, or -1.
    int find(uint32_t colour) const
    {
        uint32_t key = colour & 0x00ffffffu, slot = slotOf(key);
        return keys_[slot] == key ? values_[slot] : -1;
    }
    // The indices of the colours at count places of a list (at most four),
    // searched together and remembered.
    void resolve(const uint32_t* colours, const uint32_t* places, int count, uint8_t* indices)
    {
        uint32_t four[4];
        int found[4];
        for (int k = 0; k < 4; ++k)
            four[k] = colours[places[k < count ? k : 0]] & 0x00ffffffu;
        if (count > 1)
            search_.nearest4(four, range_, found);
        else
            found[0] = search_.nearest(four[0], range_);
        for (int k = 0; k < count; ++k)
        {
            uint32_t slot = slotOf(four[k]);
            keys_[slot] = four[k];
            values_[slot] = (uint8_t)found[k];
            indices[places[k]] = (uint8_t)found[k];
        }
    }

private:
    static uint32_t slotOf(uint32_t key) { return (key * 2654435761u) >> (32 - kBits); }

    static const int kBits = 12;
    static const int kSize = 1 << kBits;
    PaletteSearch search_;
    PaletteRange range_;
    uint32_t keys_[kSize];
    uint8_t values_[kSize];
};

bool clipped(uint32_t sample, const VoxelizeParams& params)
{
    return params.alphaClip > 0 && (sample >> 24) < params.alphaClip;
}

// The colour index of a sample: 0 when alpha clipping takes it.
uint8_t indexOfSample(uint32_t sample, const VoxelizeParams& params, NearestCache& cache)
{
    return clipped(sample, params) ? 0 : cache.nearest(sample);
}

uint8_t colourOf(const SurfaceVoxel& sv, float lod, const VoxelizeParams& params, NearestCache& cache)
{
    bool textured = hasTexture(params) || hasMips(params);
    if (!textured)
        return (uint8_t)rangeFirst(params.range);
    uint32_t sample;
    if (params.alphaClip == 255)
    {
        const Image& image = hasTexture(params) ? *params.texture : params.mips->level(0);
        sample = samplePoint(image, sv.u, 1 - sv.v, true);
    }
    else
    {
        sample = sampleColour(params, sv.u, 1 - sv.v, lod);
    }
    return indexOfSample(sample, params, cache);
}

// Cell coordinates of grid indices. Below 2^32 cells the quotients come from
// a multiplication by a 64-bit reciprocal, ceil(2^64 / d), which gives the
// exact quotient of every 32-bit index by a divisor of 2 to 2^32 - 1 (Lemire,
// Kaser and Kurz, "Faster remainder by direct computation", 2019); a
// divisor of 1 needs none.
class CellCoordinates
{
public:
    explicit CellCoordinates(const VoxObject& grid)
        : grid_(grid), plane_(grid.sizeX * grid.sizeY), small_(plane_ * grid.sizeZ <= UINT32_MAX)
    {
        if (small_)
        {
            planeInverse_ = inverse(plane_);
            rowInverse_ = inverse(grid.sizeX);
        }
    }
    void operator()(uint64_t index, int32_t& x, int32_t& y, int32_t& z) const
    {
        if (!small_)
        {
            cellOf(grid_, index, x, y, z);
            return;
        }
        uint32_t i = (uint32_t)index;
        uint32_t q = divide(i, planeInverse_, (uint32_t)plane_);
        uint32_t r = i - q * (uint32_t)plane_;
        uint32_t row = divide(r, rowInverse_, (uint32_t)grid_.sizeX);
        z = (int32_t)q;
        y = (int32_t)row;
        x = (int32_t)(r - row * (uint32_t)grid_.sizeX);
    }

private:
    static uint64_t inverse(uint64_t d) { return d > 1 ? UINT64_MAX / d + 1 : 0; }
    static uint32_t divide(uint32_t n, uint64_t inverse, uint32_t d)
    {
        return d > 1 ? (uint32_t)(((unsigned __int128)inverse * n) >> 64) : n;
    }

    const VoxObject& grid_;
    uint64_t plane_;
    bool small_;
    uint64_t planeInverse_ = 0, rowInverse_ = 0;
};

// The per-triangle work shared by the serial and the parallel walk: the
// (cell, colour) pairs of one triangle go to sink in cell order of the
// split. Cells already set are skipped without overwrite. The terrain
// colouring writes every cell it reaches, zeros included, and the cells
// along each voxel's extrusion after it.
struct TriangleWalker
{
    const Mesh& mesh;
    const VoxelizeParams& params;
    const VoxObject& grid;
    int64_t maxPieces;
    SplitScratch scratch;
    std::vector<uint64_t> cells;
    NearestCache cache;
    CellCoordinates coordinates;
    // The model colouring's samples, when it covers the parameters.
    CellSampler sampler;
    const bool batched;
    std::vector<uint64_t> batch;  // the cells to colour
    std::vector<int32_t> xs, ys, zs;
    std::vector<uint32_t> samples;
    std::vector<uint8_t> indices;  // by place in the batch
    std::vector<uint32_t> misses;  // places whose colour the cache lacks
    std::unique_ptr<TerrainColouring> terrain;
    TArray<SurfaceVoxel> surface;
    TArray<uint64_t> terrainWrites;
    // Cells that no triangle still to come may write (non-zero), left out
    // of the terrain colouring's split; see voxelizeGroup.
    const uint8_t* written = nullptr;

    TriangleWalker(const Mesh& m, const VoxelizeParams& p, const VoxObject& g)
        : mesh(m), params(p), grid(g), maxPieces(defaultPieceCap(g)), cache(p), coordinates(g), sampler(p),
          batched(p.modelColouring && CellSampler::covers(p))
    {
        if (!p.modelColouring)
            terrain.reset(new TerrainColouring(p));
    }

    // Whether a terrain voxel may write cells along its extrusion (the
    // conditions of extrusionSegment): those writes can land on other cells
    // of the same triangle, so the cell order matters.
    const bool extrudes = (params.soilMap && params.soilMap->isValid() && params.soilDepth >= 1) ||
                          (params.displacementMap && params.displacementMap->isValid() &&
                           params.displacementHeight > 0);

    // 0 done, 1 skipped, 2 capped.
    template <typename Sink>
    int walk(const MeshTriangle& t, Sink&& sink)
    {
        VoxelTriangle tri;
        if (!loadTriangle(mesh, t, tri))
            return 1;
        cells.clear();
        // The model colouring gives each cell the same colour whatever the
        // order, and without overwrite it leaves set cells alone. So does
        // the terrain colouring when nothing extrudes: each cell of the
        // triangle is written once, with a colour of its own.
        SplitMode mode;
        if (!terrain)
        {
            mode.walkOrder = false;
            mode.skip = params.overwrite ? nullptr : grid.data;
        }
        else if (!extrudes)
        {
            mode.walkOrder = false;
            mode.skip = written;
        }
        if (!splitTriangle(tri, params.subdivideLimit, grid, maxPieces, mode, scratch, cells))
            return 2;
        float lod = hasMips(params) ? triangleMipLevel(tri, *params.mips) : 0;
        TrianglePlane plane = planeOf(tri);
        if (terrain)
        {
            surface.clear();
            for (uint64_t index : cells)
            {
                int32_t x, y, z;
                coordinates(index, x, y, z);
                surface.add(surfaceVoxelOn(tri, plane, x, y, z, index, extrudes));
            }
            terrainWrites.clear();
            terrain->colour(surface.data(), surface.count(), lod, grid, terrainWrites);
            for (uint64_t w : terrainWrites)
                sink(w >> 8, (uint8_t)w);
            return 0;
        }
        if (batched)
        {
            colourBatched(tri, plane, lod, sink);
            return 0;
        }
        for (uint64_t index : cells)
        {
            if (!params.overwrite && grid.data[index] != 0)
                continue;
            int32_t x, y, z;
            coordinates(index, x, y, z);
            SurfaceVoxel sv = surfaceVoxelOn(tri, plane, x, y, z, index, false);
            uint8_t c = colourOf(sv, lod, params, cache);
            if (c)
                sink(index, c);
        }
        return 0;
    }

    // The loop above with the samples of all cells taken at once (four a
    // lane group; the last group is filled up with copies of the first cell).
    template <typename Sink>
    void colourBatched(const VoxelTriangle& tri, const TrianglePlane& plane, float lod, Sink& sink)
    {
        batch.clear();
        for (uint64_t index : cells)
            if (params.overwrite || grid.data[index] == 0)
                batch.push_back(index);
        size_t n = batch.size();
        if (!n)
            return;
        size_t padded = (n + 3) / 4 * 4;
        for (std::vector<int32_t>* v : {&xs, &ys, &zs})
            v->resize(padded);
        for (size_t i = 0; i < padded; ++i)
            coordinates(batch[i < n ? i : 0], xs[i], ys[i], zs[i]);
        samples.resize(n);
        sampler.setTriangle(tri, plane.normal, plane.area2, lod);
        sampler.sample(xs.data(), ys.data(), zs.data(), n, samples.data());
        // The colours not remembered are searched four at a time.
        indices.resize(n);
        misses.clear();
        for (size_t i = 0; i < n; ++i)
        {
            const uint32_t s = samples[i];
            int c = clipped(s, params) ? 0 : cache.find(s);
            indices[i] = (uint8_t)c;
            if (c < 0)
                misses.push_back((uint32_t)i);
        }
        for (size_t m = 0; m < misses.size(); m += 4)
            cache.resolve(samples.data(), misses.data() + m, (int)std::min<size_t>(4, misses.size() - m),
                          indices.data());
        for (size_t i = 0; i < n; ++i)
            if (indices[i])
                sink(batch[i], indices[i]);
    }
};

bool allZero(const uint8_t* data, uint64_t bytes)
{
    uint64_t i = 0, any = 0;
    for (; i + 4096 <= bytes; i += 4096)
    {
        for (uint64_t k = 0; k < 4096; k += 8)
        {
            uint64_t word;
            memcpy(&word, data + i + k, 8);
            any |= word;
        }
        if (any)
            return false;
    }
    for (; i < bytes; ++i)
        any |= data[i];
    return any == 0;
}

void countResult(int result, VoxelizeStats& stats)
{
    if (result == 1)
        ++stats.skippedTriangles;
    else if (result == 2)
        ++stats.cappedTriangles;
}

// Triangles of one batch in a few chunks per worker, each a range of
// triangles walked by one walker. Each chunk lists its writes (index << 8 |
// colour) in triangle order; the caller applies the lists in chunk order, so
// the serial walk's winner wins.
struct RasterizerTask
{
    const Mesh& mesh;
    const VoxelizeParams& params;
    const VoxObject& grid;
    const int* triangles = nullptr;
    int batchCount = 0, chunkCount = 1;
    std::vector<std::vector<uint64_t>>* writes = nullptr;  // by chunk
    VoxFeedback* feedback = nullptr;
    std::atomic<int64_t> skipped{0}, capped{0};
    std::atomic<bool> cancelled{false};
    std::atomic<int> nextChunk{0};

    RasterizerTask(const Mesh& m, const VoxelizeParams& p, const VoxObject& g) : mesh(m), params(p), grid(g) {}

    // Walks the chunks not yet taken, one at a time, until none is left:
    // the workers and the calling thread share them this way, so that a
    // slow chunk holds up no one else's.
    void run()
    {
        TriangleWalker walker(mesh, params, grid);
        for (int chunk = nextChunk++; chunk < chunkCount; chunk = nextChunk++)
        {
            std::vector<uint64_t>& out = (*writes)[chunk];
            TIndexRange r = splitRange(batchCount, chunkCount, chunk);
            for (int i = r.begin; i <= r.end; ++i)
            {
                if (cancelled.load(std::memory_order_relaxed))
                    return;
                if (feedback && feedback->isCancelled())
                {
                    cancelled = true;
                    return;
                }
                int result = walker.walk(mesh.triangles[triangles[i]],
                                         [&](uint64_t index, uint8_t c) { out.push_back(index << 8 | c); });
                if (result == 1)
                    ++skipped;
                else if (result == 2)
                    ++capped;
            }
        }
    }
};

// One worker's share of a batch.
struct RasterizerJob : TTask
{
    RasterizerTask* task = nullptr;
    void run() override { task->run(); }
};

const int kSerialBelow = 256;
// Batches of at least this many triangles, and no more than kBatches of them
// over a mesh: each batch wakes the workers and waits for the slowest, which
// costs more than walking a few thousand small triangles.
const int kBatchTriangles = 8192;
const int kBatches = 16;
// Chunks per worker in a batch, so that a busy or slow worker holds up
// little.
const int kChunksPerWorker = 4;
}  // namespace

bool loadVoxelTriangle(const Mesh& mesh, const MeshTriangle& triangle, VoxelTriangle& out)
{
    return loadTriangle(mesh, triangle, out);
}

uint32_t packUnitColour(const float c[4])
{
    auto toByte = [](float channel) -> uint8_t {
        float v = 255.0f * channel;
        if (!(v > 0))
            return 0;
        return v >= 255.0f ? 255 : (uint8_t)v;
    };
    return packRgba(toByte(c[0]), toByte(c[1]), toByte(c[2]), toByte(c[3]));
}

void sampleMipBlend(const MipChain& mips, float u, float v, float lod, bool wrap, float out[4])
{
    const MipPair pair = mipPairOf(mips, lod);
    sampleBilinear(mips.level(pair.a), u, v, wrap, out);
    if (pair.a == pair.b)
        return;
    // The fraction weights the finer level a, the rest goes to level b.
    const float f = pair.f;
    float other[4];
    sampleBilinear(mips.level(pair.b), u, v, wrap, other);
    for (int k = 0; k < 4; ++k)
        out[k] = f * out[k] + (1 - f) * other[k];
}

struct TriangleRasterizer::Scratch
{
    SplitScratch split;
    std::vector<uint64_t> cells;
};

TriangleRasterizer::TriangleRasterizer() : scratch_(new Scratch) {}

TriangleRasterizer::~TriangleRasterizer()
{
    delete scratch_;
}

bool TriangleRasterizer::rasterize(const VoxelTriangle& tri, float limit, const VoxObject& grid,
                                   TArray<SurfaceVoxel>& out, int64_t maxPieces)
{
    if (!validLimit(limit))
        return false;
    for (const TVec3& p : tri.p)
        if (!isFinite(p))
            return false;
    std::vector<uint64_t>& cells = scratch_->cells;
    cells.clear();
    if (!splitTriangle(tri, limit, grid, maxPieces > 0 ? maxPieces : defaultPieceCap(grid), SplitMode(),
                       scratch_->split, cells))
        return false;
    TrianglePlane plane = planeOf(tri);
    for (uint64_t index : cells)
    {
        int32_t x, y, z;
        cellOf(grid, index, x, y, z);
        out.add(surfaceVoxelOn(tri, plane, x, y, z, index));
    }
    return true;
}

SurfaceVoxel surfaceVoxel(const VoxelTriangle& tri, int32_t x, int32_t y, int32_t z, const VoxObject& grid)
{
    return surfaceVoxelOn(tri, planeOf(tri), x, y, z, grid.index((uint64_t)x, (uint64_t)y, (uint64_t)z));
}

bool rasterizeTriangle(const VoxelTriangle& tri, float limit, const VoxObject& grid, TArray<SurfaceVoxel>& out,
                       int64_t maxPieces)
{
    TriangleRasterizer rasterizer;
    return rasterizer.rasterize(tri, limit, grid, out, maxPieces);
}

float triangleMipLevel(const VoxelTriangle& tri, const MipChain& mips)
{
    if (mips.levelCount() == 0)
        return mips.bias;
    float w = (float)mips.level(0).width, h = (float)mips.level(0).height;
    float best = INFINITY;
    for (int k = 0; k < 3; ++k)
    {
        int j = (k + 1) % 3;
        float voxelSq = (tri.p[k] - tri.p[j]).lengthSquared();
        float du = (tri.u[k] - tri.u[j]) * w, dv = (tri.v[k] - tri.v[j]) * h;
        float texelSq = du * du + dv * dv;
        if (!(voxelSq > 0) || !(texelSq > 0) || !std::isfinite(voxelSq) || !std::isfinite(texelSq))
            continue;
        float lod = mips.levelValue(texelSq, voxelSq);
        if (lod < best)
            best = lod;
    }
    return std::isfinite(best) ? best : mips.bias;
}

uint8_t modelColour(const SurfaceVoxel& sv, float lod, const VoxelizeParams& params)
{
    if (!params.palette)
        return 0;
    NearestCache cache(params);
    return colourOf(sv, lod, params, cache);
}

bool voxelizeGroup(VoxObject& grid, const Mesh& mesh, int groupKey, const VoxelizeParams& params,
                   VoxelizeStats* stats, VoxFeedback* feedback)
{
    VoxelizeStats local;
    VoxelizeStats& st = stats ? *stats : local;
    st = VoxelizeStats();
    if (mesh.positions.count() < 3 || !params.palette || !validLimit(params.subdivideLimit) || !grid.data)
        return false;
    TArray<int> triangles;
    for (int i = 0; i < mesh.triangles.count(); ++i)
        if (inGroup(mesh.triangles[i], groupKey))
            triangles.add(i);
    int count = triangles.count();
    st.triangles = count;
    int lastPercent = -1;
    auto report = [&](int done) {
        int percent = (int)((int64_t)done * 100 / std::max(count, 1));
        if (feedback && percent != lastPercent)
        {
            lastPercent = percent;
            feedback->progress((float)done / (float)std::max(count, 1), "Voxelization %i/%i", done, count);
        }
    };

    // The pool's workers and this thread walk the triangles together. With
    // one worker that pays for the model colouring on two processors; the
    // terrain colouring's own walk, last triangle first, colours each cell
    // once and does less work than two threads colouring cells over each
    // other. On one processor the threads would only take turns.
    const int workers = poolSizeCappedAt16();
    if (params.serialOnly || count < kSerialBelow || processorCount() < 2 ||
        (workers < 2 && !params.modelColouring))
    {
        TriangleWalker walker(mesh, params, grid);
        // In the terrain colouring the last write of a cell wins, and without
        // extrusion a triangle writes each of its own cells once, whatever it
        // held. So the triangles may go last to first, each leaving out the
        // cells a later one wrote: the same grid, with every cell coloured
        // once instead of by each triangle that reaches it (about five times
        // over on a height-map terrain). While the grid started empty and
        // nothing wrote a zero its set cells are the written ones; otherwise
        // they are kept in a grid of their own (a first touch of a large
        // block costs about as much as the walk's own writes).
        VoxObject written;
        bool backwards = walker.terrain && !walker.extrudes;
        bool inGrid = backwards && allZero(grid.data, grid.byteCount());
        if (backwards && !inGrid)
            backwards = written.allocate(grid.sizeX, grid.sizeY, grid.sizeZ);
        walker.written = !backwards ? nullptr : inGrid ? grid.data : written.data;
        std::vector<uint64_t> zeros;  // written by this triangle while inGrid
        uint8_t* data = grid.data;
        for (int i = 0; i < count; ++i)
        {
            const int t = triangles[backwards ? count - 1 - i : i];
            countResult(walker.walk(mesh.triangles[t],
                                    [&](uint64_t index, uint8_t c) {
                                        data[index] = c;
                                        if (!backwards)
                                            return;
                                        if (!inGrid)
                                            written.data[index] = 1;
                                        else if (c == 0)
                                            zeros.push_back(index);
                                    }),
                        st);
            if (!zeros.empty())
            {
                if (!written.allocate(grid.sizeX, grid.sizeY, grid.sizeZ))
                    return false;
                for (uint64_t k = 0; k < grid.byteCount(); ++k)
                    written.data[k] = data[k] != 0;
                for (uint64_t index : zeros)
                    written.data[index] = 1;
                zeros.clear();
                inGrid = false;
                walker.written = written.data;
            }
            report(i + 1);
            if (feedback && feedback->isCancelled())
                return false;
        }
        return true;
    }

    TThreadPool pool(workers);
    RasterizerTask task(mesh, params, grid);
    task.feedback = feedback;
    std::vector<std::vector<uint64_t>> writes;
    const int batch = std::max(kBatchTriangles, (count + kBatches - 1) / kBatches);
    const int chunks = std::min(kChunksPerWorker * (workers + 1), 64);
    std::vector<RasterizerJob> jobs((size_t)workers);
    for (int start = 0; start < count; start += batch)
    {
        int n = std::min(batch, count - start);
        task.triangles = triangles.data() + start;
        task.batchCount = n;
        task.chunkCount = std::min(n, chunks);
        writes.resize((size_t)task.chunkCount);
        for (std::vector<uint64_t>& list : writes)
            list.clear();
        task.writes = &writes;
        task.nextChunk = 0;
        for (RasterizerJob& job : jobs)
        {
            job.task = &task;
            pool.addTask(&job);
        }
        task.run();
        pool.waitAll();
        for (const std::vector<uint64_t>& list : writes)
        {
            for (uint64_t w : list)
            {
                uint8_t& cell = grid.data[w >> 8];
                if (params.overwrite || !params.modelColouring || cell == 0)
                    cell = (uint8_t)w;
            }
        }
        report(start + n);
        if (task.cancelled || (feedback && feedback->isCancelled()))
            break;
    }
    st.skippedTriangles = task.skipped;
    st.cappedTriangles = task.capped;
    return !(task.cancelled || (feedback && feedback->isCancelled()));
}

bool solidFill(VoxObject& grid, uint8_t fillIndex, VoxFeedback* feedback)
{
    if (fillIndex == 0 || !grid.data)
        return false;
    // The flood marks the outside with a value the grid does not use, so the
    // grid needs no padded copy: every empty cell on the grid's faces touches
    // the outside.
    bool used[256] = {};
    uint64_t total = grid.byteCount();
    for (uint64_t i = 0; i < total; ++i)
        used[grid.data[i]] = true;
    int marker = 255;
    while (marker > 0 && (used[marker] || marker == fillIndex))
        --marker;
    if (marker == 0)
        return false;
    VoxBox box = grid.bounds();
    int64_t X = (int64_t)grid.sizeX, Y = (int64_t)grid.sizeY, Z = (int64_t)grid.sizeZ;
    auto seed = [&](int64_t x, int64_t y, int64_t z) {
        if (grid.data[grid.index(x, y, z)] == 0)
            floodFill(grid, VoxCell{(int32_t)x, (int32_t)y, (int32_t)z}, box, (uint8_t)marker, nullptr);
    };
    for (int64_t z = 0; z < Z; ++z)
    {
        for (int64_t y = 0; y < Y; ++y)
        {
            bool side = z == 0 || z == Z - 1 || y == 0 || y == Y - 1;
            if (side)
            {
                for (int64_t x = 0; x < X; ++x)
                    seed(x, y, z);
            }
            else
            {
                seed(0, y, z);
                seed(X - 1, y, z);
            }
        }
        if (feedback)
            feedback->progress((float)(z + 1) / (float)Z, "%s", "");
        if (feedback && feedback->isCancelled())
        {
            grid.clearValue((uint8_t)marker, box);
            return false;
        }
    }
    for (uint64_t i = 0; i < total; ++i)
    {
        uint8_t& c = grid.data[i];
        if (c == 0)
            c = fillIndex;
        else if (c == marker)
            c = 0;
    }
    return true;
}

bool findInteriorSeed(const Mesh& mesh, int groupKey, float searchDepth, const VoxelizeParams& params,
                      const VoxObject& grid, int32_t seed[3])
{
    if (!params.palette || !validLimit(params.subdivideLimit) || !grid.data || !std::isfinite(searchDepth))
        return false;
    return InteriorSeedSearch(mesh, groupKey).find(searchDepth, params, grid, seed);
}

InteriorSeedSearch::InteriorSeedSearch(const Mesh& mesh, int groupKey) : mesh_(mesh)
{
    struct Entry
    {
        int triangle;
        float area;
    };
    std::vector<Entry> order;
    for (int i = 0; i < mesh.triangles.count(); ++i)
    {
        VoxelTriangle tri;
        if (inGroup(mesh.triangles[i], groupKey) && loadTriangle(mesh, mesh.triangles[i], tri))
            order.push_back({i, planeOf(tri).area2});
    }
    std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) { return a.area > b.area; });
    order_.reserve(order.size());
    for (const Entry& e : order)
        order_.push_back(e.triangle);
}

bool InteriorSeedSearch::find(float searchDepth, const VoxelizeParams& params, const VoxObject& grid,
                              int32_t seed[3]) const
{
    if (!params.palette || !validLimit(params.subdivideLimit) || !grid.data || !std::isfinite(searchDepth))
        return false;
    NearestCache cache(params);
    TArray<SurfaceVoxel> surface;
    TArray<VoxCell> cells;
    TriangleRasterizer rasterizer;
    for (int triangle : order_)
    {
        VoxelTriangle tri;
        loadTriangle(mesh_, mesh_.triangles[triangle], tri);
        surface.clear();
        if (!rasterizer.rasterize(tri, params.subdivideLimit, grid, surface))
            continue;
        float lod = hasMips(params) ? triangleMipLevel(tri, *params.mips) : 0;
        for (const SurfaceVoxel& sv : surface)
        {
            bool clipped = params.modelColouring ? params.alphaClip > 0 && colourOf(sv, lod, params, cache) == 0
                                                 : terrainAlphaClipped(sv, lod, params);
            if (clipped)
                continue;
            TVec3 from((float)sv.x + 0.5f, (float)sv.y + 0.5f, (float)sv.z + 0.5f);
            cells.clear();
            traceVoxels(from, from - sv.normal * searchDepth, grid, cells);
            for (int k = 1; k < cells.count(); ++k)
            {
                const VoxCell& c = cells[k];
                if (grid.at((uint64_t)c.x, (uint64_t)c.y, (uint64_t)c.z) == 0)
                {
                    seed[0] = c.x;
                    seed[1] = c.y;
                    seed[2] = c.z;
                    return true;
                }
            }
        }
    }
    return false;
}

MeshClosure::MeshClosure(const Mesh& mesh) : mesh_(mesh)
{
    // Corners meet where their positions are equal: mesh loaders may give
    // every corner its own position (the FBX reader does), so indices alone
    // would find every such mesh open. -0 and 0 are the same place; a
    // position that is not finite is a place of its own.
    int n = mesh.positions.count();
    place_.resize((size_t)n);
    std::vector<int32_t> order;
    uint32_t places = 0;
    for (int i = 0; i < n; ++i)
    {
        if (isFinite(mesh.positions[i]))
            order.push_back(i);
        else
            place_[(size_t)i] = places++;
    }
    auto key = [&](int32_t i) {
        const TVec3& p = mesh.positions[i];
        return std::make_tuple(p.x + 0.0f, p.y + 0.0f, p.z + 0.0f);
    };
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return key(a) < key(b); });
    for (size_t i = 0; i < order.size(); ++i)
    {
        if (i > 0 && key(order[i - 1]) < key(order[i]))
            ++places;
        place_[(size_t)order[i]] = places;
    }
}

bool MeshClosure::closed(int groupKey) const
{
    const int n = mesh_.positions.count();
    THashMap<uint64_t, int32_t> edges;
    int triangles = 0;
    for (const MeshTriangle& t : mesh_.triangles)
    {
        if (!inGroup(t, groupKey))
            continue;
        bool valid = true;
        for (const MeshCorner& c : t.corners)
            valid = valid && c.position >= 0 && c.position < n;
        if (!valid)
            continue;
        ++triangles;
        for (int k = 0; k < 3; ++k)
        {
            uint32_t a = place_[(size_t)t.corners[k].position], b = place_[(size_t)t.corners[(k + 1) % 3].position];
            uint64_t edge = (uint64_t)std::min(a, b) << 32 | std::max(a, b);
            int32_t* seen = edges.find(edge);
            if (seen)
                ++*seen;
            else
                edges.set(edge, 1);
        }
    }
    if (triangles == 0)
        return false;
    bool closed = true;
    edges.forEach([&](const uint64_t&, const int32_t& uses) { closed = closed && uses >= 2; });
    return closed;
}

bool isClosedMesh(const Mesh& mesh, int groupKey)
{
    return MeshClosure(mesh).closed(groupKey);
}
