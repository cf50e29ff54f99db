/*
 * Turns image files into the two in-memory forms the program works with: packed 8-bit RGBA pixels
 * and a single channel of reals. Both loaders go through one decoding step that picks a reader by
 * path, reads the whole file into memory and fills a DecodedImage. They then check its sample
 * kind, depth, channels and buffer length before converting it pixel by pixel. The size test,
 * which decoders use too, keeps pixel counts within 32 bits, and the casts to int in the loaders
 * depend on that. Normalizing is a separate step on reals that are already loaded.
 */
#include "io/Image.h"

#include "core/TFile.h"
#include "core/TMemory.h"
#include "core/TPath.h"
#include "core/TString.h"
#include "io/ImageCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

uint64_t imageMemoryLimit()
{
    // A decoded buffer plus its converted copy must both fit.
    return memoryLimit();
}

bool imageSizeAllowed(int64_t width, int64_t height, int64_t bytesPerPixel)
{
    if (width < 1 || height < 1 || bytesPerPixel < 1)
        return false;
    // Dividing instead of multiplying keeps the test itself from overflowing. For height 65536 the
    // largest width is 32767, since 32768 * 65536 is 2^31, one more than a signed 32-bit count
    // holds.
    if (width > INT32_MAX / height)
        return false;  // the pixel arrays count in 32 bits
    uint64_t bytes = (uint64_t)width * (uint64_t)height * (uint64_t)bytesPerPixel;
    // Dividing back exposes a product that wrapped around 64 bits, which could otherwise look
    // small enough for the limit.
    return bytes <= imageMemoryLimit() && bytes / (uint64_t)bytesPerPixel == (uint64_t)width * (uint64_t)height;
}

namespace
{

enum class ImageFormat
{
    Unknown,
    Png,
    Tga,
    Jpg,
    Tif,
};

// Goes by the ending alone and not by the content, so .jpeg and .tiff come out as Unknown, and a
// PNG named .jpg is handed to the JPEG decoder.
ImageFormat formatFromPath(const char* path)
{
    TString p(path);
    static const struct
    {
        const char* ext;
        ImageFormat format;
    } kTable[] = {{".png", ImageFormat::Png}, {".tga", ImageFormat::Tga}, {".jpg", ImageFormat::Jpg}, {".tif", ImageFormat::Tif}};
    for (const auto& e : kTable)
        if (p.endsWith(e.ext, false))
            return e.format;
    return ImageFormat::Unknown;
}

bool decodeFile(const char* path, bool forColour, DecodedImage& img)
{
    ImageFormat format = formatFromPath(path);
    if (format == ImageFormat::Unknown)
        return false;
    std::vector<uint8_t> file;
    // The callback sizes the buffer once the length is known and returns the place to read into.
    if (!readWholeFile(path, imageMemoryLimit(), [&](size_t size) {
            file.resize(size);
            return file.data();
        }))
        return false;
    switch (format)
    {
    case ImageFormat::Png:
        return decodePng(file.data(), file.size(), forColour, img);
    case ImageFormat::Tga:
        return decodeTga(file.data(), file.size(), forColour, img);
    // forColour is not passed on: JPEG always decodes to 3 channels, which both loaders accept.
    case ImageFormat::Jpg:
        return decodeJpeg(file.data(), file.size(), img);
    case ImageFormat::Tif:
        return decodeTiff(file.data(), file.size(), forColour, img);
    case ImageFormat::Unknown:
        break;
    }
    return false;
}

// The result is cut, not rounded: 128 gives about 55.98 and so 55.
uint8_t linearByte(uint8_t c)
{
    double v = std::trunc(255.0 * std::pow(c / 255.0, 2.2));
    return (uint8_t)std::clamp(v, 0.0, 255.0);
}

}  // namespace

bool loadImage(Image& out, const char* path, bool linearize)
{
    DecodedImage img;
    if (!decodeFile(path, true, img))
        return false;
    int channels = img.channels;
    if (img.kind == kSampleFloat || (img.bitDepth != 8 && img.bitDepth != 16) || (channels != 3 && channels != 4))
        return false;
    int64_t count = (int64_t)img.width * img.height;
    int sampleBytes = img.bitDepth / 8;
    // The size test has to come first: it rejects dimensions below 1, so count is positive by the
    // time it is cast to unsigned.
    if (!imageSizeAllowed(img.width, img.height, 4) ||
        img.bytes.size() < (uint64_t)count * (uint64_t)(channels * sampleBytes))
        return false;

    out.width = img.width;
    out.height = img.height;
    out.pixels.resize((int)count);
    // Of a 16-bit sample only the most significant byte is kept.
    int msb = (sampleBytes == 2 && !img.bigEndian16) ? 1 : 0;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // Samples in machine order already have their high byte first on such a machine.
    msb = 0;
#endif
    const uint8_t* src = img.bytes.data();
    bool transparent = false;
    for (int64_t i = 0; i < count; ++i)
    {
        const uint8_t* p = src + i * channels * sampleBytes;
        // With msb 1 and 2-byte samples, red, green and blue come from bytes 1, 3 and 5 of the
        // pixel.
        uint8_t c[4] = {p[msb], p[sampleBytes + msb], p[2 * sampleBytes + msb], 255};
        if (channels == 4)
            c[3] = p[3 * sampleBytes + msb];
        transparent |= c[3] != 255;
        out.pixels[(int)i] = (uint32_t)c[0] | ((uint32_t)c[1] << 8) | ((uint32_t)c[2] << 16) | ((uint32_t)c[3] << 24);
    }
    out.hasTransparency = transparent;

    if (linearize)
    {
        // A table of 256 entries saves a pow call per channel of each pixel. Alpha is not a colour
        // and passes through the mask unchanged.
        uint8_t table[256];
        for (int c = 0; c < 256; ++c)
            table[c] = linearByte((uint8_t)c);
        for (uint32_t& px : out.pixels)
            px = (uint32_t)table[px & 0xFF] | ((uint32_t)table[(px >> 8) & 0xFF] << 8) |
                 ((uint32_t)table[(px >> 16) & 0xFF] << 16) | (px & 0xFF000000u);
    }
    return true;
}

namespace
{

float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

uint16_t readSample16(const uint8_t* p, bool bigEndian)
{
    if (bigEndian)
        return (uint16_t)((p[0] << 8) | p[1]);
    // memcpy because p need not be aligned for 16-bit access; the bytes are already in machine
    // order.
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

}  // namespace

bool loadFloatImage(FloatImage& out, const char* path, bool isSigned)
{
    DecodedImage img;
    if (!decodeFile(path, false, img))
        return false;
    ImageFormat format = formatFromPath(path);
    // The float loader wants RGB from every reader but TIFF, whose first
    // channel is taken whatever the sample count.
    if (format != ImageFormat::Tif && img.channels != 3)
        return false;
    if (img.channels < 1)
        return false;
    int sampleBytes = img.bitDepth / 8;
    bool supported = (img.kind == kSampleFloat && img.bitDepth == 32) ||
                     (img.kind != kSampleFloat && (img.bitDepth == 8 || img.bitDepth == 16));
    if (!supported)
        return false;
    int64_t count = (int64_t)img.width * img.height;
    // The stride spans a whole pixel, so reading at i * stride takes the first channel and passes
    // over the others.
    int64_t stride = (int64_t)img.channels * sampleBytes;
    if (!imageSizeAllowed(img.width, img.height, 4) || img.bytes.size() < (uint64_t)(count * stride))
        return false;

    out.width = img.width;
    out.height = img.height;
    out.isSigned = isSigned;
    out.values.resize((int)count);
    const uint8_t* src = img.bytes.data();
    float* dst = out.values.data();

    if (img.kind == kSampleFloat)
    {
        // Float samples are taken as they are; only a range beyond 1 is
        // scaled down by its maximum.
        float hi = -INFINITY;
        for (int64_t i = 0; i < count; ++i)
        {
            float v;
            memcpy(&v, src + i * stride, 4);
            dst[i] = v;
            // NaN fails this comparison, so it never becomes the maximum.
            if (v > hi)
                hi = v;
        }
        if (hi > 1)
            for (int64_t i = 0; i < count; ++i)
                dst[i] /= hi;
        return true;
    }

    bool fileSigned = img.kind == kSampleSigned;
    if (img.bitDepth == 8)
    {
        for (int64_t i = 0; i < count; ++i)
        {
            uint8_t b = src[i * stride];
            if (fileSigned)
            {
                int s = (int8_t)b;
                // Signed output maps -128 to -1 and 127 to about 0.992. Unsigned output maps 127
                // to 1 and clamps negative samples to 0.
                dst[i] = isSigned ? clampf(s * 0.0078125f, -1, 1) : clampf(s / 127.0f, 0, 1);
            }
            else
                dst[i] = isSigned ? clampf((b - 128) * 0.0078125f, -1, 1) : clampf(b / 255.0f, 0, 1);
        }
    }
    else
    {
        for (int64_t i = 0; i < count; ++i)
        {
            uint16_t v = readSample16(src + i * stride, img.bigEndian16);
            if (fileSigned)
            {
                // Signed elevation tiles mark missing data with -32768; below
                // zero means below the unsigned map's floor, not bright.
                int s = (int16_t)v;
                // The factor is 1/32768, so -32768 gives -1 when the output is signed.
                dst[i] = isSigned ? clampf(s * 0.000030517578f, -1, 1) : clampf(s / 32767.0f, 0, 1);
            }
            else
                dst[i] = isSigned ? clampf((v - 32768) * 0.000030517578f, -1, 1) : clampf(v / 65535.0f, 0, 1);
        }
    }
    return true;
}

void FloatImage::normalize(float floor)
{
    if (values.isEmpty())
        return;
    float lo = values[0], hi = values[0];
    for (float v : values)
    {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Also leaves when the first value is NaN: lo and hi then stay NaN and the comparison fails.
    if (!(lo < hi))
        return;
    if (!isSigned)
    {
        if (!(hi < 1))
            return;
        // With a positive lo the darkest sample would come out as 0, so floor holds it up.
        // Otherwise zeros may stay zero.
        float f = lo > 0 ? floor : 0.0f;
        for (float& v : values)
            v = clampf((v - lo) / hi, f, 1);
    }
    else
    {
        // One divisor for both signs keeps zero in place: -0.5 and 0.25 become -1 and 0.5.
        float m = std::max(std::fabs(lo), std::fabs(hi));
        if (!(m < 1))
            return;
        for (float& v : values)
            v = clampf(v / m, -1, 1);
    }
}
