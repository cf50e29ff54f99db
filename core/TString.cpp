/*
 * Keeps a string in one 16-byte block that holds either the characters themselves or a pointer to
 * a malloc block, with the last byte telling the two apart. Most edits end in append, which cuts
 * at a NUL, calls reserve when room runs out and writes the terminator again. No length is stored,
 * so length() scans the text on every call. The searches and the prefix and suffix tests share
 * matchAt, which leaves bounds checking to its callers.
 */
#include "core/TString.h"

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

TString::TString()
{
    // Zeroing all 16 bytes gives an empty string and also clears byte 15, so isHeap() is false
    // before anything reads it.
    memset(inline_, 0, sizeof(inline_));
}

TString::TString(const char* text) : TString()
{
    if (text)
        append(text);
}

TString::TString(const char* text, size_t length) : TString()
{
    if (!text)
        return;
    // most strings made from a piece of text (names read from files) fit
    // the inline room: one copy instead of append's length and room checks
    if (length < sizeof(inline_) && !memchr(text, 0, length))
    {
        // At most 15 bytes are copied, so byte 15 stays 0 and serves as both the terminator and
        // the inline mark.
        memcpy(inline_, text, length);
        return;
    }
    append(text, length);
}

TString::TString(const TString& other) : TString()
{
    // Copying by text rather than by block gives the copy its own storage; short text held on the
    // heap becomes inline in the copy.
    append(other.c_str());
}

TString::TString(TString&& other) noexcept
{
    memcpy(inline_, other.inline_, sizeof(inline_));
    // The raw copy took over the heap pointer, so the source must become an empty inline string or
    // both destructors would free the same block.
    memset(other.inline_, 0, sizeof(other.inline_));
}

TString::~TString()
{
    freeHeap();
}

void TString::freeHeap()
{
    if (isHeap())
        free(heap_.data);
}

void TString::setHeap(char* data, uint32_t capacity)
{
    heap_.data = data;
    heap_.capacity = capacity;
    // Inline text has at most 15 characters, so this byte is 0 there; the value 1 can therefore
    // mark a heap string. Write it after the heap fields, which share these bytes.
    inline_[15] = 1;
}

TString& TString::operator=(const char* text)
{
    // Text inside this string's own buffer, as in s = s.c_str() + 3, would be lost when the buffer
    // is emptied below, so it is copied out first.
    if (text && text >= c_str() && text < c_str() + capacity())
    {
        TString copy(text);
        return *this = static_cast<TString&&>(copy);
    }
    buffer()[0] = 0;
    if (text)
        append(text);
    return *this;
}

TString& TString::operator=(const TString& other)
{
    if (this != &other)
        *this = other.c_str();
    return *this;
}

TString& TString::operator=(TString&& other) noexcept
{
    if (this != &other)
    {
        freeHeap();
        memcpy(inline_, other.inline_, sizeof(inline_));
        memset(other.inline_, 0, sizeof(other.inline_));
    }
    return *this;
}

int TString::length() const
{
    return (int)strlen(c_str());
}

void TString::reserve(int n)
{
    if (n < 0 || (uint32_t)n < capacity())
        return;
    // The 64-bit sum cannot wrap, and even n = INT32_MAX gives 4294967295, which still fits the
    // 32-bit capacity. For n = 16 the block is 33 bytes.
    uint64_t newCapacity = 2 * (uint64_t)n + 1;
    char* data = (char*)malloc(newCapacity);
    if (!data)
        throw std::bad_alloc();
    // The old text must be copied before freeHeap() releases it and before setHeap() overwrites
    // the inline bytes.
    strcpy(data, c_str());
    freeHeap();
    setHeap(data, (uint32_t)newCapacity);
}

TString& TString::append(const char* text)
{
    return text ? append(text, strlen(text)) : *this;
}

TString& TString::append(const char* text, size_t count)
{
    // Stop at an embedded NUL: the length is always the C-string length.
    const void* nul = memchr(text, 0, count);
    if (nul)
        count = (const char*)nul - text;
    if (count == 0)
        return *this;
    int len = length();
    // Equality also grows, because the terminator needs a byte: inline, 10 + 5 characters fit,
    // while 10 + 6 move to the heap.
    if ((uint64_t)len + count >= capacity())
    {
        // text may point into our own buffer
        TString copy;
        if (text >= c_str() && text < c_str() + capacity())
        {
            copy.append(text, count);
            text = copy.c_str();
        }
        reserve((int)(len + count));
        memcpy(buffer() + len, text, count);
        buffer()[len + count] = 0;
        return *this;
    }
    // The source may overlap the destination when a string appends part of itself, hence memmove.
    // It may also overwrite the old terminator, so a new one follows.
    memmove(buffer() + len, text, count);
    buffer()[len + count] = 0;
    return *this;
}

TString& TString::appendInt(int value)
{
    char text[16];
    snprintf(text, sizeof(text), "%i", value);
    return append(text);
}

TString& TString::appendChar(char c)
{
    return append(&c, 1);
}

TString TString::operator+(const TString& other) const
{
    TString result(*this);
    result.append(other.c_str());
    return result;
}

TString TString::operator+(const char* other) const
{
    TString result(*this);
    result.append(other);
    return result;
}

static inline unsigned char upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 32) : c;
}

static inline unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}

int TString::compare(const char* other, bool caseSensitive) const
{
    const unsigned char* a = (const unsigned char*)c_str();
    const unsigned char* b = (const unsigned char*)(other ? other : "");
    if (caseSensitive)
    {
        for (;; ++a, ++b)
        {
            if (*a != *b)
                return *a < *b ? -1 : 1;
            if (*a == 0)
                return 0;
        }
    }
    for (;; ++a, ++b)
    {
        // Folding to upper case decides the order of characters between the two cases: 'a' against
        // '_' gives 65 - 95 = -30, so letters come first.
        int d = (int)upper(*a) - (int)upper(*b);
        if (d != 0 || *a == 0)
            return d;
    }
}

static bool matchAt(const char* text, const char* needle, size_t n, bool caseSensitive)
{
    if (caseSensitive)
        return memcmp(text, needle, n) == 0;
    for (size_t i = 0; i < n; ++i)
        if (lower((unsigned char)text[i]) != lower((unsigned char)needle[i]))
            return false;
    return true;
}

int TString::find(const char* needle, int startIndex, bool caseSensitive) const
{
    if (!needle)
        needle = "";
    int len = length();
    int n = (int)strlen(needle);
    if (startIndex < 0)
        startIndex = 0;
    for (int i = startIndex; i + n <= len; ++i)
        if (matchAt(c_str() + i, needle, n, caseSensitive))
            return i;
    return -1;
}

int TString::findLast(const char* needle, bool caseSensitive) const
{
    if (!needle)
        needle = "";
    int len = length();
    int n = (int)strlen(needle);
    // A needle longer than the text starts below 0 and finds nothing; an empty one matches at once
    // at len.
    for (int i = len - n; i >= 0; --i)
        if (matchAt(c_str() + i, needle, n, caseSensitive))
            return i;
    return -1;
}

TString TString::replaceAll(const char* needle, const char* replacement, bool caseSensitive) const
{
    int n = needle ? (int)strlen(needle) : 0;
    if (n == 0)
        return *this;
    TString result;
    int pos = 0;
    for (;;)
    {
        int hit = find(needle, pos, caseSensitive);
        if (hit < 0)
            break;
        result.append(c_str() + pos, hit - pos);
        result.append(replacement);
        // Continuing behind the hit keeps matches from overlapping and never rescans the
        // replacement: "aaa" with "aa" replaced by "b" gives "ba".
        pos = hit + n;
    }
    result.append(c_str() + pos);
    return result;
}

TString TString::substr(int start, int count) const
{
    int len = length();
    if (start < 0)
        start = 0;
    if (start >= len)
        return TString();
    // Comparing with len - start avoids the overflow that start + count could cause for a huge
    // count.
    if (count < 0 || count > len - start)
        count = len - start;
    return TString(c_str() + start, count);
}

bool TString::endsWith(const char* suffix, bool caseSensitive) const
{
    if (!suffix)
        suffix = "";
    int len = length();
    int n = (int)strlen(suffix);
    return n <= len && matchAt(c_str() + len - n, suffix, n, caseSensitive);
}

bool TString::startsWith(const char* prefix, bool caseSensitive) const
{
    if (!prefix)
        prefix = "";
    int len = length();
    int n = (int)strlen(prefix);
    return n <= len && matchAt(c_str(), prefix, n, caseSensitive);
}

TString TString::format(const char* fmt, ...)
{
    char local[2048];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(local, sizeof(local), fmt, args);
    va_end(args);
    if (n < 0)
        return TString();
    if (n < (int)sizeof(local))
        return TString(local);
    // vsnprintf returned the full length needed, so a second pass writes straight into a buffer of
    // that size. The arguments were used up by the first pass and must be started again.
    TString result;
    result.reserve(n);
    va_start(args, fmt);
    vsnprintf(result.buffer(), (size_t)n + 1, fmt, args);
    va_end(args);
    return result;
}

TString TString::fromFloat(double x)
{
    // Room for every finite double: a short buffer would cut the digits before
    // the point and the zero stripping below would then eat the integer part.
    char text[DBL_MAX_10_EXP + 32];
    snprintf(text, sizeof(text), "%.5f", x);
    size_t len = strlen(text);
    // "2.50000" becomes "2.5" and "3.00000" stops at "3.0", because the zero after the point is
    // kept.
    while (len >= 2 && text[len - 1] == '0' && text[len - 2] != '.')
        text[--len] = 0;
    return TString(text);
}

uint64_t hashString(const char* text)
{
    uint64_t h = 0;
    // Bytes from 0x80 up are sign-extended and so subtract from the sum, which wraps modulo 2^64.
    // "ab" gives 97 * 65599 + 98 = 6363201. text must not be null.
    for (const char* p = text; *p; ++p)
        h = h * 65599u + (uint64_t)(int64_t)(signed char)*p;
    return h;
}
