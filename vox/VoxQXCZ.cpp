/*
 * Packs a dense model grid into a deflate payload and unpacks it again. The three make functions
 * bring their input into grid form and then share makeChunk, which fills in the sizes and runs
 * compressGrid. Reading goes the other way: decodeQXCZGrid checks the sizes before it allocates
 * and inflates, and decodeQXCZ turns the resulting grid into a voxel list. The payload carries no
 * sizes of its own, so the chunk's sizes must match the grid that was packed.
 */
#include "vox/VoxQXCZ.h"

#include "core/TStream.h"

#include <cstring>
#include <zlib.h>

static const int kPiece = 8192;

bool compressGrid(const uint8_t* grid, uint64_t size, int level, TArray<uint8_t>& payload)
{
    // Level 0 and negative levels become 1, so zlib's store-only and default levels are not
    // reachable from here.
    if (level < 2)
        level = 1;
    if (level > 9)
        level = 9;
    z_stream z;
    memset(&z, 0, sizeof(z));
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    TMemoryStream out;
    uint8_t buffer[kPiece];
    bool ok = true;
    for (uint64_t at = 0; at < size && ok; at += kPiece)
    {
        // A grid of 20000 bytes goes in as 8192, 8192 and 3616; an empty one skips the loop and
        // gives an empty payload.
        uInt piece = (uInt)(size - at < (uint64_t)kPiece ? size - at : (uint64_t)kPiece);
        z.next_in = const_cast<Bytef*>(grid + at);
        z.avail_in = piece;
        do
        {
            z.next_out = buffer;
            z.avail_out = kPiece;
            // A full buffer means more output may be waiting, so the call is repeated until room
            // is left over. Z_BUF_ERROR just says that no progress was possible and is not fatal.
            int rc = deflate(&z, Z_SYNC_FLUSH);
            if (rc != Z_OK && rc != Z_BUF_ERROR)
            {
                ok = false;
                break;
            }
            out.write(buffer, kPiece - z.avail_out);
        } while (z.avail_out == 0);
    }
    // The stream is closed without Z_FINISH, so the payload has no end marker; inflatePayload
    // relies on this.
    deflateEnd(&z);
    if (!ok || out.size() > INT32_MAX)
        return false;
    payload.resize((int)out.size());
    if (out.size())
        memcpy(payload.data(), out.data(), (size_t)out.size());
    return true;
}

bool inflatePayload(const uint8_t* payload, int64_t size, uint8_t* grid, uint64_t gridSize)
{
    z_stream z;
    memset(&z, 0, sizeof(z));
    // Adding 32 makes zlib detect a zlib or gzip header by itself.
    if (inflateInit2(&z, 15 + 32) != Z_OK)
        return false;
    uint8_t buffer[kPiece];
    uint64_t produced = 0;
    bool ok = true;
    for (int64_t at = 0; at < size && ok; at += kPiece)
    {
        z.next_in = const_cast<Bytef*>(payload + at);
        z.avail_in = (uInt)(size - at < kPiece ? size - at : kPiece);
        while (z.avail_in > 0 && ok)
        {
            z.next_out = buffer;
            z.avail_out = kPiece;
            int rc = inflate(&z, Z_BLOCK);
            // Z_STREAM_END lands here as well: a payload with a finished stream is refused, unless
            // its output has already passed the grid's size.
            if (rc != Z_OK)
            {
                ok = false;
                break;
            }
            uint64_t n = kPiece - z.avail_out;
            // Output beyond the grid is cut at the grid's size.
            if (n > gridSize - produced)
            {
                memcpy(grid + produced, buffer, (size_t)(gridSize - produced));
                produced = gridSize;
                inflateEnd(&z);
                return true;
            }
            memcpy(grid + produced, buffer, (size_t)n);
            produced += n;
        }
    }
    // Drain output that zlib still holds from the last piece.
    while (ok)
    {
        z.next_in = nullptr;
        z.avail_in = 0;
        z.next_out = buffer;
        z.avail_out = kPiece;
        int rc = inflate(&z, Z_BLOCK);
        uint64_t n = kPiece - z.avail_out;
        // Tested before rc, because running out of output is the normal end and comes with a code
        // such as Z_BUF_ERROR.
        if (n == 0)
            break;
        if (rc != Z_OK)
        {
            ok = false;
            break;
        }
        if (n > gridSize - produced)
            n = gridSize - produced;
        memcpy(grid + produced, buffer, (size_t)n);
        produced += n;
        if (produced == gridSize)
            break;
    }
    inflateEnd(&z);
    return ok;
}

static bool validSizes(int x, int y, int z)
{
    return x > 0 && y > 0 && z > 0 && (uint64_t)x * (uint64_t)y * (uint64_t)z <= kMaxQXCZGridBytes;
}

// The caller owns the returned chunk; null means compression failed.
static VoxChunk_QXCZ* makeChunk(const uint8_t* grid, int x, int y, int z, int level)
{
    auto* chunk = new VoxChunk_QXCZ();
    chunk->sizeX = x;
    chunk->sizeY = y;
    chunk->sizeZ = z;
    if (!compressGrid(grid, (uint64_t)x * y * z, level, chunk->compressed))
    {
        delete chunk;
        return nullptr;
    }
    return chunk;
}

VoxChunk_QXCZ* makeQXCZFromVoxels(const VoxChunk_XYZI& voxels, int sizeX, int sizeY, int sizeZ, int level)
{
    VoxObject grid;
    if (sizeX < 0 || sizeY < 0 || sizeZ < 0 || !grid.allocate(sizeX, sizeY, sizeZ))
        return nullptr;
    for (uint32_t v : voxels.voxels)
    {
        // The voxel 0x05030201 is x 1, y 2, z 3 with colour 5.
        uint32_t x = v & 0xff, y = (v >> 8) & 0xff, z = (v >> 16) & 0xff;
        if (x < (uint32_t)sizeX && y < (uint32_t)sizeY && z < (uint32_t)sizeZ)
            grid.at(x, y, z) = (uint8_t)(v >> 24);
    }
    return makeChunk(grid.data, sizeX, sizeY, sizeZ, level);
}

VoxChunk_QXCZ* makeQXCZFromGrid(const VoxObject& grid, int level)
{
    return makeChunk(grid.data, (int)grid.sizeX, (int)grid.sizeY, (int)grid.sizeZ, level);
}

VoxChunk_QXCZ* makeQXCZFromRegion(const VoxObject& grid, const VoxBox& box, int level)
{
    VoxObject region;
    if (!grid.crop(box, region))
        return nullptr;
    return makeChunk(region.data, (int)region.sizeX, (int)region.sizeY, (int)region.sizeZ, level);
}

bool decodeQXCZGrid(const VoxChunk_QXCZ& chunk, VoxObject& grid)
{
    if (!validSizes(chunk.sizeX, chunk.sizeY, chunk.sizeZ))
        return false;
    // A deflate stream expands at most about 1032:1; a grid far larger than
    // that bound cannot come from this payload, so do not allocate it.
    uint64_t bytes = (uint64_t)chunk.sizeX * chunk.sizeY * chunk.sizeZ;
    // A payload of 100 bytes allows 100 * 1040 + 65536 = 169536 bytes; the fixed part lets even an
    // empty payload pass for small grids.
    if (bytes > (uint64_t)chunk.compressed.count() * 1040 + 65536)
        return false;
    if (!grid.allocate(chunk.sizeX, chunk.sizeY, chunk.sizeZ))
        return false;
    if (!inflatePayload(chunk.compressed.data(), chunk.compressed.count(), grid.data, bytes))
    {
        grid.release();
        return false;
    }
    return true;
}

VoxChunk_XYZI* decodeQXCZ(const VoxChunk_QXCZ& chunk)
{
    // Checked ahead of the decode, so that a side too long for one-byte coordinates costs no
    // inflating.
    if (!fitsVoxelList(chunk.sizeX, chunk.sizeY, chunk.sizeZ))
        return nullptr;
    VoxObject grid;
    if (!decodeQXCZGrid(chunk, grid))
        return nullptr;
    auto* xyzi = new VoxChunk_XYZI();
    uint64_t n = grid.byteCount();
    uint64_t count = 0;
    // Counting first allows a single reservation and rejects counts an int cannot hold.
    for (uint64_t i = 0; i < n; ++i)
        count += grid.data[i] != 0;
    if (count > INT32_MAX)
    {
        delete xyzi;
        return nullptr;
    }
    xyzi->voxels.reserve((int)count);
    for (uint64_t z = 0; z < grid.sizeZ; ++z)
        for (uint64_t y = 0; y < grid.sizeY; ++y)
        {
            const uint8_t* row = &grid.data[grid.index(0, y, z)];
            for (uint64_t x = 0; x < grid.sizeX; ++x)
                if (row[x])
                    xyzi->voxels.add(packVoxel((uint32_t)x, (uint32_t)y, (uint32_t)z, row[x]));
        }
    return xyzi;
}
