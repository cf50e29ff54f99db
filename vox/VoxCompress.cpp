#include "vox/VoxCompress.h"

#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "vox/VoxDocument.h"
#include "vox/VoxQXCZ.h"
#include "vox/VoxReader.h"
#include "vox/VoxWriter.h"

#include <cstring>

const char* const kNoValidInputMessage = "No valid input, check if file or path is valid";
const char* const kOverwriteQuestion = "Overwrite existing file?";
#define kLoadFailedMessage "Failed to load vox-file '%s'"

// Converts child i when it is an XYZI; SIZE children update the size the
// following models use.
static void compressChild(VoxDocument& document, int i, const VoxChunk_SIZE*& size, int level)
{
    VoxChunk* chunk = document.chunks()[i];
    if (chunk->id == kChunkSIZE)
    {
        size = static_cast<const VoxChunk_SIZE*>(chunk);
        return;
    }
    if (chunk->id != kChunkXYZI || !size)
        return;
    // A grid the decoder would refuse must stay a voxel list, or the model
    // would be lost on the next load.
    if (size->sizeX <= 0 || size->sizeY <= 0 || size->sizeZ <= 0 ||
        (uint64_t)size->sizeX * (uint64_t)size->sizeY * (uint64_t)size->sizeZ > kMaxQXCZGridBytes)
        return;
    VoxChunk_QXCZ* packed = makeQXCZFromVoxels(*static_cast<const VoxChunk_XYZI*>(chunk), size->sizeX,
                                               size->sizeY, size->sizeZ, level);
    // Keeping the voxel list is better than losing the model.
    if (!packed)
        return;
    delete chunk;
    document.chunks()[i] = packed;
}

bool compressModels(VoxDocument& document, int level, VoxFeedback* feedback)
{
    if (feedback)
        feedback->beginStage(0, "compressing file...");
    const VoxChunk_SIZE* size = nullptr;
    int n = document.chunks().count();
    for (int i = 0; i < n; ++i)
    {
        compressChild(document, i, size, level);
        if (feedback)
        {
            feedback->progress((float)i / (float)n, "Chunk %i/%i", i, n);
            if (feedback->isCancelled())
                return false;
        }
    }
    if (feedback)
        feedback->endStage();
    return true;
}

bool decompressModels(VoxDocument& document, int* keptCompressed)
{
    if (keptCompressed)
        *keptCompressed = 0;
    TArray<VoxChunk*>& chunks = document.chunks();
    for (int i = 0; i < chunks.count(); ++i)
    {
        if (chunks[i]->id != kChunkQXCZ)
            continue;
        const auto* packed = static_cast<const VoxChunk_QXCZ*>(chunks[i]);
        if (!fitsVoxelList(packed->sizeX, packed->sizeY, packed->sizeZ))
        {
            if (keptCompressed)
                ++*keptCompressed;
            continue;
        }
        VoxChunk_XYZI* voxels = decodeQXCZ(*packed);
        if (!voxels)
            return false;
        delete chunks[i];
        chunks[i] = voxels;
    }
    return true;
}

static bool compressFolder(const char* folder, bool recurse, int level, VoxFeedback* feedback)
{
    TArray<TString> files;
    collectVoxFiles(folder, recurse, files);
    int n = files.count();
    if (feedback)
        feedback->beginStage(0, "Compressing %i files...", n);
    bool ok = true;
    for (int k = 0; k < n; ++k)
    {
        const char* path = files[k].c_str();
        VoxDocument document;
        document.root().compressionLevel = 9;
        if (loadVox(document, path))
        {
            const VoxChunk_SIZE* size = nullptr;
            for (int i = 0; i < document.chunks().count(); ++i)
                compressChild(document, i, size, level);
            // A failed save has told the feedback why.
            if (!saveVox(document, path, false, feedback))
                ok = false;
        }
        if (feedback)
        {
            feedback->progress((float)k / (float)n, "%s", path);
            if (feedback->isCancelled())
            {
                feedback->endStage();
                return false;
            }
        }
    }
    if (feedback)
        feedback->endStage();
    return ok;
}

bool compressTool(const char* input, const char* output, bool recurse, int level, VoxFeedback* feedback)
{
    if (!input || (!isFolder(input) && !fileExists(input)))
    {
        if (feedback)
            feedback->ask(kAskOk, "%s", kNoValidInputMessage);
        return false;
    }
    if (isFolder(input))
        return compressFolder(input, recurse, level, feedback);
    if (!output || !*output)
        return false;
    // Without anyone to ask, the safe answer is No.
    if (!strcmp(input, output) && (!feedback || feedback->ask(kAskYesNo, "%s", kOverwriteQuestion) != kAnswerYes))
        return false;
    VoxDocument document;
    document.root().compressionLevel = 9;
    if (!loadVox(document, input))
    {
        if (feedback)
            feedback->ask(kAskOk, kLoadFailedMessage, input);
        return false;
    }
    if (!compressModels(document, level, feedback))
        return false;
    return saveVox(document, output, false, feedback);
}

// 1 saved, 0 skipped (does not load or decode), -1 the save failed. A file
// that is skipped is logged in a folder run; a single file is the whole job,
// so its failure is shown (single). kept counts the models that stay
// compressed.
static int decompressFile(const char* input, const char* output, bool single, int& kept, VoxFeedback* feedback)
{
    VoxDocument document;
    document.root().compressionLevel = 9;
    if (!loadVox(document, input))
    {
        if (single && feedback)
            feedback->ask(kAskOk, kLoadFailedMessage, input);
        else
            printMessage(feedback, "Loading vox '%s' failed", input);
        return 0;
    }
    int fileKept = 0;
    if (!decompressModels(document, &fileKept))
    {
        if (single && feedback)
            feedback->ask(kAskOk, "Decompressing vox '%s' failed", input);
        else
            printMessage(feedback, "Decompressing vox '%s' failed", input);
        return 0;
    }
    kept += fileKept;
    if (fileKept > 0)
        printMessage(feedback, "%i model(s) of '%s' are larger than 256 voxels on a side and stay compressed",
                     fileKept, input);
    return saveVox(document, output, false, feedback) ? 1 : -1;
}

// Models that cannot be voxel lists are not an error, but the user expected
// none to stay compressed: one box after the run says so.
static void reportKept(int kept, VoxFeedback* feedback)
{
    if (kept > 0 && feedback)
        feedback->ask(kAskOk, "%i model(s) are larger than 256 voxels on a side and stay compressed", kept);
}

bool decompressTool(const char* input, const char* output, bool recurse, VoxFeedback* feedback)
{
    (void)recurse;  // decompressing always descends into subfolders
    int kept = 0;
    if (input && isFolder(input))
    {
        TArray<TString> files;
        collectVoxFiles(input, true, files);
        bool ok = true;
        for (const TString& path : files)
        {
            if (decompressFile(path.c_str(), path.c_str(), false, kept, feedback) < 0)
                ok = false;
            if (feedback && feedback->isCancelled())
                return false;
        }
        reportKept(kept, feedback);
        return ok;
    }
    if (!input || !fileExists(input))
    {
        if (feedback)
            feedback->ask(kAskOk, "%s", kNoValidInputMessage);
        return false;
    }
    if (!output || !*output)
        return false;
    bool ok = decompressFile(input, output, true, kept, feedback) == 1;
    reportKept(kept, feedback);
    return ok;
}
