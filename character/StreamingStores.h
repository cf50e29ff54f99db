// Stores that go to memory around the cache, for large arrays that other
// threads read next (an exported mesh's arrays, which the file's compression
// reads on the pool). An ordinary store first takes the line into this
// core's cache, and a line another core last held costs a round trip to
// take back: on many workers that made writing the arrays several times
// slower than on one. The writer calls streamingFence() before it hands the
// array to another thread. Plain stores where the processor has none.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline void streamingStore(int32_t* p, int32_t v)
{
#if defined(__SSE2__)
    _mm_stream_si32(p, v);
#else
    *p = v;
#endif
}

inline void streamingStore(double* p, double v)
{
#if defined(__SSE2__) && defined(__x86_64__)
    long long bits;
    memcpy(&bits, &v, sizeof bits);
    _mm_stream_si64(reinterpret_cast<long long*>(p), bits);
#else
    *p = v;
#endif
}

inline void streamingFence()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}
