// The TGA reader on arbitrary bytes, with and without alpha.
#include "io/ImageCodecs.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool alpha : {true, false})
    {
        DecodedImage img;
        if (!decodeTga(data, size, alpha, img))
            continue;
        size_t expected = (size_t)img.width * (size_t)img.height * (alpha ? 4 : 3);
        if (img.width < 1 || img.height < 1 || img.bytes.size() != expected)
            abort();
        // Nothing larger than the bytes can carry: run-length packets give at
        // most 128 pixels per packet of two or more bytes.
        if ((uint64_t)img.width * (uint64_t)img.height > (uint64_t)size * 128)
            abort();
    }
    return 0;
}
