// Converting a document's models between voxel lists (XYZI) and compressed
// dense grids (QXCZ), and the two batch drivers of the Compression tool.
//
// The drivers work on one file or on every .vox file of a folder; each file
// is saved through a temporary file, so a failed or cancelled run never
// leaves a half-written file behind.
#pragma once

class VoxDocument;
class VoxFeedback;

// Replaces every XYZI child of MAIN in place by a QXCZ of the current SIZE,
// with stage "compressing file..." and "Chunk %i/%i" progress. An XYZI that
// cannot be compressed (no SIZE before it, a grid too large to allocate) is
// kept. Cancel returns false at once and leaves the document partly
// converted. feedback may be null.
bool compressModels(VoxDocument& document, int level, VoxFeedback* feedback);
// Replaces every QXCZ child in place by its voxel list; false at the first
// chunk that fails to decode (earlier chunks stay converted). A model with a
// side longer than 256 cannot be a voxel list: it stays compressed and is
// counted in keptCompressed (may be null).
bool decompressModels(VoxDocument& document, int* keptCompressed = nullptr);

// The Compress driver. input is a .vox file (written to output) or a folder
// (each file rewritten in place; subfolders with recurse). Asks "Overwrite
// existing file?" when input and output are the same text; No abandons the
// job. False when the input is not valid, the job was abandoned, cancelled,
// or a file could not be written. feedback may be null (no question is then
// asked and the answer is No).
bool compressTool(const char* input, const char* output, bool recurse, int level, VoxFeedback* feedback);
// The Decompress driver. A folder is always searched with its subfolders
// (recurse is not used). An input that is neither a folder nor a file shows
// "No valid input, check if file or path is valid"; a single file that does
// not load or decode shows why. Models wider than 256 stay compressed, and
// the feedback is told so (one OK box after the run). feedback
// (may be null) receives the writer's overflow message and is polled for
// cancel between files.
bool decompressTool(const char* input, const char* output, bool recurse, VoxFeedback* feedback = nullptr);

extern const char* const kNoValidInputMessage;
extern const char* const kOverwriteQuestion;
