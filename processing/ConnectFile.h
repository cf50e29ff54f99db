// The Connectivity tool's jobs: join the islands of a .vox file into one
// piece ("Process"), or count the islands of a file or of every .vox file in
// a folder ("Check").
#pragma once

#include "core/TArray.h"
#include "core/TString.h"

class VoxFeedback;

// One line of a check: a file (or a shape of it) with its island count, or a
// file that could not be loaded.
struct ConnectivityResult
{
    TString name;     // file name, "file / shape" in individual mode
    int islands = 0;  // more than one; 0 when failed
    bool failed = false;
};

// Loads input and writes output. With individual, every model is connected
// in its own grid and stored back in place (compressed models stay
// compressed); otherwise all shapes are merged in world space, connected and
// written through the output stage with the input's palette and materials.
// accuracy is the sampling stride (VoxIsland::strideOf). False (nothing
// written) when loading, merging, decoding a model or saving fails, or when
// cancelled; each failure but a cancel is reported through feedback.
bool connectFile(const char* input, const char* output, int accuracy, bool individual, VoxFeedback* feedback);

// Counts the islands of path (a .vox file, or the .vox files directly in a
// folder): per shape with individual, else of all shapes merged. Appends
// every file or shape with more than one island, and every file that fails
// to load, to results, and returns the sum of the island counts of the
// listed disconnected entries. Reports "No disconnected parts found" when
// nothing is disconnected and no file failed, and "No valid input, check if
// file or path is valid" (result 0) for a path that is neither.
int checkFiles(const char* path, bool individual, TArray<ConnectivityResult>& results, VoxFeedback* feedback);

extern const char* const kNoDisconnectedPartsMessage;
