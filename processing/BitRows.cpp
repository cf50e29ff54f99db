/*
 * Converts bytes of a grid row into 64-bit masks and floods whole rows with word arithmetic. The
 * masks say which cells may be entered; seeds handed over from another row are cut to that mask
 * and then grown along its runs, with carries linking neighbouring words. Both hand-over forms
 * first look for cells the target row lacks and stop early when there are none, which lets a flood
 * settle.
 */
#include "processing/BitRows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

uint64_t zeroBits(const uint8_t* p, uint64_t n)
{
#if defined(__SSE2__)
    // The vector path reads all 64 bytes, so a shorter last word of a row takes the loop below,
    // which leaves the bits from n upwards at 0.
    if (n == 64)
    {
        const __m128i zero = _mm_setzero_si128();
        uint64_t bits = 0;
        for (int i = 0; i < 4; ++i)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            bits |= (uint64_t)(uint16_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) << (16 * i);
        }
        return bits;
    }
#endif
    uint64_t bits = 0;
    for (uint64_t i = 0; i < n; ++i)
        bits |= (uint64_t)(p[i] == 0) << i;
    return bits;
}

uint64_t valueBits(const uint8_t* p, uint64_t n, uint8_t a, uint8_t b)
{
#if defined(__SSE2__)
    if (n == 64)
    {
        const __m128i zero = _mm_setzero_si128(), va = _mm_set1_epi8((char)a), vb = _mm_set1_epi8((char)b);
        uint64_t skipped = 0;
        for (int i = 0; i < 4; ++i)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const __m128i s =
                _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
            skipped |= (uint64_t)(uint16_t)_mm_movemask_epi8(s) << (16 * i);
        }
        // Inverting is right only because all 64 bits stand for real bytes here; in a shorter word
        // it would set the bits past the end.
        return ~skipped;
    }
#endif
    uint64_t bits = 0;
    for (uint64_t i = 0; i < n; ++i)
        bits |= (uint64_t)(p[i] != 0 && p[i] != a && p[i] != b) << i;
    return bits;
}

void spreadAlongRow(const uint64_t* in, uint64_t* out, uint64_t words)
{
    for (uint64_t k = 0; k < words; ++k)
    {
        // Bit 63 of the word before is the left neighbour of bit 0 here. Since in[k - 1] is read
        // after out[k - 1] was written, in and out must be separate arrays.
        const uint64_t lower = k ? in[k - 1] >> 63 : 0;
        const uint64_t upper = k + 1 < words ? in[k + 1] << 63 : 0;
        out[k] = in[k] | (in[k] << 1) | lower | (in[k] >> 1) | upper;
    }
}

void growThroughRuns(uint64_t* reached, const uint64_t* allowed, uint64_t words)
{
    // Words with nothing reached and nothing carried into them stay as they
    // are in both passes: most of a row, when few of its cells are reached.
    uint64_t carry = 0;
    for (uint64_t k = 0; k < words; ++k)
    {
        const uint64_t m = allowed[k], s = reached[k];
        if (!(s | carry))
            continue;
        uint64_t sum = m + s;
        // The sum can wrap either here or when the carry is added, but not in both, so the carry
        // stays 0 or 1.
        uint64_t out = sum < m;
        sum += carry;
        out |= sum < carry;
        // Cells the addition changed are the ones reached: allowed 1110 with seed 0100 sums to
        // 10010, which leaves 1100. The mask drops the carry that lands past the run, and s
        // restores seeds that a carry from a lower seed left unchanged.
        reached[k] = ((sum ^ m) & m) | s;
        carry = out;
    }
    uint64_t above = 0;
    for (uint64_t k = words; k-- > 0;)
    {
        uint64_t p = allowed[k];
        uint64_t g = reached[k] | ((above << 63) & p);
        if (!g)
        {
            above = 0;
            continue;
        }
        // After each step p marks cells from which a hop twice as long stays inside allowed cells.
        // The hops 1 + 2 + 4 + 8 + 16 + 32 add up to 63, enough to cross the word from top to
        // bottom.
        g |= p & (g >> 1);
        p &= p >> 1;
        g |= p & (g >> 2);
        p &= p >> 2;
        g |= p & (g >> 4);
        p &= p >> 4;
        g |= p & (g >> 8);
        p &= p >> 8;
        g |= p & (g >> 16);
        p &= p >> 16;
        g |= p & (g >> 32);
        reached[k] = g;
        above = g & 1;
    }
}

bool handOver(const uint64_t* from, const uint64_t* allowed, uint64_t* to, uint64_t words)
{
    uint64_t fresh = 0;
    for (uint64_t k = 0; k < words; ++k)
        fresh |= from[k] & allowed[k] & ~to[k];
    if (!fresh)
        return false;
    for (uint64_t k = 0; k < words; ++k)
        to[k] |= from[k] & allowed[k];
    // This grows the whole target row again, including the cells it already held.
    growThroughRuns(to, allowed, words);
    return true;
}

uint64_t handOverFresh(const uint64_t* from, const uint64_t* allowed, uint64_t* to, uint64_t* fresh, uint64_t words)
{
    uint64_t any = 0;
    for (uint64_t k = 0; k < words; ++k)
    {
        fresh[k] = from[k] & allowed[k] & ~to[k];
        any |= fresh[k];
    }
    if (!any)
        return 0;
    // A run of allowed that holds a cell of to is in to whole, so the fresh
    // cells grow through runs of their own.
    growThroughRuns(fresh, allowed, words);
    uint64_t gained = 0;
    for (uint64_t k = 0; k < words; ++k)
    {
        const uint64_t add = fresh[k] & ~to[k];
        if (!add)
            continue;
        // Counts grown cells as well as those handed over: one seed in an empty run of three gains
        // 3.
        gained += (uint64_t)__builtin_popcountll(add);
        to[k] |= add;
    }
    return gained;
}
