// Wavefront OBJ reader: v, vn, vt, f, g, usemtl and mtllib; everything else
// is skipped.
//
// The statements are parsed straight from the file's text with one pointer:
// no line or token is copied, and numbers in the usual short forms are
// converted by hand. Anything unusual (long mantissas, exponents, inf, hex,
// long indices) goes to the general conversions of ObjTokens, so the values
// are the same as the C library's in every case.
#include "io/Mesh.h"
#include "io/ObjMaterials.h"
#include "io/ObjTokens.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr size_t kMaxValue = 255;
constexpr size_t kMaxFaceLine = 1023;

// Largest mantissa whose digits are accumulated without overflow check.
constexpr int kMaxPlainDigits = 18;

const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool isDigit(char c)
{
    return (unsigned char)(c - '0') < 10;
}

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

inline bool endsToken(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == 0;
}

inline bool endsLine(char c)
{
    return c == '\n' || c == 0;
}

inline const char* skipBlanks(const char* p)
{
    while (isBlank(*p))
        ++p;
    return p;
}

inline const char* skipLine(const char* p)
{
    return endsLine(*p) ? p : strchrnul(p, '\n');
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digit words below read the first character lowest");

inline uint64_t loadWord(const char* p)
{
    uint64_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

// How many of the word's eight characters, from the first, are digits. A
// byte below '0' borrows into the bytes after it and one above '9' may
// carry, but both only disturb later bytes, never the first non-digit.
inline int digitRun(uint64_t w)
{
    uint64_t high = ((w + 0x4646464646464646ull) | (w - 0x3030303030303030ull)) & 0x8080808080808080ull;
    return high ? __builtin_ctzll(high) >> 3 : 8;
}

// The value of the first n (1 to 7) digits of the word: shifted so that the
// bytes before them read as leading zeros, then combined pairwise.
inline uint64_t digitsValue(uint64_t w, int n)
{
    w = (w - 0x3030303030303030ull) << (8 * (8 - n));
    w = w * 10 + (w >> 8);
    const uint64_t mask = 0x000000FF000000FFull;
    return (((w & mask) * (100 + (1000000ull << 32))) + (((w >> 16) & mask) * (1 + (10000ull << 32)))) >> 32;
}

const uint64_t kIntPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The value of the real token at begin whose sign, digits and point end at
// q: mantissa / 10^fraction when the token is plain and ends there, else the
// general conversion of the whole token. p moves to the token's end.
inline double finishReal(const char*& p, const char* begin, const char* q, bool plain, uint64_t mantissa,
                         int fraction, bool negative)
{
    if (plain && endsToken(*q))
    {
        p = q;
        double v = (double)mantissa;
        if (fraction > 0)
            v /= kPow10[fraction];
        return negative ? -v : v;
    }
    while (!endsToken(*q))
        ++q;
    p = q;
    return parseReal(begin, q);
}

// readReal for tokens with a run of 8 or more digits: one digit at a time.
double readLongReal(const char*& p, const char* begin)
{
    const char* q = begin;
    bool negative = *q == '-';
    if (negative || *q == '+')
        ++q;
    uint64_t mantissa = 0;
    const char* digits = q;
    while (isDigit(*q))
        mantissa = mantissa * 10 + (uint64_t)(*q++ - '0');
    int count = (int)(q - digits), fraction = 0;
    if (*q == '.')
    {
        const char* first = ++q;
        while (isDigit(*q))
            mantissa = mantissa * 10 + (uint64_t)(*q++ - '0');
        fraction = (int)(q - first);
        count += fraction;
    }
    bool plain = count > 0 && count <= kMaxPlainDigits && mantissa <= (1ull << 53);
    return finishReal(p, begin, q, plain, mantissa, fraction, negative);
}

// The next token as a real, the same value as parseReal gives for it; p
// moves to the token's end. A plain decimal of at most 18 digits takes the
// exact short path (a mantissa up to 2^53 divided by a power of ten up to
// 1e22 is one correctly rounded operation, as strtod's result); runs of up
// to seven digits before and after the point are converted a word at a time.
inline double readReal(const char*& p)
{
    const char* begin = skipBlanks(p);
    const char* q = begin;
    bool negative = *q == '-';
    if (negative || *q == '+')
        ++q;
    uint64_t w = loadWord(q);
    int count = digitRun(w);
    if (count == 8)
        return readLongReal(p, begin);
    uint64_t mantissa = count > 0 ? digitsValue(w, count) : 0;
    q += count;
    int fraction = 0;
    if (*q == '.')
    {
        w = loadWord(++q);
        fraction = digitRun(w);
        if (fraction == 8)
            return readLongReal(p, begin);
        if (fraction > 0)
            mantissa = mantissa * kIntPow10[fraction] + digitsValue(w, fraction);
        q += fraction;
        count += fraction;
    }
    return finishReal(p, begin, q, count > 0, mantissa, fraction, negative);
}

// One field of a face corner: a 1-based index, or counted back from the end
// of a list of `count` elements when below 1; -1 when the field is empty.
// Values beyond 32 bits saturate, so they stay out of range instead of
// wrapping onto a real element. Whatever follows the digits up to the next
// '/' or blank is ignored; q moves there.
inline int32_t readIndex(const char*& q, int count)
{
    const char* begin = q;
    if (*q == '/' || endsToken(*q))
        return -1;
    bool negative = *q == '-';
    if (negative || *q == '+')
        ++q;
    uint64_t w = loadWord(q);
    int run = digitRun(w);
    int64_t v;
    if (run < 8)
    {
        uint64_t magnitude = run > 0 ? digitsValue(w, run) : 0;
        q += run;
        v = negative ? -(int64_t)magnitude : (int64_t)magnitude;
    }
    else
    {
        const char* digits = q;
        uint64_t magnitude = 0;
        while (isDigit(*q))
            magnitude = magnitude * 10 + (uint64_t)(*q++ - '0');
        if (q - digits > kMaxPlainDigits)
        {
            bool empty;
            v = parseInteger(begin, q, empty);  // its saturation rules
        }
        else
            v = negative ? -(int64_t)magnitude : (int64_t)magnitude;
    }
    while (*q != '/' && !endsToken(*q))
        ++q;
    int64_t index = v >= 1 ? v - 1 : (int64_t)count + v;
    if (index > INT32_MAX)
        return INT32_MAX;
    if (index < INT32_MIN)
        return INT32_MIN;
    return (int32_t)index;
}

// p, p/t, p/t/n or p//n; fields after a third '/' are ignored.
inline MeshCorner readCorner(const char*& q, const Mesh& mesh)
{
    MeshCorner c;
    c.position = readIndex(q, mesh.positions.count());
    if (*q == '/')
    {
        ++q;
        c.uv = readIndex(q, mesh.uvs.count());
        if (*q == '/')
        {
            ++q;
            c.normal = readIndex(q, mesh.normals.count());
        }
    }
    while (!endsToken(*q))
        ++q;
    return c;
}

// The corners after "f" as a fan around the first. Only the first 1023
// characters of the line count; a corner that the limit cuts would name a
// different vertex, so it and everything after it are dropped.
const char* readFace(const char* p, int group, int material, Mesh& mesh)
{
    p = skipBlanks(p);
    const char* limit = p + kMaxFaceLine;
    MeshTriangle t;
    t.group = group;
    t.material = material;
    int n = 0;
    while (true)
    {
        p = skipBlanks(p);
        if (endsLine(*p))
            return p;
        MeshCorner c = readCorner(p, mesh);
        if (p > limit)
            return skipLine(p);
        if (n == 0)
            t.corners[0] = c;
        else if (n >= 2)
        {
            t.corners[2] = c;
            mesh.triangles.add(t);
        }
        t.corners[1] = c;
        ++n;
    }
}

// The next token, cut to maxLength characters.
TString readToken(const char*& p, size_t maxLength)
{
    const char* begin = skipBlanks(p);
    const char* q = begin;
    while (!endsToken(*q))
        ++q;
    p = q;
    size_t n = (size_t)(q - begin);
    return TString(begin, n < maxLength ? n : maxLength);
}

// The rest of the line after leading blanks, cut to maxLength characters.
TString readRestOfLine(const char*& p, size_t maxLength)
{
    const char* begin = skipBlanks(p);
    p = skipLine(begin);
    size_t n = (size_t)(p - begin);
    return TString(begin, n < maxLength ? n : maxLength);
}

bool keywordIs(const char* begin, const char* end, const char* word, size_t length)
{
    return (size_t)(end - begin) == length && memcmp(begin, word, length) == 0;
}

struct StatementCounts
{
    int64_t positions = 0, normals = 0, uvs = 0, triangles = 0;
};

// Counts the statements of one piece by their first characters, and the
// triangles of each face by its blank-separated corners, so that the arrays
// can be sized once instead of copied over and over while growing. Only
// capacity depends on it: a miscount costs speed, never a wrong value.
void countStatements(const char* p, StatementCounts& counts)
{
    while (*p)
    {
        p = skipBlanks(p);
        if (p[0] == 'v' && p[1] == ' ')
            ++counts.positions;
        else if (p[0] == 'v' && p[1] == 'n')
            ++counts.normals;
        else if (p[0] == 'v' && p[1] == 't')
            ++counts.uvs;
        else if (p[0] == 'f' && isBlank(p[1]))
        {
            // Corners start where a blank is followed by anything but a
            // blank or the line end; branch-free so that it vectorises.
            const char* end = skipLine(p);
            uint32_t corners = 0;
            for (const char* c = p + 1; c < end; ++c)
                corners += (uint32_t)(((c[0] == ' ') | (c[0] == '\t')) & (c[1] != ' ') & (c[1] != '\t') &
                                      (c[1] != '\n') & (c[1] != 0));
            // No more corners than the face line limit leaves room for, so
            // that one huge line cannot reserve far more than it yields.
            corners = std::min<uint32_t>(corners, (kMaxFaceLine + 1) / 2);
            if (corners > 2)
                counts.triangles += corners - 2;
            p = end;
        }
        p = skipLine(p);
        if (*p)
            ++p;
    }
}

void reserve(const StatementCounts& counts, Mesh& mesh)
{
    auto capped = [](int64_t n) { return (int)std::min<int64_t>(n, INT32_MAX); };
    mesh.positions.reserve(capped(counts.positions));
    mesh.normals.reserve(capped(counts.normals));
    mesh.uvs.reserve(capped(counts.uvs));
    mesh.triangles.reserve(capped(counts.triangles));
}

}  // namespace

int loadObj(const char* path, float scale, bool zUp, bool mergeSharedTextures, Mesh& out)
{
    out.clear();
    ObjTextStream text(path);
    if (text.failed())
        return kObjUnreadable;
    TString prefix = objFolderPrefix(path);
    TArray<MeshMaterial> library;
    int material = -1;

    StatementCounts counts;
    const char* p = text.next(nullptr);
    for (; p; p = text.next(p))
    {
        countStatements(p, counts);
        p = strchr(p, 0);
    }
    if (!text.rewind())
        return kObjUnreadable;
    reserve(counts, out);

    p = text.next(nullptr);
    while (p)
    {
        // Every character below 33 before a statement is skipped.
        while ((unsigned char)(*p - 1) < 32)
            ++p;
        if (!*p)
        {
            p = text.next(p);
            continue;
        }
        const char* k = p;
        while (!endsToken(*p))
            ++p;
        size_t length = (size_t)(p - k);
        if (k[0] == 'v' && length == 1)
        {
            double x = readReal(p), y = readReal(p), z = readReal(p);
            if (std::isnan(x) || std::isnan(y) || std::isnan(z))
                return kObjNaN;
            TVec3 v = zUp ? TVec3((float)x, (float)-z, (float)y) : TVec3((float)x, (float)y, (float)z);
            out.positions.add(v * scale);
        }
        else if (k[0] == 'v' && k[1] == 'n' && length == 2)
        {
            float x = (float)readReal(p), y = (float)readReal(p), z = (float)readReal(p);
            TVec3 n = zUp ? TVec3(x, -z, y) : TVec3(x, y, z);
            out.normals.add(n.normalized());
        }
        else if (k[0] == 'v' && k[1] == 't' && length == 2)
        {
            MeshUv uv;
            uv.u = (float)readReal(p);
            uv.v = (float)readReal(p);
            out.uvs.add(uv);
        }
        else if (k[0] == 'f' && length == 1)
            p = readFace(p, out.groups.count() - 1, material, out);
        else if (k[0] == 'g' && length == 1)
            out.groups.add(readToken(p, kMaxValue));
        else if (keywordIs(k, p, "usemtl", 6))
            material = useObjMaterial(out, readRestOfLine(p, kMaxValue));
        else if (keywordIs(k, p, "mtllib", 6))
            loadObjLibrary(prefix, readRestOfLine(p, kMaxValue), library);
        p = skipLine(p);
    }
    if (text.failed())
    {
        out.clear();
        return kObjUnreadable;
    }

    finishObjMaterials(out, library, mergeSharedTextures);
    return kObjOk;
}
