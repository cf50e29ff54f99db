/*
 * Turns the content of .vox chunks into objects and back. createChunk picks a class by id,
 * readContent fills its fields from the stream, and writeContent emits them in the same order, so
 * the two must be changed together. MAIN has no content of its own and builds its children through
 * createChunk, while children of other chunks are generic and keep raw bytes. Counts taken from a
 * file are cut to what s.remaining() could hold before anything is reserved or looped over.
 * Dictionaries, scene chunks and notes append while reading, so readContent needs a freshly made
 * chunk.
 */
#include "vox/VoxChunk.h"

#include "vox/SceneNode.h"
#include "vox/VoxSerialize.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The first letter is the lowest byte of the id, matching voxChunkId.
TString chunkIdText(uint32_t id)
{
    char text[5] = {(char)(id & 0xff), (char)((id >> 8) & 0xff), (char)((id >> 16) & 0xff), (char)(id >> 24), 0};
    // Anything outside printable ASCII becomes '?'. The two tests also catch bytes of 128 and up,
    // whether char is signed or unsigned.
    for (int i = 0; i < 4; ++i)
        if (text[i] < 32 || text[i] > 126)
            text[i] = '?';
    return TString(text);
}

// A chunk owns its children, so deleting the root frees the whole tree; a child must not be listed
// under two parents.
VoxChunk::~VoxChunk()
{
    for (VoxChunk* c : children)
        delete c;
}

// The cast is needed because serialize takes a non-const pointer for both directions.
void VoxChunk::writeContent(ISerialize& s) const
{
    s.serialize(const_cast<uint8_t*>(content.data()), content.count());
}

// Takes the smaller of the declared size and the bytes left, so a huge declared size cannot force
// a huge allocation. The INT32_MAX limit keeps the cast to the array's int count valid.
void VoxChunk::readContent(ISerialize& s, int64_t size)
{
    int64_t n = size < s.remaining() ? size : s.remaining();
    if (n > INT32_MAX)
        n = INT32_MAX;
    content.resizeForOverwrite((int)n);
    s.serialize(content.data(), n);
}

// Generic by default: below chunks other than MAIN, even a known id gets a raw chunk. MAIN
// overrides this.
VoxChunk* VoxChunk::createChild(uint32_t childId)
{
    return new VoxChunk(childId);
}

VoxChunk::VoxChunk(const VoxChunk& other) : id(other.id), content(other.content)
{
    // The virtual clone() keeps each child's own class; copying through the base constructor would
    // cut it down to a plain VoxChunk.
    for (const VoxChunk* c : other.children)
        children.add(c->clone());
}

VoxChunk* VoxChunk::clone() const
{
    return new VoxChunk(*this);
}

// The caller owns the result. An unknown id is stored in the generic chunk so that it can be
// written back under the same id.
VoxChunk* createChunk(uint32_t id)
{
    switch (id)
    {
    case kChunkMAIN: return new VoxChunk_MAIN();
    case kChunkPACK: return new VoxChunk_PACK();
    case kChunkSIZE: return new VoxChunk_SIZE();
    case kChunkXYZI: return new VoxChunk_XYZI();
    case kChunkQXCZ: return new VoxChunk_QXCZ();
    case kChunkRGBA: return new VoxChunk_RGBA();
    case kChunkIMAP: return new VoxChunk_IMAP();
    case kChunkMATL: return new VoxChunk_MATL();
    case kChunkQXMT: return new VoxChunk_QXMT();
    case kChunknTRN: return new VoxChunk_nTRN();
    case kChunknGRP: return new VoxChunk_nGRP();
    case kChunknSHP: return new VoxChunk_nSHP();
    case kChunkLAYR: return new VoxChunk_LAYR();
    case kChunkNOTE: return new VoxChunk_NOTE();
    default: return new VoxChunk(id);
    }
}

// ---------------------------------------------------------------- STRING/DICT

TString readVoxString(ISerialize& s)
{
    // A zero or negative length gives an empty string and consumes just the four length bytes.
    int32_t n = readInt32(s);
    if (n <= 0)
        return TString();
    int64_t take = n < s.remaining() ? n : s.remaining();
    if (take <= 0)
        return TString();
    char local[256];
    // Up to 255 bytes use the stack buffer, longer text the heap; the buffer != local test below
    // relies on this choice.
    char* buffer = take < (int64_t)sizeof(local) ? local : (char*)malloc((size_t)take);
    if (!buffer)
        return TString();
    s.serialize(buffer, take);
    // NUL bytes inside a string are dropped; the text goes on after them.
    int64_t w = 0;
    // Compacts in place, which works because w never passes i. The bytes 'a', 0, 'b' become "ab"
    // with w = 2.
    for (int64_t i = 0; i < take; ++i)
        if (buffer[i] != 0)
            buffer[w++] = buffer[i];
    TString text(buffer, (size_t)w);
    if (buffer != local)
        free(buffer);
    // A length reaching past the content is cut at the content end.
    if (take < n)
        s.seek(s.tell() + (n - take));
    return text;
}

void writeVoxString(ISerialize& s, const TString& text)
{
    int32_t n = text.length();
    writeInt32(s, n);
    s.serialize(const_cast<char*>(text.c_str()), n);
}

void readVoxDict(ISerialize& s, VoxDict& dict)
{
    int32_t n = readInt32(s);
    // each pair takes at least two 4-byte lengths
    int64_t most = s.remaining() / 8;
    // With 20 bytes left and a stored count of 1000, most is 2, so two pairs are read. A negative
    // count passes through and reads no pairs.
    if (n > most)
        n = (int32_t)most;
    if (n > 0)
        dict.pairs.reserve(n);
    for (int32_t i = 0; i < n; ++i)
    {
        VoxDictPair pair;
        pair.key = readVoxString(s);
        pair.value = readVoxString(s);
        // Pairs are appended without looking for an equal key, so order and duplicates survive a
        // write-back.
        dict.pairs.add(static_cast<VoxDictPair&&>(pair));
    }
}

void writeVoxDict(ISerialize& s, const VoxDict& dict)
{
    writeInt32(s, dict.pairs.count());
    for (const VoxDictPair& p : dict.pairs)
    {
        writeVoxString(s, p.key);
        writeVoxString(s, p.value);
    }
}

// ---------------------------------------------------------------- MAIN

VoxChunk_MAIN::~VoxChunk_MAIN()
{
    // Runs before the members are destroyed, so the destructor of nodes then finds an empty list.
    clearNodes();
}

void VoxChunk_MAIN::clearNodes()
{
    for (SceneNode* n : nodes)
        delete n;
    // The list must be emptied after the deletes, because SceneNodeList deletes whatever it still
    // holds when it is destroyed.
    nodes.clear();
    // Instances refer to shape nodes by position in nodes, so they would be meaningless once the
    // list is empty.
    instances.clear();
}

// ---------------------------------------------------------------- PACK, SIZE

void VoxChunk_PACK::writeContent(ISerialize& s) const
{
    writeInt32(s, modelCount);
}

void VoxChunk_PACK::readContent(ISerialize& s, int64_t)
{
    modelCount = readInt32(s);
}

void VoxChunk_SIZE::writeContent(ISerialize& s) const
{
    writeInt32(s, sizeX);
    writeInt32(s, sizeY);
    writeInt32(s, sizeZ);
}

void VoxChunk_SIZE::readContent(ISerialize& s, int64_t)
{
    sizeX = readInt32(s);
    sizeY = readInt32(s);
    sizeZ = readInt32(s);
}

// ---------------------------------------------------------------- XYZI

static_assert(sizeof(uint32_t) == 4, "packed voxels are 4 bytes");

static bool hostIsLittleEndian()
{
    // The low byte of a 16-bit 1 comes first in memory on a little-endian host.
    const uint16_t probe = 1;
    return *(const uint8_t*)&probe == 1;
}

void VoxChunk_XYZI::writeContent(ISerialize& s) const
{
    writeInt32(s, voxels.count());
    if (hostIsLittleEndian())
    {
        // On such a host the packed voxels already have the file's byte order (x, y, z, index), so
        // the array goes out in one call. The loop below yields the same bytes elsewhere.
        s.serialize(const_cast<uint32_t*>(voxels.data()), (int64_t)voxels.count() * 4);
        return;
    }
    for (uint32_t v : voxels)
        writeInt32(s, (int32_t)v);
}

void VoxChunk_XYZI::readContent(ISerialize& s, int64_t size)
{
    // The stored count is tested for zero and otherwise not used.
    int32_t stored = readInt32(s);
    if (stored == 0)
        return;
    // The count comes from the content size, bounded by what the file holds.
    int64_t bytes = size - 4;
    if (bytes > s.remaining())
        bytes = s.remaining();
    // A content size of 22 leaves 18 bytes after the count, which gives 4 voxels; the odd 2 bytes
    // are not read.
    int64_t n = bytes > 0 ? bytes / 4 : 0;
    if (n > INT32_MAX)
        n = INT32_MAX;
    voxels.resizeForOverwrite((int)n);
    if (hostIsLittleEndian())
        s.serialize(voxels.data(), n * 4);
    else
        for (int64_t i = 0; i < n; ++i)
            voxels[(int)i] = (uint32_t)readInt32(s);
}

// ---------------------------------------------------------------- QXCZ

void VoxChunk_QXCZ::writeContent(ISerialize& s) const
{
    writeInt32(s, sizeX);
    writeInt32(s, sizeY);
    writeInt32(s, sizeZ);
    s.serialize(const_cast<uint8_t*>(compressed.data()), compressed.count());
}

void VoxChunk_QXCZ::readContent(ISerialize& s, int64_t size)
{
    sizeX = readInt32(s);
    sizeY = readInt32(s);
    sizeZ = readInt32(s);
    // The three sides take 12 bytes, so 13 is the smallest size with any compressed data; below
    // that the array is left as it was.
    if (size < 13)
        return;
    int64_t n = size - 12;
    if (n > s.remaining())
        n = s.remaining();
    if (n > INT32_MAX)
        n = INT32_MAX;
    compressed.resizeForOverwrite((int)n);
    s.serialize(compressed.data(), n);
}

// ---------------------------------------------------------------- RGBA, IMAP

VoxChunk_RGBA::VoxChunk_RGBA() : VoxChunkOf(kChunkRGBA)
{
    memset(colours, 0, sizeof(colours));
}

// Stored entry k (0..254) is palette index k + 1; the 256th stored entry has
// no index. Every reader of the format expects all 256 entries (1024 bytes):
// the common open loader reads exactly that many, so a shorter chunk puts it
// out of step with the rest of the file.
void VoxChunk_RGBA::writeContent(ISerialize& s) const
{
    uint8_t bytes[1024];
    for (int i = 0; i < 256; ++i)
    {
        // Undoes the shift of readContent: i = 0 writes colours[1], i = 254 writes colours[255],
        // and i = 255 writes trailing.
        uint32_t c = i < 255 ? colours[i + 1] : trailing;
        uint8_t* p = bytes + i * 4;
        // Shifts rather than a memory copy, so the file bytes do not depend on the host's byte
        // order.
        p[0] = (uint8_t)c;
        p[1] = (uint8_t)(c >> 8);
        p[2] = (uint8_t)(c >> 16);
        p[3] = (uint8_t)(c >> 24);
    }
    s.serialize(bytes, sizeof(bytes));
}

void VoxChunk_RGBA::readContent(ISerialize& s, int64_t size)
{
    // Files of older versions of this program hold only the first 255 entries.
    uint8_t bytes[1024] = {};
    // 1020 bytes are 255 entries of 4. In that case the last four bytes of the buffer stay zero,
    // and so does trailing.
    s.serialize(bytes, size >= 1024 ? 1024 : 1020);
    colours[0] = 0;
    for (int i = 1; i < 256; ++i)
    {
        const uint8_t* p = bytes + (i - 1) * 4;
        // Palette index 1 comes from bytes 0 to 3, and index 255 from bytes 1016 to 1019.
        colours[i] = packRgba(p[0], p[1], p[2], p[3]);
    }
    trailing = packRgba(bytes[1020], bytes[1021], bytes[1022], bytes[1023]);
}

VoxChunk_IMAP::VoxChunk_IMAP() : VoxChunkOf(kChunkIMAP)
{
    // Starts as the identity, so a chunk made in memory maps each index to itself.
    for (int i = 0; i < 256; ++i)
        map[i] = (uint8_t)i;
}

void VoxChunk_IMAP::writeContent(ISerialize& s) const
{
    uint8_t bytes[256];
    // The file's byte k is map[k + 1], the same shift as in RGBA; map[0] is not stored.
    memcpy(bytes, map + 1, 255);
    bytes[255] = trailing;
    s.serialize(bytes, sizeof(bytes));
}

void VoxChunk_IMAP::readContent(ISerialize& s, int64_t size)
{
    map[0] = 0;
    s.serialize(map + 1, 255);
    // With fewer than 256 bytes trailing keeps its initial 0, and the next write still puts out
    // all 256 bytes.
    if (size >= 256)
        s.serialize(&trailing, 1);
}

// ---------------------------------------------------------------- MATL, QXMT

void VoxChunk_MATL::writeContent(ISerialize& s) const
{
    writeInt32(s, materialId);
    writeVoxDict(s, attributes);
}

void VoxChunk_MATL::readContent(ISerialize& s, int64_t)
{
    materialId = readInt32(s);
    readVoxDict(s, attributes);
}

VoxChunk_QXMT::VoxChunk_QXMT() : VoxChunkOf(kChunkQXMT)
{
    memset(block, 0, sizeof(block));
}

void VoxChunk_QXMT::writeContent(ISerialize& s) const
{
    // These two bytes must match the test in readContent, or a written block would not be read
    // back.
    uint8_t version[2] = {1, 0};
    s.serialize(version, 2);
    s.serialize(const_cast<uint8_t*>(block), sizeof(block));
}

void VoxChunk_QXMT::readContent(ISerialize& s, int64_t)
{
    uint8_t version[2];
    s.serialize(version, 2);
    // For another version pair the block stays zeroed, as the constructor left it.
    if (version[0] == 1 && version[1] == 0)
        s.serialize(block, sizeof(block));
}

// ---------------------------------------------------------------- scene chunks

static void decodeFrame(const VoxDict& dict, VoxFrame& frame)
{
    // Starts from a default frame, so a key missing from the dictionary leaves its default in
    // place.
    frame = VoxFrame();
    if (const TString* r = dict.find("_r"))
        decodeRotation((uint32_t)atol(r->c_str()), frame.transform.r);
    if (const TString* t = dict.find("_t"))
    {
        int x = 0, y = 0, z = 0;
        // One parsed number is enough: "5" gives 5, 0, 0. Text without a leading number keeps the
        // default translation.
        if (sscanf(t->c_str(), "%i %i %i", &x, &y, &z) >= 1)
        {
            frame.transform.t[0] = x;
            frame.transform.t[1] = y;
            frame.transform.t[2] = z;
        }
    }
    if (const TString* f = dict.find("_f"))
        frame.frameIndex = (int32_t)atol(f->c_str());
}

void VoxChunk_nTRN::writeContent(ISerialize& s) const
{
    writeInt32(s, nodeId);
    writeVoxDict(s, attributes);
    writeInt32(s, childId);
    writeInt32(s, reservedId);
    writeInt32(s, layerId);
    // The dictionaries as read win over frames, which preserves pairs that VoxFrame does not hold.
    // After reading, a change to frames alone does not reach the file; frameDicts must be changed
    // or emptied as well.
    if (!frameDicts.isEmpty())
    {
        writeInt32(s, frameDicts.count());
        for (const VoxDict& d : frameDicts)
            writeVoxDict(s, d);
        return;
    }
    writeInt32(s, frames.count());
    for (const VoxFrame& f : frames)
    {
        VoxDict d;
        d.setUInt("_r", encodeRotation(f.transform.r));
        d.setInt3("_t", f.transform.t[0], f.transform.t[1], f.transform.t[2]);
        writeVoxDict(s, d);
    }
}

void VoxChunk_nTRN::readContent(ISerialize& s, int64_t)
{
    nodeId = readInt32(s);
    readVoxDict(s, attributes);
    childId = readInt32(s);
    reservedId = readInt32(s);
    layerId = readInt32(s);
    int32_t n = readInt32(s);
    // Each frame is a dictionary, which takes at least its 4-byte pair count.
    int64_t most = s.remaining() / 4;
    if (n > most)
        n = (int32_t)most;
    for (int32_t i = 0; i < n; ++i)
    {
        VoxDict d;
        readVoxDict(s, d);
        VoxFrame frame;
        decodeFrame(d, frame);
        frames.add(frame);
        // Comes after decodeFrame, because the cast lets add take the pairs out of d. Both arrays
        // grow together, so frames[i] is decoded from frameDicts[i].
        frameDicts.add(static_cast<VoxDict&&>(d));
    }
}

void VoxChunk_nGRP::writeContent(ISerialize& s) const
{
    writeInt32(s, nodeId);
    writeVoxDict(s, attributes);
    writeInt32(s, childIds.count());
    for (int32_t child : childIds)
        writeInt32(s, child);
}

void VoxChunk_nGRP::readContent(ISerialize& s, int64_t)
{
    nodeId = readInt32(s);
    readVoxDict(s, attributes);
    int32_t n = readInt32(s);
    // Each child id is 4 bytes, so 12 bytes left allow at most three children whatever the count
    // says.
    int64_t most = s.remaining() / 4;
    if (n > most)
        n = (int32_t)most;
    if (n > 0)
        childIds.reserve(n);
    for (int32_t i = 0; i < n; ++i)
        childIds.add(readInt32(s));
}

void VoxChunk_nSHP::writeContent(ISerialize& s) const
{
    writeInt32(s, nodeId);
    writeVoxDict(s, attributes);
    if (!keepModelList)
    {
        writeInt32(s, 1);
        writeInt32(s, modelId);
        // An empty dictionary is written as its pair count of 0.
        writeInt32(s, 0);
        return;
    }
    writeInt32(s, models.count());
    for (int i = 0; i < models.count(); ++i)
    {
        // The first entry takes its id from modelId, so changing that field is enough to point a
        // chunk read from a file at another model. Later entries, and the attributes of all
        // entries, come from models.
        writeInt32(s, i == 0 ? modelId : models[i].modelId);
        writeVoxDict(s, models[i].attributes);
    }
}

void VoxChunk_nSHP::readContent(ISerialize& s, int64_t)
{
    nodeId = readInt32(s);
    readVoxDict(s, attributes);
    int32_t n = readInt32(s);
    // An entry needs at least 8 bytes: the model id and the pair count of its dictionary.
    int64_t most = s.remaining() / 8;
    if (n > most)
        n = (int32_t)most;
    for (int32_t i = 0; i < n; ++i)
    {
        VoxShapeModel m;
        m.modelId = readInt32(s);
        readVoxDict(s, m.attributes);
        models.add(static_cast<VoxShapeModel&&>(m));
    }
    modelId = models.isEmpty() ? 0 : models[0].modelId;
    // Set even when the list is empty, so a chunk read with no models is written back with a count
    // of 0 rather than one entry for model 0.
    keepModelList = true;
}

void VoxChunk_LAYR::writeContent(ISerialize& s) const
{
    writeInt32(s, layerId);
    writeVoxDict(s, attributes);
    // reservedId follows the dictionary and is carried through as read; a layer made in memory
    // writes -1.
    writeInt32(s, reservedId);
}

void VoxChunk_LAYR::readContent(ISerialize& s, int64_t)
{
    layerId = readInt32(s);
    readVoxDict(s, attributes);
    reservedId = readInt32(s);
}

void VoxChunk_NOTE::writeContent(ISerialize& s) const
{
    writeInt32(s, texts.count());
    for (const TString& t : texts)
        writeVoxString(s, t);
}

void VoxChunk_NOTE::readContent(ISerialize& s, int64_t)
{
    int32_t n = readInt32(s);
    // Even an empty text takes its 4-byte length, which bounds the count.
    int64_t most = s.remaining() / 4;
    if (n > most)
        n = (int32_t)most;
    for (int32_t i = 0; i < n; ++i)
        texts.add(readVoxString(s));
}

