// Palette colours by k-means clustering in CIE L*a*b*.
//
// The initial centres are drawn from a Mersenne Twister seeded from a clock,
// so two runs on the same samples may give slightly different palettes.
// Tests and reproducible batch runs fix the seed with setSeedOverride
// (`--seed N` on the command line).
#pragma once

#include "core/TArray.h"
#include "core/TMath.h"

#include <cmath>

#include <cstdint>

class VoxFeedback;

// Palette entries as RGBA words (red in the low byte, alpha in the high one).
using VoxColor = uint32_t;

namespace KMeans
{
// Appends k colours to out in centre order: k centres drawn from the samples
// (with replacement), then exactly `iterations` update and assignment steps.
// Needs count >= 1 and k >= 1 (nothing is appended otherwise). A cancel
// between iterations keeps the centres reached. feedback may be null.
void genPalette(TArray<VoxColor>& out, const VoxColor* colors, int count, int k, int iterations,
                VoxFeedback* feedback);

// Seed of the next genPalette call: the process's run seed (core/TRandom.h),
// a clock value unless one is fixed. setSeedOverride fixes it for every
// random draw of the process, not only k-means.
uint32_t nextSeed();
void setSeedOverride(uint32_t seed);
void clearSeedOverride();

// Euclidean distance in single precision, the metric of every palette search.
inline float labDistance(const TVec3& a, const TVec3& b)
{
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Initial centre i is sample drawIndex(generator output, count); shared with
// the reference implementation of the tests.
inline int drawIndex(uint32_t random, int count)
{
    return (int)(((uint64_t)random * (uint64_t)count) >> 32);
}
}  // namespace KMeans
