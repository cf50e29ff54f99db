#include "vox/VoxScatter.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUARROW_SCATTER_AVX2 1
#include <immintrin.h>
#endif

namespace
{
// Lists are nearly always ordered by rows, so the row address is worked out
// once per row. Voxels outside the size go to the spare byte, which keeps the
// inner step free of branches.
void scatterScalar(const uint32_t* v, size_t count, uint32_t sx, uint32_t sy, uint32_t sz, uint8_t* grid)
{
    const uint64_t strideZ = (uint64_t)sx * sy;
    uint8_t* const spare = grid + strideZ * sz;
    uint32_t rowKey = 0xffffffffu;
    uint8_t* row = nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t voxel = v[i];
        uint32_t key = voxel & 0x00ffff00u;
        if (key != rowKey)
        {
            rowKey = key;
            uint32_t y = (voxel >> 8) & 0xff, z = (voxel >> 16) & 0xff;
            row = (y < sy && z < sz) ? grid + y * (uint64_t)sx + z * strideZ : nullptr;
        }
        uint32_t x = voxel & 0xff;
        uint8_t* dst = (row && x < sx) ? row + x : spare;
        *dst = (uint8_t)(voxel >> 24);
    }
}

#ifdef QUARROW_SCATTER_AVX2
struct ScatterConstants
{
    __m256i lowByte, zByte, rowCoef, sizeX, limitYZ, spare, allOnes;
};

// Grid index of eight voxels: x + (y + z*sy)*sx, or the spare index when a
// coordinate is outside the size. y sits in the low and z in the high 16 bits
// of each lane, so one multiply-add gives y + z*sy.
__attribute__((target("avx2"), always_inline)) inline __m256i gridIndex8(__m256i v, const ScatterConstants& k)
{
    __m256i x = _mm256_and_si256(v, k.lowByte);
    __m256i yz = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(v, 8), k.lowByte), _mm256_and_si256(v, k.zByte));
    __m256i index = _mm256_add_epi32(x, _mm256_mullo_epi32(_mm256_madd_epi16(yz, k.rowCoef), k.sizeX));
    __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(k.sizeX, x), _mm256_cmpgt_epi16(k.limitYZ, yz));
    inside = _mm256_cmpeq_epi32(inside, k.allOnes);
    return _mm256_blendv_epi8(k.spare, index, inside);
}

// The indices are worked out sixteen at a time with vector instructions; the
// stores stay scalar and in list order, so later voxels still win.
__attribute__((target("avx2"))) void scatterAvx2(const uint32_t* v, size_t count, uint32_t sx, uint32_t sy, uint32_t sz,
                                                 uint8_t* grid)
{
    ScatterConstants k;
    k.lowByte = _mm256_set1_epi32(0xff);
    k.zByte = _mm256_set1_epi32(0x00ff0000);
    k.rowCoef = _mm256_set1_epi32((int)(sy << 16 | 1));
    k.sizeX = _mm256_set1_epi32((int)sx);
    // Both 16-bit halves compared at once: y < sy below, z < sz above.
    k.limitYZ = _mm256_set1_epi32((int)(sz << 16 | sy));
    k.spare = _mm256_set1_epi32((int)(sx * sy * sz));
    k.allOnes = _mm256_set1_epi32(-1);
    alignas(32) uint32_t index[16];
    const uint8_t* colour = reinterpret_cast<const uint8_t*>(v) + 3;
    size_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        _mm_prefetch(reinterpret_cast<const char*>(v + i) + 1024, _MM_HINT_T0);
        __m256i a = gridIndex8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i)), k);
        __m256i b = gridIndex8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + 8)), k);
        _mm256_store_si256(reinterpret_cast<__m256i*>(index), a);
        _mm256_store_si256(reinterpret_cast<__m256i*>(index + 8), b);
        const uint8_t* c = colour + 4 * i;
        for (int j = 0; j < 16; ++j)
            grid[index[j]] = c[4 * j];
    }
    scatterScalar(v + i, count - i, sx, sy, sz, grid);
}
#endif

bool scatterHasVectorPath()
{
#ifdef QUARROW_SCATTER_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}
}  // namespace

void scatterVoxels(const uint32_t* voxels, size_t count, uint32_t sx, uint32_t sy, uint32_t sz, uint8_t* grid,
                   ScatterPath path)
{
    // The colour bytes are read straight from the list, which assumes the
    // little-endian layout of the file.
#ifdef QUARROW_SCATTER_AVX2
    if (count > 0 && path == ScatterPath::Best && sx <= 256 && sy <= 256 && sz <= 256 && scatterHasVectorPath())
        scatterAvx2(voxels, count, sx, sy, sz, grid);
    else
#endif
        scatterScalar(voxels, count, sx, sy, sz, grid);
    grid[(uint64_t)sx * sy * sz] = 0;
}
