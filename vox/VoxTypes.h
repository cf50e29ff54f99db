// Value types of the voxel domain: dense grids, boxes, transforms,
// dictionaries, palettes and materials.
#pragma once

#include "core/TArray.h"
#include "core/TMath.h"
#include "core/TString.h"

#include <cstdint>

// Inclusive integer box; empty when min > max on any axis.
struct VoxBox
{
    int32_t minX = 0, minY = 0, minZ = 0;
    int32_t maxX = -1, maxY = -1, maxZ = -1;

    VoxBox() = default;
    VoxBox(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1)
        : minX(x0), minY(y0), minZ(z0), maxX(x1), maxY(y1), maxZ(z1)
    {
    }
    bool isEmpty() const { return minX > maxX || minY > maxY || minZ > maxZ; }
    // Grows the box to hold other; an empty box on either side adds nothing.
    void unite(const VoxBox& other);
    int64_t sizeX() const { return (int64_t)maxX - minX + 1; }
    int64_t sizeY() const { return (int64_t)maxY - minY + 1; }
    int64_t sizeZ() const { return (int64_t)maxZ - minZ + 1; }
    bool operator==(const VoxBox& o) const
    {
        return minX == o.minX && minY == o.minY && minZ == o.minZ && maxX == o.maxX && maxY == o.maxY &&
               maxZ == o.maxZ;
    }
    bool operator!=(const VoxBox& o) const { return !(*this == o); }
};

// Per axis floor((min + max + 1) / 2).
void boxCenter(const VoxBox& box, int32_t out[3]);

// Dense byte grid; voxel (x, y, z) at x + y*sizeX + z*sizeX*sizeY, 0 = empty.
class VoxObject
{
public:
    VoxObject() = default;
    VoxObject(const VoxObject&) = delete;
    VoxObject& operator=(const VoxObject&) = delete;
    VoxObject(VoxObject&& other) noexcept;
    VoxObject& operator=(VoxObject&& other) noexcept;
    ~VoxObject();

    // Zero-filled grid (plus one spare byte past the end, always 0 between
    // operations); false (and an empty grid) when the byte count overflows or
    // cannot be allocated.
    bool allocate(uint64_t x, uint64_t y, uint64_t z);
    void release();

    uint8_t* data = nullptr;
    uint64_t sizeX = 0, sizeY = 0, sizeZ = 0;

    uint64_t byteCount() const { return sizeX * sizeY * sizeZ; }
    uint64_t index(uint64_t x, uint64_t y, uint64_t z) const { return x + y * sizeX + z * sizeX * sizeY; }
    uint8_t at(uint64_t x, uint64_t y, uint64_t z) const { return data[index(x, y, z)]; }
    uint8_t& at(uint64_t x, uint64_t y, uint64_t z) { return data[index(x, y, z)]; }
    VoxBox bounds() const;
    // The box clipped to the grid.
    VoxBox clip(const VoxBox& box) const;

    bool copy(const VoxObject& other);
    // New grid of the box's extent holding the clipped part at its origin.
    bool crop(const VoxBox& box, VoxObject& out) const;
    // Tight box of the non-zero voxels inside the clipped box (empty if none).
    VoxBox occupiedBounds(const VoxBox& box) const;
    // Crops the grid to its content unless it already spans the whole grid.
    VoxBox trimToContent();
    bool isEmpty(const VoxBox& box) const;
    uint64_t countVoxels(const VoxBox& box) const;
    void clearBox(const VoxBox& box);
    void clearValue(uint8_t value, const VoxBox& box);
    bool usesIndex(uint8_t value) const;
};

// Rotation (3x3, entries -1/0/1, row-major) and translation.
struct VoxTransform
{
    int32_t r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int32_t t[3] = {0, 0, 0};

    bool operator==(const VoxTransform& o) const;
    bool operator!=(const VoxTransform& o) const { return !(*this == o); }
    void apply(const int32_t in[3], int32_t out[3]) const;
};

struct VoxFrame
{
    VoxTransform transform;
    int32_t frameIndex = 0;
};

// rotation = parent.R * local.R; translation = parent.R * local.t + parent.t
VoxTransform compose(const VoxTransform& parent, const VoxTransform& local);
// World box of a model of the given size placed by a transform.
VoxBox modelBox(const VoxTransform& world, int32_t sizeX, int32_t sizeY, int32_t sizeZ);
// The "_r" byte of a rotation, and back.
void decodeRotation(uint32_t code, int32_t r[3][3]);
uint8_t encodeRotation(const int32_t r[3][3]);

struct VoxDictPair
{
    TString key;
    TString value;
    bool operator==(const VoxDictPair& o) const { return key == o.key && value == o.value; }
};

// Ordered key/value pairs in file order, duplicates kept.
struct VoxDict
{
    TArray<VoxDictPair> pairs;

    // First pair with a byte-equal key, or null.
    const TString* find(const char* key) const;
    // Replaces the first match or appends.
    void set(const char* key, const char* value);
    void setInt(const char* key, int value);
    void setUInt(const char* key, unsigned value);
    void setFloat(const char* key, float value);
    void setInt3(const char* key, int a, int b, int c);
    bool operator==(const VoxDict& o) const;
    bool operator!=(const VoxDict& o) const { return !(*this == o); }
};

enum VoxMaterialKind
{
    kMaterialDiffuse = 0,
    kMaterialMetal = 1,
    kMaterialGlass = 2,
    kMaterialEmit = 3,
};

struct VoxMaterial
{
    int32_t kind = kMaterialDiffuse;
    float roughness = 1.0f;
    float metalness = 0;
    float emission = 0;
};

struct VoxPalette
{
    uint32_t colours[256];  // r, g, b, a bytes (r in the low byte)
    VoxMaterial materials[256];
    TVec3 hsv[256];
    TVec3 lab[256];
    uint8_t imap[256];
    int32_t paletteIterations = 32;
    bool hasImap = false;
    bool hasMaterials = false;

    VoxPalette();
};

// All colours 0, default materials, identity imap, 32 iterations.
void resetPalette(VoxPalette& palette);
// The palette a .vox file without an RGBA chunk is drawn with.
void defaultVoxPalette(VoxPalette& palette);
void fillPalette(VoxPalette& palette, uint32_t colour);
void updateColourTables(VoxPalette& palette);
// "_flux" (1..5) and "_emit" (0..100) for an emission value.
void encodeEmission(float emission, int& flux, float& emit);
float decodeEmission(float flux, float emit);

struct VoxLayerInfo
{
    int32_t id = 0;  // the LAYR chunk's layer id
    TString name;
    bool hidden = false;
};
