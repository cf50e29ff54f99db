// Sampling images at texture coordinates (u, v), v = 0 being the top row.
//
// Wrapped forms use the fractional part of u and v; clamped forms clamp them
// to [0, 1]. Bilinear forms clamp both neighbours to the image and never
// blend the last column with the first. All take valid images only, read
// nothing but the image and may run concurrently.
#pragma once

#include "core/TMath.h"
#include "io/Image.h"

uint32_t samplePoint(const Image& image, float u, float v, bool wrap);
// 8-bit blend per channel: trunc(a * (1 - t)) + trunc(b * t), along x, then y.
uint32_t sampleBilinear(const Image& image, float u, float v, bool wrap);
// Channels as reals in [0, 1]: out[0..3] = r, g, b, a.
void sampleBilinear(const Image& image, float u, float v, bool wrap, float out[4]);

float samplePoint(const FloatImage& image, float u, float v, bool wrap);
float sampleBilinear(const FloatImage& image, float u, float v, bool wrap);

// One axis of the samplers, for callers that sample a grid of coordinates
// whose u depends on the column only and v on the row only: the same pixels
// and weights as the functions above, worked out once per column and row.
struct BilinearAxis
{
    int i0 = 0, i1 = 0;  // the two pixels
    float t = 0;         // weight of i1
};
BilinearAxis bilinearAxis(float u, int size, bool wrap);
int pointAxis(float u, int size, bool wrap);
// sampleBilinear(image, u, v, wrap) from the axes of u and v.
uint32_t sampleBilinear(const Image& image, const BilinearAxis& x, const BilinearAxis& y);

// Surface normal of a height image spread over sizeX x sizeY voxels with
// heights scaled by heightScale, from clamped bilinear differences half a
// pixel either side. A zero vector gives (0, 0, 1).
TVec3 heightNormal(const FloatImage& heights, float u, float v, float sizeX, float sizeY, float heightScale);
