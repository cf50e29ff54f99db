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
        // Nothing much larger than the bytes can carry: a run-length packet
        // of two bytes gives 128 pixels, and a file cut short reads its
        // missing pixels as zeros, up to the reader's fixed allowance of
        // 64 KiB of decoded pixels past that ratio.
        if ((uint64_t)img.width * (uint64_t)img.height * 4 > (uint64_t)size * 1024 + 65536)
            abort();
    }
    return 0;
}
