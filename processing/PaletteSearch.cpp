#include "processing/PaletteSearch.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
#if defined(__SSE2__)
// Bound on how far the distances from the quick L*a*b* value below lie
// from the exact ones: over all 2^24 colours the quick value lies within
// 4e-4 of linearRgbToLab's.
constexpr float kDistanceSlack = 0.01f;

// X, Y, Z of linear red, green and blue into f(t) of L*a*b*, the three at
// once: the cube root as t * y^2 with y = t^(-1/3) from an estimate from
// the exponent bits and three Newton steps without a division.
__m128 quickLabF(__m128 t)
{
    const __m128i bits = _mm_castps_si128(t);
    const __m128i third = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(bits), _mm_set1_ps(1.0f / 3.0f)));
    __m128 y = _mm_castsi128_ps(_mm_sub_epi32(_mm_set1_epi32(0x54A2FA8C), third));
    const __m128 tThird = _mm_mul_ps(t, _mm_set1_ps(1.0f / 3.0f)), fourThirds = _mm_set1_ps(4.0f / 3.0f);
    for (int i = 0; i < 3; ++i)
        y = _mm_mul_ps(y, _mm_sub_ps(fourThirds, _mm_mul_ps(tThird, _mm_mul_ps(y, _mm_mul_ps(y, y)))));
    const __m128 root = _mm_mul_ps(t, _mm_mul_ps(y, y));
    const __m128 line = _mm_add_ps(_mm_mul_ps(t, _mm_set1_ps(7.787f)), _mm_set1_ps(16.0f / 116.0f));
    const __m128 cubic = _mm_cmpgt_ps(t, _mm_set1_ps(0.008856f));
    return _mm_or_ps(_mm_and_ps(cubic, root), _mm_andnot_ps(cubic, line));
}
#endif
}  // namespace

PaletteSearch::PaletteSearch(const VoxPalette& palette) : palette_(palette)
{
    for (int c = 0; c < 256; ++c)
        linear_[c] = srgbToLinear((uint8_t)c);
    // The palette's L*a*b* values one axis at a time, four entries per
    // load; the padding past 255 is never chosen.
    for (int i = 0; i < 256 + 4; ++i)
    {
        const TVec3 lab = i < 256 ? palette.lab[i] : TVec3(0, 0, 0);
        labL_[i] = lab.x;
        labA_[i] = lab.y;
        labB_[i] = lab.z;
    }
}

// The index of the nearest colour in the range when a quick L*a*b*
// value leaves no doubt (the runner-up is farther by more than twice the
// slack); otherwise the exact search.
int PaletteSearch::nearest(uint32_t colour, PaletteRange range) const
{
    const int first = rangeFirst(range), last = rangeLast(range);
    const float r = linear_[colour & 0xff], g = linear_[(colour >> 8) & 0xff],
                b = linear_[(colour >> 16) & 0xff];
#if defined(__SSE2__)
    if (first < last)
    {
        // X, Y, Z (and a spare lane) as linearRgbToLab forms them.
        __m128 xyz = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(r), _mm_setr_ps(0.4124f, 0.2126f, 0.0193f, 0.0f)),
                       _mm_mul_ps(_mm_set1_ps(g), _mm_setr_ps(0.3576f, 0.7152f, 0.1192f, 0.0f))),
            _mm_mul_ps(_mm_set1_ps(b), _mm_setr_ps(0.1805f, 0.0722f, 0.9505f, 0.0f)));
        xyz = _mm_div_ps(xyz, _mm_setr_ps(0.95047f, 1.0f, 1.08883f, 1.0f));
        float f[4];
        _mm_storeu_ps(f, quickLabF(xyz));
        const __m128 L = _mm_set1_ps(116 * f[1] - 16), A = _mm_set1_ps(500 * (f[0] - f[1])),
                     B = _mm_set1_ps(200 * (f[1] - f[2]));
        // Per lane the smallest and second smallest distance; lanes
        // past the range count as infinitely far.
        const __m128 far = _mm_set1_ps(1e30f);
        __m128 best = far, second = far;
        __m128i bestIndex = _mm_setzero_si128(), index = _mm_setr_epi32(first, first + 1, first + 2, first + 3);
        const __m128i lastIndex = _mm_set1_epi32(last), four = _mm_set1_epi32(4);
        for (int i = first; i <= last; i += 4, index = _mm_add_epi32(index, four))
        {
            const __m128 dl = _mm_sub_ps(L, _mm_loadu_ps(labL_ + i)), da = _mm_sub_ps(A, _mm_loadu_ps(labA_ + i)),
                         db = _mm_sub_ps(B, _mm_loadu_ps(labB_ + i));
            __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dl, dl), _mm_mul_ps(da, da)), _mm_mul_ps(db, db));
            // Only the last four can reach past the range.
            if (i + 3 > last)
            {
                const __m128 past = _mm_castsi128_ps(_mm_cmpgt_epi32(index, lastIndex));
                d = _mm_or_ps(_mm_and_ps(past, far), _mm_andnot_ps(past, d));
            }
            const __m128i closer = _mm_castps_si128(_mm_cmplt_ps(d, best));
            bestIndex = _mm_or_si128(_mm_and_si128(closer, index), _mm_andnot_si128(closer, bestIndex));
            second = _mm_min_ps(second, _mm_max_ps(best, d));
            best = _mm_min_ps(best, d);
        }
        float bests[4], seconds[4];
        int indices[4];
        _mm_storeu_ps(bests, best);
        _mm_storeu_ps(seconds, second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), bestIndex);
        int lane = 0;
        for (int k = 1; k < 4; ++k)
            if (bests[k] < bests[lane])
                lane = k;
        float runnerUp = 1e30f;
        for (int k = 0; k < 4; ++k)
            runnerUp = std::min(runnerUp, k == lane ? seconds[k] : std::min(bests[k], seconds[k]));
        if (std::sqrt(runnerUp) - std::sqrt(bests[lane]) > 2 * kDistanceSlack)
            return indices[lane];
    }
#endif
    return nearestPaletteIndex(palette_, linearRgbToLab(r, g, b), range);
}

void PaletteSearch::nearest4(const uint32_t colours[4], PaletteRange range, int out[4]) const
{
    const int first = rangeFirst(range), last = rangeLast(range);
#if defined(__SSE2__)
    if (first < last)
    {
        // nearest()'s quick L*a*b* values and distances, one colour a lane:
        // four searches of the range at once, none waiting on another.
        alignas(16) float r[4], g[4], b[4];
        for (int k = 0; k < 4; ++k)
        {
            r[k] = linear_[colours[k] & 0xff];
            g[k] = linear_[(colours[k] >> 8) & 0xff];
            b[k] = linear_[(colours[k] >> 16) & 0xff];
        }
        const __m128 vr = _mm_load_ps(r), vg = _mm_load_ps(g), vb = _mm_load_ps(b);
        auto labF = [&](float cr, float cg, float cb, float white) {
            __m128 t = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vr, _mm_set1_ps(cr)), _mm_mul_ps(vg, _mm_set1_ps(cg))),
                                  _mm_mul_ps(vb, _mm_set1_ps(cb)));
            return quickLabF(_mm_div_ps(t, _mm_set1_ps(white)));
        };
        const __m128 fx = labF(0.4124f, 0.3576f, 0.1805f, 0.95047f), fy = labF(0.2126f, 0.7152f, 0.0722f, 1.0f),
                     fz = labF(0.0193f, 0.1192f, 0.9505f, 1.08883f);
        const __m128 L = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(116), fy), _mm_set1_ps(16));
        const __m128 A = _mm_mul_ps(_mm_set1_ps(500), _mm_sub_ps(fx, fy));
        const __m128 B = _mm_mul_ps(_mm_set1_ps(200), _mm_sub_ps(fy, fz));
        __m128 best = _mm_set1_ps(1e30f), second = best;
        __m128i bestIndex = _mm_setzero_si128(), index = _mm_set1_epi32(first);
        const __m128i one = _mm_set1_epi32(1);
        for (int i = first; i <= last; ++i, index = _mm_add_epi32(index, one))
        {
            const __m128 dl = _mm_sub_ps(L, _mm_load1_ps(labL_ + i)), da = _mm_sub_ps(A, _mm_load1_ps(labA_ + i)),
                         db = _mm_sub_ps(B, _mm_load1_ps(labB_ + i));
            const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dl, dl), _mm_mul_ps(da, da)), _mm_mul_ps(db, db));
            const __m128i closer = _mm_castps_si128(_mm_cmplt_ps(d, best));
            bestIndex = _mm_or_si128(_mm_and_si128(closer, index), _mm_andnot_si128(closer, bestIndex));
            second = _mm_min_ps(second, _mm_max_ps(best, d));
            best = _mm_min_ps(best, d);
        }
        alignas(16) float bests[4], seconds[4];
        alignas(16) int32_t indices[4];
        _mm_store_ps(bests, best);
        _mm_store_ps(seconds, second);
        _mm_store_si128(reinterpret_cast<__m128i*>(indices), bestIndex);
        for (int k = 0; k < 4; ++k)
            out[k] = std::sqrt(seconds[k]) - std::sqrt(bests[k]) > 2 * kDistanceSlack
                         ? indices[k]
                         : nearestPaletteIndex(palette_, linearRgbToLab(r[k], g[k], b[k]), range);
        return;
    }
#endif
    for (int k = 0; k < 4; ++k)
        out[k] = nearest(colours[k], range);
}
