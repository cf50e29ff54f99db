// The format decoders behind loadImage and loadFloatImage, working on a file's
// bytes held in memory. Each returns false on any error and prints nothing;
// each is safe on arbitrary bytes (the fuzz targets call them directly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum SampleKind : int32_t
{
    kSampleUnsigned = 1,
    kSampleSigned = 2,
    kSampleFloat = 3,
};

// Decoded samples: width * height pixels of `channels` samples of
// bitDepth / 8 bytes each, packed rows, top row first. 16-bit samples are
// big-endian when bigEndian16 is set (PNG), otherwise in machine order
// (TIFF, as libtiff delivers them).
struct DecodedImage
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t bitDepth = 8;
    SampleKind kind = kSampleUnsigned;
    bool bigEndian16 = false;
    std::vector<uint8_t> bytes;
};

// The largest decoded buffer any loader allocates, from the machine's memory.
uint64_t imageMemoryLimit();
// width * height * bytesPerPixel fits the memory limit and the 32-bit counts
// of the image arrays; false for dimensions below 1.
bool imageSizeAllowed(int64_t width, int64_t height, int64_t bytesPerPixel);

// libpng with the conversions of the colour loader (wantAlpha: result must be
// 4 channels) or of the float loader (result must be 3 channels).
bool decodePng(const uint8_t* data, size_t size, bool wantAlpha, DecodedImage& out);
// libjpeg, always 3 channels of 8 bits.
bool decodeJpeg(const uint8_t* data, size_t size, DecodedImage& out);
// Own reader: 3 channels, or 4 with wantAlpha.
bool decodeTga(const uint8_t* data, size_t size, bool wantAlpha, DecodedImage& out);
// libtiff, the first image directory. rgba: libtiff's RGBA decoding into 4
// channels of 8 bits (refused for float and 2-sample files); otherwise the
// raw samples, of which only the first channel is kept (channels == 1).
bool decodeTiff(const uint8_t* data, size_t size, bool rgba, DecodedImage& out);
