/*
 * Pins the 15-bit generator to a known sequence, checks the range of its draws, and checks that a
 * run seed can be fixed and split into separate streams. The run seed lives outside any object, so
 * the test that sets it clears it again.
 */
#include "core/TRandom.h"

#include <gtest/gtest.h>

#include <set>

// The recurrence's published first draws from seed 1 (41, 18467, 6334, ...).
TEST(Random, FifteenBitSequenceFromSeedOne)
{
    TRandom15 r(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int e : expected)
        EXPECT_EQ(r.next(), e);
}

TEST(Random, DrawsStayInFifteenBits)
{
    TRandom15 r(0xDEADBEEF);
    int lo = TRandom15::kMax, hi = 0;
    // 200000 draws are about six for each of 32768 values, enough to reach both ends; the fixed
    // seed makes every run identical.
    for (int i = 0; i < 200000; ++i)
    {
        int v = r.next();
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, TRandom15::kMax);
}

TEST(Random, FixedRunSeedAndDerivedStreams)
{
    setRandomRunSeed(77);
    EXPECT_TRUE(randomRunSeedFixed());
    EXPECT_EQ(randomRunSeed(), 77u);
    EXPECT_EQ(randomRunSeed(), 77u);
    // Streams of one base differ from each other and from another base's.
    std::set<uint32_t> seeds;
    for (uint64_t stream = 0; stream < 1000; ++stream)
        seeds.insert(deriveRandomSeed(77, stream));
    EXPECT_EQ(seeds.size(), 1000u);
    EXPECT_NE(deriveRandomSeed(77, 0), deriveRandomSeed(78, 0));
    EXPECT_EQ(deriveRandomSeed(77, 5), deriveRandomSeed(77, 5));
    clearRandomRunSeed();
    EXPECT_FALSE(randomRunSeedFixed());
}
