#include "generators/TerrainPasses.h"

#include "core/TPages.h"
#include "core/VoxFeedback.h"
#include "io/TextureSampling.h"
#include "processing/BitRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
bool validImage(const Image* image)
{
    return image && image->isValid();
}

bool validImage(const FloatImage* image)
{
    return image && image->isValid();
}

bool hasMips(const VoxelizeParams& params)
{
    return params.mips && params.mips->levelCount() > 0;
}

// The terrain colour at a surface voxel: the mip blend, else the colour map.
// False when there is neither.
bool terrainSample(const SurfaceVoxel& sv, float lod, const VoxelizeParams& params, uint32_t& colour)
{
    float c[4];
    if (hasMips(params))
        sampleMipBlend(*params.mips, sv.u, 1 - sv.v, lod, true, c);
    else if (validImage(params.colorMap))
        sampleBilinear(*params.colorMap, sv.u, 1 - sv.v, true, c);
    else
        return false;
    colour = packUnitColour(c);
    return true;
}

PaletteRange limitToColours(PaletteRange range)
{
    int first = rangeFirst(range), last = rangeLast(range);
    if (last <= kTerrainLastColour)
        return range;
    return makePaletteRange(std::min(first, kTerrainLastColour), kTerrainLastColour);
}

bool inRange(int index, PaletteRange range)
{
    return index >= rangeFirst(range) && index <= rangeLast(range);
}

// Index i, or the entry of range nearest to palette colour i when i is
// outside it. Look-ups are cached per index.
class RangeMapper
{
public:
    RangeMapper(const VoxPalette& palette, PaletteRange range) : palette_(palette), range_(range)
    {
        std::fill(mapped_, mapped_ + 256, -1);
    }
    uint8_t map(uint8_t i)
    {
        if (inRange(i, range_))
            return i;
        if (mapped_[i] < 0)
            mapped_[i] = nearestPaletteIndex(palette_, palette_.colours[i], range_);
        return (uint8_t)mapped_[i];
    }

private:
    const VoxPalette& palette_;
    PaletteRange range_;
    int mapped_[256];
};

bool usableParams(const VoxelizeParams& params)
{
    return params.palette && std::isfinite(params.subdivideLimit) && params.subdivideLimit > 0;
}

// Whole-percent progress of a count of done items over total, reported only
// when the percentage changes.
class PercentReporter
{
public:
    PercentReporter(VoxFeedback* feedback, uint64_t total) : feedback_(feedback), total_(total) {}
    template <typename... Args>
    void update(uint64_t done, const char* format, Args... args)
    {
        if (!feedback_ || total_ == 0)
            return;
        int percent = (int)std::min<uint64_t>(done * 100 / total_, 100);
        if (percent == last_)
            return;
        last_ = percent;
        feedback_->progress((float)((double)done / (double)total_), format, args...);
    }
    // The next count at which the percentage changes.
    uint64_t nextChange(uint64_t done) const
    {
        if (!feedback_ || total_ == 0)
            return UINT64_MAX;
        uint64_t percent = done * 100 / total_;
        return ((percent + 1) * total_ + 99) / 100;
    }

private:
    VoxFeedback* feedback_;
    uint64_t total_;
    int last_ = -1;
};

// The group's triangles in order, rasterised with one reused scratch; visit
// gets each triangle's surface voxels. Stops with false when cancelled.
template <typename Visit>
bool walkGroup(const VoxObject& grid, const Mesh& mesh, int groupKey, const VoxelizeParams& params,
               VoxFeedback* feedback, const char* format, Visit&& visit)
{
    TArray<int> triangles;
    for (int i = 0; i < mesh.triangles.count(); ++i)
        if (groupKey == -1 || mesh.triangles[i].material == groupKey)
            triangles.add(i);
    int count = triangles.count();
    PercentReporter report(feedback, (uint64_t)count);
    TriangleRasterizer rasterizer;
    TArray<SurfaceVoxel> surface;
    for (int i = 0; i < count; ++i)
    {
        VoxelTriangle tri;
        surface.clear();
        if (loadVoxelTriangle(mesh, mesh.triangles[triangles[i]], tri) &&
            rasterizer.rasterize(tri, params.subdivideLimit, grid, surface))
            visit(surface);
        if (format[0])
            report.update((uint64_t)i + 1, format, i + 1, count);
        else
            report.update((uint64_t)i + 1, "%s", "");
        if (feedback && feedback->isCancelled())
            return false;
    }
    return true;
}

TVec3 centreOf(const SurfaceVoxel& sv)
{
    return TVec3((float)sv.x + 0.5f, (float)sv.y + 0.5f, (float)sv.z + 0.5f);
}

// The value of a face neighbour; cells beyond the grid are empty.
uint8_t neighbourValue(const VoxObject& grid, int64_t x, int64_t y, int64_t z)
{
    if (x < 0 || y < 0 || z < 0 || x >= (int64_t)grid.sizeX || y >= (int64_t)grid.sizeY || z >= (int64_t)grid.sizeZ)
        return 0;
    return grid.at((uint64_t)x, (uint64_t)y, (uint64_t)z);
}

const int kFaces[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// The shell flood shared by floodLayer and markerShell. From the seed,
// through the empty cells of the box that have a neighbour in their 3 x 3 x 3
// block (clipped to the box) whose value counts (is neither 0 nor one of the
// two skipped values), it lists each such cell with the first such value (X
// outermost, then Y, then Z). Which cells qualify depends only on the grid
// as it was, so the walk goes a row along X at a time over bit masks of the
// box: the cells whose value counts, the cells that qualify (empty, with the
// counting rows around OR-ed and spread one cell along X), and the cells
// reached. A queue of rows hands reached cells to the qualifying cells of
// the four rows beside, each row growing along X through its runs, until
// nothing changes; then the reached cells get their values, row by row.
class ShellFlood
{
public:
    ShellFlood(const VoxObject& g, const VoxBox& b, uint8_t a, uint8_t c)
        : grid_(g), box_(g.clip(b)), skipA_(a), skipB_(c)
    {
    }

    // Lists the reached cells in found (index << 8 | value, or the index
    // alone without values); onReached(count) runs as the count grows.
    template <typename OnReached>
    void run(const VoxCell& seed, bool values, OnReached&& onReached)
    {
        if (box_.isEmpty() || !inBox(seed.x, seed.y, seed.z))
            return;
        sizeX_ = (uint64_t)box_.sizeX();
        sizeY_ = (uint64_t)box_.sizeY();
        sizeZ_ = (uint64_t)box_.sizeZ();
        words_ = (sizeX_ + 63) / 64;
        rows_ = sizeY_ * sizeZ_;
        buildQualified();
        const uint64_t seedRow = rowOf(seed.y, seed.z), seedX = (uint64_t)(seed.x - box_.minX);
        const uint64_t seedBit = 1ull << (seedX % 64);
        if (!(qualified_[seedRow * words_ + seedX / 64] & seedBit))
            return;
        reached_.reset(new uint64_t[rows_ * words_]);
        adviseHugePages(reached_.get(), rows_ * words_ * sizeof(uint64_t));
        memset(reached_.get(), 0, rows_ * words_ * sizeof(uint64_t));
        std::vector<uint64_t> queue, fresh(words_);
        std::vector<uint8_t> queued(rows_, 0);
        // A row that gained cells (grown along X already) is queued.
        auto gained = [&](uint64_t r) {
            if (!queued[r])
            {
                queued[r] = 1;
                queue.push_back(r);
            }
        };
        uint64_t* seedWords = reached_.get() + seedRow * words_;
        seedWords[seedX / 64] = seedBit;
        growThroughRuns(seedWords, qualified_.get() + seedRow * words_, words_);
        uint64_t count = popcount(seedWords);
        gained(seedRow);
        onReached(count);
        while (!queue.empty())
        {
            const uint64_t r = queue.back();
            queue.pop_back();
            queued[r] = 0;
            const uint64_t* from = reached_.get() + r * words_;
            forRowsBeside(r, sizeY_, sizeZ_, [&](uint64_t n) {
                const uint64_t more = handOverFresh(from, qualified_.get() + n * words_, reached_.get() + n * words_,
                                                    fresh.data(), words_);
                if (more)
                {
                    count += more;
                    gained(n);
                }
            });
            onReached(count);
        }
        qualified_.reset();
        list(values, count);
    }

    std::vector<uint64_t> found;

private:
    bool inBox(int64_t x, int64_t y, int64_t z) const
    {
        return x >= box_.minX && x <= box_.maxX && y >= box_.minY && y <= box_.maxY && z >= box_.minZ &&
               z <= box_.maxZ;
    }

    uint64_t rowOf(int64_t y, int64_t z) const { return (uint64_t)(y - box_.minY) + (uint64_t)(z - box_.minZ) * sizeY_; }

    const uint8_t* bytesOf(uint64_t y, uint64_t z) const
    {
        return grid_.data + grid_.index((uint64_t)box_.minX, (uint64_t)box_.minY + y, (uint64_t)box_.minZ + z);
    }

    uint64_t popcount(const uint64_t* row) const
    {
        uint64_t n = 0;
        for (uint64_t k = 0; k < words_; ++k)
            n += (uint64_t)__builtin_popcountll(row[k]);
        return n;
    }

    // The cells whose value counts, then the qualifying cells: empty, with
    // a counting cell among the rows around, spread one cell along X.
    void buildQualified()
    {
        const uint64_t total = rows_ * words_;
        std::unique_ptr<uint64_t[]> counting(new uint64_t[total]);
        qualified_.reset(new uint64_t[total]);
        adviseHugePages(counting.get(), total * sizeof(uint64_t));
        adviseHugePages(qualified_.get(), total * sizeof(uint64_t));
        for (uint64_t z = 0; z < sizeZ_; ++z)
            for (uint64_t y = 0; y < sizeY_; ++y)
            {
                const uint8_t* bytes = bytesOf(y, z);
                uint64_t* c = counting.get() + (y + z * sizeY_) * words_;
                uint64_t* e = qualified_.get() + (y + z * sizeY_) * words_;
                for (uint64_t k = 0; k < words_; ++k)
                {
                    const uint64_t n = std::min<uint64_t>(64, sizeX_ - 64 * k);
                    c[k] = valueBits(bytes + 64 * k, n, skipA_, skipB_);
                    e[k] = zeroBits(bytes + 64 * k, n);
                }
            }
        std::vector<uint64_t> near(words_), spread(words_);
        for (uint64_t z = 0; z < sizeZ_; ++z)
            for (uint64_t y = 0; y < sizeY_; ++y)
            {
                std::fill(near.begin(), near.end(), 0);
                for (uint64_t ny = y ? y - 1 : 0; ny <= y + 1 && ny < sizeY_; ++ny)
                    for (uint64_t nz = z ? z - 1 : 0; nz <= z + 1 && nz < sizeZ_; ++nz)
                    {
                        const uint64_t* c = counting.get() + (ny + nz * sizeY_) * words_;
                        for (uint64_t k = 0; k < words_; ++k)
                            near[k] |= c[k];
                    }
                spreadAlongRow(near.data(), spread.data(), words_);
                uint64_t* q = qualified_.get() + (y + z * sizeY_) * words_;
                for (uint64_t k = 0; k < words_; ++k)
                    q[k] &= spread[k];
            }
    }

    // The (up to) nine rows around a row of the box, in the block's
    // Y-then-Z order, with the last columns looked at by x & 3: neighbouring
    // cells ask for each column up to three times.
    struct Around
    {
        const uint8_t* rows[9];
        int count = 0;
        int64_t memoX[4] = {-1, -1, -1, -1};
        int memoValue[4] = {0, 0, 0, 0};
    };

    bool counts(uint8_t v) const { return v != 0 && v != skipA_ && v != skipB_; }

    // The first value that counts at column x (of the grid) of the rows
    // around, 0 where none does.
    int column(Around& a, int64_t x) const
    {
        int slot = (int)(x & 3);
        if (a.memoX[slot] == x)
            return a.memoValue[slot];
        int value = 0;
        for (int k = 0; k < a.count; ++k)
        {
            uint8_t v = a.rows[k][x];
            if (counts(v))
            {
                value = v;
                break;
            }
        }
        a.memoX[slot] = x;
        a.memoValue[slot] = value;
        return value;
    }

    // The first value that counts of each column from x0 - 1 to x0 + 78 of
    // the rows around (0 where none does), sixteen columns at a time: the
    // columns of a word of the row and one either side. False, and nothing
    // done, where those columns are not all inside the grid's block.
    static const int kWordColumns = 80;
    bool wordColumns(const Around& a, int64_t x0, uint8_t out[kWordColumns]) const
    {
#if defined(__SSE2__)
        if (x0 < 1)
            return false;
        const uint8_t* end = grid_.data + grid_.byteCount();
        for (int k = 0; k < a.count; ++k)
            if (a.rows[k] + x0 - 1 + kWordColumns > end)
                return false;
        const __m128i zero = _mm_setzero_si128(), va = _mm_set1_epi8((char)skipA_), vb = _mm_set1_epi8((char)skipB_);
        __m128i first[kWordColumns / 16];
        for (__m128i& f : first)
            f = zero;
        for (int k = 0; k < a.count; ++k)
        {
            const uint8_t* p = a.rows[k] + x0 - 1;
            for (int v = 0; v < kWordColumns / 16; ++v)
            {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
                const __m128i skipped =
                    _mm_or_si128(_mm_cmpeq_epi8(b, zero), _mm_or_si128(_mm_cmpeq_epi8(b, va), _mm_cmpeq_epi8(b, vb)));
                const __m128i take = _mm_andnot_si128(skipped, _mm_cmpeq_epi8(first[v], zero));
                first[v] = _mm_or_si128(first[v], _mm_and_si128(take, b));
            }
        }
        for (int v = 0; v < kWordColumns / 16; ++v)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), first[v]);
        return true;
#else
        (void)a;
        (void)x0;
        (void)out;
        return false;
#endif
    }

    // The value a reached cell at x takes: the first that counts of the
    // column before it, its own and the one after it, within the box;
    // column(c) gives column c's (0 where none does).
    template <typename Column>
    int neighbour(int64_t x, const Column& column) const
    {
        int v = x > box_.minX ? column(x - 1) : 0;
        if (!v)
            v = column(x);
        if (!v && x < box_.maxX)
            v = column(x + 1);
        return v;
    }

    void list(bool values, uint64_t count)
    {
        found.reserve(count);
        for (uint64_t z = 0; z < sizeZ_; ++z)
            for (uint64_t y = 0; y < sizeY_; ++y)
            {
                const uint64_t* reached = reached_.get() + (y + z * sizeY_) * words_;
                uint64_t any = 0;
                for (uint64_t k = 0; k < words_; ++k)
                    any |= reached[k];
                if (!any)
                    continue;
                Around a;
                for (uint64_t ny = y ? y - 1 : 0; ny <= y + 1 && ny < sizeY_; ++ny)
                    for (uint64_t nz = z ? z - 1 : 0; nz <= z + 1 && nz < sizeZ_; ++nz)
                        a.rows[a.count++] = bytesOf(ny, nz) - box_.minX;
                const uint64_t base = grid_.index(0, (uint64_t)box_.minY + y, (uint64_t)box_.minZ + z);
                for (uint64_t k = 0; k < words_; ++k)
                {
                    if (!reached[k])
                        continue;
                    const int64_t x0 = box_.minX + (int64_t)(64 * k);
                    uint8_t columns[kWordColumns];
                    const bool wide = values && wordColumns(a, x0, columns);
                    for (uint64_t bits = reached[k]; bits; bits &= bits - 1)
                    {
                        const int64_t x = x0 + (int64_t)__builtin_ctzll(bits);
                        int value = 0;
                        // columns[i] is column x0 - 1 + i.
                        if (wide)
                            value = neighbour(x, [&](int64_t c) { return (int)columns[c - x0 + 1]; });
                        else if (values)
                            value = neighbour(x, [&](int64_t c) { return column(a, c); });
                        found.push_back((base + (uint64_t)x) << 8 | (uint64_t)value);
                    }
                }
            }
        reached_.reset();
    }

    const VoxObject& grid_;
    VoxBox box_;
    uint8_t skipA_, skipB_;  // skipped besides 0
    uint64_t sizeX_ = 0, sizeY_ = 0, sizeZ_ = 0, words_ = 0, rows_ = 0;
    std::unique_ptr<uint64_t[]> qualified_, reached_;
};

uint64_t countEmpty(const VoxObject& grid)
{
    const uint8_t* data = grid.data;
    uint64_t total = grid.byteCount(), count = 0;
    for (uint64_t i = 0; i < total; ++i)
        count += data[i] == 0;
    return count;
}
}  // namespace

namespace
{
// Nearest palette entries of recent (range, colour) pairs, one table per
// thread that outlives the colourings made on it: the voxelizer makes a
// colouring per short run of triangles, and a table started afresh each time
// would mostly miss. A colouring keeps the table only when the palette's Lab
// colours (all a look-up reads) are the ones it was filled for.
class NearestTable
{
public:
    void use(const VoxPalette& palette)
    {
        palette_ = &palette;
        if (filled_ && memcmp(lab_, palette.lab, sizeof(lab_)) == 0)
            return;
        filled_ = true;
        memcpy(lab_, palette.lab, sizeof(lab_));
        if (slots_.empty())
            slots_.resize(kSize);
        std::fill(slots_.begin(), slots_.end(), kEmpty);
    }

    const VoxPalette* palette() const { return palette_; }

    uint8_t nearest(uint32_t colour, PaletteRange range)
    {
        // 16 bits of range, 24 of colour, 8 of answer.
        const uint64_t key = (uint64_t)range << 24 | (colour & 0x00ffffffu);
        const uint32_t slot = (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
        const uint64_t entry = slots_[slot];
        if (entry >> 8 == key)
            return (uint8_t)entry;
        const uint8_t value = (uint8_t)nearestPaletteIndex(*palette_, colour, range);
        slots_[slot] = key << 8 | value;
        return value;
    }

private:
    static const int kBits = 16;
    static const uint32_t kSize = 1u << kBits;
    static const uint64_t kEmpty = UINT64_MAX;  // keys have 40 bits
    const VoxPalette* palette_ = nullptr;
    bool filled_ = false;
    TVec3 lab_[256];
    std::vector<uint64_t> slots_;
};

thread_local NearestTable tNearest;
}  // namespace

struct TerrainColouring::State
{
    explicit State(const VoxelizeParams& p) : params(p), table(tNearest)
    {
        if (params.palette)
            table.use(*params.palette);
    }

    // Another colouring on this thread may have used the table since.
    uint8_t nearest(uint32_t colour, PaletteRange range)
    {
        if (table.palette() != params.palette)
            table.use(*params.palette);
        return table.nearest(colour, range);
    }

    const VoxelizeParams& params;
    NearestTable& table;
    TArray<VoxCell> cells;
};

bool extrusionSegment(const SurfaceVoxel& sv, const VoxelizeParams& params, ExtrusionSegment& out)
{
    float u = sv.u, v = 1 - sv.v;
    int32_t soil = 0;
    if (validImage(params.soilMap) && params.soilDepth >= 1)
    {
        float s = std::floor(sampleBilinear(*params.soilMap, u, v, true) * ((float)params.soilDepth + 1));
        if (!std::isfinite(s))
            return false;
        soil = (int32_t)std::max(0.0f, std::min(s, (float)params.soilDepth + 1));
    }
    float d = 0;
    if (validImage(params.displacementMap) && params.displacementHeight > 0)
    {
        d = sampleBilinear(*params.displacementMap, u, v, true) * (float)params.displacementHeight;
        if (!std::isfinite(d))
            return false;
    }
    if (soil == 0 && std::trunc(d) == 0)
        return false;
    TVec3 s = centreOf(sv), n = sv.normal;
    out.soil = soil;
    out.displacement = d;
    if (d >= 0)
    {
        out.from = s;
        out.to = s + n * ((float)soil + d);
        out.middle = s + n * d;
    }
    else
    {
        TVec3 a = s + n * d;
        out.from = a;
        out.to = a + n * std::max((float)soil, -d);
        out.middle = a + n * (float)soil;
    }
    return true;
}

PaletteRange terrainColourRange(const VoxelizeParams& params, uint32_t maskTexel)
{
    if (!validImage(params.materialMask))
        return makePaletteRange(1, kTerrainLastColour);
    int value[4];
    for (int k = 0; k < 4; ++k)
        value[k] = rangeFirst(params.channelRanges[k]) != 0 ? (int)(maskTexel >> (8 * k) & 0xff) : 0;
    int r = value[0], g = value[1], b = value[2], a = value[3];
    int channel;
    if (r >= g && r >= b && r >= a)
        channel = 0;
    else if (g >= b && g >= a)
        channel = 1;
    else if (b >= a)
        channel = 2;
    else
        channel = 3;
    return limitToColours(params.channelRanges[channel]);
}

bool terrainAlphaClipped(const SurfaceVoxel& sv, float lod, const VoxelizeParams& params)
{
    uint32_t colour;
    return params.alphaClip > 0 && terrainSample(sv, lod, params, colour) && (colour >> 24) < params.alphaClip;
}

TerrainColouring::TerrainColouring(const VoxelizeParams& params) : state_(new State(params)) {}

TerrainColouring::~TerrainColouring()
{
    delete state_;
}

void TerrainColouring::colour(const SurfaceVoxel* voxels, int64_t count, float lod, const VoxObject& grid,
                              TArray<uint64_t>& writes)
{
    const VoxelizeParams& params = state_->params;
    if (!params.palette)
        return;
    bool mask = validImage(params.materialMask);
    for (int64_t k = 0; k < count; ++k)
    {
        const SurfaceVoxel& sv = voxels[k];
        uint32_t colour;
        if (!terrainSample(sv, lod, params, colour))
        {
            writes.add(sv.index << 8 | params.defaultIndex);
            continue;
        }
        if (params.alphaClip > 0 && (colour >> 24) < params.alphaClip)
        {
            writes.add(sv.index << 8 | params.markerIndex);
            continue;
        }
        uint32_t texel = mask ? samplePoint(*params.materialMask, sv.u, 1 - sv.v, true) : 0;
        uint8_t index = state_->nearest(colour, terrainColourRange(params, texel));
        writes.add(sv.index << 8 | index);
        ExtrusionSegment segment;
        if (!extrusionSegment(sv, params, segment))
            continue;
        TArray<VoxCell>& cells = state_->cells;
        cells.clear();
        traceVoxels(segment.from, segment.to, grid, cells);
        for (const VoxCell& c : cells)
            writes.add(grid.index((uint64_t)c.x, (uint64_t)c.y, (uint64_t)c.z) << 8 | index);
    }
}

void colourTerrainVoxels(const TArray<SurfaceVoxel>& voxels, float lod, const VoxelizeParams& params,
                         VoxObject& grid)
{
    if (!params.palette || !grid.data)
        return;
    TerrainColouring colouring(params);
    TArray<uint64_t> writes;
    colouring.colour(voxels.data(), voxels.count(), lod, grid, writes);
    for (uint64_t w : writes)
        grid.data[w >> 8] = (uint8_t)w;
}

bool rasterLayerFill(VoxObject& grid, const Mesh& mesh, int groupKey, const VoxelizeParams& params,
                     VoxFeedback* feedback)
{
    if (!usableParams(params) || !grid.data || !std::isfinite(params.layerDepth))
        return false;
    RangeMapper mapper(*params.palette, params.fillRange);
    bool clip = validImage(params.colorMap) && params.layerClip > 0;
    TArray<VoxCell> cells;
    return walkGroup(grid, mesh, groupKey, params, feedback, "Voxelization %i/%i",
                     [&](const TArray<SurfaceVoxel>& surface) {
                         for (const SurfaceVoxel& sv : surface)
                         {
                             if (clip)
                             {
                                 float c[4];
                                 sampleBilinear(*params.colorMap, sv.u, 1 - sv.v, true, c);
                                 if ((packUnitColour(c) >> 24) < params.layerClip)
                                     continue;
                             }
                             uint8_t i = grid.data[sv.index];
                             // An empty cell or a marker stands for no colour
                             // to grow a layer from.
                             if (i == 0 || (params.markerIndex != 0 && i == params.markerIndex))
                                 continue;
                             i = mapper.map(i);
                             TVec3 s = centreOf(sv);
                             cells.clear();
                             traceVoxels(s, s - sv.normal * params.layerDepth, grid, cells);
                             for (const VoxCell& c : cells)
                                 if (c.x != sv.x || c.y != sv.y || c.z != sv.z)
                                     grid.at((uint64_t)c.x, (uint64_t)c.y, (uint64_t)c.z) = i;
                         }
                     });
}

uint64_t floodLayer(VoxObject& grid, const VoxCell& seed, const VoxBox& box, const VoxPalette& palette,
                    PaletteRange fillRange, uint8_t ignoredIndex, VoxFeedback* feedback)
{
    if (!grid.data)
        return 0;
    ShellFlood flood(grid, box, 255, ignoredIndex);
    PercentReporter report(feedback, feedback ? countEmpty(grid) : 0);
    uint64_t next = report.nextChange(0);
    flood.run(seed, true, [&](uint64_t done) {
        if (done >= next)
        {
            report.update(done, "%s", "");
            next = report.nextChange(done);
        }
    });
    RangeMapper mapper(palette, fillRange);
    for (uint64_t f : flood.found)
        grid.data[f >> 8] = mapper.map((uint8_t)f);
    return flood.found.size();
}

uint64_t markerShell(VoxObject& grid, const VoxCell& seed, const VoxBox& box, uint8_t marker)
{
    if (!grid.data || marker == 0)
        return 0;
    ShellFlood flood(grid, box, marker, marker);
    flood.run(seed, false, [](uint64_t) {});
    for (uint64_t f : flood.found)
        grid.data[f >> 8] = marker;
    return flood.found.size();
}

bool postProcessDisplacement(VoxObject& grid, const Mesh& mesh, int groupKey, const VoxelizeParams& params,
                             VoxFeedback* feedback)
{
    if (!usableParams(params) || !grid.data)
        return false;
    RangeMapper mapper(*params.palette, params.fillRange);
    TArray<VoxCell> cells;
    std::vector<uint64_t> clears, fills;  // cell indices; fills as index << 8 | colour
    auto nearBedrock = [&](const VoxCell& c) {
        for (const int* f : kFaces)
        {
            uint8_t v = neighbourValue(grid, (int64_t)c.x + f[0], (int64_t)c.y + f[1], (int64_t)c.z + f[2]);
            if (params.markerMode ? v == params.markerIndex : inRange(v, params.fillRange) && v != 0)
                return true;
        }
        return false;
    };
    auto enclosed = [&](const VoxCell& c) {
        for (const int* f : kFaces)
            if (neighbourValue(grid, (int64_t)c.x + f[0], (int64_t)c.y + f[1], (int64_t)c.z + f[2]) == 0)
                return false;
        return true;
    };
    return walkGroup(grid, mesh, groupKey, params, feedback, "", [&](const TArray<SurfaceVoxel>& surface) {
        clears.clear();
        fills.clear();
        for (const SurfaceVoxel& sv : surface)
        {
            ExtrusionSegment segment;
            if (!extrusionSegment(sv, params, segment))
                continue;
            cells.clear();
            traceVoxels(centreOf(sv), segment.middle, grid, cells);
            if (cells.isEmpty())
                continue;
            if (segment.displacement < 0)
            {
                for (const VoxCell& c : cells)
                    if (!nearBedrock(c))
                        clears.push_back(grid.index((uint64_t)c.x, (uint64_t)c.y, (uint64_t)c.z));
                continue;
            }
            const VoxCell& first = cells[0];
            uint8_t colour =
                params.markerMode ? 0 : mapper.map(grid.at((uint64_t)first.x, (uint64_t)first.y, (uint64_t)first.z));
            for (const VoxCell& c : cells)
                if (enclosed(c))
                    fills.push_back(grid.index((uint64_t)c.x, (uint64_t)c.y, (uint64_t)c.z) << 8 | colour);
        }
        for (uint64_t index : clears)
            grid.data[index] = 0;
        for (uint64_t f : fills)
            grid.data[f >> 8] = (uint8_t)f;
    });
}
