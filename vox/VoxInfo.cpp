/*
 * Collects the figures, names and colours shown for a loaded document, and hands out unique names
 * to the transforms above its shapes. inspectDocument starts from the world boxes the document
 * gives for its placed shapes, then makes one pass over the chunk list, then builds the palette in
 * display order. The palette cell functions use that order, so inspectDocument has to fill the
 * info before paletteCellColour is called. The naming pass works on the chunks themselves and
 * carries new names over to the scene nodes.
 */
#include "vox/VoxInfo.h"

#include "core/TSortedStringSet.h"
#include "vox/VoxChunk.h"
#include "vox/VoxDocument.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

// Both corners belong to the box, so boxes that merely touch do not overlap: x ranges 0..3 and
// 4..7 fail on 4 <= 3.
static bool boxesOverlap(const VoxBox& a, const VoxBox& b)
{
    return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY && a.minZ <= b.maxZ &&
           b.minZ <= a.maxZ;
}

// Sweep along x: large scenes have thousands of shapes, and a plain pairwise
// test grows with their square.
static int64_t countOverlaps(std::vector<VoxBox>& boxes)
{
    // With the boxes ordered by minX, the inner loop can stop at the first box that starts beyond
    // boxes[i].maxX, since those after it start no earlier.
    std::sort(boxes.begin(), boxes.end(), [](const VoxBox& a, const VoxBox& b) { return a.minX < b.minX; });
    int64_t pairs = 0;
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size() && boxes[j].minX <= boxes[i].maxX; ++j)
            pairs += boxesOverlap(boxes[i], boxes[j]);
    return pairs;
}

void inspectDocument(const VoxDocument& document, VoxDocumentInfo& info)
{
    info = VoxDocumentInfo();
    TArray<VoxBox> placed;
    info.totalVolume = document.placedShapeBoxes(&placed);
    for (const VoxBox& box : placed)
        info.sceneBox.unite(box);
    std::vector<VoxBox> boxes(placed.begin(), placed.end());
    info.shapeCount = (int32_t)boxes.size();
    info.overlappingPairs = countOverlaps(boxes);

    bool noteSeen = false;
    for (const VoxChunk* chunk : document.chunks())
    {
        if (chunk->id == kChunkQXCZ)
            info.compressed = true;
        else if (chunk->id == kChunkIMAP)
        {
            const auto* imap = static_cast<const VoxChunk_IMAP*>(chunk);
            // Entry 0 is never stored in the file.
            for (int j = 1; j < 256; ++j)
                if (imap->map[j] != j)
                    info.remapped = true;
        }
        else if (chunk->id == kChunkNOTE && !noteSeen)
        {
            noteSeen = true;
            const auto* note = static_cast<const VoxChunk_NOTE*>(chunk);
            for (int k = 0; k < 32 && k < note->texts.count(); ++k)
                info.rowNames[k] = note->texts[k];
        }
    }
    info.layers = document.readLayers();

    // Without an RGBA chunk the file's colours are the format's default
    // palette, as every reader draws them.
    VoxPalette read;
    defaultVoxPalette(read);
    info.hasPalette = document.readPalette(read);
    info.palette = read;
    if (read.hasImap)
        for (int i = 0; i < 256; ++i)
        {
            // Reads from the untouched copy, since remapping in place would pick up entries
            // already replaced. With imap[5] = 9, slot 5 shows entry 9.
            info.palette.colours[i] = read.colours[read.imap[i]];
            info.palette.materials[i] = read.materials[read.imap[i]];
        }
    updateColourTables(info.palette);
}

int paletteCellEntry(int row, int cell)
{
    // Row 31, cell 0 gives c = 0 and entry 1; row 0, cell 6 gives 254 and entry 255; row 0, cell 7
    // gives 255, which has no entry.
    int c = (31 - row) * 8 + cell;
    return c >= 255 ? 0 : c + 1;
}

uint32_t paletteCellColour(const VoxDocumentInfo& info, int row, int cell)
{
    int entry = paletteCellEntry(row, cell);
    return entry ? info.palette.colours[entry] : 0xff000000u;
}

void generateUniqueNames(VoxDocument& document)
{
    // Depth-first listing with an explicit stack: MAIN, then its children
    // from the last to the first. The order decides which of two equal names
    // survives, so it is kept exactly.
    std::vector<VoxChunk*> listing;
    std::vector<VoxChunk*> stack;
    stack.push_back(&document.root());
    while (!stack.empty())
    {
        VoxChunk* chunk = stack.back();
        stack.pop_back();
        listing.push_back(chunk);
        for (VoxChunk* child : chunk->children)
            stack.push_back(child);
    }
    // First group or shape chunk of the listing for each node id.
    std::unordered_map<int32_t, const VoxChunk*> children;
    for (const VoxChunk* chunk : listing)
    {
        if (chunk->id == kChunknGRP)
            children.emplace(static_cast<const VoxChunk_nGRP*>(chunk)->nodeId, chunk);
        else if (chunk->id == kChunknSHP)
            children.emplace(static_cast<const VoxChunk_nSHP*>(chunk)->nodeId, chunk);
    }

    TSortedStringSet used;
    for (VoxChunk* chunk : listing)
    {
        if (chunk->id != kChunknTRN)
            continue;
        auto* transform = static_cast<VoxChunk_nTRN*>(chunk);
        auto found = children.find(transform->childId);
        const VoxChunk* child = found == children.end() ? nullptr : found->second;
        const TString* name = transform->attributes.find("_name");
        // The first transform in the listing to use a name keeps it, those above groups included,
        // and reserves it against the ones that follow.
        if (name && !name->isEmpty() && !used.contains(name->c_str()))
        {
            used.insert(name->c_str());
            continue;
        }
        if (!child || child->id != kChunknSHP)
            continue;
        // The loop steps the counter past names in use: with it at 4 and shp_4 taken, shp_5 is
        // tried next.
        TString fresh = TString::format("shp_%i", used.nameCounter);
        while (used.contains(fresh.c_str()))
            fresh = TString::format("shp_%i", ++used.nameCounter);
        used.insert(fresh.c_str());
        transform->attributes.set("_name", fresh.c_str());
        int node = document.findNodeIndex(transform->nodeId);
        if (node >= 0)
            document.nodes()[node]->name = fresh;
    }
}
