/*
 * Holds a document as one ordered chunk list plus a scene-node list, and turns both into grids,
 * placed instances and palettes. A model is a SIZE chunk with its voxel chunk directly behind it,
 * and its index is its rank among the SIZE chunks, so chunk order carries meaning. New grids pass
 * through makeVoxelChunk, which picks a voxel list or a compressed grid; decodeModel goes the
 * other way. computeWorldTransforms flattens the node graph into main_.instances, which the shape
 * volume and box queries read, so it has to run again after nodes change. The palette code works
 * on the colour, index map and material chunks of the same list.
 */
#include "vox/VoxDocument.h"

#include "core/THashMap.h"
#include "core/TMemory.h"
#include "vox/VoxQXCZ.h"
#include "vox/VoxScatter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------- chunk list

VoxChunk* VoxDocument::findChunk(uint32_t id) const
{
    int i = findChunkIndex(id);
    return i < 0 ? nullptr : main_.children[i];
}

// Returns the first match at or after start, or -1. A negative start searches from the beginning.
int VoxDocument::findChunkIndex(uint32_t id, int start) const
{
    for (int i = start < 0 ? 0 : start; i < main_.children.count(); ++i)
        if (main_.children[i]->id == id)
            return i;
    return -1;
}

int VoxDocument::countChunks(uint32_t id) const
{
    int n = 0;
    for (const VoxChunk* c : main_.children)
        n += c->id == id;
    return n;
}

// Finds the position just past the first unbroken run of model chunks: for SIZE, XYZI, SIZE, XYZI,
// RGBA it returns 4. The result is -1 both when there is no SIZE and when the run reaches the end
// of the list, because in either case a new model can simply be appended.
int VoxDocument::modelRunEnd() const
{
    int i = findChunkIndex(kChunkSIZE);
    if (i < 0)
        return -1;
    const TArray<VoxChunk*>& list = main_.children;
    while (i < list.count() && (list[i]->id == kChunkSIZE || list[i]->id == kChunkXYZI || list[i]->id == kChunkQXCZ))
        ++i;
    return i >= list.count() ? -1 : i;
}

// A position outside the list appends instead of failing. The list takes ownership of the chunk,
// since removeChunk deletes it.
void VoxDocument::insertChunk(int position, VoxChunk* chunk)
{
    if (position < 0 || position > main_.children.count())
        main_.children.add(chunk);
    else
        main_.children.insert(position, chunk);
}

void VoxDocument::appendChunk(VoxChunk* chunk)
{
    main_.children.add(chunk);
}

// Frees the chunk as well as its slot, so pointers to it, including those in a ModelRef, dangle
// afterwards. The position must be a valid index.
void VoxDocument::removeChunk(int position)
{
    delete main_.children[position];
    main_.children.remove(position);
}

// ---------------------------------------------------------------- models

bool VoxDocument::findModel(int modelIndex, ModelRef& ref) const
{
    if (modelIndex < 0)
        return false;
    const TArray<VoxChunk*>& list = main_.children;
    int seen = 0;
    for (int i = 0; i < list.count(); ++i)
    {
        if (list[i]->id != kChunkSIZE)
            continue;
        // The increment runs for each SIZE passed, so seen holds the rank of the next one. With
        // modelIndex 2, the first two SIZE chunks are skipped and the third matches.
        if (seen++ != modelIndex)
            continue;
        ref.size = static_cast<const VoxChunk_SIZE*>(list[i]);
        ref.voxels = nullptr;
        // Only the chunk directly behind the SIZE can be its voxel data. When something else
        // follows, voxels stays null and the model decodes without any voxels set from a list.
        if (i + 1 < list.count() && (list[i + 1]->id == kChunkXYZI || list[i + 1]->id == kChunkQXCZ))
            ref.voxels = list[i + 1];
        return true;
    }
    return false;
}

// Collects the models in one pass, in the same order findModel counts them, so a position in the
// result is a model index. The refs point into the chunk list and own nothing.
TArray<VoxDocument::ModelRef> VoxDocument::models() const
{
    TArray<ModelRef> refs;
    const TArray<VoxChunk*>& list = main_.children;
    for (int i = 0; i < list.count(); ++i)
    {
        if (list[i]->id != kChunkSIZE)
            continue;
        ModelRef ref;
        ref.size = static_cast<const VoxChunk_SIZE*>(list[i]);
        if (i + 1 < list.count() && (list[i + 1]->id == kChunkXYZI || list[i + 1]->id == kChunkQXCZ))
            ref.voxels = list[i + 1];
        refs.add(ref);
    }
    return refs;
}

// Works out the grid size decodeModel will need without allocating it. False means a negative side
// or more cells than memoryLimit() allows; a side of zero is accepted.
bool decodedModelSize(const VoxChunk_SIZE& size, const VoxChunk* voxels, int64_t out[3])
{
    if (size.sizeX < 0 || size.sizeY < 0 || size.sizeZ < 0)
        return false;
    // A voxel list holds 8-bit coordinates; anything beyond 256 per axis is
    // damage. A compressed grid may be larger.
    int64_t cap = voxels && voxels->id == kChunkQXCZ ? INT32_MAX : kMaxVoxelListSide;
    out[0] = std::min<int64_t>(size.sizeX, cap);
    out[1] = std::min<int64_t>(size.sizeY, cap);
    out[2] = std::min<int64_t>(size.sizeZ, cap);
    // Three sizes below 2^31: the product fits in 64 bits after one check.
    uint64_t xy = (uint64_t)out[0] * (uint64_t)out[1];
    // Dividing the limit rather than multiplying by the third side avoids overflow, and testing
    // for zero first avoids dividing by it. For 256 x 256 x 256 the check is 65536 <= limit / 256.
    return out[2] == 0 || xy <= memoryLimit() / (uint64_t)out[2];
}

// Checks the size before any decoding, so an oversized model is refused early. A compressed grid
// is unpacked whole, while a voxel list is scattered into a freshly allocated grid.
bool decodeModel(const VoxChunk_SIZE& size, const VoxChunk* voxels, VoxObject& out)
{
    int64_t sizes[3];
    if (!decodedModelSize(size, voxels, sizes))
        return false;
    if (voxels && voxels->id == kChunkQXCZ)
    {
        const auto* q = static_cast<const VoxChunk_QXCZ*>(voxels);
        VoxObject grid;
        if (!decodeQXCZGrid(*q, grid))
            return false;
        // The compressed chunk carries its own dimensions. When they agree with SIZE, the decoded
        // grid is moved out without a copy.
        if (grid.sizeX == (uint64_t)size.sizeX && grid.sizeY == (uint64_t)size.sizeY &&
            grid.sizeZ == (uint64_t)size.sizeZ)
        {
            out = std::move(grid);
            return true;
        }
        // On a mismatch SIZE decides the result's dimensions, and only the part both grids share
        // is copied.
        if (!out.allocate(size.sizeX, size.sizeY, size.sizeZ))
            return false;
        // Box limits are inclusive, hence the -1. A 10 x 10 x 10 grid under a SIZE of 8 x 12 x 10
        // shares x 0 to 7, y 0 to 9 and z 0 to 9.
        VoxBox common(0, 0, 0, (int32_t)std::min<uint64_t>(grid.sizeX, size.sizeX) - 1,
                      (int32_t)std::min<uint64_t>(grid.sizeY, size.sizeY) - 1,
                      (int32_t)std::min<uint64_t>(grid.sizeZ, size.sizeZ) - 1);
        // Copies one x row at a time, which relies on x being the contiguous axis in both grids.
        // Each row start is computed separately because the two grids have different strides.
        for (int z = 0; z <= common.maxZ; ++z)
            for (int y = 0; y <= common.maxY; ++y)
                memcpy(&out.at(0, y, z), grid.data + grid.index(0, y, z), (size_t)common.sizeX());
        return true;
    }
    int sx = (int)sizes[0], sy = (int)sizes[1], sz = (int)sizes[2];
    if (!out.allocate(sx, sy, sz))
        return false;
    // A model without voxel data is not an error: the caller gets the allocated grid and true.
    if (!voxels || voxels->id != kChunkXYZI)
        return true;
    const auto* list = static_cast<const VoxChunk_XYZI*>(voxels);
    // The clipped sides are passed, not those in SIZE, because they are what out was allocated
    // with.
    scatterVoxels(list->voxels.data(), (size_t)list->voxels.count(), (uint32_t)sx, (uint32_t)sy, (uint32_t)sz, out.data);
    return true;
}

bool VoxDocument::decodeModel(int modelIndex, VoxObject& out) const
{
    ModelRef ref;
    if (!findModel(modelIndex, ref))
        return false;
    // The leading :: is needed to reach the free function, as the plain name would find this
    // member and hide it.
    return ::decodeModel(*ref.size, ref.voxels, out);
}

// Counts stored models, not placed instances, so a model shown twice in the scene counts once.
// List entries are counted as they stand, without looking for repeated positions.
uint64_t VoxDocument::totalVoxelCount() const
{
    uint64_t n = 0;
    for (const VoxChunk* c : main_.children)
    {
        if (c->id == kChunkXYZI)
            n += (uint64_t)static_cast<const VoxChunk_XYZI*>(c)->voxels.count();
        else if (c->id == kChunkQXCZ)
        {
            // A compressed grid has to be unpacked to be counted, which makes this call costly on
            // large documents. One that does not decode adds nothing to the total.
            VoxObject grid;
            if (decodeQXCZGrid(*static_cast<const VoxChunk_QXCZ*>(c), grid))
                n += grid.countVoxels(grid.bounds());
        }
    }
    return n;
}

TArray<uint32_t> encodeRegion(const VoxObject& grid, const VoxBox& box)
{
    TArray<uint32_t> list;
    // Only cells inside the grid can be read, so the loops use the clipped box, while the
    // coordinates written below stay relative to the box asked for.
    VoxBox c = grid.clip(box);
    if (c.isEmpty())
        return list;
    // Counting first costs a second pass but lets the list be reserved in one go. The cap is there
    // because the list counts in int.
    uint64_t n = grid.countVoxels(c);
    if (n > INT32_MAX)
        n = INT32_MAX;
    list.reserve((int)n);
    for (int64_t z = c.minZ; z <= c.maxZ; ++z)
        for (int64_t y = c.minY; y <= c.maxY; ++y)
        {
            const uint8_t* row = &grid.data[grid.index(0, y, z)];
            for (int64_t x = c.minX; x <= c.maxX; ++x)
                if (row[x] && list.count() < INT32_MAX)
                    list.add(packVoxel((uint32_t)(x - box.minX), (uint32_t)(y - box.minY), (uint32_t)(z - box.minZ),
                                       row[x]));
        }
    return list;
}

TArray<uint32_t> encodeVoxels(const VoxObject& grid)
{
    return encodeRegion(grid, grid.bounds());
}

// A null box means the whole grid. The returned chunk is new and belongs to the caller, which puts
// it in the chunk list.
VoxChunk* VoxDocument::makeVoxelChunk(const VoxObject& grid, const VoxBox* box) const
{
    // A model wider than a voxel list can hold is only kept whole compressed.
    bool fits = box ? fitsVoxelList(box->sizeX(), box->sizeY(), box->sizeZ())
                    : fitsVoxelList((int64_t)grid.sizeX, (int64_t)grid.sizeY, (int64_t)grid.sizeZ);
    if (main_.compressNewModels || !fits)
    {
        VoxChunk_QXCZ* q = box ? makeQXCZFromRegion(grid, *box, main_.compressionLevel)
                               : makeQXCZFromGrid(grid, main_.compressionLevel);
        if (q)
            return q;
    }
    auto* x = new VoxChunk_XYZI();
    x->voxels = box ? encodeRegion(grid, *box) : encodeVoxels(grid);
    return x;
}

// Adds the model at the end of the first model run, ahead of the chunks that follow it. The old
// modelCount is returned as the index, which holds only while modelCount equals the number of SIZE
// chunks and they all lie in that run.
int VoxDocument::insertModel(const VoxObject& grid)
{
    auto* size = new VoxChunk_SIZE();
    size->sizeX = (int32_t)grid.sizeX;
    size->sizeY = (int32_t)grid.sizeY;
    size->sizeZ = (int32_t)grid.sizeZ;
    VoxChunk* voxels = makeVoxelChunk(grid, nullptr);
    int at = modelRunEnd();
    if (at < 0)
    {
        appendChunk(size);
        appendChunk(voxels);
    }
    else
    {
        // SIZE goes in first and its voxels at the next position, because findModel and models
        // look for them side by side.
        insertChunk(at, size);
        insertChunk(at + 1, voxels);
    }
    return main_.modelCount++;
}

// Stores only the given box as a model and puts it at the very end of the list, unlike
// insertModel. SIZE takes the dimensions of the box as passed, even where it reaches beyond the
// grid.
int VoxDocument::addModel(const VoxObject& grid, const VoxBox& box)
{
    auto* size = new VoxChunk_SIZE();
    size->sizeX = (int32_t)box.sizeX();
    size->sizeY = (int32_t)box.sizeY();
    size->sizeZ = (int32_t)box.sizeZ();
    appendChunk(size);
    appendChunk(makeVoxelChunk(grid, &box));
    return main_.modelCount++;
}

// ---------------------------------------------------------------- scene nodes

ShapeNode* VoxDocument::addShape(GroupNode* parent, const char* name, int modelIndex, const VoxTransform& local)
{
    // Ids continue from the node count: with four nodes present the transform gets 4 and the shape
    // 5. This stays unique only while the existing ids are all below the count.
    int32_t id = main_.nodes.count();
    auto* t = new TransformNode(id);
    t->name = name;
    t->local = local;
    t->childId = id + 1;
    t->layerId = 0;
    main_.nodes.add(t);
    auto* s = new ShapeNode(id + 1);
    s->modelIndex = modelIndex;
    main_.nodes.add(s);
    // The group links to the transform, which in turn links to the shape through childId. With no
    // parent the pair is added but hangs under no group.
    if (parent)
        parent->childIds.add(id);
    return s;
}

// Adds a transform and the group below it, numbered as in addShape, and returns the group for use
// as a parent. A null translation means zero. The scene walk starts at the first node, so for a
// new scene this call has to come before any addShape.
GroupNode* VoxDocument::createRoot(GroupNode* parent, const int32_t translation[3])
{
    int32_t id = main_.nodes.count();
    auto* t = new TransformNode(id);
    t->name = "<root>";
    t->childId = id + 1;
    t->layerId = 0;
    for (int i = 0; i < 3; ++i)
        t->local.t[i] = translation ? translation[i] : 0;
    main_.nodes.add(t);
    auto* g = new GroupNode(id + 1);
    main_.nodes.add(g);
    if (parent)
        parent->childIds.add(id);
    return g;
}

int VoxDocument::findNodeIndex(int32_t nodeId) const
{
    for (int i = 0; i < main_.nodes.count(); ++i)
        if (main_.nodes[i]->nodeId == nodeId)
            return i;
    return -1;
}

namespace
{
// Upper bound on node visits of one walk: a graph whose groups fan out into
// shared sub-graphs can describe exponentially many instances.
const int64_t kMaxWalkVisits = 1 << 20;

struct WalkFrame
{
    int node;             // node-list position
    int parentTransform;  // node-list position or -1
    // For a transform's own frame this already includes its local part, so it is the value to hand
    // down to children in both kinds of frame.
    VoxTransform parentWorld;
    // A transform has a single child, so there it only tells whether that child has been entered.
    int nextChild;  // groups: next child to visit
};
}  // namespace

// Walks the graph depth first from the first node and rebuilds the instance list, one entry for
// each path that reaches a shape. The explicit stack keeps deeply nested scenes from exhausting
// the call stack.
void VoxDocument::computeWorldTransforms()
{
    TArray<SceneNode*>& nodes = main_.nodes;
    main_.instances.clear();
    if (nodes.isEmpty())
        return;

    // First node with each id, as a linear search would find it.
    THashMap<int32_t, int32_t> byId;
    // Running backwards makes the lowest position the last one stored, so it wins when ids repeat.
    for (int i = nodes.count() - 1; i >= 0; --i)
        byId.set(nodes[i]->nodeId, i);
    auto lookup = [&](int32_t id) -> int {
        const int32_t* at = byId.find(id);
        return at ? *at : -1;
    };

    // Marks the nodes on the current path. Entering one of them again would be a cycle, whereas a
    // node shared by two separate branches is allowed.
    std::vector<char> onPath(nodes.count(), 0);
    // Marks nodes reached at least once. The name, world and layer kept in a node come from its
    // first visit; later visits only add instances.
    std::vector<char> visited(nodes.count(), 0);
    std::vector<WalkFrame> stack;
    int64_t visits = 0;

    auto enter = [&](int index, int parentTransform, const VoxTransform& parentWorld) {
        // The test for a negative index must come first, as it guards the array access and covers
        // child ids that match no node. Thirty nested groups that each list the next one twice
        // would give 2^30 paths; the limit ends that after 1048576 visits and drops the rest.
        if (index < 0 || onPath[index] || ++visits > kMaxWalkVisits)
            return;
        SceneNode* n = nodes[index];
        const TransformNode* pt =
            parentTransform >= 0 ? static_cast<const TransformNode*>(nodes[parentTransform]) : nullptr;
        bool first = !visited[index];
        visited[index] = 1;
        if (n->kind == kNodeTransform)
        {
            auto* t = static_cast<TransformNode*>(n);
            VoxTransform world = compose(parentWorld, t->local);
            if (first)
                t->world = world;
            onPath[index] = 1;
            stack.push_back(WalkFrame{index, parentTransform, world, 0});
        }
        else if (n->kind == kNodeGroup)
        {
            if (first && pt)
                n->name = pt->name;
            onPath[index] = 1;
            // A group has no transform of its own, so it passes on the one above it. Shapes inside
            // the group take their name and layer from there.
            stack.push_back(WalkFrame{index, parentTransform, parentWorld, 0});
        }
        else
        {
            auto* s = static_cast<ShapeNode*>(n);
            if (first)
            {
                if (pt)
                    s->name = pt->name;
                s->world = parentWorld;
                s->layerId = pt ? pt->layerId : 0;
            }
            // Shapes are leaves and are not pushed. A group reached through two transforms gives
            // two instances with the same shapeNode but different world transforms.
            ShapeInstance inst;
            inst.shapeNode = index;
            inst.modelIndex = s->modelIndex;
            inst.world = parentWorld;
            inst.name = pt ? pt->name : TString();
            inst.layerId = pt ? pt->layerId : 0;
            main_.instances.add(inst);
        }
    };

    enter(0, -1, VoxTransform());
    while (!stack.empty())
    {
        WalkFrame& f = stack.back();
        SceneNode* n = nodes[f.node];
        if (n->kind == kNodeTransform)
        {
            // The first pass enters the child; on the second the counter is no longer 0 and
            // control falls through to the pop.
            if (f.nextChild++ == 0)
            {
                int child = lookup(static_cast<TransformNode*>(n)->childId);
                // enter may push a frame, which can move the stack's storage and leave f dangling.
                // The values are copied out first, and continue fetches the top frame anew.
                int self = f.node;
                VoxTransform world = f.parentWorld;
                enter(child, self, world);
                continue;
            }
        }
        else
        {
            auto* g = static_cast<GroupNode*>(n);
            if (f.nextChild < g->childIds.count())
            {
                int child = lookup(g->childIds[f.nextChild++]);
                int parentTransform = f.parentTransform;
                VoxTransform world = f.parentWorld;
                enter(child, parentTransform, world);
                continue;
            }
        }
        // Clearing the mark on the way out lets another branch enter this node again.
        onPath[f.node] = 0;
        stack.pop_back();
    }
}

// Sums the volume of the placed shapes and, if boxes is given, appends a box for each. It reads
// main_.instances, so computeWorldTransforms must have run. Shapes placed several times count each
// time, and overlaps are not subtracted.
uint64_t VoxDocument::placedShapeBoxes(TArray<VoxBox>* boxes) const
{
    TArray<ModelRef> refs = models();
    uint64_t total = 0;
    for (const ShapeInstance& inst : main_.instances)
    {
        // Instances copy the model index from the node unchecked, so one that names no model is
        // skipped here.
        if (inst.modelIndex < 0 || inst.modelIndex >= refs.count())
            continue;
        const VoxChunk_SIZE* s = refs[inst.modelIndex].size;
        if (s->sizeX <= 0 || s->sizeY <= 0 || s->sizeZ <= 0)
            continue;
        // Each side is widened before multiplying: 2000 x 2000 x 2000 is 8000000000, too large for
        // 32 bits.
        total += (uint64_t)s->sizeX * (uint64_t)s->sizeY * (uint64_t)s->sizeZ;
        if (boxes)
            boxes->add(modelBox(inst.world, s->sizeX, s->sizeY, s->sizeZ));
    }
    return total;
}

uint64_t VoxDocument::totalShapeVolume() const
{
    return placedShapeBoxes(nullptr);
}

// ---------------------------------------------------------------- palette

bool VoxDocument::readPalette(VoxPalette& palette) const
{
    // Only a colour chunk makes the result true. Parts of the palette that no chunk covers are
    // left alone, so the caller must set them beforehand; when a chunk kind repeats, the last one
    // wins.
    bool hasRgba = false;
    for (const VoxChunk* c : main_.children)
    {
        if (c->id == kChunkRGBA)
        {
            memcpy(palette.colours, static_cast<const VoxChunk_RGBA*>(c)->colours, sizeof(palette.colours));
            hasRgba = true;
        }
        else if (c->id == kChunkIMAP)
        {
            memcpy(palette.imap, static_cast<const VoxChunk_IMAP*>(c)->map, sizeof(palette.imap));
            palette.hasImap = true;
        }
        else if (c->id == kChunkMATL)
        {
            const auto* m = static_cast<const VoxChunk_MATL*>(c);
            if (m->materialId < 0 || m->materialId >= 256)
                continue;
            VoxMaterial& mat = palette.materials[m->materialId];
            // The numbers are reset before the type is looked at, so attributes missing from the
            // chunk do not leave older values behind.
            mat.roughness = 1.0f;
            mat.metalness = 0;
            mat.emission = 0;
            const TString* type = m->attributes.find("_type");
            if (!type)
                continue;
            const TString* rough = m->attributes.find("_rough");
            if (*type == "_metal")
            {
                mat.kind = kMaterialMetal;
                if (rough)
                    mat.roughness = (float)atof(rough->c_str());
                if (const TString* metal = m->attributes.find("_metal"))
                    mat.metalness = (float)atof(metal->c_str());
            }
            else if (*type == "_plastic")
            {
                // Plastic is read as metal with metalness left at 0, so materialAttributes would
                // write it back as "_metal".
                mat.kind = kMaterialMetal;
                if (rough)
                    mat.roughness = (float)atof(rough->c_str());
            }
            else if (*type == "_glass")
            {
                mat.kind = kMaterialGlass;
                if (rough)
                    mat.roughness = (float)atof(rough->c_str());
            }
            else if (*type == "_emit")
            {
                mat.kind = kMaterialEmit;
                const TString* flux = m->attributes.find("_flux");
                const TString* emit = m->attributes.find("_emit");
                // Emission is stored as two attributes and combined here; a missing one counts as
                // 0. encodeEmission splits it again when materials are written.
                mat.emission = decodeEmission(flux ? (float)atof(flux->c_str()) : 0.0f,
                                              emit ? (float)atof(emit->c_str()) : 0.0f);
            }
        }
    }
    return hasRgba;
}

void materialAttributes(const VoxMaterial& m, VoxDict& attributes)
{
    static const char* const kTypes[4] = {nullptr, "_metal", "_glass", "_emit"};
    // The range test keeps the table index between 1 and 3. Any other kind writes no attributes at
    // all.
    if (m.kind >= 1 && m.kind <= 3)
        attributes.set("_type", kTypes[m.kind]);
    if (m.kind == kMaterialMetal)
    {
        attributes.setFloat("_rough", m.roughness);
        attributes.setFloat("_metal", m.metalness);
    }
    else if (m.kind == kMaterialGlass)
        attributes.setFloat("_rough", m.roughness);
    else if (m.kind == kMaterialEmit)
    {
        int flux;
        float emit;
        encodeEmission(m.emission, flux, emit);
        attributes.setFloat("_flux", (float)flux);
        attributes.setFloat("_emit", emit);
    }
}

// Appends new chunks without looking for existing ones, so it suits a document that has no palette
// yet; updatePalette is the one that changes chunks in place.
void VoxDocument::writePalette(const VoxPalette& palette)
{
    auto* rgba = new VoxChunk_RGBA();
    memcpy(rgba->colours, palette.colours, sizeof(rgba->colours));
    appendChunk(rgba);
    if (palette.hasImap)
    {
        auto* imap = new VoxChunk_IMAP();
        memcpy(imap->map, palette.imap, sizeof(imap->map));
        appendChunk(imap);
    }
    if (palette.hasMaterials)
        for (int i = 0; i < 256; ++i)
        {
            auto* m = new VoxChunk_MATL();
            m->materialId = i;
            materialAttributes(palette.materials[i], m->attributes);
            appendChunk(m);
        }
}

// Overwrites the colour and material chunks already present and adds none. The index map is not
// touched.
void VoxDocument::updatePalette(const VoxPalette& palette)
{
    for (VoxChunk* c : main_.children)
    {
        if (c->id == kChunkRGBA)
            memcpy(static_cast<VoxChunk_RGBA*>(c)->colours, palette.colours, sizeof(palette.colours));
        else if (c->id == kChunkMATL)
        {
            auto* m = static_cast<VoxChunk_MATL*>(c);
            if (m->materialId < 0 || m->materialId >= 256)
                continue;
            materialAttributes(palette.materials[m->materialId], m->attributes);
        }
    }
}

void VoxDocument::copyPalette(const VoxDocument& source)
{
    // Goes backwards because each removal shifts the later chunks down, which would make a forward
    // loop skip some. The source must be a different document, as its palette would otherwise be
    // gone before the copy.
    for (int i = main_.children.count() - 1; i >= 0; --i)
    {
        uint32_t id = main_.children[i]->id;
        if (id == kChunkRGBA || id == kChunkNOTE || id == kChunkMATL || id == kChunkIMAP)
            removeChunk(i);
    }
    for (const VoxChunk* c : source.main_.children)
        if (c->id == kChunkRGBA || c->id == kChunkIMAP || c->id == kChunkMATL || c->id == kChunkNOTE)
            appendChunk(c->clone());
}

// Works the index map into voxels, colours and materials, then drops the map. If imap[5] is 9,
// then inv[9] is 5: voxels and materials numbered 9 become 5, and colour slot 5 receives old
// colour 9, so the look is kept.
bool VoxDocument::applyImap()
{
    int at = findChunkIndex(kChunkIMAP);
    if (at < 0)
        return true;
    const uint8_t* imap = static_cast<const VoxChunk_IMAP*>(main_.children[at])->map;
    uint8_t inv[256];
    // Starting from identity gives a defined result for values the map does not contain. If a
    // value occurs twice in the map, the later position wins.
    for (int i = 0; i < 256; ++i)
        inv[i] = (uint8_t)i;
    for (int k = 0; k < 256; ++k)
        inv[imap[k]] = (uint8_t)k;
    // Compressed models are remapped first, into new chunks, so that one
    // that cannot be decoded or encoded leaves the document as it was.
    std::vector<std::pair<int, VoxChunk*>> packed;
    for (int i = 0; i < main_.children.count(); ++i)
    {
        if (main_.children[i]->id != kChunkQXCZ)
            continue;
        VoxObject grid;
        VoxChunk_QXCZ* remapped = nullptr;
        if (decodeQXCZGrid(*static_cast<const VoxChunk_QXCZ*>(main_.children[i]), grid))
        {
            for (uint64_t k = 0; k < grid.byteCount(); ++k)
                grid.data[k] = inv[grid.data[k]];
            remapped = makeQXCZFromGrid(grid, main_.compressionLevel);
        }
        if (!remapped)
        {
            // The remapped chunks are not in the document yet, so they must be freed here.
            for (auto& p : packed)
                delete p.second;
            return false;
        }
        packed.emplace_back(i, remapped);
    }
    // From here on nothing can fail. The saved positions are still right because no chunk has been
    // added or removed since they were noted.
    for (auto& p : packed)
    {
        delete main_.children[p.first];
        main_.children[p.first] = p.second;
    }
    for (VoxChunk* c : main_.children)
    {
        if (c->id == kChunkRGBA)
        {
            auto* rgba = static_cast<VoxChunk_RGBA*>(c);
            // The colours are reordered from a copy, since reading and writing the same array
            // would pick up entries already replaced.
            uint32_t old[256];
            memcpy(old, rgba->colours, sizeof(old));
            for (int i = 0; i < 256; ++i)
                rgba->colours[i] = old[imap[i]];
        }
        else if (c->id == kChunkMATL)
        {
            auto* m = static_cast<VoxChunk_MATL*>(c);
            if (m->materialId >= 0 && m->materialId <= 255)
                m->materialId = inv[m->materialId];
        }
        else if (c->id == kChunkXYZI)
        {
            // The colour index sits in the top byte and the position in the lower three. With
            // inv[9] = 5, 0x09030201 becomes 0x05030201.
            for (uint32_t& v : static_cast<VoxChunk_XYZI*>(c)->voxels)
                v = (v & 0x00ffffffu) | ((uint32_t)inv[v >> 24] << 24);
        }
    }
    // Must come last, because imap points into this chunk and the colour loop above still reads
    // it.
    removeChunk(at);
    return true;
}

// ---------------------------------------------------------------- layers, notes

TArray<VoxLayerInfo> VoxDocument::readLayers() const
{
    TArray<VoxLayerInfo> layers;
    for (const VoxChunk* c : main_.children)
    {
        if (c->id != kChunkLAYR)
            continue;
        const auto* l = static_cast<const VoxChunk_LAYR*>(c);
        VoxLayerInfo info;
        info.id = l->layerId;
        if (const TString* name = l->attributes.find("_name"))
            info.name = *name;
        // Any nonzero number hides the layer; text that is not a number reads as 0 and leaves it
        // visible.
        if (const TString* hidden = l->attributes.find("_hidden"))
            info.hidden = atol(hidden->c_str()) != 0;
        layers.add(info);
    }
    return layers;
}

void VoxDocument::setLayerColor(VoxChunk_LAYR& layer, uint32_t colour)
{
    // Takes the lowest byte first and ignores the top one: 0x00804020 is stored as 32, 64, 128.
    layer.attributes.setInt3("_color", (int)(colour & 0xff), (int)((colour >> 8) & 0xff), (int)((colour >> 16) & 0xff));
}

void VoxDocument::setNotes(const TString texts[32])
{
    auto* note = static_cast<VoxChunk_NOTE*>(findChunk(kChunkNOTE));
    if (note)
        note->texts.clear();
    else
    {
        note = new VoxChunk_NOTE();
        appendChunk(note);
    }
    // Inserting at the front stores the texts in reverse, so texts[31] ends up first and texts[0]
    // last. The list was emptied or newly made above, so it ends with these 32 entries.
    for (int i = 0; i < 32; ++i)
        note->texts.insert(0, texts[i]);
}
