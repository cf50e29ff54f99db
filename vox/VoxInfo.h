// What the View/Info tab shows about a document, and the unique-names pass.
//
// Usage: loadVox, then inspectDocument(document, info); the figures count
// shape instances (every placement of a shape node) with a valid model.
#pragma once

#include "core/TArray.h"
#include "core/TString.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxDocument;

struct VoxDocumentInfo
{
    int32_t shapeCount = 0;
    // Union of the world boxes of the shapes; empty without shapes.
    VoxBox sceneBox;
    // Unordered pairs of shapes whose boxes share at least one voxel.
    int64_t overlappingPairs = 0;
    uint64_t totalVolume = 0;
    bool compressed = false;  // any QXCZ chunk
    bool remapped = false;    // an IMAP that is not the identity
    TArray<VoxLayerInfo> layers;  // one per LAYR chunk, in chunk order
    // Colours and materials in display order (IMAP applied); entry 0 unused.
    VoxPalette palette;
    bool hasPalette = false;  // the document has an RGBA chunk
    TString rowNames[32];     // texts of the first NOTE chunk, "" when missing
};

void inspectDocument(const VoxDocument& document, VoxDocumentInfo& info);

// The colour (r, g, b, a bytes, r lowest) of cell `cell` of row `row` of the
// 32 x 8 palette display: row 0 is the top row and shows the last entries;
// cell 255 has no entry and is black.
uint32_t paletteCellColour(const VoxDocumentInfo& info, int row, int cell);
// The palette entry (1..255) shown at a cell, or 0 for the black cell.
int paletteCellEntry(int row, int cell);

// Every transform above a shape gets a "_name" no other transform has; of
// two equal names the later one in the file keeps it, the others become
// "shp_%i" with the lowest free counter. Transforms above groups keep their
// names. Writes the nTRN chunks' attributes (and the node names); save
// without scene rebuild to keep them.
void generateUniqueNames(VoxDocument& document);
