// Rows of a dense byte grid along X as bit masks: bit i of word k stands for
// cell 64 k + i of the row. The building blocks of the floods that go a row
// at a time instead of a cell at a time.
//
//   uint64_t empty[words], reached[words];
//   for (uint64_t k = 0; k < words; ++k)
//       empty[k] = zeroBits(row + 64 * k, std::min<uint64_t>(64, sizeX - 64 * k));
//   growThroughRuns(reached, empty, words);  // reached: seeds inside empty
#pragma once

#include <cstdint>

// Bit i set when byte i of p (n <= 64 bytes) is 0.
uint64_t zeroBits(const uint8_t* p, uint64_t n);

// Bit i set when byte i of p (n <= 64 bytes) is neither 0 nor a nor b.
uint64_t valueBits(const uint8_t* p, uint64_t n, uint8_t a, uint8_t b);

// Bit i set when byte i of the eight bytes loaded into w (little-endian) is
// not 0: a byte's top bit gathers its others through the carry of adding 0x7f
// to its low seven, then the eight top bits are multiplied down into a byte.
inline uint64_t nonZeroByteBits(uint64_t w)
{
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
    const uint64_t high = (((w & low7) + low7) | w) & 0x8080808080808080ull;
    return ((high >> 7) * 0x0102040810204080ull) >> 56;
}

// Spreads every set bit one place to each side across the words of a row.
void spreadAlongRow(const uint64_t* in, uint64_t* out, uint64_t words);

// Grows the set bits of reached through the runs of set bits of allowed that
// hold them, in both directions; reached must lie inside allowed. Upwards it
// is one addition: adding the seeds to the run masks carries through each
// run from its lowest seed to its end. Downwards each word doubles its reach
// six times (a parallel prefix), taking the lowest bit of the word above as a
// seed at its top.
void growThroughRuns(uint64_t* reached, const uint64_t* allowed, uint64_t words);

// Hands the set bits of from that allowed holds on to the row to, grown
// through the runs of allowed; true when to gained any.
bool handOver(const uint64_t* from, const uint64_t* allowed, uint64_t* to, uint64_t words);

// As handOver, for a row to that is already grown through the runs of
// allowed: only the fresh cells are grown, in fresh (scratch of `words`
// words), which passes over the words they miss. Returns the number of
// cells to gained.
uint64_t handOverFresh(const uint64_t* from, const uint64_t* allowed, uint64_t* to, uint64_t* fresh, uint64_t words);

// visit(row) for each of the four rows beside row r = y + z * sizeY of a
// sizeY x sizeZ block of rows (Y - 1, Y + 1, Z - 1, Z + 1) inside the block.
template <typename Visit>
void forRowsBeside(uint64_t r, uint64_t sizeY, uint64_t sizeZ, Visit&& visit)
{
    const uint64_t y = r % sizeY, z = r / sizeY;
    const uint64_t ny[4] = {y - 1, y + 1, y, y};
    const uint64_t nz[4] = {z, z, z - 1, z + 1};
    for (int n = 0; n < 4; ++n)
        // unsigned: one below 0 wraps past the end as well
        if (ny[n] < sizeY && nz[n] < sizeZ)
            visit(ny[n] + nz[n] * sizeY);
}
