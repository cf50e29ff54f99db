/*
 * Computes bilinear texture colours for the cells of one triangle, four cells at a time with SSE2.
 * A caller asks covers() first, builds one sampler per parameter set, then calls setTriangle
 * before sample for each triangle. setTriangle stores the corners, the plane and one or two image
 * levels. sample turns cell centres into weights, then into texture coordinates and pixel taps,
 * and in a second pass loads and blends those pixels. Without SSE2, covers() is false and sample
 * writes nothing.
 */
#include "generators/CellSampler.h"

#include "io/MipChain.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

MipPair mipPairOf(const MipChain& mips, float lod)
{
    int last = mips.levelCount() - 1;
    float fl = std::floor(lod);
    // NaN and minus infinity select level 0, plus infinity the last level. This must come before
    // the casts below, since converting such a float to int is undefined.
    if (!std::isfinite(fl))
        fl = fl > 0 ? (float)last : 0;
    MipPair pair;
    // Both levels are clamped separately, so they coincide at the ends of the chain. With five
    // levels, lod 1.25 gives levels 1 and 2 with f 0.25, while lod 4.5 gives level 4 twice.
    pair.a = (int)std::max(0.0f, std::min(fl, (float)last));
    pair.b = (int)std::max(0.0f, std::min(fl + 1, (float)last));
    pair.f = lod - fl;
    return pair;
}

bool CellSampler::covers(const VoxelizeParams& params)
{
#if defined(__SSE2__)
    bool textured = hasMips(params) || hasTexture(params);
    return textured && !params.pointSampling && params.alphaClip != 255;
#else
    (void)params;
    return false;
#endif
}

// The parameters are held by reference, so they and their images must outlive the sampler.
CellSampler::CellSampler(const VoxelizeParams& params) : params_(params), wrap_(!params.clampTexture) {}

void CellSampler::setTriangle(const VoxelTriangle& tri, const TVec3& normal, float area2, float lod)
{
    for (int k = 0; k < 3; ++k)
    {
        for (int a = 0; a < 3; ++a)
            p_[k][a] = tri.p[k][a];
        normal_[k] = normal[k];
        u_[k] = tri.u[k];
        v_[k] = tri.v[k];
    }
    // The small addend keeps a triangle of zero area from dividing by zero in sample.
    divisor_ = area2 + 1e-4f;
    // Cleared for each triangle, because sample blends whenever this is set and a level left from
    // the previous triangle would be mixed in.
    levelB_ = nullptr;
    if (!hasMips(params_))
    {
        levelA_ = params_.texture;
        return;
    }
    MipPair pair = mipPairOf(*params_.mips, lod);
    levelA_ = &params_.mips->level(pair.a);
    if (pair.a != pair.b)
        levelB_ = &params_.mips->level(pair.b);
    f_ = pair.f;
}

#if defined(__SSE2__)
namespace
{
// floor of each lane, -0 and values past 2^23 (whole already) included; NaN
// stays NaN.
__m128 floorLanes(__m128 x)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    // Worked example: -1.25 truncates to -1, which is greater than the input, so 1 is subtracted
    // to give -2.
    __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
    // Truncation rounded negative values up.
    t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), _mm_set1_ps(1.0f)));
    // Puts back the sign that the trip through integers loses for -0.
    t = _mm_or_ps(t, _mm_and_ps(x, sign));
    // NaN fails this comparison as large values do, so those lanes return x itself and their
    // meaningless integer conversion is discarded.
    const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(sign, x), _mm_set1_ps(8388608.0f));
    return _mm_or_ps(_mm_and_ps(small, t), _mm_andnot_ps(small, x));
}

using AxisTaps = CellSampler::Taps;

[[gnu::always_inline]] inline void axisTaps(__m128 u, int size, bool wrap, AxisTaps& out)
{
    __m128 w;
    if (wrap)
    {
        w = _mm_sub_ps(u, floorLanes(u));
    }
    else
    {
        // u < 0 ? 0 : (u > 1 ? 1 : u), NaN kept.
        const __m128 one = _mm_set1_ps(1.0f), above = _mm_cmpgt_ps(u, one);
        w = _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(above, u));
        w = _mm_andnot_ps(_mm_cmplt_ps(u, _mm_setzero_ps()), w);
    }
    // Pixel centres lie at half units, hence the shift. With size 4, u = 0.5 gives 1.5: pixels 1
    // and 2 with weight 0.5.
    __m128 f = _mm_sub_ps(_mm_mul_ps(w, _mm_set1_ps((float)size)), _mm_set1_ps(0.5f));
    f = _mm_and_ps(f, _mm_cmpeq_ps(f, f));  // NaN gives 0
    const __m128 fl = floorLanes(f);
    _mm_store_ps(out.t, _mm_sub_ps(f, fl));
    // Both pixels limited to [0, size - 1].
    const __m128i i = _mm_cvttps_epi32(fl), zero = _mm_setzero_si128(), top = _mm_set1_epi32(size - 1);
    // Wrapping applies to the coordinate only, not to the neighbour pixel. With size 4, u = 0
    // gives -0.5, so pixels -1 and 0 both become pixel 0 and no colour comes from the opposite
    // edge.
    auto limit = [&](__m128i n) {
        n = _mm_andnot_si128(_mm_cmplt_epi32(n, zero), n);
        const __m128i above = _mm_cmpgt_epi32(n, top);
        return _mm_or_si128(_mm_and_si128(above, top), _mm_andnot_si128(above, n));
    };
    _mm_store_si128(reinterpret_cast<__m128i*>(out.i0), limit(i));
    _mm_store_si128(reinterpret_cast<__m128i*>(out.i1), limit(_mm_add_epi32(i, _mm_set1_epi32(1))));
}

__m128 unitChannels(uint32_t pixel)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)pixel), zero);
    return _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(bytes, zero)), _mm_set1_ps(255.0f));
}

// sampleBilinear's float form (io/TextureSampling.h) for lane k of the
// taps, the four channels at once.
[[gnu::always_inline]] inline __m128 bilinearLane(const Image& image, const AxisTaps& x, const AxisTaps& y, int k)
{
    // The row offset is formed in 64 bits so that a large image cannot overflow int.
    const uint32_t* row0 = image.pixels.data() + (int64_t)y.i0[k] * image.width;
    const uint32_t* row1 = image.pixels.data() + (int64_t)y.i1[k] * image.width;
    const __m128 tx = _mm_set1_ps(x.t[k]), sx = _mm_set1_ps(1 - x.t[k]);
    const __m128 ty = _mm_set1_ps(y.t[k]), sy = _mm_set1_ps(1 - y.t[k]);
    // The order of products and sums is part of the result: regrouping them can change the
    // rounding and so the final byte.
    __m128 c = _mm_mul_ps(_mm_mul_ps(unitChannels(row0[x.i0[k]]), sx), sy);
    c = _mm_add_ps(c, _mm_mul_ps(_mm_mul_ps(unitChannels(row0[x.i1[k]]), tx), sy));
    c = _mm_add_ps(c, _mm_mul_ps(_mm_mul_ps(unitChannels(row1[x.i0[k]]), sx), ty));
    return _mm_add_ps(c, _mm_mul_ps(_mm_mul_ps(unitChannels(row1[x.i1[k]]), tx), ty));
}

// (float)c + 0.5f of four cell coordinates.
__m128 cellCentres(const int32_t* c)
{
    return _mm_add_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))), _mm_set1_ps(0.5f));
}

// packUnitColour of the four channels.
uint32_t packLanes(__m128 c)
{
    __m128 v = _mm_mul_ps(_mm_set1_ps(255.0f), c);
    // max returns its second operand for NaN: not above 0 gives 0.
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    // Truncates rather than rounds: 0.5 becomes 127.5 and then 127. The clamp above means the
    // saturating packs below change nothing.
    __m128i n = _mm_cvttps_epi32(v);
    n = _mm_packs_epi32(n, n);
    return (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(n, n));
}
}  // namespace

void CellSampler::sample(const int32_t* x, const int32_t* y, const int32_t* z, size_t n, uint32_t* samples)
{
    // First the pixels and weights of every cell, then the pixels' loads,
    // none of which waits on the arithmetic of another.
    const size_t perGroup = levelB_ ? 4 : 2;
    // Rounds up to whole groups: six cells need two groups, so four entries with one level or
    // eight with two. The last group also computes its padding lanes, but the loops below stop at
    // n and never read them.
    taps_.resize((n + 3) / 4 * perGroup);
    for (size_t g = 0; 4 * g < n; ++g)
    {
        const __m128 c[3] = {cellCentres(x + 4 * g), cellCentres(y + 4 * g), cellCentres(z + 4 * g)};
        // The surface voxel's weights and (u, v) as surfaceVoxelOn forms
        // them, one cell a lane.
        __m128 d[3][3];  // corner minus centre
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                d[k][a] = _mm_sub_ps(_mm_set1_ps(p_[k][a]), c[a]);
        const __m128 nx = _mm_set1_ps(normal_[0]), ny = _mm_set1_ps(normal_[1]), nz = _mm_set1_ps(normal_[2]);
        const __m128 divisor = _mm_set1_ps(divisor_);
        // (a x b) . n / divisor
        auto weight = [&](const __m128* a, const __m128* b) {
            __m128 kx = _mm_sub_ps(_mm_mul_ps(a[1], b[2]), _mm_mul_ps(a[2], b[1]));
            __m128 ky = _mm_sub_ps(_mm_mul_ps(a[2], b[0]), _mm_mul_ps(a[0], b[2]));
            __m128 kz = _mm_sub_ps(_mm_mul_ps(a[0], b[1]), _mm_mul_ps(a[1], b[0]));
            __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(kx, nx), _mm_mul_ps(ky, ny)), _mm_mul_ps(kz, nz));
            return _mm_div_ps(dot, divisor);
        };
        // Each weight comes from the sub-triangle opposite its corner, so w0 uses corners 1 and 2.
        const __m128 w0 = weight(d[1], d[2]), w1 = weight(d[2], d[0]);
        const __m128 one = _mm_set1_ps(1.0f);
        // Taken as the remainder, so the weights sum to 1 up to rounding despite the addend in the
        // divisor.
        const __m128 w2 = _mm_sub_ps(_mm_sub_ps(one, w0), w1);
        auto mix = [&](const float* t) {
            return _mm_add_ps(_mm_add_ps(_mm_mul_ps(w0, _mm_set1_ps(t[0])), _mm_mul_ps(w1, _mm_set1_ps(t[1]))),
                              _mm_mul_ps(w2, _mm_set1_ps(t[2])));
        };
        const __m128 u = mix(u_), v = _mm_sub_ps(one, mix(v_));
        Taps* taps = &taps_[g * perGroup];
        axisTaps(u, levelA_->width, wrap_, taps[0]);
        axisTaps(v, levelA_->height, wrap_, taps[1]);
        if (levelB_)
        {
            // The levels can differ in size, so the same u and v need their own pixels and weights
            // here.
            axisTaps(u, levelB_->width, wrap_, taps[2]);
            axisTaps(v, levelB_->height, wrap_, taps[3]);
        }
    }
    if (!levelB_)
    {
        for (size_t i = 0; i < n; ++i)
        {
            const Taps* taps = &taps_[i / 4 * perGroup];
            samples[i] = packLanes(bilinearLane(*levelA_, taps[0], taps[1], (int)(i % 4)));
        }
        return;
    }
    const __m128 f = _mm_set1_ps(f_), g = _mm_set1_ps(1 - f_);
    for (size_t i = 0; i < n; ++i)
    {
        // Cell 6 with two levels reads entries 4 to 7, lane 2.
        const Taps* taps = &taps_[i / 4 * perGroup];
        const int k = (int)(i % 4);
        __m128 fine = bilinearLane(*levelA_, taps[0], taps[1], k), coarse = bilinearLane(*levelB_, taps[2], taps[3], k);
        // The levels are blended as floats and packed once, so no rounding to bytes happens before
        // the blend.
        samples[i] = packLanes(_mm_add_ps(_mm_mul_ps(f, fine), _mm_mul_ps(g, coarse)));
    }
}
#else
void CellSampler::sample(const int32_t*, const int32_t*, const int32_t*, size_t, uint32_t*) {}
#endif
