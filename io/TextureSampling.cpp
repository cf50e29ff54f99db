/*
 * Turns a texture coordinate into pixel indices and blend weights for each axis, then reads packed
 * 8-bit or float images with them. A coordinate is first wrapped or clamped, scaled to pixels and
 * shifted by half a pixel; the point samplers keep the lower index, the bilinear ones keep two
 * neighbours and the fraction between them. The axis forms let a caller do that step once per row
 * and column and hand the result to the packed blend. Height normals come from four clamped
 * bilinear reads.
 */
#include "io/TextureSampling.h"

#include <cmath>

namespace
{

int clampIndex(int i, int size)
{
    return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

float wrapOrClamp(float u, bool wrap)
{
    // Wrapping turns -0.25 into 0.75 and 1.0 into 0. In the clamped form NaN fails both
    // comparisons and comes back unchanged, so the callers have to deal with it.
    if (wrap)
        return u - std::floor(u);
    return u < 0 ? 0 : (u > 1 ? 1 : u);
}

int pointIndex(float u, int size, bool wrap)
{
    // The shift is the one axisTaps uses, so the result equals its i0: with size 4, u = 0.4 gives
    // t = 1.1 and pixel 1.
    float t = wrapOrClamp(u, wrap) * (float)size - 0.5f;
    // NaN coordinates land on pixel 0 rather than on an undefined conversion.
    if (!(t > -1.0f))
        return 0;
    if (t >= (float)size)
        return size - 1;
    return clampIndex((int)std::floor(t), size);
}

struct BilinearTaps
{
    int x0, x1, y0, y1;
    float tx, ty;
};

void axisTaps(float u, int size, bool wrap, int& i0, int& i1, float& t)
{
    float f = wrapOrClamp(u, wrap) * (float)size - 0.5f;
    // Only NaN differs from itself; replaced by 0 it selects pixel 0 with full weight and keeps
    // the int conversion below defined.
    if (!(f == f))
        f = 0;
    float fl = std::floor(f);
    // The weight is taken before the indices are clamped. At u = 0, f is -0.5 and t is 0.5, but
    // both indices clamp to 0, so the edge pixel blends with itself.
    t = f - fl;
    int i = (int)fl;
    i0 = clampIndex(i, size);
    i1 = clampIndex(i + 1, size);
}

BilinearTaps bilinearTaps(int width, int height, float u, float v, bool wrap)
{
    BilinearTaps b;
    axisTaps(u, width, wrap, b.x0, b.x1, b.tx);
    axisTaps(v, height, wrap, b.y0, b.y1, b.ty);
    return b;
}

uint32_t channel(uint32_t p, int k)
{
    return (p >> (8 * k)) & 0xFF;
}

// byte / 255 for every byte: the floats of the division without one
// division per channel and tap.
struct UnitBytes
{
    float value[256] = {};
    constexpr UnitBytes()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = (float)i / 255.0f;
    }
};

constexpr UnitBytes kUnitBytes;

}  // namespace

BilinearAxis bilinearAxis(float u, int size, bool wrap)
{
    BilinearAxis a;
    axisTaps(u, size, wrap, a.i0, a.i1, a.t);
    return a;
}

int pointAxis(float u, int size, bool wrap)
{
    return pointIndex(u, size, wrap);
}

uint32_t sampleBilinear(const Image& image, const BilinearAxis& x, const BilinearAxis& y)
{
    const uint32_t* row0 = image.pixels.data() + (int64_t)y.i0 * image.width;
    const uint32_t* row1 = image.pixels.data() + (int64_t)y.i1 * image.width;
    uint32_t p00 = row0[x.i0], p10 = row0[x.i1];
    uint32_t p01 = row1[x.i0], p11 = row1[x.i1];
    uint32_t result = 0;
    for (int k = 0; k < 4; ++k)
    {
        // Each product is truncated on its own, so even a flat area can lose a step: 255 at t =
        // 0.5 gives 127 + 127 = 254.
        float top = std::trunc((float)channel(p00, k) * (1 - x.t)) + std::trunc((float)channel(p10, k) * x.t);
        float bottom = std::trunc((float)channel(p01, k) * (1 - x.t)) + std::trunc((float)channel(p11, k) * x.t);
        float c = std::trunc(top * (1 - y.t)) + std::trunc(bottom * y.t);
        result |= (uint32_t)(c > 255 ? 255 : c) << (8 * k);
    }
    return result;
}

uint32_t samplePoint(const Image& image, float u, float v, bool wrap)
{
    return image.pixel(pointIndex(u, image.width, wrap), pointIndex(v, image.height, wrap));
}

uint32_t sampleBilinear(const Image& image, float u, float v, bool wrap)
{
    return sampleBilinear(image, bilinearAxis(u, image.width, wrap), bilinearAxis(v, image.height, wrap));
}

void sampleBilinear(const Image& image, float u, float v, bool wrap, float out[4])
{
    BilinearTaps b = bilinearTaps(image.width, image.height, u, v, wrap);
    uint32_t p00 = image.pixel(b.x0, b.y0), p10 = image.pixel(b.x1, b.y0);
    uint32_t p01 = image.pixel(b.x0, b.y1), p11 = image.pixel(b.x1, b.y1);
    for (int k = 0; k < 4; ++k)
    {
        float c00 = kUnitBytes.value[channel(p00, k)], c10 = kUnitBytes.value[channel(p10, k)];
        float c01 = kUnitBytes.value[channel(p01, k)], c11 = kUnitBytes.value[channel(p11, k)];
        out[k] = c00 * (1 - b.tx) * (1 - b.ty) + c10 * b.tx * (1 - b.ty) + c01 * (1 - b.tx) * b.ty + c11 * b.tx * b.ty;
    }
}

float samplePoint(const FloatImage& image, float u, float v, bool wrap)
{
    return image.value(pointIndex(u, image.width, wrap), pointIndex(v, image.height, wrap));
}

float sampleBilinear(const FloatImage& image, float u, float v, bool wrap)
{
    BilinearTaps b = bilinearTaps(image.width, image.height, u, v, wrap);
    return image.value(b.x0, b.y0) * (1 - b.tx) * (1 - b.ty) + image.value(b.x1, b.y0) * b.tx * (1 - b.ty) +
           image.value(b.x0, b.y1) * (1 - b.tx) * b.ty + image.value(b.x1, b.y1) * b.tx * b.ty;
}

TVec3 heightNormal(const FloatImage& heights, float u, float v, float sizeX, float sizeY, float heightScale)
{
    float du = 0.5f / (float)heights.width, dv = 0.5f / (float)heights.height;
    float hl = sampleBilinear(heights, u - du, v, false);
    float hr = sampleBilinear(heights, u + du, v, false);
    float hb = sampleBilinear(heights, u, v - dv, false);
    float ht = sampleBilinear(heights, u, v + dv, false);
    // The paired samples lie one pixel apart, and this one length serves both slopes. For 64 x 64
    // pixels over 64 x 64 voxels it is 2 * sqrt(0.25 + 0.25), about 1.41. Heights rising with u
    // make hl - hr negative, tilting the normal away from the rise.
    float z = 2.0f * std::sqrt((dv * sizeY) * (dv * sizeY) + (du * sizeX) * (du * sizeX));
    TVec3 n((hl - hr) * heightScale, (hb - ht) * heightScale, z);
    return n.normalized();
}
