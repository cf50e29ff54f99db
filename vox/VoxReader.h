// Reading .vox files into a VoxDocument.
//
// Safe on untrusted input: every count is bounded by the bytes left in its
// chunk, truncated files end the walk quietly, and the result is true or
// false, never a crash. Nothing is printed.
#pragma once

#include "vox/VoxDocument.h"

class ISerialize;

// Appends the file's chunks to the document's MAIN, builds the node list, the
// world transforms and instances, the default scene of a single-model file
// and the model count. False (document unchanged) when the file cannot be
// opened, the magic is not "VOX " or the first chunk is not MAIN.
bool loadVox(VoxDocument& document, const char* path);
// The same from bytes in memory.
bool loadVoxFromMemory(VoxDocument& document, const uint8_t* data, int64_t size);
// The same from any reader positioned at the start of the file.
bool loadVoxFrom(VoxDocument& document, ISerialize& stream);

// Reads the sizes, content and children of a chunk whose id was just read.
void readTree(VoxChunk& chunk, ISerialize& stream);
