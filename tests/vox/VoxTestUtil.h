// Builders for hand-made .vox bytes, and a generic raw chunk walk that does
// not use the reader under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Shifting the unsigned value emits the lowest byte first whatever the host's byte order, and
// makes negative values well defined. 150 becomes 96 00 00 00 in hex.
inline void putInt(Bytes& b, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8_t)((uint32_t)v >> (8 * i)));
}

// The length prefix counts bytes and no terminator follows, so an empty string is just four zero
// bytes.
inline void putString(Bytes& b, const std::string& s)
{
    putInt(b, (int32_t)s.size());
    b.insert(b.end(), s.begin(), s.end());
}

// Pairs keep the caller's order and repeated keys are kept, so tests can build dictionaries that a
// map could not hold.
inline void putDict(Bytes& b, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    putInt(b, (int32_t)pairs.size());
    for (auto& p : pairs)
    {
        putString(b, p.first);
        putString(b, p.second);
    }
}

// Layout is a 12-byte header (id, content size, children size), then content, then children. The
// id must have at least four characters, and children must already be encoded chunks joined end to
// end.
inline Bytes chunk(const char* id, const Bytes& content, const Bytes& children = Bytes())
{
    Bytes b(id, id + 4);
    putInt(b, (int32_t)content.size());
    putInt(b, (int32_t)children.size());
    b.insert(b.end(), content.begin(), content.end());
    b.insert(b.end(), children.begin(), children.end());
    return b;
}

inline Bytes voxFile(const std::vector<Bytes>& chunks, int32_t version = 150)
{
    Bytes children;
    for (auto& c : chunks)
        children.insert(children.end(), c.begin(), c.end());
    Bytes b = {'V', 'O', 'X', ' '};
    putInt(b, version);
    Bytes main = chunk("MAIN", Bytes(), children);
    b.insert(b.end(), main.begin(), main.end());
    return b;
}

// Gives 24 bytes: the 12-byte header and three 4-byte sides.
inline Bytes sizeChunk(int x, int y, int z)
{
    Bytes c;
    putInt(c, x);
    putInt(c, y);
    putInt(c, z);
    return chunk("SIZE", c);
}

inline Bytes xyziChunk(const std::vector<uint32_t>& voxels)
{
    Bytes c;
    putInt(c, (int32_t)voxels.size());
    for (uint32_t v : voxels)
        putInt(c, (int32_t)v);
    return chunk("XYZI", c);
}

struct RawChunk
{
    std::string id;
    Bytes content;
};

// The children of MAIN as stored, walked by the sizes alone; false when the
// walk does not end exactly at the end of the bytes.
inline bool rawChunks(const Bytes& file, std::vector<RawChunk>& out)
{
    // 20 bytes is the smallest file: 8 for the magic and version, 12 for the header of MAIN.
    if (file.size() < 20)
        return false;
    auto getInt = [&](size_t at) {
        return (int32_t)((uint32_t)file[at] | ((uint32_t)file[at + 1] << 8) | ((uint32_t)file[at + 2] << 16) |
                         ((uint32_t)file[at + 3] << 24));
    };
    // MAIN's content size sits at offset 12 and its children size at 16. A file holding one SIZE
    // chunk has 44 bytes: at starts at 20, and end is 20 + 24 = 44.
    size_t at = 8 + 12 + (size_t)getInt(12);
    size_t end = at + (size_t)getInt(16);
    if (end != file.size())
        return false;
    while (at + 12 <= end)
    {
        RawChunk c;
        c.id.assign((const char*)&file[at], 4);
        size_t content = (size_t)getInt(at + 4), children = (size_t)getInt(at + 8);
        if (at + 12 + content + children > end)
            return false;
        c.content.assign(file.begin() + (long)at + 12, file.begin() + (long)(at + 12 + content));
        out.push_back(c);
        // Steps over nested children too, so out receives direct children of MAIN and no deeper
        // chunks.
        at += 12 + content + children;
    }
    // One to eleven bytes left over cannot form a header, so they end the loop and give false; out
    // still holds the chunks found before.
    return at == end;
}
