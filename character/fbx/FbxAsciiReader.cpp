// ASCII FBX 7.x: "Name: value, value {" ... "}" records, ';' comments,
// arrays as "Name: *N { a: v,v,v }" and base64 Content strings.
//
// ASCII carries no binary types, so numbers get the type the same field has
// in binary files: object ids and times 64-bit, property values by their
// declared property type, known arrays by name. Object names are turned
// from "Class::Name" into the binary "Name\x00\x01Class".
//
// Two passes: the text is read into flat lists of plain records and values
// (arrays and Content decoded straight into the document's arena), then the
// record tree is built from them with every list at its final size in the
// arena, the binary types fixed on the way; no record or value is ever moved.
#include "character/fbx/FbxDocument.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

namespace
{
constexpr int kMaxDepth = 64;

enum TokenKind
{
    kEnd,
    kKey,     // identifier followed by ':'
    kWord,    // bare identifier (Y, T, W, ...)
    kNumber,
    kString,
    kStar,    // *N array size
    kComma,
    kOpen,
    kClose,
    kBad,
};

struct Token
{
    TokenKind kind = kEnd;
    const char* begin = nullptr;
    size_t length = 0;
};

// The characters that end an identifier, a number or a bare word.
struct SeparatorTable
{
    bool is[256] = {};
    constexpr SeparatorTable()
    {
        for (char c : {',', '{', '}', ':', ' ', '\t', '\r', '\n', ';', '"'})
            is[(uint8_t)c] = true;
    }
};

constexpr SeparatorTable kSeparators;

struct Lexer
{
    const char* p;
    const char* end;

    void skipBlank()
    {
        while (p < end)
        {
            char c = *p;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0')
                ++p;
            else if (c == ';')
            {
                while (p < end && *p != '\n')
                    ++p;
            }
            else
                break;
        }
    }

    Token lex()
    {
        skipBlank();
        Token t;
        if (p >= end)
            return t;
        t.begin = p;
        char c = *p;
        if (c == ',' || c == '{' || c == '}')
        {
            t.kind = c == ',' ? kComma : c == '{' ? kOpen : kClose;
            t.length = 1;
            ++p;
            return t;
        }
        if (c == '"')
        {
            ++p;
            t.begin = p;
            const char* close = (const char*)memchr(p, '"', (size_t)(end - p));
            if (!close)
            {
                p = end;
                t.kind = kBad;
                return t;
            }
            p = close;
            t.kind = kString;
            t.length = (size_t)(p - t.begin);
            ++p;
            return t;
        }
        if (c == '*')
        {
            ++p;
            t.begin = p;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
            t.kind = t.begin == p ? kBad : kStar;
            t.length = (size_t)(p - t.begin);
            return t;
        }
        // identifiers, numbers and bare words run up to a separator
        const SeparatorTable& stops = kSeparators;
        while (p < end && !stops.is[(uint8_t)*p])
            ++p;
        t.length = (size_t)(p - t.begin);
        if (t.length == 0)
        {
            t.kind = kBad;
            ++p;
            return t;
        }
        if (p < end && *p == ':')
        {
            ++p;
            t.kind = kKey;
            return t;
        }
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')
            t.kind = kNumber;
        else
            t.kind = kWord;
        return t;
    }

    // The token after p, kept so that the next() that follows does not scan
    // it again (a base64 string can be megabytes long).
    Token peek()
    {
        if (peekedAt != p)
        {
            const char* save = p;
            peeked = lex();
            peekedEnd = p;
            peekedAt = save;
            p = save;
        }
        return peeked;
    }

    Token next()
    {
        if (peekedAt == p)
        {
            p = peekedEnd;
            peekedAt = nullptr;
            return peeked;
        }
        return lex();
    }

    const char* peekedAt = nullptr;
    const char* peekedEnd = nullptr;
    Token peeked;
};

bool isIntegerText(const char* s, size_t n)
{
    size_t i = (n > 0 && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == n)
        return false;
    for (; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// A number token read as an integer when it is one that fits 64 bits, else
// as a double; false when it does not start with a number.
struct Number
{
    bool integer;
    long long i;
    double d;
};

// [-]digits[.digits][(e|E)[+-]digits] and nothing else: the form whose value
// std::from_chars gives exactly as strtod does.
bool isPlainDecimal(const char* s, size_t n)
{
    size_t i = n > 0 && s[0] == '-' ? 1 : 0;
    auto digits = [&]() {
        size_t from = i;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            ++i;
        return i > from;
    };
    if (!digits())
        return false;
    if (i < n && s[i] == '.')
    {
        ++i;
        if (!digits())
            return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E'))
    {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == n;
}

// Powers of ten that a double holds exactly.
const double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The commonest numbers of a file read in one scan from p, which must not
// be end: [-]digits of up to 18 digits as integers (indices, ids, times),
// and the plain decimals (isPlainDecimal's form) whose digits make an
// integer m of at most 2^53 and whose value is m * 10^e with |e| <= 22 as
// reals: m and 10^|e| are exact doubles, so one multiplication or division,
// rounded once, gives the nearest double, which is what strtod returns (most
// reals of a file have 15 to 17 digits and small exponents). Returns where
// the number ends, or null for any other form; the caller checks that the
// token ends there.
inline const char* scanNumber(const char* p, const char* end, Number& out)
{
    const char* s = p;
    bool negative = *s == '-';
    s += negative;
    uint64_t m = 0;
    int significant = 0;
    // the digits from s on, into m
    auto readDigits = [&]() {
        while (s < end && (unsigned)(*s - '0') < 10)
        {
            unsigned d = (unsigned)(*s++ - '0');
            significant += m != 0 || d != 0;
            m = m * 10 + d;
        }
    };
    const char* digits = s;
    readDigits();
    if (s == digits)
        return nullptr;
    if (s == end || (*s != '.' && *s != 'e' && *s != 'E'))
    {
        if (s - digits > 18)
            return nullptr;
        out.integer = true;
        out.i = negative ? -(long long)m : (long long)m;
        return s;
    }
    int exponent = 0;
    if (*s == '.')
    {
        const char* point = ++s;
        readDigits();
        if (s == point)
            return nullptr;
        exponent = -(int)(s - point);
    }
    // 19 digits cannot overflow m; more go to the general parse
    if (significant > 19)
        return nullptr;
    if (s < end && (*s == 'e' || *s == 'E'))
    {
        ++s;
        bool negativeExponent = s < end && *s == '-';
        if (s < end && (*s == '+' || *s == '-'))
            ++s;
        const char* from = s;
        int e = 0;
        while (s < end && (unsigned)(*s - '0') < 10 && s - from < 4)
            e = e * 10 + (*s++ - '0');
        if (s == from || (s < end && (unsigned)(*s - '0') < 10))
            return nullptr;
        exponent += negativeExponent ? -e : e;
    }
    if (m > ((uint64_t)1 << 53) || exponent < -22 || exponent > 22)
        return nullptr;
    double v = exponent < 0 ? (double)m / kExactPowersOfTen[-exponent] : (double)m * kExactPowersOfTen[exponent];
    out.integer = false;
    out.d = negative ? -v : v;
    return s;
}

// The forms scanNumber leaves to the C library or from_chars.
bool parseOtherNumber(const char* s, size_t n, Number& out);

// The number token s[0, n) as strtoll reads it when it is a 64-bit integer,
// else as strtod does; false when it does not start with a number.
inline bool parseNumber(const char* s, size_t n, Number& out)
{
    if (n > 0 && scanNumber(s, s + n, out) == s + n)
        return true;
    return parseOtherNumber(s, n, out);
}

bool parseOtherNumber(const char* s, size_t n, Number& out)
{
    const char* end = s + n;
    // the other common forms without a copy or the C library's locale-aware
    // parse
    if (n > 0 && s[0] != '+' && isIntegerText(s, n))
    {
        auto r = std::from_chars(s, end, out.i);
        if (r.ec == std::errc() && r.ptr == end)
        {
            out.integer = true;
            return true;
        }
    }
    if (isPlainDecimal(s, n))
    {
        auto r = std::from_chars(s, end, out.d);
        if (r.ec == std::errc() && r.ptr == end)
        {
            out.integer = false;
            return true;
        }
    }
    // everything else (a sign '+', hexadecimal, inf, nan, out of range, a
    // number followed by other text) as strtoll/strtod read it
    std::string text(s, n);
    errno = 0;
    char* stop = nullptr;
    if (isIntegerText(s, n))
    {
        long long x = strtoll(text.c_str(), &stop, 10);
        if (errno == 0 && *stop == 0)
        {
            out.integer = true;
            out.i = x;
            return true;
        }
    }
    double d = strtod(text.c_str(), &stop);
    if (stop == text.c_str())
        return false;
    out.integer = false;
    out.d = d;
    return true;
}

// Value of each base64 digit, -1 for anything else (line breaks, '=').
struct Base64Table
{
    int8_t digit[256];
    Base64Table()
    {
        static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        memset(digit, -1, sizeof(digit));
        for (int i = 0; i < 64; ++i)
            digit[(uint8_t)kDigits[i]] = (int8_t)i;
    }
};

// Decodes the base64 digits of s into dst, which has room for n / 4 * 3 + 3
// bytes; the bytes written.
size_t decodeBase64(const char* s, size_t n, uint8_t* dst)
{
    static const Base64Table table;
    uint8_t* start = dst;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i)
    {
        // four digits on a byte boundary make three bytes at once
        while (bits == 0 && n - i >= 4)
        {
            int a = table.digit[(uint8_t)s[i]], b = table.digit[(uint8_t)s[i + 1]],
                c = table.digit[(uint8_t)s[i + 2]], d = table.digit[(uint8_t)s[i + 3]];
            if ((a | b | c | d) < 0)
                break;
            uint32_t word = (uint32_t)a << 18 | (uint32_t)b << 12 | (uint32_t)c << 6 | (uint32_t)d;
            // one store of four bytes, the fourth overwritten next (the
            // room has a byte to spare)
            uint32_t bytes = __builtin_bswap32(word << 8);
            memcpy(dst, &bytes, 4);
            dst += 3;
            i += 4;
        }
        if (i >= n)
            break;
        int d = table.digit[(uint8_t)s[i]];
        if (d < 0)
            continue;
        acc = (acc << 6) | (uint32_t)d;
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            *dst++ = (uint8_t)(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    return (size_t)(dst - start);
}

template <size_t N>
bool nameIs(const char* name, size_t length, const char (&text)[N])
{
    return length == N - 1 && memcmp(name, text, N - 1) == 0;
}

// Array element type of a named array in binary files; 0 for a name that
// has none (its elements then decide: 'i' when all are integers, else 'd').
char knownArrayType(const char* name, size_t length)
{
    struct Named
    {
        const char* name;
        char type;
    };
    static const Named kTypes[] = {
        {"Vertices", 'd'},     {"Normals", 'd'},       {"NormalsW", 'd'},
        {"Binormals", 'd'},    {"BinormalsW", 'd'},    {"Tangents", 'd'},
        {"TangentsW", 'd'},    {"UV", 'd'},            {"Colors", 'd'},
        {"Weights", 'd'},      {"Transform", 'd'},     {"TransformLink", 'd'},
        {"TransformAssociateModel", 'd'},              {"Matrix", 'd'},
        {"KnotVector", 'd'},   {"KnotVectorU", 'd'},   {"KnotVectorV", 'd'},
        {"Points", 'd'},       {"FullWeights", 'd'},   {"BlendWeights", 'd'},
        {"Weight", 'd'},       {"KeyValueFloat", 'f'}, {"KeyAttrDataFloat", 'f'},
        {"KeyTime", 'l'},
    };
    // the first byte rules out most names before a whole comparison
    for (const Named& n : kTypes)
        if (length > 0 && n.name[0] == name[0] && strlen(n.name) == length && memcmp(name, n.name, length) == 0)
            return n.type;
    return 0;
}

// A value as the first pass reads it. Strings point into the text, arrays
// and decoded Content into the document's arena; the second pass makes the
// FbxValue.
struct PendingValue
{
    char type;
    bool inArena;
    uint32_t size;
    int64_t integer;
    double real;
    const uint8_t* bytes;

    bool isNumber() const { return FbxValue::elementSize(type) == 0 && type != 'S' && type != 'R'; }
    bool isString() const { return type == 'S' || type == 'R'; }
    // FbxValue::stringEquals
    bool stringEquals(const char* text) const
    {
        if (!isString())
            return text[0] == 0;
        return fbxStringEquals(bytes, size, text);
    }
};

// A record as the first pass reads it, in the order of the file: its
// values are values[firstValue, firstValue + valueCount), its children
// follow it, and the record after its subtree is records[next].
struct PendingRecord
{
    const char* name;
    uint32_t nameLength;
    uint32_t firstValue;
    uint32_t valueCount;
    uint32_t childCount;
    uint32_t next;
    bool block;
};

// What a record's children are to the type fixes, decided once per record.
enum ParentKind
{
    kParentOther,
    kParentProperties,  // Properties60, Properties70, ...
    kParentObjects,
    kParentConnections,
};

int parentKindOf(const PendingRecord& rec)
{
    const char* name = rec.name;
    size_t n = rec.nameLength;
    if (n >= 10 && name[0] == 'P' && memcmp(name, "Properties", 10) == 0)
        return kParentProperties;
    if (n > 0 && name[0] == 'O' && nameIs(name, n, "Objects"))
        return kParentObjects;
    if (n > 0 && name[0] == 'C' && nameIs(name, n, "Connections"))
        return kParentConnections;
    return kParentOther;
}

// The value as the binary files type it, converted the way FbxValue's
// asDouble and asInt read it.
void toType(PendingValue& v, char type)
{
    if (!v.isNumber() || v.type == type)
        return;
    bool real = v.type == 'F' || v.type == 'D';
    if (type == 'D' || type == 'F')
    {
        double d = real ? v.real : (double)v.integer;
        v.real = type == 'F' ? (double)fbxToFloat(d) : d;
        v.integer = 0;
    }
    else
    {
        v.integer = real ? fbxToInt64(v.real) : v.integer;
        v.real = 0;
        // a 32-bit field cannot hold it: written as 'I' it would come back
        // as another number
        if (type == 'I' && (v.integer < INT32_MIN || v.integer > INT32_MAX))
            type = 'L';
    }
    v.type = type;
}

struct AsciiParser
{
    Lexer lex;
    FbxArena* arena;
    TArray<PendingRecord> records;
    TArray<PendingValue> values;
    // the elements of the array being read, 8 bytes each at most
    TArray<uint64_t> slots;

    PendingValue& newValue(char type)
    {
        if (values.count() == values.capacity())
            values.reserve(2 * values.capacity() + 1);
        values.resizeForOverwrite(values.count() + 1);
        PendingValue& v = values.last();
        v.type = type;
        v.inArena = false;
        v.size = 0;
        v.integer = 0;
        v.real = 0;
        v.bytes = nullptr;
        return v;
    }

    void newString(const char* text, size_t length)
    {
        PendingValue& v = newValue('S');
        v.size = (uint32_t)length;
        v.bytes = (const uint8_t*)text;
    }

    void newNumber(const Token& t)
    {
        Number x;
        if (!parseNumber(t.begin, t.length, x))
            return newString(t.begin, t.length);
        if (x.integer)
            newValue(x.i >= INT32_MIN && x.i <= INT32_MAX ? 'I' : 'L').integer = x.i;
        else
            newValue('D').real = x.d;
    }

    // Base64 digits decoded onto the end of a Content value, whose block
    // grows in the arena.
    struct Content
    {
        uint8_t* bytes = nullptr;
        size_t size = 0;
        size_t capacity = 0;
    };

    void appendBase64(const char* s, size_t n, Content& content)
    {
        // at most three bytes for every four digits
        size_t room = n / 4 * 3 + 3;
        if (content.size + room > INT32_MAX)
            return;
        if (content.size + room > content.capacity)
        {
            size_t capacity = std::max(content.size + room, 2 * content.capacity);
            uint8_t* block = arena->allocate<uint8_t>(capacity);
            if (content.size)
                memcpy(block, content.bytes, content.size);
            content.bytes = block;
            content.capacity = capacity;
        }
        content.size += decodeBase64(s, n, content.bytes + content.size);
    }

    // Values after "Name:", up to the record's '{' or the next key. The values
    // of a Content record become one raw value, the bytes of its strings
    // decoded from base64 one string at a time; anything else in it is
    // dropped.
    bool readValues(PendingRecord& rec, bool content)
    {
        uint32_t first = (uint32_t)values.count();
        Content raw;
        bool decoded = false;
        bool expectValue = true;
        for (;;)
        {
            Token t = lex.peek();
            if (t.kind == kComma)
            {
                lex.next();
                expectValue = true;
                continue;
            }
            if (!expectValue || (t.kind != kNumber && t.kind != kString && t.kind != kWord && t.kind != kStar))
            {
                if (t.kind == kBad)
                    return false;
                break;
            }
            lex.next();
            expectValue = false;
            if (t.kind == kString && content)
            {
                appendBase64(t.begin, t.length, raw);
                decoded = true;
            }
            else if (t.kind == kStar)
            {
                if (!readArray(rec, t))
                    return false;
            }
            else if (t.kind == kNumber)
                newNumber(t);
            else if (t.kind == kWord && t.length == 1)
            {
                // Y, T, W, N and friends are one-byte 'C' values in binary
                newValue('C').integer = (uint8_t)t.begin[0];
            }
            else
                newString(t.begin, t.length);
        }
        if (content && (decoded || (uint32_t)values.count() > first))
        {
            values.resizeForOverwrite((int)first);
            PendingValue& v = newValue('R');
            v.size = (uint32_t)raw.size;
            v.bytes = raw.bytes;
            v.inArena = true;
        }
        rec.firstValue = first;
        rec.valueCount = (uint32_t)values.count() - first;
        return true;
    }

    // "*N { a: v, v, ... }": the elements become one array value, typed as
    // the same array is in binary files.
    bool readArray(const PendingRecord& rec, const Token& star)
    {
        if (lex.next().kind != kOpen)
            return false;
        char known = knownArrayType(rec.name, rec.nameLength);
        // KeyAttrDataFloat holds four 32-bit words per key: two slopes, then
        // weights and velocities packed as 16-bit pairs, which ASCII files
        // print as the integer value of the word. Those keep their bits.
        bool packedWords = known == 'f' && nameIs(rec.name, rec.nameLength, "KeyAttrDataFloat");
        // Without a known type the elements are kept as int64 while all are
        // integers, and as doubles from the first real on.
        bool allIntegers = true;
        // the declared count sizes the list, as far as the text left can
        // hold that many elements (two characters each at least)
        size_t declared = 0;
        std::from_chars(star.begin, star.begin + star.length, declared);
        size_t room = (size_t)(lex.end - lex.p) / 2 + 1;
        slots.clear();
        slots.reserve((int)std::min(std::min(declared, room), (size_t)INT32_MAX));
        int n = 0;
        Token t = lex.next();
        if (t.kind == kKey)
        {
            // Elements straight from the text, as lex() would cut them: commas
            // and blanks skipped, a number runs to the next separator; the
            // first token that is not a number ends the list.
            const SeparatorTable& stops = kSeparators;
            for (;;)
            {
                lex.skipBlank();
                const char* b = lex.p;
                if (b < lex.end && *b == ',')
                {
                    ++lex.p;
                    continue;
                }
                if (b >= lex.end || !((*b >= '0' && *b <= '9') || *b == '-' || *b == '+' || *b == '.'))
                    break;
                // the common numbers in one scan, when they end the token
                Number x;
                const char* e = scanNumber(b, lex.end, x);
                if (!e || (e < lex.end && !stops.is[(uint8_t)*e]))
                {
                    e = b;
                    while (e < lex.end && !stops.is[(uint8_t)*e])
                        ++e;
                    if (e < lex.end && *e == ':')
                        break;  // a key
                    if (!parseOtherNumber(b, (size_t)(e - b), x))
                        return false;
                }
                else if (e < lex.end && *e == ':')
                    break;
                lex.p = e;
                // growing keeps the slots written so far
                if (n == slots.capacity())
                    slots.reserve(2 * slots.capacity() + 1);
                slots.resizeForOverwrite(n + 1);
                uint8_t* slot = (uint8_t*)slots.data() + (size_t)n * 8;
                switch (known)
                {
                case 'd':
                {
                    double real = x.integer ? (double)x.i : x.d;
                    memcpy(slot, &real, 8);
                    break;
                }
                case 'f':
                {
                    // 4 bytes each
                    slot = (uint8_t*)slots.data() + (size_t)n * 4;
                    if (packedWords && n % 4 >= 2 && x.integer)
                    {
                        uint32_t word = (uint32_t)x.i;
                        memcpy(slot, &word, 4);
                        break;
                    }
                    float f = fbxToFloat(x.integer ? (double)x.i : x.d);
                    memcpy(slot, &f, 4);
                    break;
                }
                case 'l':
                {
                    int64_t integer = x.integer ? x.i : fbxToInt64(x.d);
                    memcpy(slot, &integer, 8);
                    break;
                }
                default:
                {
                    if (allIntegers && !x.integer)
                    {
                        // the integers so far become doubles
                        allIntegers = false;
                        for (int i = 0; i < n; ++i)
                        {
                            int64_t integer;
                            memcpy(&integer, slots.data() + i, 8);
                            double real = (double)integer;
                            memcpy(slots.data() + i, &real, 8);
                        }
                    }
                    if (allIntegers)
                    {
                        int64_t integer = x.i;
                        memcpy(slot, &integer, 8);
                    }
                    else
                    {
                        double real = x.integer ? (double)x.i : x.d;
                        memcpy(slot, &real, 8);
                    }
                    break;
                }
                }
                ++n;
            }
            t = lex.next();
        }
        if (t.kind != kClose)
            return false;
        // The declared count is only a hint; the elements read are what counts.
        char type = known ? known : allIntegers ? 'i' : 'd';
        if (type == 'i')
        {
            // int64 slots to int32 elements, front to back in place
            uint8_t* out = (uint8_t*)slots.data();
            for (int i = 0; i < n; ++i)
            {
                int64_t integer;
                memcpy(&integer, slots.data() + i, 8);
                int32_t x = (int32_t)integer;
                memcpy(out + (size_t)i * 4, &x, 4);
            }
        }
        size_t bytes = (size_t)n * (size_t)FbxValue::elementSize(type);
        if (bytes > INT32_MAX)
            return false;
        PendingValue& v = newValue(type);
        v.size = (uint32_t)bytes;
        v.inArena = true;
        if (bytes)
        {
            uint8_t* block = arena->allocate<uint8_t>(bytes);
            memcpy(block, slots.data(), bytes);
            v.bytes = block;
        }
        return true;
    }

    // The records up to the parent's '}' (or the end of the text at the top
    // level); their count.
    bool readChildren(uint32_t parent, int depth, bool untilClose, uint32_t& count)
    {
        count = 0;
        for (;;)
        {
            Token t = lex.next();
            if (t.kind == kEnd)
                return !untilClose;
            if (t.kind == kClose)
                return untilClose;
            if (t.kind != kKey)
                return false;
            uint32_t index = (uint32_t)records.count();
            if (records.count() == records.capacity())
                records.reserve(2 * records.capacity() + 1);
            records.resizeForOverwrite(records.count() + 1);
            ++count;
            {
                PendingRecord& rec = records.last();
                rec.name = t.begin;
                // as a TString keeps it: up to a NUL
                const void* nul = memchr(t.begin, 0, t.length);
                rec.nameLength = (uint32_t)(nul ? (const char*)nul - t.begin : t.length);
                rec.childCount = 0;
                rec.block = false;
                // Content is base64, decoded as it is read; an object record of
                // that name is an object like any other
                bool content = nameIs(rec.name, rec.nameLength, "Content") &&
                               !(depth == 1 && nameIs(records[(int)parent].name, records[(int)parent].nameLength,
                                                      "Objects"));
                if (!readValues(rec, content))
                    return false;
            }
            if (lex.peek().kind == kOpen)
            {
                lex.next();
                uint32_t children = 0;
                if (depth >= kMaxDepth || !readChildren(index, depth + 1, true, children))
                    return false;
                records[(int)index].childCount = children;
                records[(int)index].block = true;
            }
            records[(int)index].next = (uint32_t)records.count();
        }
    }

    // Second pass: the binary types of fields that ASCII does not type
    // (object ids, property values, times), applied to the record's values.
    void fixTypes(const PendingRecord& rec, int parentKind, int depth)
    {
        const char* name = rec.name;
        size_t n = rec.nameLength;
        PendingValue* v = values.data() + rec.firstValue;
        int count = (int)rec.valueCount;
        if (parentKind == kParentProperties && nameIs(name, n, "P"))
        {
            if (count < 5 || !v[1].isString())
                return;
            const PendingValue& type = v[1];
            auto is = [&](const char* t) { return type.stringEquals(t); };
            char want = 'D';
            if (is("int") || is("Integer") || is("enum") || is("bool") || is("Bool") || is("Visibility Inheritance"))
                want = 'I';
            else if (is("KTime") || is("ULongLong") || is("LongLong"))
                want = 'L';
            for (int i = 4; i < count; ++i)
                toType(v[i], want);
        }
        else if (parentKind == kParentObjects && depth == 2)
        {
            if (count > 0)
                toType(v[0], 'L');
            if (count > 1)
                toBinaryName(v[1]);
        }
        else if (parentKind == kParentConnections && nameIs(name, n, "C"))
        {
            for (int i = 1; i < count && i < 3; ++i)
                toType(v[i], 'L');
        }
        else if (n > 0 && (name[0] == 'D' || name[0] == 'W' || name[0] == 'L') &&
                 (nameIs(name, n, "Default") || nameIs(name, n, "Weight") || nameIs(name, n, "Link_DeformAcuracy") ||
                  nameIs(name, n, "DeformPercent")))
        {
            for (int i = 0; i < count; ++i)
                toType(v[i], 'D');
        }
        else if (nameIs(name, n, "Node"))
        {
            // object ids inside Pose records
            for (int i = 0; i < count; ++i)
                toType(v[i], 'L');
        }
    }

    // "Model::Hips" -> "Hips\x00\x01Model".
    void toBinaryName(PendingValue& v)
    {
        if (v.type != 'S')
            return;
        // as a TString of the value would read it: up to a NUL
        const char* s = (const char*)v.bytes;
        const void* nul = v.size ? memchr(s, 0, v.size) : nullptr;
        size_t length = nul ? (size_t)((const char*)nul - s) : v.size;
        size_t sep = 0;
        while (sep + 1 < length && !(s[sep] == ':' && s[sep + 1] == ':'))
            ++sep;
        if (sep + 1 >= length)
            return;
        size_t nameLength = length - sep - 2;
        uint8_t* bin = arena->allocate<uint8_t>(length);
        if (nameLength)
            memcpy(bin, s + sep + 2, nameLength);
        bin[nameLength] = 0;
        bin[nameLength + 1] = 1;
        if (sep)
            memcpy(bin + nameLength + 2, s, sep);
        v.bytes = bin;
        v.size = (uint32_t)length;
        v.inArena = true;
    }

    void makeValue(const PendingValue& p, FbxValue& v)
    {
        v.type = p.type;
        v.integer = p.integer;
        v.real = p.real;
        if (!p.size)
            return;
        if (p.size > (uint32_t)v.data.capacity())
        {
            uint8_t* block = p.inArena ? const_cast<uint8_t*>(p.bytes) : arena->allocate<uint8_t>(p.size);
            v.data.useBlock(block, (int)p.size);
        }
        v.data.resizeForOverwrite((int)p.size);
        if (v.data.data() != p.bytes)
            memcpy(v.data.data(), p.bytes, p.size);
    }

    // The count records from records[first] on, and their subtrees, built
    // in list; below the top level the lists are blocks of the arena.
    void build(FbxBlockArray<FbxRecord>& list, uint32_t first, uint32_t count, int parentKind, int depth)
    {
        if (count == 0)
            return;
        if (depth > 1)
            list.useBlock(arena->allocate<FbxRecord>(count), (int)count);
        else
            list.reserve((int)count);
        list.resize((int)count);
        uint32_t at = first;
        for (FbxRecord& rec : list)
        {
            const PendingRecord& p = records[(int)at];
            rec.name = TString(p.name, p.nameLength);
            fixTypes(p, parentKind, depth);
            if (p.valueCount > 1)
                rec.values.useBlock(arena->allocate<FbxValue>(p.valueCount), (int)p.valueCount);
            rec.values.resize((int)p.valueCount);
            for (uint32_t i = 0; i < p.valueCount; ++i)
                makeValue(values[(int)(p.firstValue + i)], rec.values[(int)i]);
            build(rec.children, at + 1, p.childCount, parentKindOf(p), depth + 1);
            rec.emptyBlock = p.block && p.childCount == 0 && p.valueCount > 0;
            at = p.next;
        }
    }
};
}  // namespace

bool readFbxAscii(const uint8_t* data, size_t size, FbxDocument& doc)
{
    doc.clear();
    if (!isFbxAscii(data, size))
        return false;
    const char* text = (const char*)data;
    // "; FBX 7.4.0 project file" gives the version.
    const char* v = (const char*)memchr(text, 'F', size < 64 ? size : 64);
    int major = 0, minor = 0;
    if (v && (size_t)(v - text) + 6 < size && !memcmp(v, "FBX ", 4) && v[4] >= '0' && v[4] <= '9' && v[5] == '.' &&
        v[6] >= '0' && v[6] <= '9')
    {
        major = v[4] - '0';
        minor = v[6] - '0';
    }
    AsciiParser parser{{text, text + size, nullptr, nullptr, Token()}, &doc.arena, {}, {}, {}};
    // a rough size of the lists, so that they seldom grow
    parser.records.reserve((int)std::min(size / 48 + 16, (size_t)1 << 20));
    parser.values.reserve((int)std::min(size / 24 + 16, (size_t)1 << 21));
    // records[0] stands for the top level's parent, a record without a name
    parser.records.resizeForOverwrite(1);
    parser.records[0] = PendingRecord{"", 0, 0, 0, 0, 0, false};
    uint32_t count = 0;
    bool ok = parser.readChildren(0, 0, false, count);
    if (ok)
        parser.build(doc.root.children, 1, count, kParentOther, 1);
    if (!ok)
    {
        doc.clear();
        return false;
    }
    doc.ascii = true;
    doc.version = (uint32_t)(major * 1000 + minor * 100);
    // FBXVersion in the header is more precise than the comment.
    if (const FbxRecord* header = doc.root.find("FBXHeaderExtension"))
        if (const FbxRecord* fv = header->find("FBXVersion"))
            if (fv->value(0) && fv->value(0)->isNumber() && fv->value(0)->asInt() >= 7000 &&
                fv->value(0)->asInt() < 8000)
                doc.version = (uint32_t)fv->value(0)->asInt();
    return true;
}
