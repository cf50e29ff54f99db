// The resampling filters: names, weight functions and the set-up of one
// resize. Image::resize and FloatImage::resize (ImageResize.cpp) use them.
#pragma once

#include <cstdint>

enum FilterType : int32_t
{
    kFilterNone = 0,
    kFilterGaussian = 1,
    kFilterBicubic = 2,
    kFilterCatmull = 3,
    kFilterMitchell = 4,
    kFilterCardinal = 5,
    kFilterBSpline = 6,
    kFilterLanczos1 = 7,
    kFilterLanczos2 = 8,
    kFilterLanczos3 = 9,
    kFilterLanczos4 = 10,
    kFilterLanczos5 = 11,
    kFilterTypeCount = 12,
};

// The user-visible name, also what settings files store; null out of range.
const char* filterTypeName(FilterType type);
// Exact, case-sensitive match; anything else (null too) is kFilterNone.
FilterType filterTypeFromName(const char* name);

// One resize from srcWidth x srcHeight to dstWidth x dstHeight (all >= 1).
struct ResampleFilter
{
    ResampleFilter(int srcWidth, int srcHeight, int dstWidth, int dstHeight, FilterType type, bool wrap);

    // Tap offsets run from firstTap() to lastTap() inclusive, on both axes;
    // empty (first > last) for "None".
    int firstTap() const { return (int)(1.0f - radius); }
    int lastTap() const { return (int)radius; }

    // Weight of a tap at offset (dx, dy) from the sample position, before the
    // halving of negative weights.
    float weight(float dx, float dy) const;
    // Lanczos filters are separable: weight(dx, dy) == axisWeight(dx) * axisWeight(dy).
    bool isSeparable() const { return type >= kFilterLanczos1; }
    float axisWeight(float d) const;

    float srcWidth, srcHeight;
    float sx, sy;
    float radius;
    float g = 0;  // Gaussian width
    float centre = 0.5f;
    bool wrap;
    FilterType type;
};
