// A .vox document: the chunk tree of the file (a MAIN root owning its child
// chunks in file order) plus the decoded scene graph.
//
// Usage: load with loadVox (VoxReader.h), read models with findModel and
// decodeModel, edit chunks and nodes, save with saveVox (VoxWriter.h).
// World transforms and shape instances are computed at load time and are not
// updated by later edits (call computeWorldTransforms again when needed).
#pragma once

#include "vox/SceneNode.h"
#include "vox/VoxChunk.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxDocument
{
public:
    VoxDocument() = default;
    VoxDocument(const VoxDocument&) = delete;
    VoxDocument& operator=(const VoxDocument&) = delete;

    VoxChunk_MAIN& root() { return main_; }
    const VoxChunk_MAIN& root() const { return main_; }
    TArray<VoxChunk*>& chunks() { return main_.children; }
    const TArray<VoxChunk*>& chunks() const { return main_.children; }
    TArray<SceneNode*>& nodes() { return main_.nodes; }
    const TArray<SceneNode*>& nodes() const { return main_.nodes; }
    const TArray<ShapeInstance>& shapeInstances() const { return main_.instances; }

    // ---- chunk list
    VoxChunk* findChunk(uint32_t id) const;
    int findChunkIndex(uint32_t id, int start = 0) const;
    // Just after the first run of SIZE/XYZI/QXCZ chunks starting at the first
    // SIZE; -1 when there is no SIZE or the run reaches the end of the list.
    int modelRunEnd() const;
    void insertChunk(int position, VoxChunk* chunk);
    void appendChunk(VoxChunk* chunk);
    // Destroys the chunk at position; the tail moves down.
    void removeChunk(int position);
    int countChunks(uint32_t id) const;

    // ---- models
    struct ModelRef
    {
        const VoxChunk_SIZE* size = nullptr;
        const VoxChunk* voxels = nullptr;  // XYZI or QXCZ right after the SIZE, or null
    };
    // Model index = position of its SIZE among all SIZE chunks.
    int sizeChunkCount() const { return countChunks(kChunkSIZE); }
    bool findModel(int modelIndex, ModelRef& ref) const;
    TArray<ModelRef> models() const;
    // Decodes model modelIndex into a grid; false when it does not exist,
    // its size is invalid or its voxel chunk fails to decode.
    bool decodeModel(int modelIndex, VoxObject& out) const;
    // Sum of the voxel counts of all XYZI models (QXCZ models are decoded).
    uint64_t totalVoxelCount() const;

    int insertModel(const VoxObject& grid);
    int addModel(const VoxObject& grid, const VoxBox& box);

    // ---- scene nodes
    ShapeNode* addShape(GroupNode* parent, const char* name, int modelIndex, const VoxTransform& local);
    GroupNode* createRoot(GroupNode* parent, const int32_t translation[3]);
    // Walks from the first node; fills world transforms, names, layers and the
    // shape instance list. Safe on cycles, dangling ids and huge fan-out.
    void computeWorldTransforms();
    int findNodeIndex(int32_t nodeId) const;
    void clearNodes() { main_.clearNodes(); }

    // ---- palette and materials
    bool readPalette(VoxPalette& palette) const;
    void writePalette(const VoxPalette& palette);
    void updatePalette(const VoxPalette& palette);
    void copyPalette(const VoxDocument& source);
    // Bakes the IMAP chunk (when there is one) into colours, materials and
    // voxel indices, compressed models included, and removes it. The map
    // must be a permutation. False (document unchanged) when a compressed
    // model cannot be decoded or encoded again.
    bool applyImap();

    // ---- layers and notes
    TArray<VoxLayerInfo> readLayers() const;
    static void setLayerColor(VoxChunk_LAYR& layer, uint32_t colour);
    // Keeps the 32 texts in the first NOTE chunk, last text first.
    void setNotes(const TString texts[32]);

    // Sum over shape instances with a valid model of the model's box volume.
    uint64_t totalShapeVolume() const;
    // World boxes of the shape instances whose model exists and is not empty,
    // in instance order (appended to boxes when given); returns their total
    // model volume.
    uint64_t placedShapeBoxes(TArray<VoxBox>* boxes) const;

private:
    VoxChunk* makeVoxelChunk(const VoxObject& grid, const VoxBox* box) const;
    VoxChunk_MAIN main_;
};

// Voxel lists of the non-zero bytes, z outermost, then y, then x.
TArray<uint32_t> encodeVoxels(const VoxObject& grid);
TArray<uint32_t> encodeRegion(const VoxObject& grid, const VoxBox& box);
// Writes every voxel inside the size into a zeroed grid of that size. False
// when the sizes are negative, the grid would pass memoryLimit() or a
// compressed payload is damaged.
bool decodeModel(const VoxChunk_SIZE& size, const VoxChunk* voxels, VoxObject& out);
// The sizes of the grid decodeModel gives, without decoding: the SIZE
// chunk's, clipped to 256 for a voxel list. False when decodeModel would
// refuse the sizes.
bool decodedModelSize(const VoxChunk_SIZE& size, const VoxChunk* voxels, int64_t out[3]);

// MATL attributes for a material ("_type" and its values), as the palette
// writer puts them.
void materialAttributes(const VoxMaterial& material, VoxDict& attributes);
