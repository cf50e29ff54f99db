// The FBX writer's number-array compressor: whatever array it is given, a
// stream it says it made must inflate, in zlib, to exactly that array, and a
// limit it is given must hold. The first byte picks the element size and the
// limit and whether the rest is the array itself (trimmed to whole elements)
// or pairs of a value and a run length, for the long runs of mesh indices.
#include "character/fbx/FbxDeflate.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void expectInflatesTo(const TArray<uint8_t>& stream, const uint8_t* bytes, size_t size, size_t limit)
{
    if ((size_t)stream.count() >= limit)
        abort();
    std::vector<uint8_t> out(size + 1);
    uLongf got = (uLongf)out.size();
    if (uncompress(out.data(), &got, stream.data(), (uLong)stream.count()) != Z_OK || got != size ||
        (size && memcmp(out.data(), bytes, size) != 0))
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const int elementSize = (mode & 1) ? 8 : 4;
    std::vector<uint8_t> expanded;
    const uint8_t* bytes = data + 1;
    size_t length = size - 1;
    if (mode & 4)
    {
        for (size_t i = 1; i + 1 < size && expanded.size() < (1u << 22); i += 2)
            for (int r = 0; r < 1 + data[i + 1] * 37; ++r)
                for (int b = 0; b < elementSize; ++b)
                    expanded.push_back(b == 0 ? (uint8_t)(data[i] & 7) : 0);
        bytes = expanded.data();
        length = expanded.size();
    }
    size_t count = length / (size_t)elementSize;
    length = count * (size_t)elementSize;
    // no limit, or one near the raw size, where refusing is the likely answer
    size_t limit = (mode & 2) ? length / 2 + (mode >> 3) : SIZE_MAX;

    TArray<uint8_t> stream;
    if (deflateWordsStream(bytes, length, elementSize, limit, stream))
        expectInflatesTo(stream, bytes, length, limit);

    if (elementSize == 4)
    {
        (void)hasLongRuns(bytes, count);
        TArray<uint8_t> runs;
        if (deflateRuns(bytes, count, limit, runs))
            expectInflatesTo(runs, bytes, length, limit);
    }

    // two pieces joined into one stream, split at a whole element
    if (count >= 2)
    {
        size_t cut = (count / 2) * (size_t)elementSize;
        TArray<uint8_t> first, second;
        if (deflateWords(bytes, cut, elementSize, false, SIZE_MAX, first) &&
            deflateWords(bytes + cut, length - cut, elementSize, true, SIZE_MAX, second))
        {
            TArray<uint8_t> joined;
            uint8_t header[2], trailer[4];
            zlibStreamHeader(header);
            zlibStreamTrailer(bytes, length, trailer);
            for (uint8_t b : header)
                joined.add(b);
            for (uint8_t b : first)
                joined.add(b);
            for (uint8_t b : second)
                joined.add(b);
            for (uint8_t b : trailer)
                joined.add(b);
            expectInflatesTo(joined, bytes, length, SIZE_MAX);
        }
    }
    return 0;
}
