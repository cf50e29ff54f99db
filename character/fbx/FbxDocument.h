// The FBX node tree: what a binary or ASCII FBX 7.x file holds, before any
// meaning is given to it.
//
// A file is a list of records; each record has a name, a list of typed values
// and child records. Binary and ASCII files read into the same form: ASCII
// object names ("Model::Hips") are stored in the binary order
// ("Hips\x00\x01Model"), base64 Content becomes raw bytes and ASCII numbers get
// the binary type the same field has in binary files, so any document can be
// written as binary.
//
// Readers are safe on untrusted input: every count is checked against the
// bytes left, compressed arrays against their declared size, and nesting is
// limited. They return false on any error and leave the document empty.
#pragma once

#include "core/TArray.h"
#include "core/TString.h"
#include "core/VoxFeedback.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

// Blocks handed out one after another from large chunks and freed all at
// once: the storage of a record tree read from a file, so that reading is
// mostly a pointer bump and dropping the tree frees a few chunks instead of
// every list. Copying an arena gives an empty one (a copied tree lives on the
// heap); moving hands the chunks over.
class FbxArena
{
public:
    FbxArena() = default;
    FbxArena(const FbxArena&) {}
    FbxArena(FbxArena&& other) noexcept { take(other); }
    FbxArena& operator=(const FbxArena&) { return *this; }
    FbxArena& operator=(FbxArena&& other) noexcept
    {
        if (this != &other)
        {
            release();
            take(other);
        }
        return *this;
    }
    ~FbxArena() { release(); }

    // Room for count elements of T, uninitialised, aligned for T (16 bytes
    // at most); throws std::bad_alloc when the size overflows.
    template <typename T>
    T* allocate(size_t count)
    {
        static_assert(alignof(T) <= kAlign, "arena blocks are 16-byte aligned");
        if (count > SIZE_MAX / 2 / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(allocateBytes(count * sizeof(T)));
    }
    // The chunks of other join this arena's (other is left empty); blocks
    // handed out by either stay valid as long as this arena.
    void adopt(FbxArena& other);
    void release();

private:
    static constexpr size_t kAlign = 16;
    struct Chunk
    {
        Chunk* next;
        size_t size;
    };
    void* allocateBytes(size_t bytes);
    void take(FbxArena& other)
    {
        chunks_ = other.chunks_;
        at_ = other.at_;
        end_ = other.end_;
        nextSize_ = other.nextSize_;
        other.chunks_ = nullptr;
        other.at_ = other.end_ = nullptr;
        other.nextSize_ = kFirstChunk;
    }
    static constexpr size_t kFirstChunk = 64 * 1024;
    Chunk* chunks_ = nullptr;
    char* at_ = nullptr;
    char* end_ = nullptr;
    size_t nextSize_ = kFirstChunk;
};

// A TArray that can be pointed at a block it does not own (an arena's, see
// useBlock): it then treats the block as its inline room, so it never frees
// it, and growing past it moves to the heap as usual. Moves and copies out
// of such an array go element by element, so no other object ever points
// at the block.
template <typename T>
class FbxBlockArray : public TArray<T>
{
public:
    FbxBlockArray() = default;
    FbxBlockArray(const FbxBlockArray& other) : TArray<T>() { TArray<T>::operator=(other); }
    FbxBlockArray(FbxBlockArray&& other) noexcept : TArray<T>() { this->steal(other); }
    FbxBlockArray& operator=(const FbxBlockArray& other)
    {
        TArray<T>::operator=(other);
        return *this;
    }
    FbxBlockArray& operator=(FbxBlockArray&& other) noexcept
    {
        TArray<T>::operator=(std::move(other));
        return *this;
    }

    // Room for capacity elements in block, which must outlive the array;
    // only for an empty array that holds no heap block. Counts that fit the
    // inline room stay there.
    void useBlock(T* block, int capacity)
    {
        if (capacity <= this->inlineCapacity_)
            return;
        this->release();
        this->items_ = this->inline_ = block;
        this->capacity_ = this->inlineCapacity_ = capacity;
    }
    // Empty, and no longer pointing at a block it was given (arrays without
    // inline room).
    void forgetBlock()
    {
        this->release();
        this->items_ = this->inline_ = nullptr;
        this->capacity_ = this->inlineCapacity_ = 0;
    }

protected:
    FbxBlockArray(T* inlineStorage, int inlineCapacity) : TArray<T>(inlineStorage, inlineCapacity) {}
};

// An array whose first N elements live inside the object, with the moves
// TArray gives (a block on the heap is handed over, inline elements are
// moved one by one). Most strings of a file are short (property names and
// types, flags) and most records hold one value: a record tree of a few
// thousand of them would otherwise cost an allocation for each.
template <typename T, int N>
class FbxInlineArray : public FbxBlockArray<T>
{
public:
    FbxInlineArray() : FbxBlockArray<T>(reinterpret_cast<T*>(storage_), N) {}
    FbxInlineArray(const FbxInlineArray& other) : FbxInlineArray() { TArray<T>::operator=(other); }
    FbxInlineArray(FbxInlineArray&& other) noexcept : FbxInlineArray() { this->steal(other); }
    FbxInlineArray& operator=(const FbxInlineArray& other)
    {
        TArray<T>::operator=(other);
        return *this;
    }
    FbxInlineArray& operator=(FbxInlineArray&& other) noexcept
    {
        TArray<T>::operator=(std::move(other));
        return *this;
    }
    FbxInlineArray& operator=(const TArray<T>& other)
    {
        TArray<T>::operator=(other);
        return *this;
    }
    FbxInlineArray& operator=(TArray<T>&& other) noexcept
    {
        TArray<T>::operator=(std::move(other));
        return *this;
    }
    void forgetBlock() = delete;

private:
    alignas(T) unsigned char storage_[N * sizeof(T)];
};

using FbxBytes = FbxInlineArray<uint8_t, 16>;

// The size bytes at bytes, up to their first NUL, equal text (the compare of
// stringEquals). Text has no NUL, so a match of its n bytes leaves the
// string's end at n or later: equal when the bytes end there or a NUL follows.
inline bool fbxStringEquals(const uint8_t* bytes, size_t size, const char* text)
{
    size_t n = strlen(text);
    return size >= n && (n == 0 || memcmp(bytes, text, n) == 0) && (size == n || bytes[n] == 0);
}

// One value of a record. type is the binary type code:
//   'Y' int16, 'C' bool/char, 'I' int32, 'L' int64   -> integer
//   'F' float, 'D' double                            -> real
//   'S' string, 'R' raw bytes                        -> data (bytes)
//   'b' bool, 'c' char, 'i' int32, 'l' int64, 'f' float, 'd' double arrays
//                                                    -> data (little-endian elements)
struct FbxValue
{
    // The members' own initialisers only: lists of values are sized with
    // resize(), which would otherwise clear every value byte by byte first.
    FbxValue() {}

    char type = 'I';
    // Where a compressed array's zlib stream lies in the bytes it was read
    // from (FbxDocument::source), 0 bytes when it was not read compressed.
    // Not part of the value: the writer uses the stream only when it still
    // decodes to data.
    uint32_t packedSize = 0;
    uint64_t packedAt = 0;
    int64_t integer = 0;
    double real = 0;
    FbxBytes data;

    static int elementSize(char arrayType);
    bool isArray() const { return elementSize(type) > 0; }
    bool isNumber() const { return !isArray() && type != 'S' && type != 'R'; }
    bool isString() const { return type == 'S' || type == 'R'; }
    int arrayCount() const { return isArray() ? data.count() / elementSize(type) : 0; }

    // Numeric reads that accept any number type; 0 for anything else.
    double asDouble() const;
    int64_t asInt() const;
    // Element i of an array of any element type.
    double elementDouble(int i) const;
    int64_t elementInt(int i) const;
    // Whole arrays converted, or one-element arrays from a scalar.
    void toDoubles(TArray<double>& out) const;
    void toInts(TArray<int32_t>& out) const;
    void toInt64s(TArray<int64_t>& out) const;
    // toDoubles, each element then through fbxToFloat.
    void toFloats(TArray<float>& out) const;
    // The bytes of an 'S' value up to the first NUL, or the whole 'R'.
    TString asString() const;
    // asString() == text, without making the string.
    bool stringEquals(const char* text) const;

    static FbxValue makeInt(char type, int64_t v);
    static FbxValue makeReal(char type, double v);
    static FbxValue makeString(const char* text, size_t length, char type = 'S');
    static FbxValue makeString(const char* text) { return makeString(text, strlen(text)); }
    template <typename T>
    static FbxValue makeArray(char type, const T* items, int count)
    {
        FbxValue v;
        v.type = type;
        v.data.resize(count * (int)sizeof(T));
        if (count)
            memcpy(v.data.data(), items, (size_t)count * sizeof(T));
        return v;
    }

    bool operator==(const FbxValue& o) const;
    bool operator!=(const FbxValue& o) const { return !(*this == o); }
};

struct FbxRecord
{
    // See FbxValue(): records are built in place in their lists.
    FbxRecord() {}

    TString name;
    FbxInlineArray<FbxValue, 1> values;
    FbxBlockArray<FbxRecord> children;
    // A record with values and no children that still had a block: "{}" in
    // ASCII, a lone end-of-list marker in binary. FBX tools tell such records
    // (AnimationLayer, AnimationStack) from records without a block and drop
    // what they do not recognise, so the writer keeps the difference.
    // Records with children, or without values, always have a block.
    bool emptyBlock = false;

    // First child with that name, or null.
    const FbxRecord* find(const char* childName) const;
    FbxRecord* find(const char* childName);
    // Value i, or null when the record has fewer values.
    const FbxValue* value(int i) const { return i >= 0 && i < values.count() ? &values[i] : nullptr; }

    bool operator==(const FbxRecord& o) const;
    bool operator!=(const FbxRecord& o) const { return !(*this == o); }
};

struct FbxDocument
{
    // 7100 ... 7700 for binary files; 7000 + 100 * minor for ASCII files.
    uint32_t version = 0;
    bool ascii = false;
    // The 16 bytes that follow the top-level records in a binary file; they
    // belong with FileId and CreationTime, so a rewrite keeps them together.
    bool hasFooterId = false;
    uint8_t footerId[16] = {};
    // The storage of the records below the top level when the document was
    // read from a file; declared before root, so that root goes first.
    FbxArena arena;
    // Top-level records (FBXHeaderExtension, Objects, Connections, ...).
    // The top-level list itself is always on the heap.
    FbxRecord root;
    // The binary file loadFbxDocument read, kept so that a rewrite can copy
    // the compressed arrays that did not change instead of compressing
    // them again; empty otherwise. Its bytes are in the arena.
    FbxBlockArray<uint8_t> source;
    // How the writer deflates arrays of 32- and 64-bit numbers that have no
    // stream of their own: false, libdeflate for every array; true, a
    // compressor that knows they are numbers (FbxDeflate.h), several times
    // faster, in pieces on the thread pool, and smaller on voxel meshes, but
    // some 4% larger on the coordinates and key times of modelled scenes.
    bool numberAwareDeflate = false;

    void clear();
};

// Conversions of untrusted reals: NaN gives 0, values beyond the target's
// range saturate instead of being undefined.
inline int64_t fbxToInt64(double d)
{
    if (!(d == d))
        return 0;
    if (d >= 9.2233720368547748e18)
        return INT64_MAX;
    if (d <= -9.2233720368547748e18)
        return INT64_MIN;
    return (int64_t)d;
}
inline int fbxToInt(double d)
{
    int64_t v = fbxToInt64(d);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}
inline float fbxToFloat(double d)
{
    if (d > 3.4028234663852886e38)
        return 3.4028234663852886e38f;
    if (d < -3.4028234663852886e38)
        return -3.4028234663852886e38f;
    return (float)d;
}

// First bytes of a binary file, the version follows as a little-endian uint32.
extern const char kFbxBinaryMagic[23];

bool isFbxBinary(const uint8_t* data, size_t size);
bool isFbxAscii(const uint8_t* data, size_t size);

bool readFbxBinary(const uint8_t* data, size_t size, FbxDocument& doc);
bool readFbxAscii(const uint8_t* data, size_t size, FbxDocument& doc);
// Detects the encoding.
bool readFbx(const uint8_t* data, size_t size, FbxDocument& doc);
// Reads the whole file; false when it cannot be read or does not parse.
bool loadFbxDocument(const char* path, FbxDocument& doc);
// The bytes of the file at path in a block of arena; null when it cannot be
// read (size is then 0). A block from a released arena is reused without
// the page faults of fresh memory.
const uint8_t* readFbxFile(const char* path, FbxArena& arena, size_t& size);

// Binary encoding of doc in the given version (7100 to 7700; record headers
// are 64-bit from 7500). Arrays of 1 KB or more are stored zlib-compressed
// when that makes them smaller.
bool writeFbxBinary(const FbxDocument& doc, uint32_t version, TArray<uint8_t>& out);
// The same bytes in a block of arena (size of them); null on failure. A
// block from a released arena is reused without the page faults of fresh
// memory, which are a good part of writing a file of a few megabytes.
const uint8_t* writeFbxBinary(const FbxDocument& doc, uint32_t version, FbxArena& arena, size_t& size);
// The same bytes into the file at path, written while the arrays are still
// being compressed; false on failure, the file then holding any bytes.
bool writeFbxBinaryFile(const FbxDocument& doc, uint32_t version, FbxArena& arena, const char* path);
// Writes through a temporary file beside path; an existing file survives a
// failed write.
bool saveFbxDocument(const FbxDocument& doc, uint32_t version, const char* path);
