/*
 * Converts vectors to and from text, and colours between 8-bit sRGB, HSV and Lab. On the way to
 * Lab each channel is linearized, the three are mixed into XYZ scaled by the white point, and labF
 * bends those values. labToRgb takes the same steps backwards and clamps each channel to a byte.
 */
#include "core/TMath.h"

#include <algorithm>
#include <cstdio>

TString TVec3::toString() const
{
    if (x == 0 && y == 0 && z == 0)
        return TString("0.0 0.0 0.0");
    return TString::format("%f %f %f", x, y, z);
}

// Parsing stops at the first bad number and leaves later components as they were: "1 2" sets x and
// y and keeps z.
void TVec3::fromString(const char* text)
{
    if (text)
        sscanf(text, "%f %f %f", &x, &y, &z);
}

TVec3 rgbToHsv(uint8_t r, uint8_t g, uint8_t b)
{
    int mx = std::max(r, std::max(g, b));
    int mn = std::min(r, std::min(g, b));
    float v = mx / 255.0f;
    // Black and greys have no hue, and returning here also keeps delta from being a zero divisor.
    if (mx == 0 || mx == mn)
        return TVec3(0, 0, v);
    float delta = (float)(mx - mn);
    float s = delta / mx;
    float h;
    if (r == mx)
        h = (g - b) / delta;
    else if (g == mx)
        h = (b - r) / delta + 2;
    else
        h = (r - g) / delta + 4;
    h *= (float)(M_PI / 3);
    // Reds leaning towards blue come out negative: (255, 0, 128) gives about -0.526, which becomes
    // 5.757.
    if (h < 0)
        h += (float)(2 * M_PI);
    return TVec3(h, s, v);
}

static float linearize(float c)
{
    return c > 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
}

static float labF(float t)
{
    return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f;
}

float srgbToLinear(uint8_t c)
{
    return linearize(c / 255.0f);
}

TVec3 linearRgbToLab(float r, float g, float b)
{
    // Dividing by the D65 white point brings X, Y and Z near 1 for white, hence L near 100 with a
    // and b near 0.
    float X = (0.4124f * r + 0.3576f * g + 0.1805f * b) / 0.95047f;
    float Y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    float Z = (0.0193f * r + 0.1192f * g + 0.9505f * b) / 1.08883f;
    float fx = labF(X), fy = labF(Y), fz = labF(Z);
    return TVec3(116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz));
}

TVec3 rgbToLab(uint8_t r8, uint8_t g8, uint8_t b8)
{
    return linearRgbToLab(srgbToLinear(r8), srgbToLinear(g8), srgbToLinear(b8));
}

static float labInv(float t)
{
    float t3 = t * t * t;
    // The test is on the cube, so the branches switch at the same point as in labF.
    return t3 > 0.008856f ? t3 : (t - 16.0f / 116.0f) / 7.787f;
}

static uint8_t encodeChannel(float c)
{
    // A negative channel takes the linear branch, so pow never gets a negative base, and it ends
    // as 0 below.
    c = c > 0.0031308f ? 1.055f * std::pow(c, 1 / 2.4f) - 0.055f : 12.92f * c;
    float scaled = c * 255;
    if (!(scaled >= 1))  // also catches NaN
        return 0;
    if (scaled > 255)
        return 255;
    return (uint8_t)(int)scaled;
}

uint32_t labToRgb(const TVec3& lab)
{
    float fy = (lab.x + 16) / 116;
    float fx = lab.y / 500 + fy;
    float fz = fy - lab.z / 200;
    float X = 0.95047f * labInv(fx), Y = labInv(fy), Z = 1.08883f * labInv(fz);
    float r = 3.2406f * X - 1.5372f * Y - 0.4986f * Z;
    float g = -0.9689f * X + 1.8758f * Y + 0.0415f * Z;
    float b = 0.0557f * X - 0.2040f * Y + 1.0570f * Z;
    return packRgba(encodeChannel(r), encodeChannel(g), encodeChannel(b), 255);
}
