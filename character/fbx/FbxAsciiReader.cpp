// ASCII FBX 7.x: "Name: value, value {" ... "}" records, ';' comments,
// arrays as "Name: *N { a: v,v,v }" and base64 Content strings.
//
// ASCII carries no binary types, so numbers get the type the same field has
// in binary files: object ids and times 64-bit, property values by their
// declared property type, known arrays by name. Object names are turned
// from "Class::Name" into the binary "Name\x00\x01Class".
#include "character/fbx/FbxDocument.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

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
    SeparatorTable()
    {
        for (char c : {',', '{', '}', ':', ' ', '\t', '\r', '\n', ';', '"'})
            is[(uint8_t)c] = true;
    }
};

const SeparatorTable& separators()
{
    static const SeparatorTable table;
    return table;
}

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
        const SeparatorTable& stops = separators();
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

bool parseNumber(const char* s, size_t n, Number& out)
{
    const char* end = s + n;
    // [-]digits of up to 18 digits, the commonest numbers of a file (indices,
    // ids, times): read as they are scanned, no larger than 10^18 - 1
    {
        size_t first = n > 0 && s[0] == '-' ? 1 : 0, i = first;
        if (n - first <= 18)
        {
            uint64_t v = 0;
            while (i < n && (unsigned)(s[i] - '0') < 10)
                v = v * 10 + (unsigned)(s[i++] - '0');
            if (i == n && i > first)
            {
                out.integer = true;
                out.i = first ? -(long long)v : (long long)v;
                return true;
            }
        }
    }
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

bool parseNumber(const Token& t, FbxValue& v)
{
    Number x;
    if (!parseNumber(t.begin, t.length, x))
        return false;
    // v is a fresh value: the fields makeInt and makeReal('D') would set
    if (x.integer)
    {
        v.type = x.i >= INT32_MIN && x.i <= INT32_MAX ? 'I' : 'L';
        v.integer = x.i;
    }
    else
    {
        v.type = 'D';
        v.real = x.d;
    }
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

void appendBase64(const char* s, size_t n, TArray<uint8_t>& out)
{
    static const Base64Table table;
    // at most three bytes for every four digits
    int64_t room = (int64_t)out.count() + (int64_t)(n / 4 * 3 + 3);
    if (room > INT32_MAX)
        return;
    int start = out.count();
    out.resizeForOverwrite((int)room);
    uint8_t* dst = out.data() + start;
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
            // room above has a byte to spare)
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
    out.resizeForOverwrite((int)(dst - out.data()));
}

// Array element type of a named array in binary files.
char arrayTypeFor(const TString& name, bool allIntegers)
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
    const char* text = name.c_str();
    for (const Named& n : kTypes)
        if (n.name[0] == text[0] && strcmp(n.name, text) == 0)
            return n.type;
    return allIntegers ? 'i' : 'd';
}

struct AsciiParser
{
    Lexer lex;
    size_t bytes;
    // the values of the record being read, moved into it at its end so that
    // its list is allocated once at its size
    TArray<FbxValue> scratch;
    // the elements of the array being read
    std::vector<Number> items;

    // A fresh value at the end of scratch, built in place.
    FbxValue& newValue()
    {
        if (scratch.count() == scratch.capacity())
            scratch.reserve(2 * scratch.capacity() + 1);
        scratch.resize(scratch.count() + 1);
        return scratch.last();
    }

    static void setString(FbxValue& v, const char* text, size_t length)
    {
        v.type = 'S';
        v.data.resizeForOverwrite((int)length);
        if (length)
            memcpy(v.data.data(), text, length);
    }

    // Values after "Name:", up to the record's '{' or the next key. The values
    // of a Content record become one raw value, the bytes of its strings
    // decoded from base64 one string at a time; anything else in it is
    // dropped.
    bool readValues(FbxRecord& rec, bool content)
    {
        scratch.clear();
        FbxValue raw;
        raw.type = 'R';
        bool decoded = false;
        if (!readValuesInto(rec, content ? &raw : nullptr, decoded))
            return false;
        if (content && (decoded || !scratch.isEmpty()))
        {
            rec.values.add(std::move(raw));
            return true;
        }
        rec.values.reserve(scratch.count());
        for (FbxValue& v : scratch)
            rec.values.add(std::move(v));
        return true;
    }

    bool readValuesInto(FbxRecord& rec, FbxValue* base64, bool& decoded)
    {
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
                return t.kind != kBad;
            lex.next();
            expectValue = false;
            if (t.kind == kString && base64)
            {
                appendBase64(t.begin, t.length, base64->data);
                decoded = true;
                continue;
            }
            if (t.kind == kStar)
            {
                if (!readArray(rec, t))
                    return false;
                continue;
            }
            FbxValue& v = newValue();
            if (t.kind == kNumber)
            {
                if (!parseNumber(t, v))
                    setString(v, t.begin, t.length);
            }
            else if (t.kind == kWord && t.length == 1)
            {
                // Y, T, W, N and friends are one-byte 'C' values in binary
                v.type = 'C';
                v.integer = (uint8_t)t.begin[0];
            }
            else
                setString(v, t.begin, t.length);
        }
    }

    // "*N { a: v, v, ... }": the elements become one array value.
    bool readArray(FbxRecord& rec, const Token& star)
    {
        if (lex.next().kind != kOpen)
            return false;
        items.clear();
        bool allIntegers = true;
        // the declared count sizes the list, as far as the text left can
        // hold that many elements (two characters each at least)
        size_t declared = 0;
        std::from_chars(star.begin, star.begin + star.length, declared);
        size_t room = (size_t)(lex.end - lex.p) / 2 + 1;
        items.reserve(std::min(declared, room));
        Token t = lex.next();
        if (t.kind == kKey)
        {
            // Elements straight from the text, as lex() would cut them: commas
            // and blanks skipped, a number runs to the next separator; the
            // first token that is not a number ends the list.
            const SeparatorTable& stops = separators();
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
                const char* e = b;
                while (e < lex.end && !stops.is[(uint8_t)*e])
                    ++e;
                if (e < lex.end && *e == ':')
                    break;  // a key
                lex.p = e;
                Number x;
                if (!parseNumber(b, (size_t)(e - b), x))
                    return false;
                if (!x.integer)
                    allIntegers = false;
                items.push_back(x);
            }
            t = lex.next();
        }
        if (t.kind != kClose)
            return false;
        // The declared count is only a hint; the elements read are what counts.
        char type = arrayTypeFor(rec.name, allIntegers);
        // KeyAttrDataFloat holds four 32-bit words per key: two slopes, then
        // weights and velocities packed as 16-bit pairs, which ASCII files
        // print as the integer value of the word. Those keep their bits.
        bool packedWords = rec.name == "KeyAttrDataFloat";
        int n = (int)items.size();
        FbxValue& v = newValue();
        v.type = type;
        v.data.resizeForOverwrite(n * FbxValue::elementSize(type));
        for (int i = 0; i < n; ++i)
        {
            uint8_t* p = v.data.data() + (size_t)i * FbxValue::elementSize(type);
            const Number& item = items[(size_t)i];
            double real = item.integer ? (double)item.i : item.d;
            long long integer = item.integer ? item.i : fbxToInt64(item.d);
            switch (type)
            {
            case 'd': { memcpy(p, &real, 8); break; }
            case 'f':
            {
                if (packedWords && i % 4 >= 2 && item.integer)
                {
                    uint32_t word = (uint32_t)integer;
                    memcpy(p, &word, 4);
                    break;
                }
                float x = fbxToFloat(real);
                memcpy(p, &x, 4);
                break;
            }
            case 'l': { int64_t x = integer; memcpy(p, &x, 8); break; }
            default: { int32_t x = (int32_t)integer; memcpy(p, &x, 4); break; }
            }
        }
        return true;
    }

    bool readChildren(FbxRecord& parent, int depth, bool untilClose)
    {
        for (;;)
        {
            Token t = lex.next();
            if (t.kind == kEnd)
                return !untilClose;
            if (t.kind == kClose)
                return untilClose;
            if (t.kind != kKey)
                return false;
            // built in place: the list does not grow while its last record
            // reads its own children
            TArray<FbxRecord>& list = parent.children;
            if (list.count() == list.capacity())
                list.reserve(2 * list.capacity() + 1);
            list.resize(list.count() + 1);
            FbxRecord& rec = list.last();
            rec.name = TString(t.begin, t.length);
            // Content is base64, decoded as it is read; an object record of
            // that name is an object like any other
            bool content = rec.name == "Content" && !(depth == 1 && parent.name == "Objects");
            if (!readValues(rec, content))
                return false;
            if (lex.peek().kind == kOpen)
            {
                lex.next();
                if (depth >= kMaxDepth || !readChildren(rec, depth + 1, true))
                    return false;
                rec.emptyBlock = rec.children.isEmpty() && !rec.values.isEmpty();
            }
        }
    }
};

void toType(FbxValue& v, char type)
{
    if (!v.isNumber() || v.type == type)
        return;
    if (type == 'D' || type == 'F')
        v = FbxValue::makeReal(type, v.asDouble());
    else
        v = FbxValue::makeInt(type, v.asInt());
}

// "Model::Hips" -> "Hips\x00\x01Model".
void toBinaryName(FbxValue& v)
{
    if (v.type != 'S')
        return;
    TString s = v.asString();
    int sep = s.find("::");
    if (sep < 0)
        return;
    TString cls = s.substr(0, sep);
    TString name = s.substr(sep + 2);
    std::string bin(name.c_str());
    bin.push_back('\0');
    bin.push_back('\x01');
    bin += cls.c_str();
    v = FbxValue::makeString(bin.data(), bin.size());
}

void fixProperty(FbxRecord& p)
{
    if (p.values.count() < 5 || !p.values[1].isString())
        return;
    const FbxValue& type = p.values[1];
    auto is = [&](const char* name) { return type.stringEquals(name); };
    char want = 'D';
    if (is("int") || is("Integer") || is("enum") || is("bool") || is("Bool") || is("Visibility Inheritance"))
        want = 'I';
    else if (is("KTime") || is("ULongLong") || is("LongLong"))
        want = 'L';
    for (int i = 4; i < p.values.count(); ++i)
        toType(p.values[i], want);
}

// What a record's children are to fixTypes, decided once per record.
enum ParentKind
{
    kParentOther,
    kParentProperties,  // Properties60, Properties70, ...
    kParentObjects,
    kParentConnections,
};

int parentKindOf(const FbxRecord& rec)
{
    const char* name = rec.name.c_str();
    if (name[0] == 'P' && rec.name.startsWith("Properties"))
        return kParentProperties;
    if (name[0] == 'O' && rec.name == "Objects")
        return kParentObjects;
    if (name[0] == 'C' && rec.name == "Connections")
        return kParentConnections;
    return kParentOther;
}

void fixTypes(FbxRecord& rec, int parentKind, int depth)
{
    const char* name = rec.name.c_str();
    if (parentKind == kParentProperties && name[0] == 'P' && name[1] == 0)
        fixProperty(rec);
    else if (parentKind == kParentObjects && depth == 2)
    {
        if (rec.values.count() > 0)
            toType(rec.values[0], 'L');
        if (rec.values.count() > 1)
            toBinaryName(rec.values[1]);
    }
    else if (parentKind == kParentConnections && name[0] == 'C' && name[1] == 0)
    {
        for (int i = 1; i < rec.values.count() && i < 3; ++i)
            toType(rec.values[i], 'L');
    }
    else if ((name[0] == 'D' || name[0] == 'W' || name[0] == 'L') &&
             (rec.name == "Default" || rec.name == "Weight" || rec.name == "Link_DeformAcuracy" ||
              rec.name == "DeformPercent"))
    {
        for (FbxValue& v : rec.values)
            toType(v, 'D');
    }
    else if (name[0] == 'N' && rec.name == "Node")
    {
        // object ids inside Pose records
        for (FbxValue& v : rec.values)
            toType(v, 'L');
    }
    // (Content is base64 already decoded by the parser)
    if (rec.children.isEmpty())
        return;
    int kind = parentKindOf(rec);
    for (FbxRecord& c : rec.children)
        fixTypes(c, kind, depth + 1);
}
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
    AsciiParser parser{{text, text + size, nullptr, nullptr, Token()}, size, {}, {}};
    if (!parser.readChildren(doc.root, 0, false))
    {
        doc.clear();
        return false;
    }
    for (FbxRecord& r : doc.root.children)
        fixTypes(r, kParentOther, 1);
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
