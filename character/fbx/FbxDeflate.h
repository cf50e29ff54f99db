// Deflate streams for the number arrays of FBX files, made faster than a
// general compressor makes them by knowing that the data are 32- or 64-bit
// numbers.
//
// deflateRuns: arrays made of long runs of one 32-bit value (per-corner
// normal, UV and material indices of voxel meshes: the six corners of a face
// share their index, and often a whole mesh shares one material). Every run
// costs at most four literals and a few copies of distance 4, and a stretch
// of runs seen shortly before is copied whole, so the stream is made in time
// proportional to the number of runs at most.
//
// deflateWords: any array of 32- or 64-bit numbers. Copies are looked for at
// word positions only (a general compressor tries every byte), which finds
// the repeated indices and coordinates of meshes at a fraction of the cost.
// Independent pieces of one array can be made at the same time and joined
// into one stream.
#pragma once

#include "core/TArray.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// True when the count little-endian 32-bit values at items change value
// seldom enough (on average every fourth element or less often) for
// deflateRuns to pay, as judged from up to eight stretches of 2048 elements
// spread over the array.
bool hasLongRuns(const uint8_t* items, size_t count);

// The zlib stream of the count little-endian 32-bit values at items into
// out. False, leaving out unspecified, when the stream would not be smaller
// than limit bytes, or when the runs are so short that the array would need
// more than two symbols an element.
bool deflateRuns(const uint8_t* items, size_t count, size_t limit, TArray<uint8_t>& out);

// The raw deflate blocks of the size bytes at bytes (elements of
// elementSize bytes, 4 or 8) into out, copies only from within these bytes. With last the final block ends the stream;
// otherwise the blocks end on a byte boundary (an empty stored block), so
// that the blocks of the next piece can follow directly. False when they
// would not be smaller than limit bytes.
bool deflateWords(const uint8_t* bytes, size_t size, int elementSize, bool last, size_t limit, TArray<uint8_t>& out,
                  struct FbxDeflateScratch* scratch = nullptr);

// One copy of a deflate stream and the literals just before it. The
// literals stay in the input and are coded straight from there: a symbol
// stored for each literal byte would cost a store and a load more for every
// byte of the array.
struct FbxDeflateSequence
{
    uint32_t literals;
    uint8_t length;         // less 3
    uint8_t distanceCode;   // 0 to 29
    uint16_t distanceExtra; // the code's extra bits
};

// The working memory of deflateWords, for one thread to keep from call to
// call: its tables are then neither allocated nor cleared for each piece.
struct FbxDeflateScratch
{
    static constexpr int kHashBits = 16;
    std::vector<int32_t> seen;
    size_t base = 1;  // above the tables' first entries (0)
    TArray<FbxDeflateSequence> sequences;
};

// The zlib stream of the size bytes at bytes in one piece; false when it
// would not be smaller than limit bytes.
bool deflateWordsStream(const uint8_t* bytes, size_t size, int elementSize, size_t limit, TArray<uint8_t>& out);

// The two bytes that start a zlib stream, and the four that end the stream
// of data (its Adler-32 checksum).
void zlibStreamHeader(uint8_t header[2]);
void zlibStreamTrailer(const uint8_t* data, size_t size, uint8_t trailer[4]);
