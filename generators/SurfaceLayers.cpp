/*
 * Adds material to a voxel object in place: snow on exposed top faces, shells grown beneath the
 * surface, and grass blades chosen from texture maps. The snow pass works in two phases: worker
 * threads only read the object and collect positions per tile, then one thread writes them, so ray
 * tests see the object as it was. The fill pass grows its shells in a separate, taller grid of
 * markers and copies colours back at the end, which leaves the object untouched if it stops early.
 * The grass functions keep no state: one picks a blade's length and palette index for a surface
 * sample, another writes that blade into empty cells.
 */
#include "generators/SurfaceLayers.h"

#include "core/TRandom.h"
#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "io/Image.h"
#include "io/TextureSampling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace
{
constexpr double kDegToRad = 0.01745329;
constexpr int kTileSide = 32;
constexpr int kTileCount = kTileSide * kTileSide;
constexpr int kDirections = 256;
constexpr int kRaysPerVoxel = 32;

// Random streams of one snow run, derived from its seed.
enum SnowStream : uint64_t
{
    kStreamTileSeeds = 0,
    kStreamDirections = 1,
    kStreamTileDraws = 2,  // + tile index
};

// The negated test catches a NaN length as well as zero; both fall back to straight up.
SnowDirection normalize(double x, double y, double z)
{
    double len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 0))
        return SnowDirection{0, 0, 1};
    return SnowDirection{x / len, y / len, z / len};
}

struct SnowPosition
{
    int32_t x, y, z;
};

struct SnowTile
{
    // Bounds are inclusive, so a tile with x1 < x0 has no columns and its loops do nothing.
    int32_t x0, y0, x1, y1;
    uint32_t seed;
    // Filled only by the worker running this tile, so it needs no lock; read once the parallel
    // loop is over.
    std::vector<SnowPosition> found;
};

// Tile bounds of the 32 x 32 split: the last tile of a row or column takes
// the remainder (and everything when the side is below 32).
void tileBounds(int64_t size, int i, int32_t& lo, int32_t& hi)
{
    // A size of 100 gives w = 3: tile 0 covers 0..2 and tile 31 covers 93..99. A size of 20 gives
    // w = 0: tiles 0 to 30 get 0..-1, which is empty, and tile 31 covers 0..19.
    int64_t w = size / kTileSide;
    lo = (int32_t)(i * w);
    hi = (int32_t)(i == kTileSide - 1 ? size - 1 : (i + 1) * w - 1);
}
}  // namespace

// The result points from the ground towards the sky. Pitch 0 with yaw 0 puts y at 90 degrees and
// gives about (0, -1, 0); pitch 90 gives about (0, 0, 1) whatever the yaw.
SnowDirection snowSkyDirection(float pitch, float yaw)
{
    double p = std::clamp(pitch, 0.0f, 90.0f) * kDegToRad;
    double y = std::clamp(yaw + 90.0f, 0.0f, 360.0f) * kDegToRad;
    return normalize(-std::cos(p) * std::cos(y), -std::cos(p) * std::sin(y), std::sin(p));
}

void snowDirections(float spreadAngle, float pitch, float yaw, uint32_t seed, SnowDirection out[256])
{
    SnowDirection d = snowSkyDirection(pitch, yaw);
    double spread = std::clamp(spreadAngle, 0.0f, 45.0f) * kDegToRad;
    // Written as a negated >= so that a NaN spread also takes the single-direction path.
    if (!(spread >= 0.0017453291))
    {
        for (int i = 0; i < kDirections; ++i)
            out[i] = d;
        return;
    }
    // Uniform on the spherical cap: cos(theta) uniform in [cos(spread), 1].
    // Drawing inside the cone directly keeps narrow spreads as cheap as wide
    // ones (rejection from the whole sphere needs ~1/cap-area draws each).
    double ax = 0, ay = 0, az = 1;
    // The helper axis must not be nearly parallel to d, or the cross product below would be close
    // to zero and lose its direction. It is z unless d is steep, then x.
    if (std::fabs(d.z) > 0.9)
        ax = 1, az = 0;
    SnowDirection e1 = normalize(ay * d.z - az * d.y, az * d.x - ax * d.z, ax * d.y - ay * d.x);
    // e2 is d x e1. Both are unit length and perpendicular, so it needs no normalizing.
    SnowDirection e2{d.y * e1.z - d.z * e1.y, d.z * e1.x - d.x * e1.z, d.x * e1.y - d.y * e1.x};
    double cosSpread = std::cos(spread);
    TRandom15 random(seed);
    for (int i = 0; i < kDirections; ++i)
    {
        // The half-step offset keeps both values strictly between 0 and 1 for draws in 0..kMax. a
        // is drawn before b, and swapping them would change the directions a seed gives.
        double a = (random.next() + 0.5) / (TRandom15::kMax + 1.0);
        double b = (random.next() + 0.5) / (TRandom15::kMax + 1.0);
        // a near 0 lands on the axis and a near 1 on the rim. With a 45 degree spread, a = 0.5
        // gives cosT of about 0.854, or 31.4 degrees rather than 22.5, because the outer rings of
        // the cap have more area.
        double cosT = 1.0 - a * (1.0 - cosSpread);
        // Rounding can push cosT * cosT just above 1; the max keeps the root from becoming NaN.
        double sinT = std::sqrt(std::max(0.0, 1.0 - cosT * cosT));
        double phi = 2.0 * M_PI * b;
        double c = std::cos(phi) * sinT, s = std::sin(phi) * sinT;
        out[i] = normalize(d.x * cosT + e1.x * c + e2.x * s, d.y * cosT + e1.y * c + e2.y * s,
                           d.z * cosT + e1.z * c + e2.z * s);
    }
}

// Builds the height maps once, while hits() reads voxel data through the stored reference. The
// object must therefore outlive the grid, and voxels added above a recorded top would be missed;
// applySnow writes only after its last ray.
SnowRayGrid::SnowRayGrid(const VoxObject& object)
    : object_(object), sx_((int64_t)object.sizeX), sy_((int64_t)object.sizeY), sz_((int64_t)object.sizeZ)
{
    columnTop_.assign((size_t)(sx_ * sy_), -1);
    const uint64_t slice = (uint64_t)(sx_ * sy_);
    // Going up in z, each solid voxel overwrites the one below it, so the last value left is the
    // column's highest.
    for (int64_t z = 0; z < sz_; ++z)
    {
        const uint8_t* row = object.data + (uint64_t)z * slice;
        for (uint64_t i = 0; i < slice; ++i)
            if (row[i])
                columnTop_[i] = (int32_t)z;
    }
    const int shifts[4] = {8, 6, 4, 2};
    for (int l = 0; l < 4; ++l)
    {
        Level& level = levels_[l];
        level.shift = shifts[l];
        const int64_t side = (int64_t)1 << level.shift;
        // Rounds up so that a partial square at the edge gets an entry: 300 columns with side 256
        // give 2.
        level.countX = (sx_ + side - 1) / side;
        level.top.assign((size_t)(level.countX * ((sy_ + side - 1) / side)), -1);
        for (int64_t y = 0; y < sy_; ++y)
            for (int64_t x = 0; x < sx_; ++x)
            {
                int32_t& b = level.top[(size_t)((x >> level.shift) + (y >> level.shift) * level.countX)];
                b = std::max(b, columnTop_[(size_t)(x + y * sx_)]);
            }
    }
    // The coarsest level has the fewest entries and still covers every column, so its maximum is
    // that of the whole object.
    for (int32_t top : levels_[0].top)
        globalTop_ = std::max(globalTop_, top);
}

// A voxel walk (each cell the segment passes through, in order; on equal
// boundary times x steps before y before z) whose cell boundaries are always
// computed from the origin, so that the walk can jump over the columns it
// passes above and land on the cell a plain walk would be in.
bool SnowRayGrid::hits(const SnowDirection& o, const SnowDirection& w, double length) const
{
    if (globalTop_ < 0)
        return false;
    const double inf = std::numeric_limits<double>::infinity();
    const double inv[3] = {w.x != 0 ? 1.0 / w.x : inf, w.y != 0 ? 1.0 / w.y : inf, w.z != 0 ? 1.0 / w.z : inf};
    const double org[3] = {o.x, o.y, o.z};
    const int step[3] = {w.x > 0 ? 1 : -1, w.y > 0 ? 1 : -1, w.z > 0 ? 1 : -1};
    const double dir[3] = {w.x, w.y, w.z};
    // A level ray counts as rising: once above a top it can never come down to it.
    const bool rising = dir[2] >= 0;
    // Time at which the walk leaves cell c along axis a.
    auto exitTime = [&](int a, int64_t c) {
        if (dir[a] == 0)
            return inf;
        return ((double)(c + (step[a] > 0 ? 1 : 0)) - org[a]) * inv[a];
    };
    int64_t cell[3];
    double exit[3];
    for (int a = 0; a < 3; ++a)
    {
        cell[a] = (int64_t)std::floor(org[a]);
        // A start on a cell boundary belongs to the cell the ray enters.
        if (dir[a] < 0 && (double)cell[a] == org[a])
            cell[a] -= 1;
        exit[a] = exitTime(a, cell[a]);
    }
    const uint8_t* const data = object_.data;
    const int64_t slice = sx_ * sy_;
    // t is the time at which the current cell was entered, so a cell is tested when it is entered
    // at or before length.
    double t = 0;
    while (t <= length)
    {
        const int64_t x = cell[0], y = cell[1], z = cell[2];
        // The grid is a box, so a ray that has left it cannot come back. An origin outside it is a
        // miss straight away.
        if (x < 0 || y < 0 || z < 0 || x >= sx_ || y >= sy_ || z >= sz_)
            return false;
        if (z > globalTop_ && rising)
            return false;
        // The largest square of columns wholly below the current cell whose
        // side the ray reaches while still above its highest voxel.
        bool jumped = false;
        // Levels run from the widest squares to the narrowest, so the first one that passes the
        // tests gives the longest jump.
        for (const Level& level : levels_)
        {
            const int32_t top = level.at(x, y);
            if (z <= top)
                continue;
            const int64_t side = (int64_t)1 << level.shift;
            const int64_t bx = x >> level.shift, by = y >> level.shift;
            const double tx = dir[0] == 0 ? inf : (((double)((bx + (step[0] > 0)) * side) - org[0]) * inv[0]);
            const double ty = dir[1] == 0 ? inf : (((double)((by + (step[1] > 0)) * side) - org[1]) * inv[1]);
            const double tOut = std::min(tx, ty);
            // No side is ever reached by a vertical ray, and that holds for the smaller squares
            // too. A falling one leaves the loop and goes down cell by cell.
            if (tOut == inf)
            {
                if (rising)
                    return false;  // straight up through open sky
                break;
            }
            // The ray must still be at or above top + 1, the upper face of the highest voxel, when
            // it leaves. With top 10, leaving at height 10.8 fails and leaving at 11.0 passes.
            if (!rising && org[2] + dir[2] * tOut < (double)top + 1.0)
                continue;  // sinks into the square's columns: try a smaller one
            // The segment ends above everything in this square, so nothing is left to hit.
            if (tOut > length)
                return false;
            // Enter the cell the plain walk is in once it has crossed the
            // square's side at tOut: axes before the crossing axis that
            // reach a boundary at tOut have stepped already, the ones after
            // it have not.
            t = tOut;
            // On a tie x counts as the crossing axis, which matches the plain walk's x-before-y
            // order.
            const int exitAxis = tx <= ty ? 0 : 1;
            for (int a = 0; a < 3; ++a)
            {
                if (a == exitAxis)
                {
                    const int64_t b = a == 0 ? bx : by;
                    // Taken from integers, so rounding cannot leave the ray in the square it just
                    // crossed. With side 64 and b = 1 it enters column 128 going up or 63 going
                    // down.
                    cell[a] = step[a] > 0 ? (b + 1) * side : b * side - 1;
                }
                else if (dir[a] != 0)
                {
                    // The floor is only a first guess, since rounding may put it one cell off near
                    // a boundary. The loops below correct it with the same exitTime the plain walk
                    // uses.
                    int64_t c = (int64_t)std::floor(org[a] + dir[a] * t);
                    if (a < exitAxis)
                    {
                        // Settles on the cell whose exit is strictly after t and whose
                        // predecessor's exit is not.
                        while (exitTime(a, c) <= t)
                            c += step[a];
                        while (exitTime(a, c - step[a]) > t)
                            c -= step[a];
                    }
                    else
                    {
                        // Here an exit exactly at t has not been taken yet, so the cell with exit
                        // >= t is kept.
                        while (exitTime(a, c) < t)
                            c += step[a];
                        while (exitTime(a, c - step[a]) >= t)
                            c -= step[a];
                    }
                    cell[a] = c;
                }
                exit[a] = exitTime(a, cell[a]);
            }
            jumped = true;
            break;
        }
        // Goes back to the loop head so that the new cell is checked against the grid and the
        // length before its voxel is read.
        if (jumped)
            continue;
        // The column top is compared first, which spares a read of the much larger voxel array for
        // cells in open air.
        if (z <= columnTop_[(size_t)(x + y * sx_)] && data[x + y * sx_ + z * slice])
            return true;
        // Next cell: the axis whose boundary comes first (x before y before z on ties).
        if (exit[0] <= exit[1] && exit[0] <= exit[2])
        {
            t = exit[0];
            cell[0] += step[0];
            exit[0] = exitTime(0, cell[0]);
        }
        else if (exit[1] <= exit[2])
        {
            t = exit[1];
            cell[1] += step[1];
            exit[1] = exitTime(1, cell[1]);
        }
        else
        {
            t = exit[2];
            cell[2] += step[2];
            exit[2] = exitTime(2, cell[2]);
        }
    }
    return false;
}

bool applySnow(VoxObject& object, float coverage, float spreadAngle, float pitch, float yaw, bool extraOnSides,
               VoxFeedback* feedback)
{
    // With a single layer there is no cell above any voxel for snow to land in.
    if (!object.data || object.sizeZ < 2)
        return true;
    coverage = std::clamp(coverage, 0.0f, 1.0f);
    const uint32_t seed = randomRunSeed();
    SnowDirection directions[kDirections];
    snowDirections(spreadAngle, pitch, yaw, deriveRandomSeed(seed, kStreamDirections), directions);
    const int64_t X = (int64_t)object.sizeX, Y = (int64_t)object.sizeY, Z = (int64_t)object.sizeZ;
    // Rays are as long as the longest side, so solids farther away than that do not shade a voxel.
    const double D = (double)std::max(X, std::max(Y, Z));
    SnowRayGrid rays(object);

    std::vector<SnowTile> tiles(kTileCount);
    // Tile seeds are drawn here, in a fixed order on one thread, so they do not depend on how the
    // workers are scheduled.
    TRandom15 tileSeeds(deriveRandomSeed(seed, kStreamTileSeeds));
    for (int j = 0; j < kTileSide; ++j)
        for (int i = 0; i < kTileSide; ++i)
        {
            SnowTile& tile = tiles[(size_t)(i + j * kTileSide)];
            tileBounds(X, i, tile.x0, tile.x1);
            tileBounds(Y, j, tile.y0, tile.y1);
            tile.seed = (uint32_t)std::clamp((int)(tileSeeds.unit() * 65535.0f), 0, 65534);
        }

    std::atomic<bool> cancelled{false};
    std::mutex progressMutex;
    const uint64_t slice = (uint64_t)(X * Y);
    auto runTile = [&](int index, int done) {
        if (cancelled.load())
            return;
        if (feedback)
        {
            // The lock lets one worker at a time use feedback. After a cancel, tiles already
            // running finish, but their results are dropped.
            std::lock_guard<std::mutex> lock(progressMutex);
            if (feedback->isCancelled())
            {
                cancelled.store(true);
                return;
            }
            feedback->progress((float)done / kTileCount, "%s", "");
        }
        SnowTile& tile = tiles[(size_t)index];
        // Each tile has two independent sequences: draws decides coverage, while state picks the
        // first ray direction.
        TRandom15 draws(deriveRandomSeed(seed, kStreamTileDraws + (uint64_t)index));
        uint32_t state = tile.seed;
        // Stopping one layer early keeps the read of the cell above inside the data.
        for (int64_t z = 0; z + 1 < Z; ++z)
            for (int64_t y = tile.y0; y <= tile.y1; ++y)
            {
                const uint8_t* row = object.data + (uint64_t)z * slice + (uint64_t)(y * X);
                for (int64_t x = tile.x0; x <= tile.x1; ++x)
                {
                    if (!row[x] || row[x + (int64_t)slice])
                        continue;
                    state = state * 214013u + 2531011u;
                    float s = (float)((state >> 16) & 0x7FFF) / 32767.0f;
                    // s can be exactly 1, which gives first = 256; the mask in the ray loop wraps
                    // it back to 0.
                    int first = (int)(s * 256.0f);
                    // The centre of the voxel's top face.
                    SnowDirection start{(double)x + 0.5, (double)y + 0.5, (double)z + 1.0};
                    // The rays draw nothing, so the voxel's draw may come
                    // first. Whether it is covered only falls as the hits
                    // grow: the rays stop once the count can no longer
                    // change the answer (at coverage 0.5 half the voxels
                    // need none).
                    const int q = std::clamp((int)(draws.unit() * 32.0f), 0, 31);
                    // With coverage 0.5 and q = 10, 11 hits still pass (10 < 10.5) and 12 do not
                    // (10 < 10 is false). Coverage 0 never passes.
                    auto covered = [&](int hits) { return (float)q < (float)(kRaysPerVoxel - hits) * coverage; };
                    int hits = 0;
                    for (int k = 0; k < kRaysPerVoxel; ++k)
                    {
                        // The second test assumes that all remaining rays hit. With coverage 0.5
                        // and q = 10, it stops after 21 misses in a row, since 11 more hits could
                        // not change the result.
                        if (!covered(hits) || covered(hits + kRaysPerVoxel - k))
                            break;
                        hits += rays.hits(start, directions[(first + k) & (kDirections - 1)], D) ? 1 : 0;
                    }
                    if (covered(hits))
                        tile.found.push_back(SnowPosition{(int32_t)x, (int32_t)y, (int32_t)z + 1});
                }
            }
    };
    {
        TThreadPool pool(poolSizeCappedAt24());
        ParallellForExPool(pool, kTileCount, runTile);
    }
    // Must come before the first write, so that a cancelled run leaves the object as it was.
    if (cancelled.load())
        return false;

    // Writing during the scan would let fresh snow block rays and be taken for ground at the next
    // z.
    for (const SnowTile& tile : tiles)
        for (const SnowPosition& p : tile.found)
            object.at((uint64_t)p.x, (uint64_t)p.y, (uint64_t)p.z) = kSnowIndex;
    // Runs after all top snow is placed and does not add to found, so side snow spreads one cell
    // and no further.
    if (extraOnSides)
    {
        static const int kSide[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const SnowTile& tile : tiles)
            for (const SnowPosition& p : tile.found)
                for (const auto& d : kSide)
                {
                    int64_t nx = p.x + d[0], ny = p.y + d[1];
                    if (nx < 0 || ny < 0 || nx >= X || ny >= Y)
                        continue;
                    uint8_t& v = object.at((uint64_t)nx, (uint64_t)ny, (uint64_t)p.z);
                    if (!v)
                        v = kSnowIndex;
                }
    }
    return true;
}

namespace
{
// Cells of the fill-layer work grid. Kept apart from the object's colours so
// that no palette index can be mistaken for a marker.
enum FillCell : uint8_t
{
    // Must stay 0, because fillLayers tests for empty cells with a plain !.
    kFillEmpty = 0,
    kFillSolid = 1,
    kFillDone = 2,     // a finished layer
    kFillFloor = 3,    // floor of an empty column
    kFillGrowing = 4,  // the layer being grown
};

// Looks at the 3 x 3 x 3 block clipped to the grid. Growing cells are left out: if they counted,
// the flood would feed on itself and fill the whole space instead of one shell.
bool touchesSolid(const VoxObject& work, int64_t x, int64_t y, int64_t z)
{
    const int64_t X = (int64_t)work.sizeX, Y = (int64_t)work.sizeY, Z = (int64_t)work.sizeZ;
    for (int64_t cz = std::max<int64_t>(z - 1, 0); cz <= std::min(z + 1, Z - 1); ++cz)
        for (int64_t cy = std::max<int64_t>(y - 1, 0); cy <= std::min(y + 1, Y - 1); ++cy)
        {
            const uint8_t* row = work.data + work.index(0, (uint64_t)cy, (uint64_t)cz);
            for (int64_t cx = std::max<int64_t>(x - 1, 0); cx <= std::min(x + 1, X - 1); ++cx)
                if (row[cx] != kFillEmpty && row[cx] != kFillGrowing)
                    return true;
        }
    return false;
}

// One shell: the 6-connected flood from start over empty cells that touch
// anything already there.
void growLayer(VoxObject& work, int64_t sx, int64_t sy, int64_t sz, std::vector<uint64_t>& stack)
{
    const int64_t X = (int64_t)work.sizeX, Y = (int64_t)work.sizeY, Z = (int64_t)work.sizeZ;
    const uint64_t slice = (uint64_t)(X * Y);
    stack.clear();
    stack.push_back(work.index((uint64_t)sx, (uint64_t)sy, (uint64_t)sz));
    while (!stack.empty())
    {
        uint64_t i = stack.back();
        stack.pop_back();
        // A cell can be pushed by several neighbours; only the first visit finds it empty.
        if (work.data[i] != kFillEmpty)
            continue;
        // Undoes the index x + y * X + z * slice.
        int64_t x = (int64_t)(i % (uint64_t)X), y = (int64_t)((i / (uint64_t)X) % (uint64_t)Y),
                z = (int64_t)(i / slice);
        if (!touchesSolid(work, x, y, z))
            continue;
        work.data[i] = kFillGrowing;
        if (x > 0)
            stack.push_back(i - 1);
        if (x + 1 < X)
            stack.push_back(i + 1);
        if (y > 0)
            stack.push_back(i - (uint64_t)X);
        if (y + 1 < Y)
            stack.push_back(i + (uint64_t)X);
        if (z > 0)
            stack.push_back(i - slice);
        if (z + 1 < Z)
            stack.push_back(i + slice);
    }
    // Promoted only once the flood is over, so that the next layer, and not this one, grows from
    // these cells.
    for (uint64_t i = 0, n = work.byteCount(); i < n; ++i)
        if (work.data[i] == kFillGrowing)
            work.data[i] = kFillDone;
}
}  // namespace

bool fillLayers(VoxObject& object, int layerCount, const VoxPalette& palette, PaletteRange range,
                VoxFeedback* feedback)
{
    if (!object.data || layerCount < 1)
        return true;
    const int64_t X = (int64_t)object.sizeX, Y = (int64_t)object.sizeY, Z = (int64_t)object.sizeZ;
    const uint64_t slice = (uint64_t)(X * Y);
    std::vector<int32_t> lowest(slice, -1);
    // Going down in z, the last write per column is its lowest solid voxel.
    for (int64_t z = Z - 1; z >= 0; --z)
    {
        const uint8_t* row = object.data + (uint64_t)z * slice;
        for (uint64_t i = 0; i < slice; ++i)
            if (row[i])
                lowest[i] = (int32_t)z;
    }
    int64_t seedColumn = -1;
    // The strict comparison keeps the first column on a tie.
    for (uint64_t i = 0; i < slice; ++i)
        if (lowest[i] >= 0 && (seedColumn < 0 || lowest[i] > lowest[(size_t)seedColumn]))
            seedColumn = (int64_t)i;
    if (seedColumn < 0)
        return true;

    // Layer colour of each column: nearest in range to its lowest voxel's.
    uint8_t nearest[256];
    for (int c = 0; c < 256; ++c)
        nearest[c] = (uint8_t)nearestPaletteIndex(palette, palette.colours[c], range);

    VoxObject work;
    // The object sits layerCount cells up in the work grid, which leaves room for shells below its
    // floor.
    if (!work.allocate((uint64_t)X, (uint64_t)Y, (uint64_t)Z + (uint64_t)layerCount))
        return false;
    const uint64_t raise = (uint64_t)layerCount * slice;
    for (uint64_t i = 0, n = object.byteCount(); i < n; ++i)
        if (object.data[i])
            work.data[i + raise] = kFillSolid;
    // Floor cells let shells continue beneath empty columns and stop the flood from rising through
    // them at that height.
    for (uint64_t i = 0; i < slice; ++i)
        if (lowest[i] < 0)
            work.data[i + raise] = kFillFloor;

    const int64_t seedX = seedColumn % X, seedY = seedColumn / X;
    std::vector<uint64_t> stack;
    for (int layer = 1; layer <= layerCount; ++layer)
    {
        if (feedback)
        {
            if (feedback->isCancelled())
                return false;
            feedback->progress((float)layer / (float)layerCount, "Filling %i", layer);
        }
        // The seed column's bottom moves down with each layer. A lowest voxel at z = 5 with 3
        // layers sits at 8 in the work grid, so layer 1 starts at 7 and layer 2 at 6 or lower.
        int64_t low = 0;
        while (low < (int64_t)work.sizeZ && !work.at((uint64_t)seedX, (uint64_t)seedY, (uint64_t)low))
            ++low;
        if (low == 0 || low >= (int64_t)work.sizeZ)
            break;  // nothing below the seed column to grow into
        growLayer(work, seedX, seedY, low - 1, stack);
    }

    // Starting at raise drops the shell cells that lie below the object's floor.
    for (uint64_t i = raise, n = work.byteCount(); i < n; ++i)
        if (work.data[i] == kFillDone)
        {
            uint64_t o = i - raise;
            int32_t z = lowest[(size_t)(o % slice)];
            // Reading the object while writing to it works because shells occupy only cells that
            // were empty, so a column's lowest solid voxel is never overwritten. Columns without
            // solids use nearest[0].
            uint8_t colour = z >= 0 ? object.data[(uint64_t)z * slice + o % slice] : 0;
            object.data[o] = nearest[colour];
        }
    return true;
}

float columnHash(float u, float v)
{
    // Truncation with fabs mirrors negative values: h = -3.25 gives 0.25, where a floor would give
    // 0.75.
    float h = std::sin(u * 127.1f + v * 311.7f) * 43758.547f;
    return std::fabs(h - std::trunc(h));
}

int grassBladeLength(int draw, int n)
{
    if (n < 1)
        return 0;
    // With n = 4, a draw of 16383 gives 1 + 2 = 3. A draw of 32766 gives 5, which the clamp brings
    // back to 4.
    return std::clamp(1 + (int)((float)draw * (float)n / 32766.0f), 1, n);
}

// The rejection tests run first and return the default blade, whose length 0 means no grass.
GrassBlade grassOnSurface(const GrassSurfaceRule& rule, const VoxPalette& palette, float u, float v, const TVec3& n,
                          int draw)
{
    GrassBlade blade;
    // For a unit normal this rejects slopes steeper than about 69.5 degrees, and faces that point
    // down.
    if (n.z < 0.35f)
        return blade;
    const float tv = 1.0f - v;
    if (rule.alphaClip > 0 && rule.colorMap && rule.colorMap->isValid() &&
        (samplePoint(*rule.colorMap, u, tv, true) >> 24) < rule.alphaClip)
        return blade;
    float density = rule.density && rule.density->isValid() ? samplePoint(*rule.density, u, tv, true) : 1.0f;
    if (density < 0.001f)
        return blade;
    // maxDensity is squared: 0.5 with a full density map lets through hashes up to 0.25. The hash
    // depends only on (u, v), so the same texture coordinates give the same hash again.
    if (columnHash(u, v) > rule.maxDensity * rule.maxDensity * density)
        return blade;
    int maxLength = rule.maxHeight;
    if (rule.height && rule.height->isValid())
    {
        float h = samplePoint(*rule.height, u, tv, true);
        // With maxHeight 4, h = 1 gives floor(4.5) = 4, h = 0.5 gives 2, and h = 0 gives -1,
        // raised to 0, so no blade grows.
        maxLength = std::min(std::max(0, (int)std::floor(h * (float)(rule.maxHeight + 1) - 0.5f)), rule.maxHeight);
    }
    if (maxLength <= 0)
        return blade;
    blade.length = grassBladeLength(draw, maxLength);
    uint32_t ground = rule.colorMap && rule.colorMap->isValid() ? samplePoint(*rule.colorMap, u, tv, true)
                                                                : 0xffffffffu;
    uint32_t colour = ground;
    if (rule.grassColor && rule.grassColor->isValid() && rule.groundBlend < 1.0f)
    {
        uint32_t grass = sampleBilinear(*rule.grassColor, u, tv, true);
        TVec3 a = rgbToLab((uint8_t)ground, (uint8_t)(ground >> 8), (uint8_t)(ground >> 16));
        TVec3 b = rgbToLab((uint8_t)grass, (uint8_t)(grass >> 8), (uint8_t)(grass >> 16));
        float f = std::clamp(rule.groundBlend, 0.0f, 1.0f);
        // f is the ground's share: 0 gives the pure grass colour, and values near 1 approach the
        // ground.
        colour = labToRgb(a * f + b * (1.0f - f));
    }
    blade.index = nearestPaletteIndex(palette, colour, rule.range);
    return blade;
}

void plantGrass(VoxObject& object, int x, int y, int z, const GrassBlade& blade)
{
    // Index 0 would mean an empty cell, so such a blade is not written.
    if (blade.length <= 0 || blade.index <= 0 || x < 0 || y < 0 || (uint64_t)x >= object.sizeX ||
        (uint64_t)y >= object.sizeY)
        return;
    // The range includes both ends: length 3 at z = 10 visits 10 to 13, where the first is the
    // surface voxel itself. A solid cell on the way is skipped and does not end the blade.
    for (int k = 0; k <= blade.length; ++k)
    {
        int64_t cz = (int64_t)z + k;
        if (cz < 0)
            continue;
        if ((uint64_t)cz >= object.sizeZ)
            break;
        uint8_t& cell = object.at((uint64_t)x, (uint64_t)y, (uint64_t)cz);
        if (!cell)
            cell = (uint8_t)blade.index;
    }
}

void fillLayerRowColours(VoxPalette& palette, int first, const uint8_t begin[3], const uint8_t end[3])
{
    TVec3 a = rgbToLab(begin[0], begin[1], begin[2]);
    TVec3 b = rgbToLab(end[0], end[1], end[2]);
    for (int k = 0; k < 8 && first + k < 256; ++k)
    {
        // Dividing by 7 makes entry 0 the begin colour and entry 7 the end colour.
        float t = (float)k / 7.0f;
        palette.colours[first + k] = labToRgb(a * (1.0f - t) + b * t);
    }
    updateColourTables(palette);
}
