// The output stage shared by every tool that produces voxels: one grid is
// cut into shapes, each shape becomes a model with its own transform under a
// new root group, the palette goes along, and the document is saved (through
// a temporary file, so a failed save keeps the old file).
//
// The grid is read and, where boxes overlap, partly cleared: pass a copy when
// the caller still needs it whole.
#pragma once

#include "core/TString.h"
#include "vox/VoxTypes.h"

#include <cstdint>

class VoxDocument;
class VoxFeedback;

class VoxScene
{
public:
    struct Params
    {
        VoxPalette palette;
        int32_t maxShapeSize[3] = {256, 256, 256};
        // Writes "<stem>_(x y z).vox" files of up to 7x7x7 shapes of 256^3
        // instead of one file; maxShapeSize, optimize and compress are ignored.
        bool multiFile = false;
        bool optimize = false;
        int32_t optimizeCount = 2;
        bool compress = false;
        // Tightens every shape to its voxels; the shapes of boxes that
        // overlap no later box are then built in parallel, so model order
        // (and the "shape_%i" numbers) varies between runs.
        bool trimShapes = false;
        bool centerOnGrid = false;
        int32_t optimizeAccuracy = 0;
        int32_t optimizeType = 0;  // OptimizeType
        const TString* notes = nullptr;  // 32 texts for the NOTE chunk, or null
        // When set, its RGBA, NOTE, MATL and IMAP chunks are copied instead
        // of palette and notes.
        const VoxDocument* sourceDocument = nullptr;
        float offset[3] = {0, 0, 0};  // added to every translation, truncated
    };

    VoxObject grid;

    // False when the optimizer was cancelled (nothing written) or a save
    // failed. totalVolume and shapeCount (may be null) are filled in
    // single-file mode only.
    bool generate(const TString& path, const Params& params, uint64_t* totalVolume, int* shapeCount,
                  VoxFeedback* feedback);
};

// Shape count and total volume of the written scene, for the summary box.
struct ShapeStats
{
    int shapeCount = 0;
    uint64_t totalVolume = 0;
};
