// Binary FBX: a 27-byte header, nested records and a footer. Record headers
// are three uint32 (end offset, value count, value bytes) before version 7500
// and three uint64 from 7500, then a one-byte name length and the name.
#include "character/fbx/FbxDocument.h"

#include <libdeflate.h>
#include <memory>
#include <zlib.h>

namespace
{
// Deflate cannot expand data by more than about 1032:1; a declared size
// beyond that cannot come from the bytes given.
constexpr uint64_t kMaxInflateRatio = 1040;
constexpr int kMaxDepth = 64;

struct BinaryParser
{
    const uint8_t* data;
    size_t size;
    bool wide;
    // one decompressor for the whole file: whole-buffer inflate, with no
    // stream set-up per array
    libdeflate_decompressor* inflater;
    // the storage of every list below the top level
    FbxArena* arena;

    uint32_t u32(size_t at) const
    {
        uint32_t v;
        memcpy(&v, data + at, 4);
        return v;
    }
    uint64_t u64(size_t at) const
    {
        uint64_t v;
        memcpy(&v, data + at, 8);
        return v;
    }

    template <typename T>
    bool take(size_t& pos, size_t end, T& x) const
    {
        if (end - pos < sizeof(T))
            return false;
        memcpy(&x, data + pos, sizeof(T));
        pos += sizeof(T);
        return true;
    }

    // An arena block for the bytes of a value too long for its inline room.
    void room(FbxBytes& bytes, uint64_t count) const
    {
        if (count > (uint64_t)bytes.capacity())
            bytes.useBlock(arena->allocate<uint8_t>((size_t)count), (int)count);
    }

    bool readValue(size_t& pos, size_t end, FbxValue& v) const
    {
        if (pos >= end)
            return false;
        v.type = (char)data[pos++];
        size_t left = end - pos;
        switch (v.type)
        {
        case 'Y': { int16_t x; if (!take(pos, end, x)) return false; v.integer = x; return true; }
        case 'C': { uint8_t x; if (!take(pos, end, x)) return false; v.integer = x; return true; }
        case 'I': { int32_t x; if (!take(pos, end, x)) return false; v.integer = x; return true; }
        case 'L': return take(pos, end, v.integer);
        case 'F': { float x; if (!take(pos, end, x)) return false; v.real = x; return true; }
        case 'D': return take(pos, end, v.real);
        case 'S':
        case 'R':
        {
            if (left < 4)
                return false;
            uint32_t length = u32(pos);
            pos += 4;
            if (length > left - 4 || length > INT32_MAX)
                return false;
            room(v.data, length);
            v.data.resizeForOverwrite((int)length);
            if (length)
                memcpy(v.data.data(), data + pos, length);
            pos += length;
            return true;
        }
        default:
            break;
        }
        int elem = FbxValue::elementSize(v.type);
        if (elem == 0 || left < 12)
            return false;
        uint32_t count = u32(pos);
        uint32_t encoding = u32(pos + 4);
        uint32_t stored = u32(pos + 8);
        pos += 12;
        left -= 12;
        uint64_t bytes = (uint64_t)count * (uint64_t)elem;
        if (stored > left || bytes > INT32_MAX)
            return false;
        if (encoding == 0)
        {
            if (stored != bytes)
                return false;
            room(v.data, bytes);
            v.data.resizeForOverwrite((int)bytes);
            if (bytes)
                memcpy(v.data.data(), data + pos, bytes);
        }
        else if (encoding == 1)
        {
            if (bytes > (uint64_t)stored * kMaxInflateRatio + 64)
                return false;
            room(v.data, bytes);
            v.data.resizeForOverwrite((int)bytes);
            if (bytes == 0)
            {
                // An empty array's stream is only checked for a valid start;
                // uncompress() needs a non-null destination even for nothing.
                uint8_t dummy = 0;
                uLongf produced = 0;
                int rc = uncompress(&dummy, &produced, data + pos, stored);
                if (rc != Z_OK && rc != Z_BUF_ERROR)
                    return false;
            }
            // The stream must fill the array exactly and match its checksum.
            else if (libdeflate_zlib_decompress(inflater, data + pos, stored, v.data.data(), (size_t)bytes,
                                                nullptr) != LIBDEFLATE_SUCCESS)
                return false;
            else
            {
                v.packedAt = pos;
                v.packedSize = stored;
            }
        }
        else
            return false;
        pos += stored;
        return true;
    }

    // Reads one record starting at pos; isNull reports the empty record that
    // ends a list.
    bool readRecord(size_t& pos, size_t limit, FbxRecord& rec, bool& isNull, int depth) const
    {
        size_t header = wide ? 25 : 13;
        if (pos > limit || limit - pos < header)
            return false;
        uint64_t endOffset = wide ? u64(pos) : u32(pos);
        uint64_t valueCount = wide ? u64(pos + 8) : u32(pos + 4);
        uint64_t valueBytes = wide ? u64(pos + 16) : u32(pos + 8);
        uint8_t nameLength = data[pos + header - 1];
        if (endOffset == 0 && valueCount == 0 && valueBytes == 0 && nameLength == 0)
        {
            isNull = true;
            pos += header;
            return true;
        }
        isNull = false;
        size_t p = pos + header;
        if (endOffset > limit || endOffset < p || nameLength > endOffset - p)
            return false;
        // up to a NUL, as a TString keeps it
        rec.name = TString((const char*)data + p, nameLength);
        p += nameLength;
        // Each value takes at least two bytes, so the count is bounded too.
        if (valueBytes > endOffset - p || valueCount > valueBytes)
            return false;
        size_t valuesEnd = p + (size_t)valueBytes;
        if (valueCount > 1)
            rec.values.useBlock(arena->allocate<FbxValue>((size_t)valueCount), (int)valueCount);
        rec.values.resize((int)valueCount);
        for (FbxValue& v : rec.values)
            if (!readValue(p, valuesEnd, v))
                return false;
        p = valuesEnd;
        if (p < endOffset && depth >= kMaxDepth)
            return false;
        bool ended = false;
        if (!readList(p, (size_t)endOffset, rec.children, ended, depth + 1))
            return false;
        if (ended)
            rec.emptyBlock = rec.children.isEmpty() && !rec.values.isEmpty();
        pos = (size_t)endOffset;
        return true;
    }

    // The records from pos up to limit or to the null record that ends the
    // list (ended tells which); pos is left after that null record.
    // Lists below the top level (depth > 0) take their room from the arena.
    bool readList(size_t& pos, size_t limit, FbxBlockArray<FbxRecord>& list, bool& ended, int depth) const
    {
        ended = false;
        // the records, and the null record that ends the list
        int room = countRecords(pos, limit) + 1;
        if (depth > 0 && list.isEmpty())
            list.useBlock(arena->allocate<FbxRecord>((size_t)room), room);
        else
            list.reserve(list.count() + room);
        while (pos < limit)
        {
            // built in place in the list's room
            if (list.count() == list.capacity())
                list.reserve(2 * list.capacity() + 1);
            list.resize(list.count() + 1);
            if (!readRecord(pos, limit, list.last(), ended, depth))
                return false;
            if (ended)
            {
                list.remove(list.count() - 1);
                return true;
            }
        }
        return true;
    }

    // How many records the list holds, found by following the end offsets
    // (a hint for the array's size; readRecord checks every header itself).
    int countRecords(size_t pos, size_t limit) const
    {
        size_t header = wide ? 25 : 13;
        int n = 0;
        while (pos < limit && limit - pos >= header)
        {
            uint64_t endOffset = wide ? u64(pos) : u32(pos);
            if (endOffset <= pos || endOffset > limit)
                break;
            ++n;
            pos = (size_t)endOffset;
        }
        return n;
    }
};
}  // namespace

bool readFbxBinary(const uint8_t* data, size_t size, FbxDocument& doc)
{
    doc.clear();
    if (!isFbxBinary(data, size))
        return false;
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater)
        return false;
    BinaryParser parser{data, size, false, inflater.get(), &doc.arena};
    uint32_t version = parser.u32(23);
    parser.wide = version >= 7500;
    size_t pos = 27;
    // The list must end in its null record: a file cut at a record boundary
    // would otherwise read as a smaller, valid scene.
    bool ended = false;
    if (!parser.readList(pos, size, doc.root.children, ended, 0) || !ended)
    {
        doc.clear();
        return false;
    }
    doc.version = version;
    doc.ascii = false;
    if (size - pos >= 16)
    {
        doc.hasFooterId = true;
        memcpy(doc.footerId, data + pos, 16);
    }
    return true;
}
