// The chunk tree of a .vox file: one object per chunk, chosen by its id.
//
// Each class reads and writes its own content through ISerialize; the same
// routine serves the reader, the writer and the size dry run. Chunks with an
// unknown id keep their raw content and are written back unchanged.
#pragma once

#include "core/TArray.h"
#include "core/TString.h"
#include "vox/SceneNode.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class ISerialize;

constexpr uint32_t voxChunkId(const char (&id)[5])
{
    return (uint32_t)(uint8_t)id[0] | ((uint32_t)(uint8_t)id[1] << 8) | ((uint32_t)(uint8_t)id[2] << 16) |
           ((uint32_t)(uint8_t)id[3] << 24);
}

constexpr uint32_t kChunkMAIN = voxChunkId("MAIN");
constexpr uint32_t kChunkPACK = voxChunkId("PACK");
constexpr uint32_t kChunkSIZE = voxChunkId("SIZE");
constexpr uint32_t kChunkXYZI = voxChunkId("XYZI");
constexpr uint32_t kChunkQXCZ = voxChunkId("QXCZ");
constexpr uint32_t kChunkRGBA = voxChunkId("RGBA");
constexpr uint32_t kChunkIMAP = voxChunkId("IMAP");
constexpr uint32_t kChunkMATL = voxChunkId("MATL");
constexpr uint32_t kChunkQXMT = voxChunkId("QXMT");
constexpr uint32_t kChunknTRN = voxChunkId("nTRN");
constexpr uint32_t kChunknGRP = voxChunkId("nGRP");
constexpr uint32_t kChunknSHP = voxChunkId("nSHP");
constexpr uint32_t kChunkLAYR = voxChunkId("LAYR");
constexpr uint32_t kChunkNOTE = voxChunkId("NOTE");

// The four letters of an id.
TString chunkIdText(uint32_t id);

class VoxChunk
{
public:
    explicit VoxChunk(uint32_t chunkId) : id(chunkId) {}
    virtual ~VoxChunk();
    VoxChunk& operator=(const VoxChunk&) = delete;

    virtual void writeContent(ISerialize& s) const;
    // size: content bytes; s.limit() is the end of the content.
    virtual void readContent(ISerialize& s, int64_t size);
    // A new chunk object of the right class for a child id.
    virtual VoxChunk* createChild(uint32_t childId);
    // Deep copy (children included).
    virtual VoxChunk* clone() const;

    uint32_t id;
    TArray<VoxChunk*> children;
    TArray<uint8_t> content;  // raw bytes of a chunk with an unknown id

protected:
    // Copies id and content, and every child deeply; only clone() copies.
    VoxChunk(const VoxChunk& other);
};

// Chunk classes derive from VoxChunkOf<Class>: clone() is the class's own
// copy constructor, so a new field is copied without being listed anywhere.
template <class Derived>
class VoxChunkOf : public VoxChunk
{
public:
    using VoxChunk::VoxChunk;
    VoxChunk* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }

protected:
    VoxChunkOf(const VoxChunkOf&) = default;
};

// Creates the chunk class for an id (generic chunk when unknown).
VoxChunk* createChunk(uint32_t id);

class VoxChunk_MAIN : public VoxChunkOf<VoxChunk_MAIN>
{
public:
    VoxChunk_MAIN() : VoxChunkOf(kChunkMAIN) {}
    ~VoxChunk_MAIN() override;
    void writeContent(ISerialize&) const override {}
    void readContent(ISerialize&, int64_t) override {}
    VoxChunk* createChild(uint32_t childId) override { return createChunk(childId); }
    void clearNodes();

    SceneNodeList nodes;
    // Every placement of a shape node found by the world-transform walk.
    TArray<ShapeInstance> instances;
    int32_t modelCount = 0;
    int32_t compressionLevel = 9;
    bool compressNewModels = false;
    int32_t fileVersion = 150;
};

class VoxChunk_PACK : public VoxChunkOf<VoxChunk_PACK>
{
public:
    VoxChunk_PACK() : VoxChunkOf(kChunkPACK) {}
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    int32_t modelCount = 0;
};

class VoxChunk_SIZE : public VoxChunkOf<VoxChunk_SIZE>
{
public:
    VoxChunk_SIZE() : VoxChunkOf(kChunkSIZE) {}
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    int32_t sizeX = 0, sizeY = 0, sizeZ = 0;
};

// Largest side of a model a voxel list can hold: its coordinates are bytes.
// Larger models can only be stored as compressed grids (QXCZ).
constexpr int32_t kMaxVoxelListSide = 256;

inline bool fitsVoxelList(int64_t sizeX, int64_t sizeY, int64_t sizeZ)
{
    return sizeX <= kMaxVoxelListSide && sizeY <= kMaxVoxelListSide && sizeZ <= kMaxVoxelListSide;
}

// Packed voxel: bits 0-7 x, 8-15 y, 16-23 z, 24-31 palette index.
inline uint32_t packVoxel(uint32_t x, uint32_t y, uint32_t z, uint32_t c)
{
    return (x & 0xff) | ((y & 0xff) << 8) | ((z & 0xff) << 16) | (c << 24);
}

class VoxChunk_XYZI : public VoxChunkOf<VoxChunk_XYZI>
{
public:
    VoxChunk_XYZI() : VoxChunkOf(kChunkXYZI) {}
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    TArray<uint32_t> voxels;
};

class VoxChunk_QXCZ : public VoxChunkOf<VoxChunk_QXCZ>
{
public:
    VoxChunk_QXCZ() : VoxChunkOf(kChunkQXCZ) {}
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    int32_t sizeX = 0, sizeY = 0, sizeZ = 0;
    TArray<uint8_t> compressed;
};

class VoxChunk_RGBA : public VoxChunkOf<VoxChunk_RGBA>
{
public:
    VoxChunk_RGBA();
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    uint32_t colours[256];  // entry 0 is never read from or written to a file
    // The file's 256th entry, which has no palette index; written back as read.
    uint32_t trailing = 0;
};

class VoxChunk_IMAP : public VoxChunkOf<VoxChunk_IMAP>
{
public:
    VoxChunk_IMAP();
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    uint8_t map[256];
    // The file's 256th byte, which has no palette entry; written back as read.
    uint8_t trailing = 0;
};

class VoxChunk_MATL : public VoxChunkOf<VoxChunk_MATL>
{
public:
    VoxChunk_MATL() : VoxChunkOf(kChunkMATL) {}
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    int32_t materialId = 0;
    VoxDict attributes;
};

class VoxChunk_QXMT : public VoxChunkOf<VoxChunk_QXMT>
{
public:
    static const int kBlockSize = 5120;
    VoxChunk_QXMT();
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    uint8_t block[kBlockSize];
};

// One model entry of a shape chunk, kept for a lossless write-back.
struct VoxShapeModel
{
    int32_t modelId = 0;
    VoxDict attributes;
};

class VoxChunk_nTRN : public VoxChunkOf<VoxChunk_nTRN>
{
public:
    VoxChunk_nTRN() : VoxChunkOf(kChunknTRN) {}
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    int32_t nodeId = 0;
    VoxDict attributes;
    int32_t childId = 0;
    int32_t reservedId = -1;
    int32_t layerId = 0;
    TArray<VoxFrame> frames;
    // Every frame dictionary as read, all pairs in order. When present it is
    // what gets written; chunks made in memory write "_r" and "_t" per frame.
    TArray<VoxDict> frameDicts;
};

class VoxChunk_nGRP : public VoxChunkOf<VoxChunk_nGRP>
{
public:
    VoxChunk_nGRP() : VoxChunkOf(kChunknGRP) {}
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    int32_t nodeId = 0;
    VoxDict attributes;
    TArray<int32_t> childIds;
};

class VoxChunk_nSHP : public VoxChunkOf<VoxChunk_nSHP>
{
public:
    VoxChunk_nSHP() : VoxChunkOf(kChunknSHP) {}
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    int32_t nodeId = 0;
    VoxDict attributes;
    int32_t modelId = 0;  // the first model entry
    // Every model entry as read; written back when keepModelList is set
    // (chunks made in memory write one entry with modelId).
    TArray<VoxShapeModel> models;
    bool keepModelList = false;
};

class VoxChunk_LAYR : public VoxChunkOf<VoxChunk_LAYR>
{
public:
    VoxChunk_LAYR() : VoxChunkOf(kChunkLAYR) {}
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    int32_t layerId = 0;
    VoxDict attributes;
    int32_t reservedId = -1;
};

class VoxChunk_NOTE : public VoxChunkOf<VoxChunk_NOTE>
{
public:
    VoxChunk_NOTE() : VoxChunkOf(kChunkNOTE) {}
    void writeContent(ISerialize& s) const override;
    void readContent(ISerialize& s, int64_t size) override;
    TArray<TString> texts;
};

// STRING and DICT of the format; reads are bounded by s.remaining().
TString readVoxString(ISerialize& s);
void writeVoxString(ISerialize& s, const TString& text);
void readVoxDict(ISerialize& s, VoxDict& dict);
void writeVoxDict(ISerialize& s, const VoxDict& dict);
