/*
 * Supplies the run seed, from a clock or from a value fixed in two shared atomics, and mixes a
 * seed with a stream number to give separate seeds.
 */
#include "core/TRandom.h"

#include <atomic>
#include <chrono>

namespace
{
std::atomic<bool> g_fixed{false};
std::atomic<uint32_t> g_seed{0};
}  // namespace

uint32_t randomRunSeed()
{
    if (g_fixed.load())
        return g_seed.load();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return (uint32_t)(uint64_t)ns;
}

void setRandomRunSeed(uint32_t seed)
{
    // The seed is stored before the flag, so a reader that sees the flag set finds the new seed.
    g_seed.store(seed);
    g_fixed.store(true);
}

void clearRandomRunSeed()
{
    g_fixed.store(false);
}

bool randomRunSeedFixed()
{
    return g_fixed.load();
}

// Without the + 1, base 0 with stream 0 would start at z = 0 and stay 0 through every step.
uint32_t deriveRandomSeed(uint32_t base, uint64_t stream)
{
    // splitmix64 finaliser over (base, stream).
    uint64_t z = ((uint64_t)base << 32 | base) + (stream + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (uint32_t)(z ^ (z >> 32));
}
