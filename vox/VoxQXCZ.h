// The compressed model chunk: a model's dense grid as a zlib stream that is
// sync-flushed after every 8192-byte piece and never finished.
#pragma once

#include "vox/VoxChunk.h"
#include "vox/VoxTypes.h"

// Level is clamped to 1..9. Voxels outside the sizes are ignored.
VoxChunk_QXCZ* makeQXCZFromVoxels(const VoxChunk_XYZI& voxels, int sizeX, int sizeY, int sizeZ, int level);
VoxChunk_QXCZ* makeQXCZFromGrid(const VoxObject& grid, int level);
VoxChunk_QXCZ* makeQXCZFromRegion(const VoxObject& grid, const VoxBox& box, int level);
// New voxel list, or null when the payload does not inflate cleanly, the
// sizes are invalid or a side is longer than a voxel list can hold. A payload shorter than the grid leaves the rest empty;
// output beyond the grid's size is cut off.
VoxChunk_XYZI* decodeQXCZ(const VoxChunk_QXCZ& chunk);
// Inflates straight into a grid of the chunk's sizes.
bool decodeQXCZGrid(const VoxChunk_QXCZ& chunk, VoxObject& grid);

// Raw payload codec, exposed for tests.
bool compressGrid(const uint8_t* grid, uint64_t size, int level, TArray<uint8_t>& payload);
bool inflatePayload(const uint8_t* payload, int64_t size, uint8_t* grid, uint64_t gridSize);

// Largest grid the decoder accepts (bytes); larger sizes fail the decode.
const uint64_t kMaxQXCZGridBytes = (uint64_t)1 << 34;
