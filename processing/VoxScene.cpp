/*
 * Cuts a voxel grid into boxes, turns each box that holds voxels into a model with its own
 * translation, and saves the result as one .vox document or as a set of them. In single-file mode
 * the boxes come from the optimizer or from a regular lattice over the occupied bounds, and the
 * pivot is fixed before the shapes are placed. Multi-file mode builds and saves a separate
 * document per file box. Both modes share the translation, naming and palette helpers. The grid is
 * shared state: the single-file loop clears regions it has written, so the order of the boxes
 * matters.
 */
#include "processing/VoxScene.h"

#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "processing/ShapeOptimizer.h"
#include "vox/VoxDocument.h"
#include "vox/VoxQXCZ.h"
#include "vox/VoxWriter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
const int kCompressionLevel = 9;
// The cell count in generateMultiFile() multiplies by 0.00390625, which is 1/256, so the two
// values have to change together.
const int kMultiShapeSize = 256;
const int kMultiShapesPerFile = 7;

bool intersects(const VoxBox& a, const VoxBox& b)
{
    return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY && a.minZ <= b.maxZ &&
           b.minZ <= a.maxZ;
}

// Disjoint boxes give a minimum above the maximum, for example 0..9 and 20..29 give 20..9. Callers
// rely on such a box counting as empty.
VoxBox intersection(const VoxBox& a, const VoxBox& b)
{
    return VoxBox(std::max(a.minX, b.minX), std::max(a.minY, b.minY), std::max(a.minZ, b.minZ), std::min(a.maxX, b.maxX),
                  std::min(a.maxY, b.maxY), std::min(a.maxZ, b.maxZ));
}

// A partial last piece counts as a whole one: 300 cells at size 256 give 2. A zero or negative
// size gives 0, hence no boxes on that axis, instead of a division by zero.
int ceilDiv(int64_t extent, int32_t size)
{
    if (extent <= 0 || size <= 0)
        return 0;
    return (int)std::ceil((float)extent / (float)size);
}

// Places a model by the centre of its box relative to the pivot. The box passed in has to be the
// one the model was encoded from, after any clipping or trimming, or the voxels would shift.
VoxTransform shapeTranslation(const VoxBox& box, const int32_t pivot[3], const int32_t offset[3])
{
    int32_t c[3];
    boxCenter(box, c);
    VoxTransform t;
    for (int a = 0; a < 3; ++a)
        t.t[a] = c[a] - pivot[a] + offset[a];
    return t;
}

void addNamedShape(VoxDocument& doc, GroupNode* root, int model, const VoxTransform& t)
{
    TString name = TString::format("shape_%i", model);
    doc.addShape(root, name.c_str(), model, t);
}

void attachPalette(VoxDocument& doc, const VoxScene::Params& params)
{
    if (params.sourceDocument)
        doc.copyPalette(*params.sourceDocument);
    else
    {
        doc.writePalette(params.palette);
        if (params.notes)
            doc.setNotes(params.notes);
    }
}

// The voxel chunk of a region, built without touching the document so that
// shapes can be made in parallel and appended afterwards.
VoxChunk* regionChunk(const VoxObject& grid, const VoxBox& box, bool compress)
{
    // A null result from makeQXCZFromRegion() falls through to the plain XYZI encoding, so the
    // caller gets a chunk either way. The chunk is heap-allocated and not freed here; generate()
    // passes it to the document.
    if (compress)
        if (VoxChunk_QXCZ* q = makeQXCZFromRegion(grid, box, kCompressionLevel))
            return q;
    auto* x = new VoxChunk_XYZI();
    x->voxels = encodeRegion(grid, box);
    return x;
}

TString multiFileName(const TString& path, int kx, int ky, int kz)
{
    std::string p = path.c_str();
    // Everything from the last ".vox" on is dropped before the file indices are added, so
    // "a/b.vox" becomes "a/b_(0 1 0).vox". A path without that text is kept whole as the stem.
    size_t dot = p.rfind(".vox");
    std::string stem = dot == std::string::npos ? p : p.substr(0, dot);
    return TString::format("%s_(%i %i %i).vox", stem.c_str(), kx, ky, kz);
}

// An empty file box writes no file, so an empty grid produces none and still returns true.
bool generateMultiFile(VoxObject& grid, const TString& path, const VoxScene::Params& params, VoxFeedback* feedback)
{
    const int64_t size[3] = {(int64_t)grid.sizeX, (int64_t)grid.sizeY, (int64_t)grid.sizeZ};
    int64_t cells[3], files[3], padded[3], margin[3];
    for (int a = 0; a < 3; ++a)
    {
        // Per axis, a size of 2000 gives 8 cells of 256, 2 files, a padded length of 2048 and a
        // margin of 24 on the low side. An odd surplus leaves its extra cell at the high end.
        cells[a] = (int64_t)std::ceil((double)size[a] * 0.00390625);
        files[a] = (cells[a] + kMultiShapesPerFile - 1) / kMultiShapesPerFile;
        padded[a] = kMultiShapeSize * cells[a];
        margin[a] = (padded[a] - size[a]) / 2;
    }
    struct FileBox
    {
        VoxBox box;
        int k[3];
    };
    std::vector<FileBox> fileBoxes;
    for (int64_t kz = 0; kz < files[2]; ++kz)
        for (int64_t ky = 0; ky < files[1]; ++ky)
            for (int64_t kx = 0; kx < files[0]; ++kx)
            {
                int64_t k[3] = {kx, ky, kz};
                int32_t lo[3], hi[3];
                for (int a = 0; a < 3; ++a)
                {
                    // The end of one file box and the start of the next come from the same
                    // division, so they meet without gap or overlap. With size 2000 the boxes are
                    // -24..999 and 1000..2023; the outer ones may reach past the grid.
                    lo[a] = (int32_t)(k[a] * padded[a] / files[a] - margin[a]);
                    hi[a] = (int32_t)((k[a] + 1) * padded[a] / files[a] - margin[a] - 1);
                }
                fileBoxes.push_back(FileBox{VoxBox(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]), {(int)kx, (int)ky, (int)kz}});
            }

    int32_t offset[3];
    for (int a = 0; a < 3; ++a)
        offset[a] = (int32_t)params.offset[a];
    if (feedback)
        feedback->beginStage(0, "Generating multi vox-scene...");
    bool ok = true;
    for (size_t f = 0; f < fileBoxes.size(); ++f)
    {
        if (feedback)
            feedback->progress((float)f / (float)fileBoxes.size(), "%s", "");
        const VoxBox& fb = fileBoxes[f].box;
        if (grid.isEmpty(fb))
            continue;
        VoxDocument doc;
        doc.root().compressNewModels = false;
        GroupNode* root = doc.createRoot(nullptr, nullptr);
        // Each file is centred on its own file box on all three axes, so its place in the whole
        // scene is told only by the indices in its name.
        int32_t centre[3];
        boxCenter(fb, centre);
        // Whole shapes from the file box's start; the last one on an axis is
        // cut at the file box, so that every voxel lands in exactly one shape
        // of one file even where a file box is not a multiple of 256 wide.
        int64_t shapes[3] = {(fb.sizeX() + kMultiShapeSize - 1) / kMultiShapeSize,
                             (fb.sizeY() + kMultiShapeSize - 1) / kMultiShapeSize,
                             (fb.sizeZ() + kMultiShapeSize - 1) / kMultiShapeSize};
        for (int64_t sz = 0; sz < shapes[2]; ++sz)
            for (int64_t sy = 0; sy < shapes[1]; ++sy)
                for (int64_t sx = 0; sx < shapes[0]; ++sx)
                {
                    int32_t s[3] = {(int32_t)(fb.minX + sx * kMultiShapeSize), (int32_t)(fb.minY + sy * kMultiShapeSize),
                                    (int32_t)(fb.minZ + sz * kMultiShapeSize)};
                    // The clip removes the part of the padding that lies outside the grid, and the
                    // translation then uses the clipped box.
                    VoxBox shape = grid.clip(intersection(
                        fb, VoxBox(s[0], s[1], s[2], s[0] + kMultiShapeSize - 1, s[1] + kMultiShapeSize - 1,
                                   s[2] + kMultiShapeSize - 1)));
                    if (shape.isEmpty() || grid.isEmpty(shape))
                        continue;
                    int m = doc.addModel(grid, shape);
                    addNamedShape(doc, root, m, shapeTranslation(shape, centre, offset));
                }
        attachPalette(doc, params);
        TString name = multiFileName(path, fileBoxes[f].k[0], fileBoxes[f].k[1], fileBoxes[f].k[2]);
        // The save stands left of the && so that it still runs after an earlier file has failed;
        // one failure makes the final result false.
        ok = saveVox(doc, name.c_str(), true, feedback) && ok;
    }
    if (feedback)
        feedback->endStage();
    return ok;
}
}  // namespace

bool VoxScene::generate(const TString& path, const Params& params, uint64_t* totalVolume, int* shapeCount,
                        VoxFeedback* feedback)
{
    if (params.multiFile)
        return generateMultiFile(grid, path, params, feedback);

    int32_t offset[3];
    for (int a = 0; a < 3; ++a)
        offset[a] = (int32_t)params.offset[a];
    const VoxBox bounds = grid.occupiedBounds(grid.bounds());

    TArray<VoxBox> boxes;
    if (params.optimize)
    {
        OptimizerSettings settings;
        for (int a = 0; a < 3; ++a)
            settings.maxSize[a] = params.maxShapeSize[a];
        settings.target = params.optimizeCount;
        settings.type = params.optimizeType;
        settings.reduceStep = params.optimizeType == kOptimizeModel ? 4 : 16;
        settings.bestStep =
            (params.optimizeType == kOptimizeTerrainSplit || params.optimizeType == kOptimizeTerrainUniform) ? 4 : 1;
        // An empty grid leaves the box list empty, and a document without shapes is still saved.
        if (!bounds.isEmpty())
        {
            optimizeShapes(grid, bounds, settings, feedback, boxes);
            if (feedback && feedback->isCancelled())
                return false;
        }
    }
    else
    {
        // The lattice starts at the occupied minimum and its last boxes may overhang. Bounds of
        // 0..299 at size 256 give 0..255 and 256..511, and the second is cut to 256..299 when it
        // is written.
        const int32_t* s = params.maxShapeSize;
        int n[3] = {ceilDiv(bounds.sizeX(), s[0]), ceilDiv(bounds.sizeY(), s[1]), ceilDiv(bounds.sizeZ(), s[2])};
        if (bounds.isEmpty())
            n[0] = n[1] = n[2] = 0;
        for (int k = 0; k < n[2]; ++k)
            for (int j = 0; j < n[1]; ++j)
                for (int i = 0; i < n[0]; ++i)
                    boxes.add(VoxBox((int32_t)(bounds.minX + (int64_t)i * s[0]), (int32_t)(bounds.minY + (int64_t)j * s[1]),
                                     (int32_t)(bounds.minZ + (int64_t)k * s[2]),
                                     (int32_t)(bounds.minX + (int64_t)(i + 1) * s[0] - 1),
                                     (int32_t)(bounds.minY + (int64_t)(j + 1) * s[1] - 1),
                                     (int32_t)(bounds.minZ + (int64_t)(k + 1) * s[2] - 1)));
    }
    if (feedback)
        feedback->beginStage(0, "Generating vox-scene...");

    VoxDocument doc;
    // addModel() is given no compression argument, so the choice is set on the root before any
    // model is added.
    doc.root().compressNewModels = params.compress;
    doc.root().compressionLevel = kCompressionLevel;
    const int32_t zero[3] = {0, 0, 0};
    GroupNode* root = doc.createRoot(nullptr, zero);

    int32_t pivot[3];
    // Centring on the grid counts empty margins too; otherwise the middle of the occupied bounds
    // is used. The maximum is inclusive, hence the + 1: 10..19 gives 15.
    if (params.centerOnGrid)
    {
        pivot[0] = (int32_t)std::floor((double)grid.sizeX * 0.5);
        pivot[1] = (int32_t)std::floor((double)grid.sizeY * 0.5);
    }
    else
    {
        pivot[0] = (int32_t)std::floor(((double)bounds.minX + bounds.maxX + 1) * 0.5);
        pivot[1] = (int32_t)std::floor(((double)bounds.minY + bounds.maxY + 1) * 0.5);
    }
    // Height is measured from the lowest occupied layer, not from the middle, so the scene stands
    // on that layer before the offset is added.
    pivot[2] = bounds.minZ;

    // A box is flagged when it meets a box later in the list, so the last one is never flagged.
    // The inner loop stops at the first hit.
    std::vector<char> overlaps(boxes.count(), 0);
    for (int i = 0; i < boxes.count(); ++i)
        for (int j = i + 1; j < boxes.count() && !overlaps[i]; ++j)
            overlaps[i] = intersects(boxes[i], boxes[j]);

    int shapes = 0;
    if (params.trimShapes)
    {
        TArray<VoxBox> rest, independent;
        for (int i = 0; i < boxes.count(); ++i)
            (overlaps[i] ? rest : independent).add(boxes[i]);
        // The flags are rebuilt to stay parallel to the shortened box list, since the final loop
        // reads overlaps[i] for boxes[i]. This has to finish before the old list is replaced.
        std::vector<char> restOverlaps;
        for (int i = 0; i < boxes.count(); ++i)
            if (overlaps[i])
                restOverlaps.push_back(1);
        boxes = rest;
        overlaps.swap(restOverlaps);
        if (!independent.isEmpty())
        {
            // The models are made on the pool and added in box order, so that
            // a scene is written the same way on every run.
            struct Model
            {
                VoxBox box;
                VoxChunk* voxels = nullptr;  // none for an empty box
            };
            // Sized up front so that each task writes only its own element and nothing is
            // reallocated or locked. The tasks only read the grid; clearing starts in the later
            // loop.
            std::vector<Model> models((size_t)independent.count());
            ParallellForEx(independent.count(), [&](int index, int) {
                Model& model = models[(size_t)index];
                model.box = grid.occupiedBounds(intersection(independent[index], bounds));
                if (!model.box.isEmpty())
                    model.voxels = regionChunk(grid, model.box, params.compress);
            });
            for (const Model& model : models)
            {
                if (!model.voxels)
                    continue;
                // The format pairs a SIZE chunk with the voxel chunk after it, so these two are
                // appended back to back.
                auto* size = new VoxChunk_SIZE();
                size->sizeX = (int32_t)model.box.sizeX();
                size->sizeY = (int32_t)model.box.sizeY();
                size->sizeZ = (int32_t)model.box.sizeZ();
                doc.appendChunk(size);
                doc.appendChunk(model.voxels);
                // The chunks are appended directly instead of through addModel(), so the count is
                // advanced here. Without that the next model in this loop would get the same index
                // and name.
                int m = doc.root().modelCount++;
                addNamedShape(doc, root, m, shapeTranslation(model.box, pivot, offset));
                ++shapes;
            }
        }
    }

    for (int i = 0; i < boxes.count(); ++i)
    {
        if (feedback)
            feedback->progress((float)(i + 1) / (float)boxes.count(), "%s", "");
        // Boxes may overhang the occupied bounds, and trimming then shrinks the rest to its
        // voxels. The second emptiness test below matters for untrimmed boxes, and for those whose
        // voxels were cleared by an earlier pass.
        VoxBox box = intersection(boxes[i], bounds);
        if (params.trimShapes && !box.isEmpty())
            box = grid.occupiedBounds(box);
        if (box.isEmpty() || grid.isEmpty(box))
            continue;
        int m = doc.addModel(grid, box);
        addNamedShape(doc, root, m, shapeTranslation(box, pivot, offset));
        ++shapes;
        // Clearing comes after the model is encoded, so that boxes handled later in this loop do
        // not take the same voxels again.
        if (overlaps[i])
            grid.clearBox(box);
    }

    attachPalette(doc, params);
    bool saved = saveVox(doc, path.c_str(), true, feedback);
    if (feedback)
    {
        feedback->progress(1.0f, "%s", "");
        feedback->endStage();
    }
    // The totals are filled in even when the save failed; the shape count leaves out boxes that
    // were skipped as empty.
    doc.computeWorldTransforms();
    if (totalVolume)
        *totalVolume = doc.totalShapeVolume();
    if (shapeCount)
        *shapeCount = shapes;
    return saved;
}
