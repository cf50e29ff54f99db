// The Optimization tool's job: re-cut an existing .vox file into a target
// number of shapes chosen by the shape optimizer.
#pragma once

#include "processing/VoxScene.h"

#include <cstdint>

class VoxFeedback;

// The target count of the Optimization tool is 2..10000; a larger target is
// held at this value (the optimizer's time grows with the count).
constexpr int32_t kMaxOptimizeTarget = 10000;

// Loads input, merges every shape instance into one world grid and writes it
// to output through the output stage with the optimizer on, keeping the
// input's palette, materials, notes and IMAP. stats (may be null) receives
// the written shape count and volume. target is held to at most
// kMaxOptimizeTarget. False when the input cannot be loaded
// (reported through feedback), the optimizer was cancelled or the save
// failed.
bool optimizeFile(const char* input, const char* output, const int32_t maxShapeSize[3], int32_t target,
                  bool compress, int32_t type, ShapeStats* stats, VoxFeedback* feedback);
