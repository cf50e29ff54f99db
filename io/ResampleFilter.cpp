/*
 * Computes the weight of a source pixel from its offset to the sampling point, for a filter chosen
 * by type or name. The constructor derives the scale factors and the radius, and weight() then
 * picks a product of two axis weights or a function of the distance.
 */
#include "io/ResampleFilter.h"

#include <cmath>
#include <cstring>

namespace
{

struct FilterInfo
{
    const char* name;
    float b, c;  // cubic parameters
    float radius;  // Lanczos a as well; the Gaussian's depends on the scale
};

// Indexed by FilterType, so the order has to follow the enum; the assertion below checks only the
// count.
const FilterInfo kFilters[] = {
    {"None", 0, 0, 0},
    {"Gaussian", 0, 0, 0},
    {"Bicubic", 0, 1, 2},
    {"Catmull", 0, 0.5f, 2},
    {"Mitchell", 1.0f / 3.0f, 1.0f / 3.0f, 2},
    {"Cardinal", 0, 0.75f, 2},
    {"BSpline", 1, 0, 2},
    {"Lanczos1", 0, 0, 1},
    {"Lanczos2", 0, 0, 2},
    {"Lanczos3", 0, 0, 3},
    {"Lanczos4", 0, 0, 4},
    {"Lanczos5", 0, 0, 5},
};
static_assert(sizeof(kFilters) / sizeof(kFilters[0]) == kFilterTypeCount, "one entry per filter type");

constexpr float kPi = 3.1415927f;

// Expects a distance of 0 or more. With b = 0 and c = 0.5 it gives 6 / 6 = 1 at d = 0 and (9 - 15
// + 6) / 6 = 0 at d = 1.
float cubic(float d, float b, float c)
{
    if (d <= 1)
        return ((12 - 9 * b - 6 * c) * d * d * d + (-18 + 12 * b + 6 * c) * d * d + (6 - 2 * b)) * 0.16666667f;
    if (d < 2)
        return ((-b - 6 * c) * d * d * d + (6 * b + 30 * c) * d * d + (-12 * b - 48 * c) * d + (8 * b + 24 * c)) *
               0.16666667f;
    return 0;
}

float sinc(float x)
{
    if (x == 0)
        return 1;
    return std::sin(kPi * x) / (kPi * x);
}

}  // namespace

const char* filterTypeName(FilterType type)
{
    if (type < 0 || type >= kFilterTypeCount)
        return nullptr;
    return kFilters[type].name;
}

// The match is exact, including case; null and unknown names give kFilterNone.
FilterType filterTypeFromName(const char* name)
{
    if (!name)
        return kFilterNone;
    for (int i = 0; i < kFilterTypeCount; ++i)
        if (strcmp(kFilters[i].name, name) == 0)
            return (FilterType)i;
    return kFilterNone;
}

ResampleFilter::ResampleFilter(int srcW, int srcH, int dstW, int dstH, FilterType filterType, bool wrapEdges)
    : srcWidth((float)srcW), srcHeight((float)srcH), sx((float)srcW / (float)dstW), sy((float)srcH / (float)dstH),
      radius(0), wrap(wrapEdges), type(filterType)
{
    // Has to come before the type is used as an index into kFilters.
    if (type < 0 || type >= kFilterTypeCount)
        type = kFilterNone;
    if (type == kFilterGaussian)
    {
        // Scaling down by 2 on both axes gives sqrt(8) = 2.83, so h is 3 and g about 4.24.
        int h = (int)std::sqrt(sx * sx + sy * sy) + 1;
        radius = (float)h;
        g = (float)h * 1.4142135f;
    }
    else
        radius = kFilters[type].radius;
}

float ResampleFilter::axisWeight(float d) const
{
    float a = kFilters[type].radius;
    float t = std::fabs(d);
    // Cuts the window off at a, beyond which the product of sines would go on oscillating.
    if (t > a)
        return 0;
    return sinc(t) * sinc(t / a);
}

// The results are not normalised: the Gaussian gives about 1.26 at distance 0.
float ResampleFilter::weight(float dx, float dy) const
{
    if (type == kFilterNone)
        return 0;
    if (isSeparable())
        return axisWeight(dx) * axisWeight(dy);
    float d = std::sqrt(dx * dx + dy * dy);
    if (type == kFilterGaussian)
    {
        float q = d / g;
        return std::exp(-0.5f * q * q / 0.1f) / (2.5066283f * 0.31622776f);
    }
    return cubic(d, kFilters[type].b, kFilters[type].c);
}
