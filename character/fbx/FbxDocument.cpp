#include "character/fbx/FbxDocument.h"

#include "core/TFile.h"
#include "core/TPath.h"

#include <cstdio>
#include <vector>

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "FBX reals are IEEE single and double");

const char kFbxBinaryMagic[23] = "Kaydara FBX Binary  \0\x1a";

int FbxValue::elementSize(char arrayType)
{
    switch (arrayType)
    {
    case 'b':
    case 'c': return 1;
    case 'i':
    case 'f': return 4;
    case 'l':
    case 'd': return 8;
    default: return 0;
    }
}

double FbxValue::asDouble() const
{
    if (type == 'F' || type == 'D')
        return real;
    if (isNumber())
        return (double)integer;
    if (isArray() && arrayCount() > 0)
        return elementDouble(0);
    return 0;
}

int64_t FbxValue::asInt() const
{
    if (type == 'F' || type == 'D')
        return fbxToInt64(real);
    if (isNumber())
        return integer;
    if (isArray() && arrayCount() > 0)
        return elementInt(0);
    return 0;
}

double FbxValue::elementDouble(int i) const
{
    const uint8_t* p = data.data() + (size_t)i * elementSize(type);
    switch (type)
    {
    case 'b':
    case 'c': return *p;
    case 'i': { int32_t v; memcpy(&v, p, 4); return v; }
    case 'l': { int64_t v; memcpy(&v, p, 8); return (double)v; }
    case 'f': { float v; memcpy(&v, p, 4); return v; }
    case 'd': { double v; memcpy(&v, p, 8); return v; }
    default: return 0;
    }
}

int64_t FbxValue::elementInt(int i) const
{
    const uint8_t* p = data.data() + (size_t)i * elementSize(type);
    switch (type)
    {
    case 'b':
    case 'c': return *p;
    case 'i': { int32_t v; memcpy(&v, p, 4); return v; }
    case 'l': { int64_t v; memcpy(&v, p, 8); return v; }
    default: return fbxToInt64(elementDouble(i));
    }
}

void FbxValue::toDoubles(TArray<double>& out) const
{
    out.clear();
    if (isArray())
    {
        int n = arrayCount();
        out.resizeForOverwrite(n);
        if (type == 'd' && n > 0)
            memcpy(out.data(), data.data(), (size_t)n * 8);
        else
            for (int i = 0; i < n; ++i)
                out[i] = elementDouble(i);
    }
    else if (isNumber())
        out.add(asDouble());
}

void FbxValue::toInts(TArray<int32_t>& out) const
{
    out.clear();
    if (isArray())
    {
        int n = arrayCount();
        out.resizeForOverwrite(n);
        if (type == 'i' && n > 0)
            memcpy(out.data(), data.data(), (size_t)n * 4);
        else
            for (int i = 0; i < n; ++i)
                out[i] = (int32_t)elementInt(i);
    }
    else if (isNumber())
        out.add((int32_t)asInt());
}

void FbxValue::toInt64s(TArray<int64_t>& out) const
{
    out.clear();
    if (isArray())
    {
        int n = arrayCount();
        out.resizeForOverwrite(n);
        if (type == 'l' && n > 0)
            memcpy(out.data(), data.data(), (size_t)n * 8);
        else
            for (int i = 0; i < n; ++i)
                out[i] = elementInt(i);
    }
    else if (isNumber())
        out.add(asInt());
}

void FbxValue::toFloats(TArray<float>& out) const
{
    out.clear();
    if (isArray())
    {
        int n = arrayCount();
        out.resizeForOverwrite(n);
        if (type == 'f')
        {
            // a float is exact as a double: only the saturation of
            // infinities is left to do
            for (int i = 0; i < n; ++i)
            {
                float x;
                memcpy(&x, data.data() + (size_t)i * 4, 4);
                out[i] = fbxToFloat(x);
            }
        }
        else
            for (int i = 0; i < n; ++i)
                out[i] = fbxToFloat(elementDouble(i));
    }
    else if (isNumber())
        out.add(fbxToFloat(asDouble()));
}

TString FbxValue::asString() const
{
    if (!isString() || data.isEmpty())
        return TString();
    return TString((const char*)data.data(), strnlen((const char*)data.data(), (size_t)data.count()));
}

bool FbxValue::stringEquals(const char* text) const
{
    size_t n = strlen(text);
    if (!isString())
        return n == 0;
    size_t length = (size_t)data.count();
    // text has no NUL, so a match of its n bytes leaves the string's end at n
    // or later: equal when the bytes end there or a NUL follows
    return length >= n && (n == 0 || memcmp(data.data(), text, n) == 0) && (length == n || data[(int)n] == 0);
}

FbxValue FbxValue::makeInt(char t, int64_t v)
{
    FbxValue value;
    value.type = t;
    value.integer = v;
    return value;
}

FbxValue FbxValue::makeReal(char t, double v)
{
    FbxValue value;
    value.type = t;
    value.real = t == 'F' ? (double)fbxToFloat(v) : v;
    return value;
}

FbxValue FbxValue::makeString(const char* text, size_t length, char t)
{
    FbxValue value;
    value.type = t;
    value.data.resizeForOverwrite((int)length);
    if (length)
        memcpy(value.data.data(), text, length);
    return value;
}

bool FbxValue::operator==(const FbxValue& o) const
{
    if (type != o.type)
        return false;
    if (type == 'F' || type == 'D')
        return memcmp(&real, &o.real, sizeof(real)) == 0;
    if (isNumber())
        return integer == o.integer;
    return data.count() == o.data.count() && (data.count() == 0 || !memcmp(data.data(), o.data.data(), data.count()));
}

const FbxRecord* FbxRecord::find(const char* childName) const
{
    for (const FbxRecord& c : children)
        if (strcmp(c.name.c_str(), childName) == 0)
            return &c;
    return nullptr;
}

FbxRecord* FbxRecord::find(const char* childName)
{
    return const_cast<FbxRecord*>(static_cast<const FbxRecord*>(this)->find(childName));
}

bool FbxRecord::operator==(const FbxRecord& o) const
{
    if (name != o.name || values.count() != o.values.count() || children.count() != o.children.count() ||
        emptyBlock != o.emptyBlock)
        return false;
    for (int i = 0; i < values.count(); ++i)
        if (values[i] != o.values[i])
            return false;
    for (int i = 0; i < children.count(); ++i)
        if (children[i] != o.children[i])
            return false;
    return true;
}

void FbxDocument::clear()
{
    version = 0;
    ascii = false;
    hasFooterId = false;
    memset(footerId, 0, sizeof(footerId));
    root = FbxRecord();
    source.release();
}

bool isFbxBinary(const uint8_t* data, size_t size)
{
    return size >= 27 && !memcmp(data, kFbxBinaryMagic, 23);
}

bool isFbxAscii(const uint8_t* data, size_t size)
{
    // Skip a UTF-8 byte order mark and leading blanks, then expect the
    // "; FBX 7.x.0 project file" comment or a first record name.
    size_t i = 0;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        i = 3;
    while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
        ++i;
    static const char kComment[] = "; FBX ";
    return size - i >= sizeof(kComment) - 1 && !memcmp(data + i, kComment, sizeof(kComment) - 1);
}

bool readFbx(const uint8_t* data, size_t size, FbxDocument& doc)
{
    if (isFbxBinary(data, size))
        return readFbxBinary(data, size, doc);
    return readFbxAscii(data, size, doc);
}

bool loadFbxDocument(const char* path, FbxDocument& doc)
{
    doc.clear();
    TArray<uint8_t> bytes;
    if (!readWholeFile(path, bytes))
        return false;
    if (!readFbx(bytes.data(), (size_t)bytes.count(), doc))
        return false;
    if (!doc.ascii)
        doc.source = std::move(bytes);
    return true;
}

bool saveFbxDocument(const FbxDocument& doc, uint32_t version, const char* path)
{
    TArray<uint8_t> bytes;
    if (!writeFbxBinary(doc, version, bytes))
        return false;
    return saveBytesSafely(path, bytes.data(), (size_t)bytes.count());
}
