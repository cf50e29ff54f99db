/*
 * Turns the placed shapes of a document into voxel grids, either one per shape or merged into one,
 * and adds the reference and locked layers by copying scene nodes. Both grid builders go through
 * the shape instances twice: the first pass measures and announces, the second takes the decoded
 * model from LazyModels, rotates it if needed, writes it out and releases it. They rely on the
 * instance list that computeWorldTransforms fills. The two layer functions change the node and
 * chunk lists, and therefore run computeWorldTransforms themselves as their last step.
 */
#include "vox/VoxSceneObject.h"

#include "core/TMemory.h"
#include "core/VoxFeedback.h"
#include "vox/VoxQXCZ.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
const uint8_t kLockedIndex = 249;
const int32_t kLockedLayer = 14;
const int32_t kReferenceLayer = 15;
// Bounds the copies of one locked-layer pass on graphs that share sub-trees.
const int64_t kMaxCopies = 1 << 22;

// The models of a document, decoded only when an instance is pasted or
// copied and released after the last instance that was announced for them,
// so that a file with many unused or large models costs only what its
// placed shapes need at one time. Sizes are known without decoding. A model
// that does not decode counts as empty, so the indices of the others stay
// aligned.
class LazyModels
{
public:
    explicit LazyModels(const VoxDocument& document) : refs_(document.models()), slots_((size_t)refs_.count())
    {
        for (int i = 0; i < refs_.count(); ++i)
        {
            Slot& s = slots_[(size_t)i];
            // A refused or zero size leaves the slot in place but not placeable, so slot numbers
            // stay equal to model indices.
            s.placeable = decodedModelSize(*refs_[i].size, refs_[i].voxels, s.size) && s.size[0] > 0 &&
                          s.size[1] > 0 && s.size[2] > 0;
        }
    }

    // True when the instance names a model with a non-empty size.
    bool placeable(const ShapeInstance& inst) const
    {
        // The functions below index slots_ without a check, so an instance must pass this test
        // before they are called with it.
        return inst.modelIndex >= 0 && inst.modelIndex < (int)slots_.size() && slots_[(size_t)inst.modelIndex].placeable;
    }
    VoxBox box(const ShapeInstance& inst) const
    {
        const int64_t* s = slots_[(size_t)inst.modelIndex].size;
        return modelBox(inst.world, (int32_t)s[0], (int32_t)s[1], (int32_t)s[2]);
    }
    uint64_t bytes(const ShapeInstance& inst) const
    {
        const int64_t* s = slots_[(size_t)inst.modelIndex].size;
        return (uint64_t)s[0] * (uint64_t)s[1] * (uint64_t)s[2];
    }
    // One more use of the instance's model will follow.
    void announce(const ShapeInstance& inst) { ++slots_[(size_t)inst.modelIndex].usesLeft; }
    // The decoded grid (empty when the model does not decode), valid until
    // the matching release().
    const VoxObject& acquire(const ShapeInstance& inst)
    {
        Slot& s = slots_[(size_t)inst.modelIndex];
        // The flag is set after a failed decode too, so a damaged model is tried once and then
        // served as an empty grid while in use.
        if (!s.decoded)
        {
            const VoxDocument::ModelRef& ref = refs_[inst.modelIndex];
            if (!decodeModel(*ref.size, ref.voxels, s.grid))
                s.grid.release();
            s.decoded = true;
        }
        return s.grid;
    }
    void release(const ShapeInstance& inst)
    {
        Slot& s = slots_[(size_t)inst.modelIndex];
        // A model announced three times is decoded at its first acquire and freed at its third
        // release. Each acquire therefore needs one announce before it and one release after it.
        if (--s.usesLeft <= 0)
        {
            s.grid.release();
            s.decoded = false;
        }
    }

private:
    struct Slot
    {
        int64_t size[3] = {0, 0, 0};
        bool placeable = false;
        bool decoded = false;
        int usesLeft = 0;
        VoxObject grid;
    };
    // Must stay ahead of slots_: members are initialised in this order, and slots_ takes its
    // length from refs_.
    TArray<VoxDocument::ModelRef> refs_;
    std::vector<Slot> slots_;
};

// Voxels of a box, or UINT64_MAX when the count does not fit in 64 bits.
uint64_t boxVoxels(const VoxBox& b)
{
    uint64_t xy, n;
    if (__builtin_mul_overflow((uint64_t)b.sizeX(), (uint64_t)b.sizeY(), &xy) ||
        __builtin_mul_overflow(xy, (uint64_t)b.sizeZ(), &n))
        return UINT64_MAX;
    return n;
}

bool isIdentity(const int32_t r[3][3])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (r[i][j] != (i == j ? 1 : 0))
                return false;
    return true;
}

bool layerListed(const TArray<int32_t>* layers, int32_t layer)
{
    if (!layers || layers->isEmpty())
        return true;
    for (int32_t l : *layers)
        if (l == layer)
            return true;
    return false;
}

// Copies the non-zero bytes of source to target at (ox, oy, oz); the
// destination is known to fit.
void pasteInside(VoxObject& target, const VoxObject& source, int64_t ox, int64_t oy, int64_t oz)
{
    // Zero bytes are skipped, so where two shapes overlap, the empty cells of the later one do not
    // erase the earlier one.
    for (uint64_t z = 0; z < source.sizeZ; ++z)
        for (uint64_t y = 0; y < source.sizeY; ++y)
        {
            const uint8_t* src = source.data + source.index(0, y, z);
            uint8_t* dst = target.data + target.index(ox, oy + y, oz + z);
            for (uint64_t x = 0; x < source.sizeX; ++x)
                if (src[x])
                    dst[x] = src[x];
        }
}

// The copy still holds the child ids of the original; the caller has to redirect them. Kinds other
// than transform and group are copied as shapes.
SceneNode* cloneNode(const SceneNode* n, int32_t newId)
{
    switch (n->kind)
    {
    case kNodeTransform:
    {
        auto* t = new TransformNode(*static_cast<const TransformNode*>(n));
        t->nodeId = newId;
        return t;
    }
    case kNodeGroup:
    {
        auto* g = new GroupNode(*static_cast<const GroupNode*>(n));
        g->nodeId = newId;
        return g;
    }
    default:
    {
        auto* s = new ShapeNode(*static_cast<const ShapeNode*>(n));
        s->nodeId = newId;
        return s;
    }
    }
}

bool rootIsGroup(const VoxDocument& document)
{
    // Goes by position: node 0 is taken for the root transform and node 1 for the group under it.
    return document.nodes().count() > 1 && document.nodes()[1]->kind == kNodeGroup;
}

void insertAtModelRunEnd(VoxDocument& document, VoxChunk* chunk)
{
    document.insertChunk(document.modelRunEnd(), chunk);
}

// With several chunks for one layer id, last picks the final one in chunk order, otherwise the
// first is taken; null when there is none.
VoxChunk_LAYR* findLayer(VoxDocument& document, int32_t layerId, bool last)
{
    VoxChunk_LAYR* found = nullptr;
    for (VoxChunk* c : document.chunks())
        if (c->id == kChunkLAYR && static_cast<VoxChunk_LAYR*>(c)->layerId == layerId)
        {
            found = static_cast<VoxChunk_LAYR*>(c);
            if (!last)
                break;
        }
    return found;
}

VoxChunk_LAYR* createLayer(VoxDocument& document, int32_t layerId)
{
    auto* layer = new VoxChunk_LAYR();
    layer->layerId = layerId;
    insertAtModelRunEnd(document, layer);
    return layer;
}

// A copy of a model's voxel chunk with every voxel set to the locked index.
VoxChunk* recolouredVoxels(const VoxDocument& document, const VoxDocument::ModelRef& ref)
{
    if (ref.voxels && ref.voxels->id == kChunkXYZI)
    {
        auto* x = static_cast<VoxChunk_XYZI*>(ref.voxels->clone());
        // Keeps the position in the low three bytes and replaces the colour in the top one:
        // 0x05030201 becomes 0xf9030201.
        for (uint32_t& v : x->voxels)
            v = (v & 0x00ffffffu) | ((uint32_t)kLockedIndex << 24);
        return x;
    }
    if (ref.voxels && ref.voxels->id == kChunkQXCZ)
    {
        VoxObject grid;
        if (decodeQXCZGrid(*static_cast<const VoxChunk_QXCZ*>(ref.voxels), grid))
        {
            uint64_t n = grid.byteCount();
            for (uint64_t i = 0; i < n; ++i)
                if (grid.data[i])
                    grid.data[i] = kLockedIndex;
            if (VoxChunk_QXCZ* q = makeQXCZFromGrid(grid, document.root().compressionLevel))
                return q;
        }
    }
    // Without decodable voxels the copy stays empty but keeps the model count aligned.
    return new VoxChunk_XYZI();
}
}  // namespace

// Expects a rotation whose rows each hold a single 1 or -1. Source voxels are moved one by one to
// their place in a grid with permuted sizes.
VoxObject rotateGrid(const VoxObject& source, const int32_t r[3][3])
{
    int64_t size[3] = {(int64_t)source.sizeX, (int64_t)source.sizeY, (int64_t)source.sizeZ};
    int64_t newSize[3];
    bool flipped[3];
    for (int i = 0; i < 3; ++i)
    {
        // A 4 x 2 x 1 grid with the rows (0, -1, 0), (1, 0, 0), (0, 0, 1) becomes 2 x 4 x 1, with
        // the first axis flipped.
        int64_t s = r[i][0] * size[0] + r[i][1] * size[1] + r[i][2] * size[2];
        newSize[i] = s < 0 ? -s : s;
        flipped[i] = r[i][0] < 0 || r[i][1] < 0 || r[i][2] < 0;
    }
    VoxObject out;
    if (!out.allocate(newSize[0], newSize[1], newSize[2]) || !out.byteCount())
        return out;
    for (int64_t z = 0; z < size[2]; ++z)
        for (int64_t y = 0; y < size[1]; ++y)
        {
            const uint8_t* row = source.data + source.index(0, y, z);
            for (int64_t x = 0; x < size[0]; ++x)
            {
                if (!row[x])
                    continue;
                int64_t c[3];
                for (int i = 0; i < 3; ++i)
                {
                    int64_t v = r[i][0] * x + r[i][1] * y + r[i][2] * z;
                    // A flipped axis gives 0 down to -(n - 1), and this shift brings it back to
                    // 0..n - 1. In the 4 x 2 x 1 example, voxel (3, 0, 0) moves to (1, 3, 0).
                    if (flipped[i])
                        v += newSize[i] - 1;
                    // Keeps the write inside the grid even for a matrix that is not a plain axis
                    // rotation.
                    c[i] = std::min(std::max(v, (int64_t)0), newSize[i] - 1);
                }
                out.at(c[0], c[1], c[2]) = row[x];
            }
        }
    return out;
}

bool paste(VoxObject& target, const VoxObject& source, VoxBox place)
{
    if (!source.byteCount())
        return true;
    // Just the minimum corner of place counts; its maximum is worked out from the source's size.
    place.maxX = (int32_t)(place.minX + (int64_t)source.sizeX - 1);
    place.maxY = (int32_t)(place.minY + (int64_t)source.sizeY - 1);
    place.maxZ = (int32_t)(place.minZ + (int64_t)source.sizeZ - 1);
    VoxBox old = target.bounds();
    if (!target.byteCount())
        old = VoxBox();
    bool inside = !old.isEmpty() && place.minX >= 0 && place.minY >= 0 && place.minZ >= 0 &&
                  place.maxX <= old.maxX && place.maxY <= old.maxY && place.maxZ <= old.maxZ;
    // A target of 0..9 in x and a source of 4 placed at -2 give a grown range of -2..9, 12 wide.
    // The old voxels move up by 2 and the source lands at 0.
    if (!inside)
    {
        VoxBox grown = place;
        if (!old.isEmpty())
            grown.unite(old);
        // Filled as a separate grid, so the target is unchanged when the allocation fails.
        VoxObject bigger;
        if (!bigger.allocate(grown.sizeX(), grown.sizeY(), grown.sizeZ()))
            return false;
        if (!old.isEmpty())
            pasteInside(bigger, target, -(int64_t)grown.minX, -(int64_t)grown.minY, -(int64_t)grown.minZ);
        target = std::move(bigger);
        place.minX -= grown.minX;
        place.minY -= grown.minY;
        place.minZ -= grown.minZ;
    }
    pasteInside(target, source, place.minX, place.minY, place.minZ);
    return true;
}

// The new objects are added to out, where they stay if the user cancels halfway. With bakeRotation
// the voxels themselves are turned; otherwise the grid is a plain copy and the rotation is found
// in transform alone.
bool generateObjects(const VoxDocument& document, TArray<VoxSceneObject*>& out, bool bakeRotation,
                     VoxFeedback* feedback)
{
    LazyModels models(document);
    const TArray<ShapeInstance>& instances = document.shapeInstances();
    // Every object holds a grid of its own: their sum is bounded like one grid.
    uint64_t total = 0;
    for (const ShapeInstance& inst : instances)
        if (models.placeable(inst))
        {
            models.announce(inst);
            // Counts per placement, not per model: ten placements of a 1000000-byte model need
            // 10000000 bytes.
            total += models.bytes(inst);
        }
    if (total > memoryLimit())
    {
        if (feedback)
            feedback->ask(kAskOk, "The shapes of the scene need %s as separate grids, more than the memory limit of %s",
                          byteSizeText(total).c_str(), byteSizeText(memoryLimit()).c_str());
        return false;
    }
    if (feedback)
        feedback->beginStage(0, "Generating objects...");
    int shapeCount = instances.count();
    int b = 0;
    for (const ShapeInstance& inst : instances)
    {
        if (!models.placeable(inst))
            continue;
        ++b;
        if (feedback)
        {
            feedback->progress((float)b / (float)shapeCount, "Shape %i", b);
            if (feedback->isCancelled())
                return false;
        }
        const VoxObject& grid = models.acquire(inst);
        // A model that failed to decode gives no object, but its release below still has to match
        // the announce.
        if (grid.byteCount())
        {
            auto* obj = new VoxSceneObject();
            obj->name = inst.name;
            obj->transform = inst.world;
            VoxBox box = models.box(inst);
            obj->position[0] = (float)box.minX;
            obj->position[1] = (float)box.minY;
            obj->position[2] = (float)box.minZ;
            if (bakeRotation && !isIdentity(inst.world.r))
                obj->grid = rotateGrid(grid, inst.world.r);
            else
                obj->grid.copy(grid);
            out.add(obj);
        }
        models.release(inst);
    }
    if (feedback)
        feedback->endStage();
    return true;
}

TString mergeSizeMessage(const VoxBox& scene)
{
    uint64_t bytes = boxVoxels(scene);
    return TString::format("The merged scene needs a grid of %lld x %lld x %lld voxels (%s), more than the memory "
                           "limit of %s",
                           (long long)scene.sizeX(), (long long)scene.sizeY(), (long long)scene.sizeZ(),
                           bytes == UINT64_MAX ? "more than 16 EB" : byteSizeText(bytes).c_str(),
                           byteSizeText(memoryLimit()).c_str());
}

bool mergeObjects(const VoxDocument& document, VoxObject& out, VoxBox* outBox, const TArray<int32_t>* layers,
                  VoxFeedback* feedback)
{
    LazyModels models(document);
    const TArray<ShapeInstance>& instances = document.shapeInstances();

    std::vector<int> counted;
    // Starts inside out, with minima above maxima, so that a min/max union with the first shape
    // yields that shape's box.
    VoxBox scene(INT32_MAX, INT32_MAX, INT32_MAX, -INT32_MAX, -INT32_MAX, -INT32_MAX);
    for (int i = 0; i < instances.count(); ++i)
    {
        const ShapeInstance& inst = instances[i];
        if (!models.placeable(inst) || !layerListed(layers, inst.layerId))
            continue;
        scene.unite(models.box(inst));
        models.announce(inst);
        counted.push_back(i);
    }
    // Emptied ahead of the early return, so a scene without matching shapes gives an empty grid
    // and true, not the old contents.
    out.release();
    if (counted.empty())
    {
        if (outBox)
            *outBox = VoxBox();
        return true;
    }
    uint64_t bytes = boxVoxels(scene);
    if (bytes > memoryLimit() || !out.allocate(scene.sizeX(), scene.sizeY(), scene.sizeZ()))
    {
        if (feedback)
            feedback->ask(kAskOk, "%s", mergeSizeMessage(scene).c_str());
        return false;
    }

    if (feedback)
        feedback->beginStage(0, "Merging objects...");
    int n = (int)counted.size();
    for (int j = 0; j < n; ++j)
    {
        if (feedback)
        {
            feedback->progress((float)(j + 1) / (float)n, "Shape %i", j + 1);
            // Cancelling leaves out partly merged and outBox unwritten.
            if (feedback->isCancelled())
                return false;
        }
        const ShapeInstance& inst = instances[counted[j]];
        const VoxObject& grid = models.acquire(inst);
        VoxBox box = models.box(inst);
        // With scene.minX at -10, a box starting at 5 goes to cell 15. The scene box covers each
        // counted shape's box, so out does not have to grow.
        VoxBox place(box.minX - scene.minX, box.minY - scene.minY, box.minZ - scene.minZ, 0, 0, 0);
        if (isIdentity(inst.world.r))
            paste(out, grid, place);
        else
            paste(out, rotateGrid(grid, inst.world.r), place);
        models.release(inst);
    }
    if (outBox)
        *outBox = scene;
    if (feedback)
        feedback->endStage();
    return true;
}

void addReferenceLayer(VoxDocument& document)
{
    TArray<SceneNode*>& nodes = document.nodes();
    int count = nodes.count();
    if (count >= 3)
    {
        // With 6 nodes numbered 0 to 5, the shift is 4: nodes 2 to 5 become 6 to 9, and a
        // reference to 3 becomes 7. This depends on node ids being equal to positions.
        int32_t shift = count - 2;
        TArray<int32_t> copiedTransforms;
        for (int i = 2; i < count; ++i)
        {
            SceneNode* copy = cloneNode(nodes[i], nodes[i]->nodeId + shift);
            if (copy->kind == kNodeTransform)
            {
                auto* t = static_cast<TransformNode*>(copy);
                t->childId += shift;
                t->layerId = kReferenceLayer;
                copiedTransforms.add(t->nodeId);
            }
            else if (copy->kind == kNodeGroup)
            {
                for (int32_t& child : static_cast<GroupNode*>(copy)->childIds)
                    child += shift;
            }
            else
                static_cast<ShapeNode*>(copy)->layerId = kReferenceLayer;
            nodes.add(copy);
        }
        if (rootIsGroup(document))
        {
            // The original tree has no other link to the copies, so without this the walk from the
            // first node would miss them.
            auto* root = static_cast<GroupNode*>(nodes[1]);
            for (int32_t id : copiedTransforms)
                root->childIds.add(id);
        }
    }

    VoxChunk_LAYR* layer = findLayer(document, kReferenceLayer, true);
    if (!layer)
        layer = createLayer(document, kReferenceLayer);
    layer->attributes.set("_name", "$REF");
    layer->attributes.set("_hidden", "1");
    VoxDocument::setLayerColor(*layer, packRgba(255, 0, 255, 0));
    document.computeWorldTransforms();
}

// Copies each sub-tree that starts at a layer 0 transform, gives the copied shapes models of their
// own in the locked colour, and puts the copies on the locked layer.
void addLockedLayer(VoxDocument& document, uint32_t colour)
{
    TArray<SceneNode*>& nodes = document.nodes();
    const int count = nodes.count();
    // Marks nodes already copied, so a layer 0 transform inside a finished sub-tree does not start
    // another copy.
    std::vector<char> duplicated(count, 0);
    TArray<int32_t> copiedTransforms;
    TArray<ShapeNode*> copiedShapes;

    // One copy still to be made, along with the place in its parent's copy that must be pointed at
    // it.
    struct Pending
    {
        int original;  // position of the node to copy
        int parentCopy;  // position of the copy whose reference points here, -1 at the top
        int slot;  // -1: a transform's child, else the index in a group's child list
        int depth;
    };
    std::vector<Pending> stack;
    int64_t copies = 0;

    for (int top = 0; top < count; ++top)
    {
        SceneNode* n = nodes[top];
        if (n->kind != kNodeTransform || static_cast<TransformNode*>(n)->layerId != 0 || duplicated[top])
            continue;
        // The root transform holds the whole scene, not layer 0's content.
        if (top == 0 && rootIsGroup(document))
            continue;
        stack.push_back(Pending{top, -1, -1, 0});
        while (!stack.empty())
        {
            Pending p = stack.back();
            stack.pop_back();
            // A path longer than the node list can only come from a cycle.
            if (p.depth > count || copies >= kMaxCopies)
                continue;
            // An entry skipped above leaves its parent's copy pointing at the original node.
            ++copies;
            duplicated[p.original] = 1;
            // Copies are appended, so the new id is also the position, which parentCopy relies on.
            int32_t id = nodes.count();
            SceneNode* copy = cloneNode(nodes[p.original], id);
            nodes.add(copy);
            if (p.parentCopy >= 0)
            {
                SceneNode* parent = nodes[p.parentCopy];
                if (parent->kind == kNodeTransform)
                    static_cast<TransformNode*>(parent)->childId = id;
                else
                    static_cast<GroupNode*>(parent)->childIds[p.slot] = id;
            }
            if (copy->kind == kNodeTransform)
            {
                auto* t = static_cast<TransformNode*>(copy);
                t->layerId = kLockedLayer;
                copiedTransforms.add(id);
                // Ids serve as positions here; references outside the original nodes are kept in
                // the copy but not followed.
                if (t->childId >= 0 && t->childId < count)
                    stack.push_back(Pending{t->childId, id, -1, p.depth + 1});
            }
            else if (copy->kind == kNodeGroup)
            {
                const TArray<int32_t>& children = static_cast<GroupNode*>(copy)->childIds;
                // Pushed from last to first, so the stack hands the children back in list order.
                for (int k = children.count() - 1; k >= 0; --k)
                    if (children[k] >= 0 && children[k] < count)
                        stack.push_back(Pending{children[k], id, k, p.depth + 1});
            }
            else
            {
                auto* s = static_cast<ShapeNode*>(copy);
                s->layerId = kLockedLayer;
                copiedShapes.add(s);
            }
        }
    }
    if (rootIsGroup(document))
    {
        auto* root = static_cast<GroupNode*>(nodes[1]);
        for (int32_t id : copiedTransforms)
            root->childIds.add(id);
    }

    TArray<VoxChunk*> newChunks;
    TArray<VoxDocument::ModelRef> refs = document.models();
    int32_t modelCount = refs.count();
    for (ShapeNode* s : copiedShapes)
    {
        if (s->modelIndex < 0 || s->modelIndex >= refs.count())
            continue;
        const VoxDocument::ModelRef& ref = refs[s->modelIndex];
        // The voxel chunk must come right after its SIZE to be found as part of that model. Two
        // shapes sharing a model each get a pair.
        newChunks.add(ref.size->clone());
        newChunks.add(recolouredVoxels(document, ref));
        // With 3 models and two copied shapes, the copies get 3 and 4 and the count ends at 5.
        s->modelIndex = modelCount++;
    }
    document.root().modelCount = modelCount;

    // The colour goes into RGBA chunks alone; a document without one does not receive it here.
    for (VoxChunk* c : document.chunks())
        if (c->id == kChunkRGBA)
            static_cast<VoxChunk_RGBA*>(c)->colours[kLockedIndex] = colour;

    int at = document.modelRunEnd();
    // The growing offset keeps each pair together: from 6 on, the chunks go to 6, 7, 8. A result
    // of -1 is passed on for each of them.
    for (int i = 0; i < newChunks.count(); ++i)
        document.insertChunk(at < 0 ? -1 : at + i, newChunks[i]);

    VoxChunk_LAYR* locked = findLayer(document, kLockedLayer, false);
    if (!locked)
        locked = createLayer(document, kLockedLayer);
    VoxChunk_LAYR* base = findLayer(document, 0, false);
    if (!base)
        base = createLayer(document, 0);
    base->attributes.set("_name", "default");
    locked->attributes.set("_name", "$LOCKED");
    locked->attributes.set("_hidden", "1");
    VoxDocument::setLayerColor(*locked, packRgba(0, 255, 255, 0));
    // Must come after the last node change: until then the instances describe the tree without the
    // copies.
    document.computeWorldTransforms();
}
