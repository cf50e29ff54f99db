// PNG, JPEG and TIFF decoding from memory, each library with our error
// handling, in both the colour and the float configuration.
#include "io/ImageCodecs.h"

#include <cstdlib>

namespace
{

void check(const DecodedImage& img)
{
    if (img.width < 1 || img.height < 1 || img.channels < 1 || img.bitDepth < 8)
        abort();
    if (img.bytes.size() < (size_t)img.width * img.height * img.channels * (img.bitDepth / 8))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool colour : {true, false})
    {
        DecodedImage png, tiff;
        if (decodePng(data, size, colour, png))
            check(png);
        if (decodeTiff(data, size, colour, tiff))
            check(tiff);
    }
    DecodedImage jpeg;
    if (decodeJpeg(data, size, jpeg))
        check(jpeg);
    return 0;
}
