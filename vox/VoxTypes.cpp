/*
 * Holds the voxel grid, box, transform, dictionary and palette operations that the rest of the
 * document code builds on. Boxes have inclusive corners, and grid methods clip a caller's box to
 * the grid before touching memory, so a box may lie partly or wholly outside. A grid owns one
 * zero-initialised block in which a row along x is contiguous and byte 0 means no voxel.
 * Transforms place a model around its pivot, half its size rounded down, and rotations pack into a
 * single byte. Palettes carry derived HSV and Lab tables that must be recomputed after colours
 * change.
 */
#include "vox/VoxTypes.h"

#include "core/TPages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

void VoxBox::unite(const VoxBox& other)
{
    // An empty box contributes nothing; its corner values must not stretch the result.
    if (other.isEmpty())
        return;
    if (isEmpty())
    {
        *this = other;
        return;
    }
    minX = std::min(minX, other.minX);
    minY = std::min(minY, other.minY);
    minZ = std::min(minZ, other.minZ);
    maxX = std::max(maxX, other.maxX);
    maxY = std::max(maxY, other.maxY);
    maxZ = std::max(maxZ, other.maxZ);
}

// Finds the middle using the exclusive far edge, hence the + 1, and rounds towards minus infinity.
// A box 0..3 gives 4 / 2 = 2, and -3..-1 gives s = -3 and a centre of -2, where plain division
// would give -1. The 64-bit sum cannot overflow for corners at the int32 limits.
void boxCenter(const VoxBox& box, int32_t out[3])
{
    int64_t mins[3] = {box.minX, box.minY, box.minZ};
    int64_t maxs[3] = {box.maxX, box.maxY, box.maxZ};
    for (int a = 0; a < 3; ++a)
    {
        int64_t s = mins[a] + maxs[a] + 1;
        out[a] = (int32_t)(s >= 0 ? s / 2 : -((-s + 1) / 2));
    }
}

VoxObject::VoxObject(VoxObject&& other) noexcept
    : data(other.data), sizeX(other.sizeX), sizeY(other.sizeY), sizeZ(other.sizeZ)
{
    // The source must forget the block, or both destructors would free it.
    other.data = nullptr;
    other.sizeX = other.sizeY = other.sizeZ = 0;
}

VoxObject& VoxObject::operator=(VoxObject&& other) noexcept
{
    if (this != &other)
    {
        release();
        data = other.data;
        sizeX = other.sizeX;
        sizeY = other.sizeY;
        sizeZ = other.sizeZ;
        other.data = nullptr;
        other.sizeX = other.sizeY = other.sizeZ = 0;
    }
    return *this;
}

VoxObject::~VoxObject()
{
    release();
}

void VoxObject::release()
{
    free(data);
    data = nullptr;
    sizeX = sizeY = sizeZ = 0;
}

// Drops the old content first, so a failure leaves the grid empty rather than unchanged. The
// overflow checks stop a huge size from wrapping to a small allocation, and the strict limit
// leaves room for the spare byte. Zero dimensions succeed and still give a non-null block.
bool VoxObject::allocate(uint64_t x, uint64_t y, uint64_t z)
{
    release();
    uint64_t xy, n;
    if (__builtin_mul_overflow(x, y, &xy) || __builtin_mul_overflow(xy, z, &n) || n >= (uint64_t)PTRDIFF_MAX)
        return false;
    // One spare byte past the grid lets decoders write without a branch.
    data = (uint8_t*)calloc(n + 1, 1);
    if (!data)
        return false;
    adviseHugePages(data, n + 1);
    sizeX = x;
    sizeY = y;
    sizeZ = z;
    return true;
}

VoxBox VoxObject::bounds() const
{
    return VoxBox(0, 0, 0, (int32_t)sizeX - 1, (int32_t)sizeY - 1, (int32_t)sizeZ - 1);
}

// The result can come out empty, with max below min, when the box misses the grid; callers test
// isEmpty() before looping.
VoxBox VoxObject::clip(const VoxBox& b) const
{
    VoxBox c = b;
    c.minX = std::max(c.minX, 0);
    c.minY = std::max(c.minY, 0);
    c.minZ = std::max(c.minZ, 0);
    c.maxX = (int32_t)std::min<int64_t>(c.maxX, (int64_t)sizeX - 1);
    c.maxY = (int32_t)std::min<int64_t>(c.maxY, (int64_t)sizeY - 1);
    c.maxZ = (int32_t)std::min<int64_t>(c.maxZ, (int64_t)sizeZ - 1);
    return c;
}

bool VoxObject::copy(const VoxObject& other)
{
    if (this == &other)
        return true;
    // Equal dimensions reuse the existing block; otherwise a failed allocation leaves this grid
    // empty.
    if (sizeX != other.sizeX || sizeY != other.sizeY || sizeZ != other.sizeZ || !data)
    {
        if (!allocate(other.sizeX, other.sizeY, other.sizeZ))
            return false;
    }
    if (other.byteCount())
        memcpy(data, other.data, other.byteCount());
    return true;
}

// The result always has the size of box, even where box reaches outside this grid; those parts
// stay zero from the allocation. out must be a different object, because allocate() frees its
// block before the copy.
bool VoxObject::crop(const VoxBox& box, VoxObject& out) const
{
    if (box.isEmpty())
        return out.allocate(0, 0, 0);
    if (!out.allocate((uint64_t)box.sizeX(), (uint64_t)box.sizeY(), (uint64_t)box.sizeZ()))
        return false;
    VoxBox c = clip(box);
    if (c.isEmpty())
        return true;
    uint64_t rowBytes = (uint64_t)c.sizeX();
    for (int64_t z = c.minZ; z <= c.maxZ; ++z)
        for (int64_t y = c.minY; y <= c.maxY; ++y)
            memcpy(&out.at(c.minX - box.minX, y - box.minY, z - box.minZ), data + index(c.minX, y, z), rowBytes);
    return true;
}

VoxBox VoxObject::occupiedBounds(const VoxBox& box) const
{
    VoxBox c = clip(box);
    // Starts inverted so that the first occupied row sets every limit; if no row does, minX stays
    // above maxX and the test at the end detects it.
    VoxBox r(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN);
    if (c.isEmpty())
        return VoxBox();
    for (int64_t z = c.minZ; z <= c.maxZ; ++z)
        for (int64_t y = c.minY; y <= c.maxY; ++y)
        {
            const uint8_t* row = &data[index(0, y, z)];
            int64_t first = -1, last = -1;
            for (int64_t x = c.minX; x <= c.maxX; ++x)
                if (row[x])
                {
                    first = x;
                    break;
                }
            if (first < 0)
                continue;
            // Stopping at first is enough, since that voxel is known to be set: a row with voxels
            // at 3 and 7 gives first 3 and last 7.
            for (int64_t x = c.maxX; x >= first; --x)
                if (row[x])
                {
                    last = x;
                    break;
                }
            r.minX = std::min(r.minX, (int32_t)first);
            r.maxX = std::max(r.maxX, (int32_t)last);
            r.minY = std::min(r.minY, (int32_t)y);
            r.maxY = std::max(r.maxY, (int32_t)y);
            r.minZ = std::min(r.minZ, (int32_t)z);
            r.maxZ = std::max(r.maxZ, (int32_t)z);
        }
    if (r.minX > r.maxX)
        return VoxBox();
    return r;
}

// Shrinks the grid to its non-zero voxels and returns that box in the coordinates from before the
// crop, so a caller can shift the grid's placement by the box's minimum corner. A grid without
// voxels is released.
VoxBox VoxObject::trimToContent()
{
    VoxBox box = occupiedBounds(bounds());
    if (box == bounds())
        return box;
    VoxObject cropped;
    if (box.isEmpty())
    {
        release();
        return box;
    }
    if (crop(box, cropped))
        *this = std::move(cropped);
    return box;
}

bool VoxObject::isEmpty(const VoxBox& box) const
{
    return countVoxels(box) == 0;
}

uint64_t VoxObject::countVoxels(const VoxBox& box) const
{
    VoxBox c = clip(box);
    if (c.isEmpty())
        return 0;
    uint64_t n = 0;
    for (int64_t z = c.minZ; z <= c.maxZ; ++z)
        for (int64_t y = c.minY; y <= c.maxY; ++y)
        {
            const uint8_t* row = &data[index(0, y, z)];
            for (int64_t x = c.minX; x <= c.maxX; ++x)
                n += row[x] != 0;
        }
    return n;
}

void VoxObject::clearBox(const VoxBox& box)
{
    VoxBox c = clip(box);
    if (c.isEmpty())
        return;
    for (int64_t z = c.minZ; z <= c.maxZ; ++z)
        for (int64_t y = c.minY; y <= c.maxY; ++y)
            memset(&at(c.minX, y, z), 0, (size_t)c.sizeX());
}

void VoxObject::clearValue(uint8_t value, const VoxBox& box)
{
    VoxBox c = clip(box);
    if (c.isEmpty())
        return;
    for (int64_t z = c.minZ; z <= c.maxZ; ++z)
        for (int64_t y = c.minY; y <= c.maxY; ++y)
        {
            uint8_t* row = &data[index(0, y, z)];
            for (int64_t x = c.minX; x <= c.maxX; ++x)
                if (row[x] == value)
                    row[x] = 0;
        }
}

bool VoxObject::usesIndex(uint8_t value) const
{
    // Searches the whole block without its spare byte, which is always zero when allocated and
    // would otherwise give a false hit for value 0.
    uint64_t n = byteCount();
    return data && memchr(data, value, n) != nullptr;
}

bool VoxTransform::operator==(const VoxTransform& o) const
{
    return memcmp(r, o.r, sizeof(r)) == 0 && memcmp(t, o.t, sizeof(t)) == 0;
}

void VoxTransform::apply(const int32_t in[3], int32_t out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = r[i][0] * in[0] + r[i][1] * in[1] + r[i][2] * in[2] + t[i];
}

// Gives the transform that applies local first and then parent: the rotations multiply as parent
// times local, and the local translation is turned by the parent's rotation before the parent's
// translation is added. Swapping the arguments gives a different placement.
VoxTransform compose(const VoxTransform& parent, const VoxTransform& local)
{
    VoxTransform w;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            w.r[i][j] = parent.r[i][0] * local.r[0][j] + parent.r[i][1] * local.r[1][j] + parent.r[i][2] * local.r[2][j];
        // wrap on overflow instead of undefined behaviour: translations come from files
        w.t[i] = (int32_t)((uint32_t)(parent.r[i][0] * local.t[0]) + (uint32_t)(parent.r[i][1] * local.t[1]) +
                           (uint32_t)(parent.r[i][2] * local.t[2]) + (uint32_t)parent.t[i]);
    }
    return w;
}

// Transforms two opposite corners relative to the pivot and sorts them per axis, because a
// negative matrix entry swaps near and far. Size 5 has its pivot at 2, so at translation 10 an
// unrotated axis covers 8..12, while a flipped one gives corners 12 and 7 and covers 7..11.
VoxBox modelBox(const VoxTransform& world, int32_t sizeX, int32_t sizeY, int32_t sizeZ)
{
    int64_t h[3] = {sizeX / 2, sizeY / 2, sizeZ / 2};
    int64_t s[3] = {sizeX, sizeY, sizeZ};
    int64_t a[3], b[3];
    for (int i = 0; i < 3; ++i)
    {
        a[i] = world.t[i];
        b[i] = world.t[i];
        for (int j = 0; j < 3; ++j)
        {
            a[i] += (int64_t)world.r[i][j] * -h[j];
            b[i] += (int64_t)world.r[i][j] * (s[j] - h[j]);
        }
    }
    VoxBox box;
    box.minX = (int32_t)std::min(a[0], b[0]);
    box.minY = (int32_t)std::min(a[1], b[1]);
    box.minZ = (int32_t)std::min(a[2], b[2]);
    // The larger corner is an exclusive edge, so one is taken off to fit the inclusive box.
    box.maxX = (int32_t)(std::max(a[0], b[0]) - 1);
    box.maxY = (int32_t)(std::max(a[1], b[1]) - 1);
    box.maxZ = (int32_t)(std::max(a[2], b[2]) - 1);
    return box;
}

// Bits 0-1 and 2-3 hold the column of the non-zero entry in rows 0 and 1, and bits 4 to 6 hold the
// signs of the three rows. The third column is whichever is left, as 0 + 1 + 2 = 3. Code 17 gives
// columns 1, 0 and 2 with row 0 negative.
void decodeRotation(uint32_t code, int32_t r[3][3])
{
    memset(r, 0, sizeof(int32_t) * 9);
    int c0 = code & 3;
    int c1 = (code >> 2) & 3;
    // Columns 3 come from malformed codes; keep the matrix inside 3x3.
    if (c0 > 2)
        c0 = 2;
    if (c1 > 2)
        c1 = 2;
    int c2 = 3 - c0 - c1;
    // When both rows name the same column the subtraction gives no usable answer, so another
    // column is picked and the index stays within 0..2.
    if (c2 < 0 || c2 > 2 || c0 == c1)
        c2 = (c0 != 0 && c1 != 0) ? 0 : ((c0 != 1 && c1 != 1) ? 1 : 2);
    r[0][c0] = (code & 16) ? -1 : 1;
    r[1][c1] = (code & 32) ? -1 : 1;
    r[2][c2] = (code & 64) ? -1 : 1;
}

// Inverse of decodeRotation for matrices with one entry of 1 or -1 per row and column. The
// identity gives 4: column 0 for row 0, and column 1 shifted left by 2 for row 1. Row 2 adds only
// its sign, since its column follows from the others.
uint8_t encodeRotation(const int32_t r[3][3])
{
    uint8_t code = 0;
    for (int row = 0; row < 2; ++row)
    {
        for (int c = 0; c < 3; ++c)
            if (r[row][c] != 0)
            {
                code |= (uint8_t)(c << (row * 2));
                if (r[row][c] < 0)
                    code |= (uint8_t)(16 << row);
                break;
            }
    }
    if (r[2][0] < 0 || r[2][1] < 0 || r[2][2] < 0)
        code |= 64;
    return code;
}

// Returns a pointer to the stored value itself, or null when the key is absent; keys match
// case-sensitively.
const TString* VoxDict::find(const char* key) const
{
    for (const VoxDictPair& p : pairs)
        if (strcmp(p.key.c_str(), key) == 0)
            return &p.value;
    return nullptr;
}

// Replaces the value in place, so an existing key keeps its position and new keys go to the end.
// That order matters to operator==, which compares pair by pair.
void VoxDict::set(const char* key, const char* value)
{
    for (VoxDictPair& p : pairs)
        if (strcmp(p.key.c_str(), key) == 0)
        {
            p.value = value;
            return;
        }
    pairs.add(VoxDictPair{TString(key), TString(value)});
}

void VoxDict::setInt(const char* key, int value)
{
    set(key, TString::format("%i", value).c_str());
}

void VoxDict::setUInt(const char* key, unsigned value)
{
    set(key, TString::format("%u", value).c_str());
}

// Six decimals are kept, so 0.0000001 is stored as 0.000000.
void VoxDict::setFloat(const char* key, float value)
{
    set(key, TString::format("%f", value).c_str());
}

void VoxDict::setInt3(const char* key, int a, int b, int c)
{
    set(key, TString::format("%i %i %i", a, b, c).c_str());
}

bool VoxDict::operator==(const VoxDict& o) const
{
    if (pairs.count() != o.pairs.count())
        return false;
    for (int i = 0; i < pairs.count(); ++i)
        if (!(pairs[i] == o.pairs[i]))
            return false;
    return true;
}

VoxPalette::VoxPalette()
{
    resetPalette(*this);
}

// Every colour becomes 0 and imap maps each index to itself. The HSV and Lab entries are default
// values here, not computed from the colours.
void resetPalette(VoxPalette& p)
{
    memset(p.colours, 0, sizeof(p.colours));
    for (int i = 0; i < 256; ++i)
    {
        p.materials[i] = VoxMaterial();
        p.hsv[i] = TVec3();
        p.lab[i] = TVec3();
        p.imap[i] = (uint8_t)i;
    }
    p.paletteIterations = 32;
    p.hasImap = false;
    p.hasMaterials = false;
}

void fillPalette(VoxPalette& p, uint32_t colour)
{
    for (int i = 0; i < 256; ++i)
        p.colours[i] = colour;
    updateColourTables(p);
}

void updateColourTables(VoxPalette& p)
{
    for (int i = 0; i < 256; ++i)
    {
        uint32_t c = p.colours[i];
        // Red is the lowest byte of the colour word; the top byte plays no part in the tables.
        uint8_t r = c & 0xff, g = (c >> 8) & 0xff, b = (c >> 16) & 0xff;
        p.hsv[i] = rgbToHsv(r, g, b);
        p.lab[i] = rgbToLab(r, g, b);
    }
}

// Splits an emission into a power of ten and a mantissa of at most 100, using the smallest power
// that fits. For 250, k = 0 leaves 250 and k = 1 leaves 25, so flux is 2 and emit is 25. Negative
// input gives emit 0, and anything above 1000000 saturates at flux 5 and emit 100.
void encodeEmission(float emission, int& flux, float& emit)
{
    int j = 4;
    for (int k = 0; k <= 4; ++k)
        if (emission / std::pow(10.0f, (float)k) <= 100)
        {
            j = k;
            break;
        }
    flux = std::min(std::max(j + 1, 1), 5);
    emit = std::min(std::max(emission / std::pow(10.0f, (float)j), 0.0f), 100.0f);
}

// The factor 0.1 undoes the + 1 in the stored flux: flux 2 and emit 25 give 100 * 25 * 0.1 = 250.
float decodeEmission(float flux, float emit)
{
    return std::pow(10.0f, flux) * emit * 0.1f;
}

void defaultVoxPalette(VoxPalette& palette)
{
    resetPalette(palette);
    // A 6 x 6 x 6 colour cube without black (blue fastest, from white down),
    // then ramps of red, green, blue and grey.
    for (int k = 0; k < 215; ++k)
    {
        uint8_t r = (uint8_t)(0xff - 0x33 * (k / 36));
        uint8_t g = (uint8_t)(0xff - 0x33 * ((k / 6) % 6));
        uint8_t b = (uint8_t)(0xff - 0x33 * (k % 6));
        palette.colours[1 + k] = packRgba(r, g, b);
    }
    // The four ramps of ten fill 216 to 255 right after the cube's 1 to 215. Their levels skip the
    // multiples of 0x33 that the cube already contains.
    static const uint8_t ramp[10] = {0xee, 0xdd, 0xbb, 0xaa, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    for (int k = 0; k < 10; ++k)
    {
        palette.colours[216 + k] = packRgba(ramp[k], 0, 0);
        palette.colours[226 + k] = packRgba(0, ramp[k], 0);
        palette.colours[236 + k] = packRgba(0, 0, ramp[k]);
        palette.colours[246 + k] = packRgba(ramp[k], ramp[k], ramp[k]);
    }
    palette.colours[0] = 0;
    // Has to come last, as it derives the HSV and Lab tables from the finished colours.
    updateColourTables(palette);
}
