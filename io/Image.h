// In-memory images and the image file loaders.
//
// Image is 8-bit RGBA (red in the lowest byte of each word), FloatImage one
// channel of reals in [0, 1], or [-1, 1] when loaded signed. Both are row-major,
// top row first, and valid only when width >= 1, height >= 1 and the array
// holds width * height entries; callers check all three.
//
// The loaders pick the reader by the last four characters of the path
// (".png", ".tga", ".jpg", ".tif", any case), are safe on untrusted files,
// print nothing and return false on any failure, leaving the output
// destructible but unspecified. They refuse files whose declared size the
// file's bytes cannot justify instead of allocating for it.
#pragma once

#include "core/TArray.h"
#include "core/TStream.h"

#include <cstdint>

enum FilterType : int32_t;

struct Image
{
    int32_t width = 0;
    int32_t height = 0;
    TArray<uint32_t> pixels;
    // Some pixel has alpha other than 255; resizing keeps alpha only then.
    bool hasTransparency = false;

    bool isValid() const { return width >= 1 && height >= 1 && pixels.count() == (int64_t)width * height; }
    uint32_t pixel(int x, int y) const { return pixels[x + y * width]; }

    // Replaces the image by its resampled version (ImageResize.cpp). Type
    // "None" gives all-zero pixels. With wrap, taps outside the image come
    // from the opposite edge.
    void resize(int newWidth, int newHeight, FilterType type, bool wrap);
};

struct FloatImage
{
    int32_t width = 0;
    int32_t height = 0;
    TArray<float> values;
    bool isSigned = false;

    bool isValid() const { return width >= 1 && height >= 1 && values.count() == (int64_t)width * height; }
    float value(int x, int y) const { return values[x + y * width]; }

    // Stretches a dark image to the full range. Unsigned: only when the
    // largest value is below 1, v -> clamp((v - lo) / hi, f, 1) with f = floor
    // when the smallest value is positive, else 0. Signed: only when the
    // largest magnitude m is below 1, v -> v / m. A flat image is left alone.
    void normalize(float floor);

    // Resampled version, never wrapping. Results stay in [0, 1], or [-1, 1]
    // for a signed image.
    void resize(int newWidth, int newHeight, FilterType type);
};

// 8-bit RGBA. With linearize, R, G and B go through trunc(255 * (c/255)^2.2).
bool loadImage(Image& out, const char* path, bool linearize);
// First channel of the file as reals. Refuses files whose decoded form is not
// RGB (grey+alpha PNGs and PNGs with a transparency chunk, for instance).
bool loadFloatImage(FloatImage& out, const char* path, bool isSigned);

// 8-bit PNG, RGB or RGBA: pixels are packed rows of 3 or 4 bytes per pixel,
// top row first. width and height must be at least 1. Nothing is printed.
bool savePng(TOutputStream& out, int width, int height, const uint8_t* pixels, bool withAlpha);
// savePng into a file; the old file is replaced only when the whole image
// was written.
bool savePngFile(const char* path, int width, int height, const uint8_t* pixels, bool withAlpha);
