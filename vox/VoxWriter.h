// Writing a VoxDocument to a .vox file.
#pragma once

#include "vox/VoxDocument.h"

class ISerialize;
class VoxFeedback;

// Writes the document in chunk-list order, through a temporary file beside
// path that replaces path only once the whole write succeeded. With
// rebuildScene the nTRN/nGRP/nSHP chunks are first regenerated from the node
// list. A file whose chunk sizes would overflow 32 bits is not written: the
// feedback (may be null) shows the overflow message and the result is false.
// Any other failure (the folder cannot be written, a short write, the rename)
// shows "Failed to write vox-file '<path>'" and leaves what was at path.
bool saveVox(VoxDocument& document, const char* path, bool rebuildScene, VoxFeedback* feedback);
// The same into memory (no overflow message); false on overflow.
bool saveVoxToMemory(VoxDocument& document, TArray<uint8_t>& bytes, bool rebuildScene);

// Replaces the scene chunks by chunks made from the node list.
void rebuildSceneChunks(VoxDocument& document);
// Writes one chunk and its children; sets s.error on a size overflow.
void writeTree(const VoxChunk& chunk, ISerialize& s);

extern const char* const kVoxOverflowMessage;
