/*
 * Checks the string class and the string hash. The first tests follow a string's storage from its
 * inline room to the heap by watching isHeap() and capacity(), and then through copies, moves and
 * appends from its own buffer. The others run tables through comparison, searching, replacing and
 * number formatting, and compare the hash with fixed values.
 */
#include "core/TString.h"

#include <gtest/gtest.h>

#include <string>

TEST(TString, InlineUpTo15CharactersThenHeapWithCapacity2nPlus1)
{
    struct Case
    {
        int length;
        bool heap;
        uint32_t capacity;
    };
    // The inline room of 16 bytes includes the terminator, so 15 characters are the most that fit.
    // 16 characters get 2 * 16 + 1 = 33 bytes on the heap, and 40 get 81.
    const Case cases[] = {{0, false, 16}, {15, false, 16}, {16, true, 33}, {40, true, 81}};
    for (const Case& c : cases)
    {
        std::string text(c.length, 'x');
        TString s(text.c_str());
        EXPECT_EQ(s.isHeap(), c.heap) << c.length;
        EXPECT_EQ(s.capacity(), c.capacity) << c.length;
        EXPECT_EQ(s.length(), c.length);
        EXPECT_EQ(text, s.c_str());
    }
}

TEST(TString, AppendGrowsOnlyWhenFullAndNeverShrinksBack)
{
    TString s("0123456789abcde");  // 15: inline, full
    EXPECT_FALSE(s.isHeap());
    s.append("f");
    EXPECT_TRUE(s.isHeap());
    EXPECT_EQ(s.capacity(), 33u);
    s.append("0123456789abcdef");  // 32 characters: still fits 33
    EXPECT_EQ(s.capacity(), 33u);
    s.append("!");  // 33 needs 34 bytes
    EXPECT_EQ(s.capacity(), 67u);
    EXPECT_STREQ(s.c_str(), "0123456789abcdef0123456789abcdef!");

    // Assigning a short text reuses the heap block, so the capacity stays at the 67 = 2 * 33 + 1
    // reached above.
    s = "short";
    EXPECT_TRUE(s.isHeap());
    EXPECT_EQ(s.capacity(), 67u);
    EXPECT_STREQ(s.c_str(), "short");

    s.reserve(10);  // below the capacity: nothing happens
    EXPECT_EQ(s.capacity(), 67u);
}

TEST(TString, ConstructionCopyMoveAndSelfReferencingAppends)
{
    EXPECT_STREQ(TString(nullptr).c_str(), "");
    EXPECT_FALSE(TString().isHeap());

    TString longText("a string that certainly lives on the heap");
    TString copy(longText);
    // Different pointers show that the copy has its own buffer, so changing one string cannot
    // alter the other.
    EXPECT_NE(copy.c_str(), longText.c_str());
    EXPECT_EQ(copy, longText);

    TString moved(static_cast<TString&&>(copy));
    EXPECT_EQ(moved, longText);
    // A moved-from string is an empty string that can still be read, not a null pointer.
    EXPECT_STREQ(copy.c_str(), "");

    // Appending a string to itself must survive the reallocation of its own buffer.
    TString twice("0123456789");
    // The argument points into the string being changed. Going from 10 to 20 characters leaves the
    // inline room for a block of 41 bytes; the next append needs 40 + 1 bytes and just fits, so it
    // copies within one block.
    twice.append(twice.c_str());
    twice.append(twice);
    EXPECT_STREQ(twice.c_str(), "0123456789012345678901234567890123456789");

    TString tail("abcdefghijklmnopqrstuvwxyz");
    // The source is the end of the string's own buffer, so the assignment must not free or
    // overwrite it before the six letters are copied.
    tail = tail.c_str() + 20;
    EXPECT_STREQ(tail.c_str(), "uvwxyz");

    TString n("v");
    n.appendInt(-42).appendInt(7);
    EXPECT_STREQ(n.c_str(), "v-427");
    EXPECT_STREQ((TString("ab") + TString("cd") + "ef").c_str(), "abcdef");
}

TEST(TString, CompareSignAndCaseFolding)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool caseSensitive;
        int expected;
    };
    // A case-sensitive comparison gives just -1, 0 or 1. Ignoring case gives the difference of the
    // first unequal upper-case bytes, so "abc" against "AB" yields 'C' minus the terminator, 67.
    // Callers should rely on the sign alone.
    const Case cases[] = {
        {"abc", "abc", true, 0},
        {"abc", "abd", true, -1},
        {"abd", "abc", true, 1},
        {"ab", "abc", true, -1},
        {"abc", "ab", true, 1},
        {"\xe9", "z", true, 1},  // bytes compare unsigned
        {"Abc", "abc", true, -1},
        {"Abc", "aBC", false, 0},
        {"abc", "ABD", false, 'C' - 'D'},
        {"abc", "AB", false, 'C'},
        // folding goes to upper case, so '_' (95) sorts after 'A'..'Z' (65..90)
        {"a", "_", false, 'A' - '_'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TString(c.a).compare(c.b, c.caseSensitive), c.expected) << c.a << " vs " << c.b;
}

TEST(TString, FindFindLastAndReplaceAll)
{
    TString s("Model_model_MODEL");
    struct FindCase
    {
        const char* needle;
        int start;
        bool caseSensitive;
        int first;
        int last;
    };
    // The three words start at 0, 6 and 12, and the underscores are at 5 and 11. Only find() uses
    // start, so a start of 50, past the end, gives -1 while findLast() still gives 11.
    const FindCase cases[] = {
        {"model", 0, true, 6, 6},  {"model", 0, false, 0, 12}, {"model", 1, false, 6, 12},
        {"MODEL", 13, true, -1, 12}, {"x", 0, true, -1, -1},    {"Model_model_MODEL!", 0, true, -1, -1},
        {"_", 50, true, -1, 11},
    };
    for (const FindCase& c : cases)
    {
        EXPECT_EQ(s.find(c.needle, c.start, c.caseSensitive), c.first) << c.needle << " from " << c.start;
        EXPECT_EQ(s.findLast(c.needle, c.caseSensitive), c.last) << c.needle;
    }

    struct ReplaceCase
    {
        const char* text;
        const char* needle;
        const char* replacement;
        bool caseSensitive;
        const char* expected;
    };
    // An empty needle matches nowhere, which also keeps the scan from looping without progress. In
    // "aaa" the first two letters become "a" and the third is copied; the new "a" is not searched
    // again.
    const ReplaceCase replaces[] = {
        {"Model_model_MODEL", "model", "X", true, "Model_X_MODEL"},
        {"Model_model_MODEL", "model", "X", false, "X_X_X"},
        {"aaaa", "aa", "b", true, "bb"},      // non-overlapping, left to right
        {"aaa", "aa", "a", true, "aa"},       // scanning continues after the match
        {"a\\b\\c", "\\", "/", true, "a/b/c"},
        {"abc", "", "x", true, "abc"},
        {"abc", "b", "", true, "ac"},
        {"x", "x", "a longer replacement than inline room", true, "a longer replacement than inline room"},
    };
    for (const ReplaceCase& c : replaces)
        EXPECT_STREQ(TString(c.text).replaceAll(c.needle, c.replacement, c.caseSensitive).c_str(), c.expected)
            << c.text << " / " << c.needle;
}

TEST(TString, FromFloatKeepsOneDigitAfterThePoint)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Values are rounded to five decimals, then trailing zeros are dropped down to one: 0.123456
    // gives "0.12346" and 0.000001 gives "0.0".
    const Case cases[] = {
        {0.0, "0.0"},         {-1.25, "-1.25"},     {1.5, "1.5"},           {2.0, "2.0"},
        {0.000001, "0.0"},    {0.123456, "0.12346"}, {100.0, "100.0"},      {-0.5, "-0.5"},
        {1e20, "100000000000000000000.0"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(TString::fromFloat(c.value).c_str(), c.text) << c.value;

    // Very large values keep every digit before the point.
    TString huge = TString::fromFloat(1e300);
    // 1e300 has 301 digits before the point, and ".0" adds two more characters.
    EXPECT_EQ(huge.length(), 303);
    EXPECT_EQ(huge.find(".0"), 301);
    EXPECT_EQ(huge[0], '1');
}

TEST(TString, FormatLongerThanTheLocalBuffer)
{
    std::string expected(3000, 'q');
    TString s = TString::format("<%s>", expected.c_str());
    EXPECT_EQ("<" + expected + ">", s.c_str());
}

TEST(HashString, MultipliesBy65599AndAddsSignedBytes)
{
    EXPECT_EQ(hashString(""), 0u);
    EXPECT_EQ(hashString("a"), 97u);
    EXPECT_EQ(hashString("ab"), 97u * 65599u + 98u);
    EXPECT_EQ(hashString("\xff"), UINT64_MAX);  // -1 as a signed char
    // Bytes from 0x80 up count as negative, even where plain char is unsigned: 0x80 takes 128 away
    // from 6363103. Hashing them as unsigned would change the result for non-ASCII text.
    EXPECT_EQ(hashString("a\x80"), 97u * 65599u - 128u);
    // golden values, computed independently: the sum wraps in 64 bits
    EXPECT_EQ(hashString("_name"), 6779285847496060554u);
    EXPECT_EQ(hashString("a fairly long dictionary key that overflows 64 bits"), 13985746191161926807u);
    EXPECT_EQ(hashString("\xe9t\xe9"), 18446743974742898654u);
}
