// Reproducible random numbers for the generators.
//
// Every random draw of a tool (k-means centres, snow directions and draws,
// grass lengths and tones) starts from one run seed: the clock by default,
// or the number fixed with setRandomRunSeed (tests, `quarrow ... --seed N`).
// Parallel work never shares a generator: each task or row makes its own
// TRandom15 from deriveRandomSeed(run seed, task number), so the result does
// not depend on the thread count or on scheduling.
#pragma once

#include <cstdint>

// A 15-bit linear congruential generator (the classic 214013 / 2531011
// recurrence): draws 0 ... 32767, one 32-bit state, cheap to copy. Not for
// anything that needs statistical quality beyond jittering terrain.
class TRandom15
{
public:
    static constexpr int kMax = 32767;

    explicit TRandom15(uint32_t seed = 0) : state_(seed) {}

    // Next draw in 0 ... kMax.
    int next()
    {
        state_ = state_ * 214013u + 2531011u;
        return (int)((state_ >> 16) & 0x7FFF);
    }
    // The draw scaled by 1 / 32766, the scale the terrain passes use: 0 ...
    // slightly above 1, so callers clamp what they derive from it.
    float unit() { return (float)next() / 32766.0f; }

    uint32_t state() const { return state_; }

private:
    uint32_t state_;
};

// The seed of this run: the fixed seed when one is set, otherwise the low
// 32 bits of a monotonic clock in nanoseconds (a new value per call).
// Callers take it once per operation and derive every stream from it.
uint32_t randomRunSeed();
// Fixes the run seed for the whole process (thread-safe).
void setRandomRunSeed(uint32_t seed);
// Back to clock seeds.
void clearRandomRunSeed();
bool randomRunSeedFixed();

// An independent seed for stream number `stream` (a row, a tile, a task) of
// an operation seeded with `base` (a 64-bit mix, so neighbouring streams do
// not start in step).
uint32_t deriveRandomSeed(uint32_t base, uint64_t stream);
