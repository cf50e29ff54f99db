/*
 * Pins down how the growable arrays, the hash map and the sorted string set grow, own their
 * elements and look things up. Capacities and slot counts are compared with exact numbers, so a
 * new growth policy fails here even when the contents stay right. Array contents are copied into a
 * std::vector first, which gtest can compare and print whole. Tests build their own containers and
 * share only a static count of live objects, which the one test using it resets before it starts.
 */
#include "core/TArray.h"
#include "core/THashMap.h"
#include "core/TSortedStringSet.h"
#include "core/TString.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace
{
template <typename T>
std::vector<T> toVector(const TArray<T>& a)
{
    return std::vector<T>(a.begin(), a.end());
}

// Counts live objects so that leaks and double destruction show up.
struct Tracked
{
    // One count for the whole program, so a test has to zero it before creating objects.
    static int alive;
    int value = 0;
    Tracked() { ++alive; }
    Tracked(int v) : value(v) { ++alive; }
    // Declaring the copy constructor suppresses an implicit move constructor, so moves of a
    // Tracked land here and are counted too.
    Tracked(const Tracked& o) : value(o.value) { ++alive; }
    // Assignment leaves the count alone, because the target was already counted when it was
    // constructed.
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --alive; }
};
int Tracked::alive = 0;
}  // namespace

TEST(TArray, AppendGrowsCapacityTo2nPlus1)
{
    TArray<int> a;
    std::vector<int> capacities;
    for (int i = 0; i < 16; ++i)
    {
        a.add(i);
        capacities.push_back(a.capacity());
    }
    // A full block of n becomes 2n + 1, so the 2nd, 4th, 8th and 16th appends grow it: 1 to 3, 7,
    // 15 and 31.
    EXPECT_EQ(capacities, (std::vector<int>{1, 3, 3, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15, 15, 31}));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(a[i], i);
}

TEST(TArray, AddOfOwnElementSurvivesGrowth)
{
    TArray<TString> a;
    a.add(TString("a heap string, longer than fifteen"));
    // The block must be full here, otherwise the next add would not move it and the test would
    // prove nothing.
    ASSERT_EQ(a.capacity(), 1);
    a.add(a[0]);  // the block moves while the argument points into it
    EXPECT_STREQ(a[1].c_str(), "a heap string, longer than fifteen");
}

TEST(TArray, InsertAndRemoveKeepOrder)
{
    struct Step
    {
        char op;  // 'i' insert, 'r' remove
        int index;
        int value;
        std::vector<int> expected;
    };
    // The steps build on one another. The third inserts at index 2 with two elements present, so
    // an index equal to the count appends. Removals ignore the value.
    const Step steps[] = {
        {'i', 0, 1, {1}},          {'i', 0, 0, {0, 1}},       {'i', 2, 3, {0, 1, 3}},
        {'i', 2, 2, {0, 1, 2, 3}}, {'r', 0, 0, {1, 2, 3}},    {'r', 1, 0, {1, 3}},
        {'r', 1, 0, {1}},          {'r', 0, 0, {}},
    };
    TArray<int> a;
    for (const Step& s : steps)
    {
        if (s.op == 'i')
            a.insert(s.index, s.value);
        else
            a.remove(s.index);
        EXPECT_EQ(toVector(a), s.expected) << s.op << s.index;
    }
}

TEST(TArray, ResizeGrowsExactlyAndShrinksOnlyTheCount)
{
    TArray<int> a;
    a.resize(5);
    EXPECT_EQ(a.count(), 5);
    EXPECT_EQ(a.capacity(), 5);
    EXPECT_EQ(toVector(a), (std::vector<int>{0, 0, 0, 0, 0}));  // value-initialised
    a[4] = 9;
    a.resize(2);
    EXPECT_EQ(a.count(), 2);
    EXPECT_EQ(a.capacity(), 5);
    a.resize(4);  // fits the block: no reallocation, new elements zero
    EXPECT_EQ(a.capacity(), 5);
    EXPECT_EQ(toVector(a), (std::vector<int>{0, 0, 0, 0}));
    // Brings the count from 4 to 5, which fills the block exactly, so the next add is the one that
    // has to grow it.
    a.add(1);
    a.add(2);  // full block of 5: 2 * 5 + 1
    EXPECT_EQ(a.capacity(), 11);
    a.clear();
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), 11);
}

TEST(TArray, ElementsAreConstructedAndDestroyedExactlyOnce)
{
    Tracked::alive = 0;
    {
        TArray<Tracked> a;
        for (int i = 0; i < 20; ++i)
            a.add(Tracked(i));
        a.insert(3, Tracked(100));
        a.remove(0);
        a.resize(30);
        a.resize(10);
        // 20 adds and one insert, less one removal, leave 20; the resizes go up to 30 and back to
        // 10. The temporaries passed to add and insert are already gone.
        EXPECT_EQ(Tracked::alive, 10);
        TArray<Tracked> b(a);
        EXPECT_EQ(Tracked::alive, 20);
        TArray<Tracked> c(static_cast<TArray<Tracked>&&>(b));
        // The move hands the ten elements over: a and c hold ten each and b adds nothing.
        EXPECT_EQ(Tracked::alive, 20);
        // The value went in at index 3 and moved down one when element 0 was removed.
        EXPECT_EQ(c[2].value, 100);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(TInlineArray, StaysInlineUpToNThenMovesToTheHeap)
{
    TInlineArray<int, 4> a;
    for (int i = 0; i < 4; ++i)
    {
        a.add(i);
        EXPECT_TRUE(a.isInline()) << i;
        EXPECT_EQ(a.capacity(), 4);
    }
    a.add(4);
    EXPECT_FALSE(a.isInline());
    // The same 2n + 1 rule applies when leaving the inline room: 2 * 4 + 1.
    EXPECT_EQ(a.capacity(), 9);
    EXPECT_EQ(toVector(a), (std::vector<int>{0, 1, 2, 3, 4}));

    // Copies get inline room of their own; moving into a plain array takes the elements.
    TInlineArray<int, 4> small;
    small.add(7);
    TInlineArray<int, 4> copy(small);
    EXPECT_TRUE(copy.isInline());
    EXPECT_NE(copy.data(), small.data());
    TArray<int> plain(static_cast<TArray<int>&&>(small));
    EXPECT_EQ(toVector(plain), (std::vector<int>{7}));
    EXPECT_EQ(small.count(), 0);
    TArray<int> fromHeap(static_cast<TArray<int>&&>(a));
    EXPECT_EQ(toVector(fromHeap), (std::vector<int>{0, 1, 2, 3, 4}));
    // Having given its heap block away, the array must fall back to its inline room and not keep
    // pointing at the block.
    EXPECT_TRUE(a.isInline());
    a.add(1);  // the emptied array is usable again
    EXPECT_EQ(a[0], 1);
}

TEST(TArray, TakeBytesHandsOverAHeapBlockAndCopiesInlineElements)
{
    TArray<double> doubles;
    for (int i = 0; i < 100; ++i)
        doubles.add(i * 0.5);
    // The address is kept as a number because doubles gives up the block below.
    uintptr_t block = (uintptr_t)doubles.data();
    TInlineArray<uint8_t, 16> bytes;
    bytes.add(9);
    bytes.takeBytes(doubles);
    EXPECT_EQ((uintptr_t)bytes.data(), block);
    // 100 doubles of 8 bytes; the 9 added earlier is replaced, not kept in front.
    EXPECT_EQ(bytes.count(), 800);
    EXPECT_EQ(doubles.count(), 0);
    double last;
    // The last double starts at byte 99 * 8 = 792 and holds 99 * 0.5.
    memcpy(&last, bytes.data() + 792, 8);
    EXPECT_EQ(last, 49.5);
    doubles.add(1);  // the emptied array is usable again
    EXPECT_EQ(doubles[0], 1);

    // elements in inline room cannot change hands: they are copied
    TInlineArray<int32_t, 4> small;
    small.add(0x01020304);
    small.add(-1);
    TArray<uint8_t> copied;
    copied.takeBytes(small);
    EXPECT_EQ(copied.count(), 8);
    // The bytes keep their order in memory, so on a little-endian machine the low byte 04 comes
    // first. The last byte belongs to -1, whose bytes are all 0xff.
    EXPECT_EQ(copied[0], 4);
    EXPECT_EQ(copied[7], 0xff);
    EXPECT_EQ(small.count(), 0);
    EXPECT_TRUE(small.isInline());
}

TEST(THashMap, TableSizesFollowTheRehashRule)
{
    THashMap<int, int> map;
    EXPECT_EQ(map.find(1), nullptr);  // no table yet
    // The first set creates 5 slots; after that the 2nd, 4th and 8th entries each take the table
    // from n to 2n + 1 slots.
    const int expectedSlots[] = {5, 11, 11, 23, 23, 23, 23, 47};
    for (int i = 0; i < 8; ++i)
    {
        map.set(i * 7, i);
        EXPECT_EQ(map.slotCount(), expectedSlots[i]) << "after set #" << i + 1;
    }
    for (int i = 0; i < 8; ++i)
    {
        // Entries set before a rehash must still be found in the larger table.
        ASSERT_NE(map.find(i * 7), nullptr);
        EXPECT_EQ(*map.find(i * 7), i);
    }
    EXPECT_EQ(map.find(3), nullptr);

    // Setting an existing key replaces its value without adding an entry.
    map.set(14, 99);
    EXPECT_EQ(map.count(), 8);
    EXPECT_EQ(*map.find(14), 99);

    map.clear();
    EXPECT_EQ(map.count(), 0);
    // Clearing drops the entries but keeps the table at its size.
    EXPECT_EQ(map.slotCount(), 47);
    EXPECT_EQ(map.find(14), nullptr);
}

TEST(THashMap, StringKeys)
{
    THashMap<TString, int> map;
    const char* keys[] = {"_name", "_hidden", "_t", "_r", "a key long enough for the heap", ""};
    for (int i = 0; i < 6; ++i)
        map.set(TString(keys[i]), i);
    for (int i = 0; i < 6; ++i)
    {
        const int* v = map.find(TString(keys[i]));
        ASSERT_NE(v, nullptr) << keys[i];
        EXPECT_EQ(*v, i);
    }
    EXPECT_EQ(map.find(TString("_NAME")), nullptr);
    int seen = 0;
    map.forEach([&](const TString&, int) { ++seen; });
    EXPECT_EQ(seen, 6);
}

TEST(THashMap, LongProbeChainWarnsOnceAndStillFinds)
{
    // 102 keys take the table to 383 slots; the home slot is key % 382, so
    // multiples of 382 all start at slot 0 and line up one after another.
    THashMap<int, int> map;
    // The last of 102 keys in one chain lies 101 jumps from the home slot, the smallest count that
    // passes 100.
    const int kKeys = 102;
    for (int i = 0; i < kKeys; ++i)
        map.set(i * 382, i);
    // The keys share a home slot only at this table size; with another they would scatter and the
    // checks below would mean nothing.
    ASSERT_EQ(map.slotCount(), 383);

    // Keys set after the last rehash sit in insertion order at the end of the chain.
    testing::internal::CaptureStdout();
    const int* early = map.find(80 * 382);
    std::string quiet = testing::internal::GetCapturedStdout();
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(*early, 80);
    EXPECT_EQ(quiet, "");

    testing::internal::CaptureStdout();
    const int* far = map.find(101 * 382);
    std::string warned = testing::internal::GetCapturedStdout();
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(*far, 101);
    EXPECT_EQ(warned, "Warning: more than 100 jumps\n");

    // A miss runs the whole chain to the first empty slot.
    testing::internal::CaptureStdout();
    // This lookup makes 102 jumps, two past the limit, yet may print only one line. It also shows
    // that the warning comes once per lookup, not once per map.
    EXPECT_EQ(map.find(200 * 382), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: more than 100 jumps\n");
}

TEST(TSortedStringSet, KeepsStrcmpOrderWithoutDuplicates)
{
    TSortedStringSet set;
    const char* inserts[] = {"b", "a", "B", "c", "a", "ab", "", "b"};
    // Only the second "a" and the second "b" are refused.
    const bool added[] = {true, true, true, true, false, true, true, false};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(set.insert(inserts[i]), added[i]) << inserts[i];
    std::vector<std::string> order;
    for (int i = 0; i < set.count(); ++i)
        order.push_back(set[i].c_str());
    // strcmp compares bytes, so the capital B (0x42) sorts before a (0x61), and a prefix such as
    // "a" sorts before "ab".
    EXPECT_EQ(order, (std::vector<std::string>{"", "B", "a", "ab", "b", "c"}));
    EXPECT_TRUE(set.contains("ab"));
    EXPECT_FALSE(set.contains("A"));
    // A stored prefix, here "ab", must not count as a match.
    EXPECT_FALSE(set.contains("abc"));
    set.clear();
    EXPECT_EQ(set.count(), 0);
    EXPECT_FALSE(set.contains("a"));
}
