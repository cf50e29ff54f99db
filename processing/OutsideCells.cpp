#include "processing/OutsideCells.h"

#include "core/TPages.h"
#include "processing/BitRows.h"

#include <cstring>
#include <new>
#include <vector>

// The air that enters a row through its two ends: the run of empty cells
// from the first cell up and the run from the last cell down.
void OutsideCells::fillEnds(uint64_t* outside, const uint64_t* empty) const
{
    memset(outside, 0, words_ * sizeof(uint64_t));
    for (uint64_t k = 0; k < words_; ++k)
    {
        const uint64_t ones = empty[k] & ~(empty[k] + 1);  // trailing ones
        outside[k] = ones;
        if (ones != ~0ull)
            break;
    }
    // the last cell's bit moved to the top of its word, then word by word down
    uint64_t shift = 63 - (sizeX_ - 1) % 64;
    for (uint64_t k = words_; k-- > 0; shift = 0)
    {
        const uint64_t v = empty[k] << shift;
        const uint64_t n = ~v ? (uint64_t)__builtin_clzll(~v) : 64;  // leading ones
        if (n)
            outside[k] |= (~0ull << (64 - n)) >> shift;
        if (n < 64 - shift)
            break;
    }
}

bool OutsideCells::build(const VoxObject& grid)
{
    empty_.reset();
    outside_.reset();
    if (!grid.data || !grid.byteCount())
        return false;
    sizeX_ = grid.sizeX;
    sizeY_ = grid.sizeY;
    sizeZ_ = grid.sizeZ;
    words_ = (sizeX_ + 63) / 64;
    const uint64_t rows = sizeY_ * sizeZ_;
    if (rows > UINT64_MAX / 16 / words_)
        return false;
    empty_.reset(new (std::nothrow) uint64_t[rows * words_]);
    outside_.reset(new (std::nothrow) uint64_t[rows * words_]);
    if (!empty_ || !outside_)
        return false;
    adviseHugePages(empty_.get(), rows * words_ * sizeof(uint64_t));
    adviseHugePages(outside_.get(), rows * words_ * sizeof(uint64_t));
    for (uint64_t z = 0; z < sizeZ_; ++z)
        for (uint64_t y = 0; y < sizeY_; ++y)
        {
            const uint8_t* bytes = grid.data + grid.index(0, y, z);
            uint64_t* e = row(empty_, y, z);
            for (uint64_t k = 0; k < words_; ++k)
                e[k] = zeroBits(bytes + 64 * k, std::min<uint64_t>(64, sizeX_ - 64 * k));
        }
    return flood();
}

// Every row starts with the air that enters it from beyond the grid (the
// whole of its empty cells on the grid's sides, else the empty cells at its
// two ends); the rows that got some are queued. A queued row hands its air to
// the empty cells of its four neighbour rows; a row that gains any is filled
// along X and queued again, until the queue is empty.
bool OutsideCells::flood()
{
    const uint64_t rows = sizeY_ * sizeZ_;
    std::unique_ptr<uint64_t[]> queue(new (std::nothrow) uint64_t[rows]);
    std::unique_ptr<uint8_t[]> queued(new (std::nothrow) uint8_t[rows]);
    if (!queue || !queued)
        return false;
    uint64_t head = 0, count = 0;
    auto push = [&](uint64_t r) {
        if (queued[r])
            return;
        queued[r] = 1;
        uint64_t at = head + count;
        queue[at >= rows ? at - rows : at] = r;
        ++count;
    };

    for (uint64_t z = 0; z < sizeZ_; ++z)
        for (uint64_t y = 0; y < sizeY_; ++y)
        {
            const uint64_t r = y + z * sizeY_;
            queued[r] = 0;
            const uint64_t* e = row(empty_, y, z);
            uint64_t* o = row(outside_, y, z);
            if (y == 0 || z == 0 || y + 1 == sizeY_ || z + 1 == sizeZ_)
                memcpy(o, e, words_ * sizeof(uint64_t));
            else
                fillEnds(o, e);
            uint64_t any = 0;
            for (uint64_t k = 0; k < words_; ++k)
                any |= o[k];
            if (any)
                push(r);
        }

    while (count)
    {
        const uint64_t r = queue[head];
        head = head + 1 == rows ? 0 : head + 1;
        --count;
        queued[r] = 0;
        const uint64_t* from = outside_.get() + r * words_;
        forRowsBeside(r, sizeY_, sizeZ_, [&](uint64_t n) {
            if (handOver(from, empty_.get() + n * words_, outside_.get() + n * words_, words_))
                push(n);
        });
    }
    return true;
}

void OutsideCells::keepContacts(VoxObject& grid, bool anyContact) const
{
    if (!outside_ || grid.sizeX != sizeX_ || grid.sizeY != sizeY_ || grid.sizeZ != sizeZ_)
        return;
    const std::vector<uint64_t> air(words_, ~0ull);
    std::vector<uint64_t> near(words_), keep(words_);
    const uint64_t lastWord = sizeX_ % 64 ? (1ull << (sizeX_ % 64)) - 1 : ~0ull;
    const uint64_t lastBit = 1ull << ((sizeX_ - 1) % 64);
    auto rowAt = [&](uint64_t y, uint64_t z, int64_t dy, int64_t dz) {
        const uint64_t yy = y + (uint64_t)dy, zz = z + (uint64_t)dz;
        return yy < sizeY_ && zz < sizeZ_ ? row(outside_, yy, zz) : air.data();
    };
    for (uint64_t z = 0; z < sizeZ_; ++z)
        for (uint64_t y = 0; y < sizeY_; ++y)
        {
            std::fill(near.begin(), near.end(), 0);
            if (anyContact)
            {
                // the 3x3 rows around, then one cell either side along X
                for (int64_t dz = -1; dz <= 1; ++dz)
                    for (int64_t dy = -1; dy <= 1; ++dy)
                    {
                        const uint64_t* o = rowAt(y, z, dy, dz);
                        for (uint64_t k = 0; k < words_; ++k)
                            near[k] |= o[k];
                    }
                spreadAlongRow(near.data(), keep.data(), words_);
            }
            else
            {
                const int64_t d[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
                for (const auto& s : d)
                {
                    const uint64_t* o = rowAt(y, z, s[0], s[1]);
                    for (uint64_t k = 0; k < words_; ++k)
                        near[k] |= o[k];
                }
                spreadAlongRow(row(outside_, y, z), keep.data(), words_);
                for (uint64_t k = 0; k < words_; ++k)
                    keep[k] |= near[k];
            }
            // beyond both ends of the row is outside
            keep[0] |= 1;
            keep[words_ - 1] |= lastBit;

            const uint64_t* e = row(empty_, y, z);
            uint8_t* bytes = grid.data + grid.index(0, y, z);
            for (uint64_t k = 0; k < words_; ++k)
            {
                uint64_t remove = ~keep[k] & ~e[k] & (k + 1 == words_ ? lastWord : ~0ull);
                if (!remove)
                    continue;
                uint8_t* p = bytes + 64 * k;
                if (remove == ~0ull)
                {
                    memset(p, 0, 64);
                    continue;
                }
                // mixed words lie on the surface: clear whole groups of 8
                // where they can, single bytes only where the surface cuts
                for (int g = 0; g < 8; ++g, remove >>= 8)
                    if ((remove & 0xff) == 0xff)
                        memset(p + 8 * g, 0, 8);
                    else
                        for (uint64_t bits = remove & 0xff; bits; bits &= bits - 1)
                            p[8 * g + (uint64_t)__builtin_ctzll(bits)] = 0;
            }
        }
}
