/*
 * Joins the separate islands of a .vox file into one piece, or counts them. connectFile loads the
 * document once, then either swaps its voxel chunks in place and saves it, or merges the shapes
 * into a single grid that is written through VoxScene. checkFiles turns its path into a list of
 * files and passes them one at a time to checkOne, which appends to the caller's results and adds
 * to a running total.
 */
#include "processing/ConnectFile.h"

#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "processing/ToolInput.h"
#include "processing/VoxIsland.h"
#include "processing/VoxScene.h"
#include "vox/VoxCompress.h"
#include "vox/VoxDocument.h"
#include "vox/VoxQXCZ.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"
#include "vox/VoxWriter.h"

const char* const kNoDisconnectedPartsMessage = "No disconnected parts found";

namespace
{
// The new voxel chunk of a connected model, of the same kind as the old one.
VoxChunk* encodeLike(const VoxChunk& old, const VoxObject& grid, int level)
{
    // A null can only come from this compressed branch; connectModels tests for it before it
    // touches the old chunk. The caller owns the returned chunk.
    if (old.id == kChunkQXCZ)
        return makeQXCZFromGrid(grid, level);
    auto* list = new VoxChunk_XYZI();
    list->voxels = encodeVoxels(grid);
    return list;
}

// Swaps voxel chunks inside doc itself while walking the chunk list. A false return can leave some
// models connected and others not, so the caller must drop doc instead of saving it, as
// connectFile does.
bool connectModels(VoxDocument& doc, const char* input, int accuracy, VoxFeedback* feedback)
{
    if (feedback)
        feedback->beginStage(0, "Connecting voxels...");
    TArray<VoxChunk*>& chunks = doc.chunks();
    const int models = doc.sizeChunkCount();
    int model = -1;
    for (int i = 0; i < chunks.count(); ++i)
    {
        if (chunks[i]->id != kChunkSIZE)
            continue;
        // Counted before the skip below, so the number in a message is the zero-based position
        // among all SIZE chunks, including those without voxels.
        ++model;
        // A SIZE chunk is paired with the chunk right after it. Testing i + 1 first keeps the
        // lookup inside the list when SIZE comes last; an unpaired SIZE is left alone.
        if (i + 1 >= chunks.count() || (chunks[i + 1]->id != kChunkXYZI && chunks[i + 1]->id != kChunkQXCZ))
            continue;
        VoxObject grid;
        if (!decodeModel(*static_cast<const VoxChunk_SIZE*>(chunks[i]), chunks[i + 1], grid))
        {
            // Storing an empty grid in its place would lose the model.
            if (feedback)
                feedback->ask(kAskOk, "Model %i of '%s' could not be decoded, nothing was written", model, input);
            return false;
        }
        VoxIsland::connectIslands(grid, accuracy, nullptr);
        VoxChunk* replacement = encodeLike(*chunks[i + 1], grid, doc.root().compressionLevel);
        if (!replacement)
        {
            if (feedback)
                feedback->ask(kAskOk, "Model %i of '%s' could not be compressed, nothing was written", model, input);
            return false;
        }
        // decodeModel and encodeLike both read the old chunk, so it is freed only once its
        // replacement exists.
        delete chunks[i + 1];
        chunks[i + 1] = replacement;
        if (feedback)
        {
            feedback->progress((float)(model + 1) / (float)models, "%s", "");
            if (feedback->isCancelled())
                return false;
        }
    }
    if (feedback)
        feedback->endStage();
    return true;
}

bool connectMerged(VoxDocument& doc, const char* input, const char* output, int accuracy, VoxFeedback* feedback)
{
    VoxScene scene;
    VoxBox bounds;
    if (!mergeToolInput(doc, input, scene.grid, &bounds, nullptr, feedback))
        return false;
    if (feedback)
        feedback->beginStage(0, "Connecting voxels...");
    VoxIsland::connectIslands(scene.grid, accuracy, feedback);
    if (feedback)
    {
        // Tested before generate, so a cancel while connecting writes no output.
        if (feedback->isCancelled())
            return false;
        feedback->endStage();
    }

    VoxScene::Params params = reworkParams(doc, 1);
    // The centre of the merged bounds supplies the X and Y offset; Z is 0 whatever height the
    // shapes had.
    int32_t centre[3];
    boxCenter(bounds, centre);
    params.offset[0] = (float)centre[0];
    params.offset[1] = (float)centre[1];
    params.offset[2] = 0;
    return scene.generate(TString(output), params, nullptr, nullptr, feedback);
}

// Island counts of one file: the file as a whole or each of its shapes.
void checkOne(const TString& path, bool individual, TArray<ConnectivityResult>& results, int& total)
{
    const TString name = fileName(path.c_str());
    VoxDocument doc;
    if (!loadVox(doc, path.c_str()))
    {
        // A failed file gets an entry with 0 islands and leaves total as it was.
        ConnectivityResult failed;
        failed.name = name;
        failed.failed = true;
        results.add(failed);
        return;
    }
    // A single island or an empty grid adds nothing. Grids with 1, 3 and 2 islands give two
    // entries and raise total by 5, so total sums islands, not files.
    auto add = [&](const TString& label, int islands) {
        if (islands < 2)
            return;
        ConnectivityResult r;
        r.name = label;
        r.islands = islands;
        results.add(r);
        total += islands;
    };
    if (individual)
    {
        TArray<VoxSceneObject*> objects;
        generateObjects(doc, objects, false, nullptr);
        for (int i = 0; i < objects.count(); ++i)
        {
            TString label = name + " / " + (objects[i]->name.isEmpty() ? TString::format("shape %i", i) : objects[i]->name);
            add(label, VoxIsland::countIslands(objects[i]->grid));
            // The objects belong to this function, so each is freed as soon as its islands are
            // counted.
            delete objects[i];
        }
        return;
    }
    VoxObject grid;
    if (!mergeObjects(doc, grid, nullptr, nullptr, nullptr))
    {
        ConnectivityResult failed;
        failed.name = name;
        failed.failed = true;
        results.add(failed);
        return;
    }
    add(name, VoxIsland::countIslands(grid));
}
}  // namespace

bool connectFile(const char* input, const char* output, int accuracy, bool individual, VoxFeedback* feedback)
{
    VoxDocument doc;
    if (!loadToolInput(doc, input, feedback))
        return false;
    if (!individual)
        return connectMerged(doc, input, output, accuracy, feedback);
    if (!connectModels(doc, input, accuracy, feedback))
        return false;
    return saveVox(doc, output, false, feedback);
}

int checkFiles(const char* path, bool individual, TArray<ConnectivityResult>& results, VoxFeedback* feedback)
{
    TArray<TString> files;
    if (isFolder(path))
        collectVoxFiles(path, false, files);
    else if (fileExists(path))
        files.add(TString(path));
    else
    {
        if (feedback)
            feedback->ask(kAskOk, "%s", kNoValidInputMessage);
        return 0;
    }
    const bool folder = isFolder(path);
    if (feedback && folder)
        feedback->beginStage(0, "Checking %i files...", files.count());
    int total = 0;
    // The caller's array may already hold entries; starting here keeps older failures out of the
    // check below.
    const int firstResult = results.count();
    for (int i = 0; i < files.count(); ++i)
    {
        if (feedback && folder)
        {
            feedback->progress((float)i / (float)files.count(), "Checking file '%s'", files[i].c_str());
            if (feedback->isCancelled())
                break;
        }
        checkOne(files[i], individual, results, total);
    }
    if (feedback && folder)
        feedback->endStage();
    bool anyFailed = false;
    for (int i = firstResult; i < results.count(); ++i)
        anyFailed = anyFailed || results[i].failed;
    // An entry adds at least 2, so a total below 2 means that nothing disconnected was found. A
    // failed file suppresses the message, since its islands are unknown.
    if (feedback && total < 2 && !anyFailed)
        feedback->ask(kAskOk, "%s", kNoDisconnectedPartsMessage);
    return total;
}
