// Small byte string with inline storage for up to 15 characters.
//
// The length is never stored: it is the C-string length of the buffer, so a
// string cannot hold NUL bytes. Growth for a length n allocates 2n + 1 bytes;
// a string never moves back to inline storage.
#pragma once

#include <cstddef>
#include <cstdint>

class TString
{
public:
    TString();
    TString(const char* text);  // null gives an empty string
    TString(const char* text, size_t length);
    TString(const TString& other);
    TString(TString&& other) noexcept;
    ~TString();

    TString& operator=(const char* text);
    TString& operator=(const TString& other);
    TString& operator=(TString&& other) noexcept;

    const char* c_str() const { return isHeap() ? heap_.data : inline_; }
    int length() const;
    bool isEmpty() const { return c_str()[0] == 0; }
    // Capacity in bytes, terminator included; an inline string counts 16.
    uint32_t capacity() const { return isHeap() ? heap_.capacity : 16; }
    bool isHeap() const { return inline_[15] == 1; }

    // Makes room for a string of n characters (plus terminator).
    void reserve(int n);

    TString operator+(const TString& other) const;
    TString operator+(const char* other) const;
    TString& append(const char* text);
    TString& append(const char* text, size_t length);
    TString& append(const TString& text) { return append(text.c_str()); }
    TString& operator+=(const char* text) { return append(text); }
    TString& operator+=(const TString& text) { return append(text.c_str()); }
    TString& appendInt(int value);
    TString& appendChar(char c);

    // -1, 0 or 1 (case-sensitive, unsigned bytes); with caseSensitive false the
    // difference of the ASCII upper-cased bytes.
    int compare(const char* other, bool caseSensitive = true) const;
    int compare(const TString& other, bool caseSensitive = true) const { return compare(other.c_str(), caseSensitive); }
    bool operator==(const TString& other) const { return compare(other) == 0; }
    bool operator!=(const TString& other) const { return compare(other) != 0; }
    bool operator==(const char* other) const { return compare(other) == 0; }
    bool operator!=(const char* other) const { return compare(other) != 0; }
    bool operator<(const TString& other) const { return compare(other) < 0; }

    int find(const char* needle, int startIndex = 0, bool caseSensitive = true) const;
    int findLast(const char* needle, bool caseSensitive = true) const;
    TString replaceAll(const char* needle, const char* replacement, bool caseSensitive = true) const;
    TString substr(int start, int count = -1) const;
    bool endsWith(const char* suffix, bool caseSensitive = true) const;
    bool startsWith(const char* prefix, bool caseSensitive = true) const;

    char operator[](int i) const { return c_str()[i]; }

    static TString format(const char* fmt, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;
    // "%.5f" with trailing zeros removed, at least one digit kept after the point.
    static TString fromFloat(double x);

private:
    char* buffer() { return isHeap() ? heap_.data : inline_; }
    void setHeap(char* data, uint32_t capacity);
    void freeHeap();

    struct Heap
    {
        char* data;
        uint32_t capacity;
    };
    union {
        char inline_[16];
        Heap heap_;
    };
};

static_assert(sizeof(TString) == 16, "TString is one 16-byte block");

// Hash used by THashMap for string keys: h = h * 65599 + (signed char)c.
uint64_t hashString(const char* text);
