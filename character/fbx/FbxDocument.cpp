/*
 * Backs the record tree of an FBX document: it converts and compares values, finds records by
 * name, stores the tree in an arena and carries files in and out. Loading puts the file's bytes in
 * one arena block and picks the binary or the ASCII reader by the leading bytes. A binary document
 * then keeps that block as its source, so the arena must outlive it. Released arena chunks go to a
 * cache owned by the thread, from which later arenas draw before calling malloc.
 */
#include "character/fbx/FbxDocument.h"

#include "core/TFile.h"
#include "core/TPath.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

// The element reads below copy 4 or 8 raw bytes straight into a float or double, which needs these
// sizes.
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "FBX reals are IEEE single and double");

// The literal spells 22 bytes and its own terminating NUL is the 23rd, so the magic ends in 0x1a,
// 0.
const char kFbxBinaryMagic[23] = "Kaydara FBX Binary  \0\x1a";

// The 0 for every other code is what isArray() tests, so a new array type has to be added here
// first.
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

// An array stands for its first element; an empty array and a string both give 0.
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

// The caller keeps i below arrayCount(), as nothing is checked here. Elements are copied out with
// memcpy because the bytes carry no alignment promise. Both one-byte types read as unsigned, so
// 0xFF gives 255.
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
    // Read directly and not through elementDouble, since a double holds integers exactly only up
    // to 2^53.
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
        // Elements already of the target type are copied in one block; n > 0 keeps memcpy away
        // from the null pointer an empty array may have.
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
    // Both 'S' and 'R' bytes are cut at their first NUL: the 11 bytes "Hips\x00\x01Model" give
    // "Hips".
    return TString((const char*)data.data(), strnlen((const char*)data.data(), (size_t)data.count()));
}

bool FbxValue::stringEquals(const char* text) const
{
    // A value that is not a string equals only the empty text, in step with asString(), which
    // returns an empty string for it.
    if (!isString())
        return text[0] == 0;
    return fbxStringEquals(data.data(), (size_t)data.count(), text);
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
    // An 'F' is rounded to float at once, so the stored value is one a 4-byte field can hold: 0.1
    // becomes 0.10000000149011612.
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
    // Reals are compared by their bits: a NaN equals the same NaN, while 0.0 and -0.0 differ.
    // packedSize and packedAt take no part, so where a value was read from does not matter.
    if (type == 'F' || type == 'D')
        return memcmp(&real, &o.real, sizeof(real)) == 0;
    if (isNumber())
        return integer == o.integer;
    return data.count() == o.data.count() && (data.count() == 0 || !memcmp(data.data(), o.data.data(), data.count()));
}

const FbxRecord* FbxRecord::find(const char* childName) const
{
    // the first byte rules out most children before a whole comparison
    for (const FbxRecord& c : children)
        if (c.name.c_str()[0] == childName[0] && strcmp(c.name.c_str(), childName) == 0)
            return &c;
    return nullptr;
}

FbxRecord* FbxRecord::find(const char* childName)
{
    return const_cast<FbxRecord*>(static_cast<const FbxRecord*>(this)->find(childName));
}

// Values and children must match in order; comparing children comes back here, so whole subtrees
// are compared. The cheap counts and flags go first.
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

namespace
{
// Set once the thread's chunk cache is gone: a document destroyed after it
// (at the end of the thread or of the program) frees its chunks directly.
thread_local bool chunkCacheGone = false;

// Chunks of released arenas kept for the next document the thread reads:
// fresh memory costs a page fault per page on first touch, which is a good
// part of reading a file of a few megabytes. At most kLimit bytes.
struct FbxChunkCache
{
    static constexpr size_t kLimit = (size_t)16 << 20;
    // Laid over the first bytes of a cached block, so the list needs no memory of its own;
    // whatever the block held there is overwritten.
    struct Entry
    {
        Entry* next;
        size_t size;
    };
    Entry* list = nullptr;
    size_t bytes = 0;

    ~FbxChunkCache()
    {
        // Set before the blocks are freed, so that arenas released later on this thread get null
        // from chunkCache() and do not touch the dead list.
        chunkCacheGone = true;
        while (list)
        {
            Entry* next = list->next;
            free(list);
            list = next;
        }
    }

    // A cached block of at least size bytes and not much more, or null;
    // size is raised to the block's size.
    void* take(size_t& size)
    {
        // Walks the links and not the entries, so the head and a middle entry are unlinked the
        // same way.
        for (Entry** at = &list; *at; at = &(*at)->next)
        {
            Entry* e = *at;
            // Accepts a block up to about twice the request: for 100 KB one of 200 KB will do, one
            // of 300 KB will not. A small chunk thus does not tie up a large block.
            if (e->size >= size && e->size / 2 <= size)
            {
                *at = e->next;
                bytes -= e->size;
                size = e->size;
                return e;
            }
        }
        return nullptr;
    }

    void give(void* block, size_t size)
    {
        // bytes never exceeds kLimit, so this subtraction cannot wrap, as the sum bytes + size
        // could.
        if (size > kLimit - bytes)
        {
            free(block);
            return;
        }
        Entry* e = static_cast<Entry*>(block);
        e->next = list;
        e->size = size;
        list = e;
        bytes += size;
    }
};

thread_local FbxChunkCache chunkCacheOfThread;

// The thread's cache, null once it is gone.
FbxChunkCache* chunkCache()
{
    return chunkCacheGone ? nullptr : &chunkCacheOfThread;
}
}  // namespace

void* FbxArena::allocateBytes(size_t bytes)
{
    // Rounds up to a multiple of 16 (1 gives 16, 17 gives 32), which keeps at_ aligned for the
    // next block. 0 stays 0 and gives null in an arena without chunks.
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    if ((size_t)(end_ - at_) < bytes)
    {
        // chunks grow with the tree, up to 1 MB; a block larger than a
        // quarter of that gets a chunk of its own
        constexpr size_t header = (sizeof(Chunk) + kAlign - 1) & ~(kAlign - 1);
        // With nextSize_ at 64 KB, a request of 16 KB starts a normal chunk when room runs out,
        // and one of 20 KB gets a chunk of exactly its size.
        size_t size = bytes > nextSize_ / 4 ? bytes : nextSize_;
        if (size > SIZE_MAX / 2 - header)
            throw std::bad_alloc();
        size_t total = header + size;
        FbxChunkCache* cache = chunkCache();
        Chunk* chunk = cache ? static_cast<Chunk*>(cache->take(total)) : nullptr;
        if (!chunk)
            chunk = static_cast<Chunk*>(malloc(total));
        if (!chunk)
            throw std::bad_alloc();
        // take() may have raised total to the cached block's real size; recording that lets
        // release() report the right size to the cache.
        chunk->size = total;
        char* base = (char*)chunk + header;
        // A first chunk becomes the current one even when made for a single large block, because
        // the other branch needs a chunk to link behind.
        if (size == nextSize_ || !chunks_)
        {
            chunk->next = chunks_;
            chunks_ = chunk;
            at_ = base;
            end_ = (char*)chunk + total;
            if (nextSize_ < ((size_t)1 << 20))
                nextSize_ *= 2;
        }
        else
        {
            // the current chunk keeps serving small blocks
            chunk->next = chunks_->next;
            chunks_->next = chunk;
            return base;
        }
    }
    void* block = at_;
    at_ += bytes;
    return block;
}

void FbxArena::adopt(FbxArena& other)
{
    if (!other.chunks_)
        return;
    if (!chunks_)
    {
        take(other);
        return;
    }
    // behind the current chunk, which keeps serving blocks
    Chunk* last = other.chunks_;
    // Only the links change, so blocks already handed out keep their addresses. Room left in the
    // other arena's current chunk is not used again.
    while (last->next)
        last = last->next;
    last->next = chunks_->next;
    chunks_->next = other.chunks_;
    other.chunks_ = nullptr;
    other.at_ = other.end_ = nullptr;
    other.nextSize_ = kFirstChunk;
}

void FbxArena::release()
{
    FbxChunkCache* cache = chunkCache();
    while (chunks_)
    {
        // Read before give(), which writes its own entry over the chunk's header.
        Chunk* next = chunks_->next;
        if (cache)
            cache->give(chunks_, chunks_->size);
        else
            free(chunks_);
        chunks_ = next;
    }
    at_ = end_ = nullptr;
    nextSize_ = kFirstChunk;
}

void FbxDocument::clear()
{
    version = 0;
    ascii = false;
    hasFooterId = false;
    memset(footerId, 0, sizeof(footerId));
    numberAwareDeflate = false;
    // the tree first: its lists may use the arena's blocks
    root = FbxRecord();
    // source points into the arena, so it lets go of its block before the chunks are released.
    source.forgetBlock();
    arena.release();
}

bool isFbxBinary(const uint8_t* data, size_t size)
{
    // 27 is the 23 bytes of magic and the 4 of the version that follows.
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
    // Only the comment is accepted, not a bare record name. i never passes size, so the
    // subtraction cannot wrap.
    return size - i >= sizeof(kComment) - 1 && !memcmp(data + i, kComment, sizeof(kComment) - 1);
}

bool readFbx(const uint8_t* data, size_t size, FbxDocument& doc)
{
    if (isFbxBinary(data, size))
        return readFbxBinary(data, size, doc);
    // Whatever lacks the binary magic goes to the ASCII reader without asking isFbxAscii, so that
    // reader decides whether it parses.
    return readFbxAscii(data, size, doc);
}

const uint8_t* readFbxFile(const char* path, FbxArena& arena, size_t& size)
{
    uint8_t* bytes = nullptr;
    size = 0;
    if (!readWholeFile(path, INT32_MAX, [&](size_t n) -> void* {
            // At least one byte is asked for, so an empty file still gives a pointer that differs
            // from the null of a failed read.
            bytes = arena.allocate<uint8_t>(n > 0 ? n : 1);
            size = n;
            return bytes;
        }))
    {
        size = 0;
        return nullptr;
    }
    return bytes;
}

bool loadFbxDocument(const char* path, FbxDocument& doc)
{
    doc.clear();
    // Holds the bytes apart from doc until parsing succeeds. After a failure or an ASCII file they
    // are released on return.
    FbxArena file;
    size_t size = 0;
    const uint8_t* bytes = readFbxFile(path, file, size);
    if (!bytes || !readFbx(bytes, size, doc))
        return false;
    if (!doc.ascii)
    {
        // Adopting relinks the chunks without moving them, so bytes stays valid and source can use
        // the block in place, without a copy. The stream offsets in packedAt count from its start.
        doc.arena.adopt(file);
        doc.source.useBlock(const_cast<uint8_t*>(bytes), (int)size);
        doc.source.resizeForOverwrite((int)size);
    }
    return true;
}

bool saveFbxDocument(const FbxDocument& doc, uint32_t version, const char* path)
{
    // Working memory for this one write; its chunks return to the thread's cache afterwards.
    FbxArena arena;
    return saveFileSafely(path, [&](const char* temp) { return writeFbxBinaryFile(doc, version, arena, temp); });
}
