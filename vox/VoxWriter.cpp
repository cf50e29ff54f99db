/*
 * Turns a document's chunk tree into .vox bytes, on disk or in memory. Both save functions first
 * go through prepareWrite, which can regenerate the scene chunks and then runs writeTree against a
 * checker, so a size overflow is found before any output is opened. Only then do the header and
 * the same tree go to the real writer. writeTree needs a seekable stream, since it fills in sizes
 * after the data they describe.
 */
#include "vox/VoxWriter.h"

#include "core/TFile.h"
#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "vox/VoxSerialize.h"

#include <cstring>

const char* const kVoxOverflowMessage =
    "Vox-format chunk overflow detected, try use \"compress\" option to reduce size";

void writeTree(const VoxChunk& chunk, ISerialize& s)
{
    if (s.error)
        return;
    uint8_t id[4] = {(uint8_t)chunk.id, (uint8_t)(chunk.id >> 8), (uint8_t)(chunk.id >> 16), (uint8_t)(chunk.id >> 24)};
    s.serialize(id, 4);
    // a marks two size fields, written as 0 and patched later. With a = 12 and 16 content bytes, b
    // is 36 and contentSize is 36 - 12 - 8 = 16; 40 bytes of children then give c = 76 and a
    // second field of 40.
    int64_t a = s.tell();
    writeInt32(s, 0);
    writeInt32(s, 0);
    chunk.writeContent(s);
    int64_t b = s.tell();
    int64_t contentSize = b - a - 8;
    if (contentSize >= 2147483647)
    {
        s.error = true;
        return;
    }
    s.seek(a);
    writeInt32(s, (int32_t)contentSize);
    // Children must follow the content; without this seek they would overwrite it from a + 4.
    s.seek(b);
    for (const VoxChunk* child : chunk.children)
    {
        writeTree(*child, s);
        if (s.error)
            return;
    }
    int64_t c = s.tell();
    if (c - b < 2147483647)
    {
        s.seek(a + 4);
        writeInt32(s, (int32_t)(c - b));
        // Leaves the stream at the end, where the parent writes the next sibling or measures its
        // own children.
        s.seek(c);
    }
    else
        s.error = true;
}

void rebuildSceneChunks(VoxDocument& doc)
{
    int first = -1;
    TArray<VoxChunk*>& list = doc.chunks();
    // Walking backwards keeps unvisited indices valid during removal and leaves first at the
    // lowest removed position. Scene chunks at 2, 3 and 5 give first = 2.
    for (int i = list.count() - 1; i >= 0; --i)
    {
        uint32_t id = list[i]->id;
        if (id == kChunknTRN || id == kChunknSHP || id == kChunknGRP)
        {
            doc.removeChunk(i);
            first = i;
        }
    }
    int at = first;
    for (const SceneNode* n : doc.nodes())
    {
        VoxChunk* chunk = nullptr;
        if (n->kind == kNodeTransform)
        {
            const auto* t = static_cast<const TransformNode*>(n);
            auto* c = new VoxChunk_nTRN();
            c->nodeId = t->nodeId;
            c->childId = t->childId;
            c->layerId = t->layerId;
            c->attributes.set("_name", t->name.c_str());
            VoxFrame frame;
            frame.transform = t->local;
            c->frames.add(frame);
            chunk = c;
        }
        else if (n->kind == kNodeGroup)
        {
            const auto* g = static_cast<const GroupNode*>(n);
            auto* c = new VoxChunk_nGRP();
            c->nodeId = g->nodeId;
            c->childIds = g->childIds;
            chunk = c;
        }
        else
        {
            // Any kind other than transform or group is cast to ShapeNode, so a new node kind
            // needs its own branch above.
            const auto* sh = static_cast<const ShapeNode*>(n);
            auto* c = new VoxChunk_nSHP();
            c->nodeId = sh->nodeId;
            c->modelId = sh->modelIndex;
            chunk = c;
        }
        if (at < 0)
            doc.appendChunk(chunk);
        else
            doc.insertChunk(at++, chunk);
    }
}

static void writeHeader(ISerialize& s, int32_t version)
{
    s.serialize(const_cast<char*>("VOX "), 4);
    writeInt32(s, version);
}

// Rebuilds the scene chunks when asked, then dry-runs the write; false when a
// chunk size would overflow.
static bool prepareWrite(VoxDocument& doc, bool rebuildScene)
{
    // Must precede the dry run so the checked sizes are those written; the document stays changed
    // even if saving then fails.
    if (rebuildScene)
        rebuildSceneChunks(doc);
    FileWriterChecker checker(8);
    writeTree(doc.root(), checker);
    return !checker.error;
}

bool saveVox(VoxDocument& doc, const char* path, bool rebuildScene, VoxFeedback* feedback)
{
    if (!prepareWrite(doc, rebuildScene))
    {
        if (feedback)
            feedback->ask(kAskOk, "%s", kVoxOverflowMessage);
        return false;
    }
    bool saved = saveFileSafely(path, [&](const char* temp) {
        FileWriter writer(temp);
        if (!writer.isOpen())
            return false;
        writeHeader(writer, doc.root().fileVersion);
        writeTree(doc.root(), writer);
        bool ok = !writer.error;
        // close() comes first so that it runs even after a write error.
        return writer.close() && ok;
    });
    if (!saved && feedback)
        feedback->ask(kAskOk, "Failed to write vox-file '%s'", path);
    return saved;
}

bool saveVoxToMemory(VoxDocument& doc, TArray<uint8_t>& bytes, bool rebuildScene)
{
    if (!prepareWrite(doc, rebuildScene))
        return false;
    MemoryWriter writer;
    writeHeader(writer, doc.root().fileVersion);
    writeTree(doc.root(), writer);
    bytes.resize((int)writer.size());
    memcpy(bytes.data(), writer.data(), (size_t)writer.size());
    return true;
}
