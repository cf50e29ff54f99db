/*
 * Reads the chunk tree of a file into the document and builds the scene nodes from it. loadVox and
 * loadVoxFromMemory wrap their source in a reader and pass it to loadVoxFrom, which checks the 12
 * header bytes, fills MAIN through readTree and then turns the node chunks into scene nodes. World
 * transforms come after that, as they need the finished node list.
 */
#include "vox/VoxReader.h"

#include "vox/VoxSerialize.h"

#include <cstring>

namespace
{
// Nesting beyond this is not a real file; it only risks the stack.
const int kMaxDepth = 64;

// Starts just behind the chunk's id and, unless the file ends early, leaves the stream behind the
// declared content and children, however much the readers used.
void readTreeAt(VoxChunk& chunk, ISerialize& s, int depth)
{
    const int64_t end = s.size();
    if (end - s.tell() < 8)
        return;
    int32_t contentSize = readInt32(s);
    int32_t childrenSize = readInt32(s);
    if (contentSize != 0)
    {
        int64_t p = s.tell();
        // Negative sizes are damage: treat them as empty.
        int64_t size = contentSize > 0 ? contentSize : 0;
        int64_t contentEnd = p + size < end ? p + size : end;
        int64_t outer = s.limit();
        // The limit keeps readContent inside this chunk; the caller's limit is put back
        // afterwards.
        s.setLimit(contentEnd);
        if (size > 0)
            chunk.readContent(s, size);
        s.setLimit(outer);
        // Steps over content that readContent left unread, so the children are read from the right
        // place.
        s.seek(p + size);
    }
    if (end - s.tell() < 4)
        return;
    int64_t b = s.tell();
    int64_t childBytes = childrenSize > 0 ? childrenSize : 0;
    // Children nested deeper than kMaxDepth are not read; the seek at the end steps over them.
    if (depth < kMaxDepth)
    {
        while (s.tell() < end - 4 && s.tell() - b < childBytes)
        {
            uint8_t idBytes[4];
            s.serialize(idBytes, 4);
            uint32_t id = (uint32_t)idBytes[0] | ((uint32_t)idBytes[1] << 8) | ((uint32_t)idBytes[2] << 16) |
                          ((uint32_t)idBytes[3] << 24);
            VoxChunk* child = chunk.createChild(id);
            // Added before it is read, so a child cut off by the end of the file stays in the
            // tree.
            chunk.children.add(child);
            int64_t before = s.tell();
            readTreeAt(*child, s, depth + 1);
            // A child that consumed nothing cannot make progress.
            if (s.tell() == before && end - s.tell() < 8)
                break;
        }
    }
    s.seek(b + childBytes);
}

void buildNodes(VoxDocument& doc)
{
    VoxChunk_MAIN& main = doc.root();
    for (const VoxChunk* c : main.children)
    {
        if (c->id == kChunknTRN)
        {
            const auto* t = static_cast<const VoxChunk_nTRN*>(c);
            auto* n = new TransformNode(t->nodeId);
            n->childId = t->childId;
            n->layerId = t->layerId;
            if (const TString* name = t->attributes.find("_name"))
                n->name = *name;
            // Just the first frame places the node; a transform without frames keeps the default.
            if (!t->frames.isEmpty())
                n->local = t->frames[0].transform;
            main.nodes.add(n);
        }
        else if (c->id == kChunknGRP)
        {
            const auto* g = static_cast<const VoxChunk_nGRP*>(c);
            auto* n = new GroupNode(g->nodeId);
            n->childIds = g->childIds;
            main.nodes.add(n);
        }
        else if (c->id == kChunknSHP)
        {
            const auto* sh = static_cast<const VoxChunk_nSHP*>(c);
            auto* n = new ShapeNode(sh->nodeId);
            n->modelIndex = sh->modelId;
            main.nodes.add(n);
        }
    }
}
}  // namespace

void readTree(VoxChunk& chunk, ISerialize& stream)
{
    readTreeAt(chunk, stream, 0);
}

bool loadVoxFrom(VoxDocument& doc, ISerialize& s)
{
    uint8_t header[12];
    if (s.size() < 12)
        return false;
    s.serialize(header, sizeof(header));
    if (memcmp(header, "VOX ", 4) != 0 || memcmp(header + 8, "MAIN", 4) != 0)
        return false;
    int32_t version = (int32_t)((uint32_t)header[4] | ((uint32_t)header[5] << 8) | ((uint32_t)header[6] << 16) |
                                ((uint32_t)header[7] << 24));
    VoxChunk_MAIN& main = doc.root();
    main.fileVersion = version;
    readTree(main, s);

    // The nodes are rebuilt from the whole chunk list, including chunks the document held before
    // this load.
    main.clearNodes();
    buildNodes(doc);
    // With no nodes and a SIZE count other than one, the scene stays empty.
    if (!main.nodes.isEmpty())
        doc.computeWorldTransforms();
    else if (doc.countChunks(kChunkSIZE) == 1)
    {
        doc.addShape(nullptr, "shape", 0, VoxTransform());
        doc.computeWorldTransforms();
    }
    main.modelCount = doc.countChunks(kChunkXYZI) + doc.countChunks(kChunkQXCZ);
    return true;
}

bool loadVox(VoxDocument& doc, const char* path)
{
    FileReader reader(path);
    if (!reader.isOpen())
        return false;
    return loadVoxFrom(doc, reader);
}

bool loadVoxFromMemory(VoxDocument& doc, const uint8_t* data, int64_t size)
{
    MemoryReader reader(data, size);
    return loadVoxFrom(doc, reader);
}
