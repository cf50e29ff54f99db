// Float vectors, quaternions and the colour-space conversions of the palette
// code. Colours are 8-bit r, g, b(, a) in that byte order.
#pragma once

#include "core/TString.h"

#include <cmath>
#include <cstdint>

struct TVec3
{
    float x = 0, y = 0, z = 0;

    TVec3() = default;
    TVec3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    TVec3 operator+(const TVec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    TVec3 operator-(const TVec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    TVec3 operator-() const { return {-x, -y, -z}; }
    TVec3 operator*(const TVec3& o) const { return {x * o.x, y * o.y, z * o.z}; }
    TVec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    TVec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    TVec3& operator+=(const TVec3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    TVec3& operator-=(const TVec3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    TVec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    bool operator==(const TVec3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const TVec3& o) const { return !(*this == o); }
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }

    float dot(const TVec3& o) const { return x * o.x + y * o.y + z * o.z; }
    TVec3 cross(const TVec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    float length() const { return std::sqrt(dot(*this)); }
    float lengthSquared() const { return dot(*this); }
    // A zero vector normalises to (0, 0, 1).
    TVec3 normalized() const
    {
        float len = length();
        return len > 0 ? *this / len : TVec3(0, 0, 1);
    }

    // "%f %f %f", or "0.0 0.0 0.0" for the zero vector.
    TString toString() const;
    // sscanf "%f %f %f"; a null text leaves the vector unchanged.
    void fromString(const char* text);
};

inline TVec3 operator*(float s, const TVec3& v) { return v * s; }

struct TQuat
{
    float x = 0, y = 0, z = 0, w = 1;

    TQuat() = default;
    TQuat(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}

    // 2(q.v)q + (2w^2 - 1)v + 2w(q x v)
    TVec3 rotate(const TVec3& v) const
    {
        TVec3 q(x, y, z);
        return q * (2 * q.dot(v)) + v * (2 * w * w - 1) + q.cross(v) * (2 * w);
    }
    // Same expression with the cross term reversed.
    TVec3 rotateInverse(const TVec3& v) const
    {
        TVec3 q(x, y, z);
        return q * (2 * q.dot(v)) + v * (2 * w * w - 1) - q.cross(v) * (2 * w);
    }
    TQuat operator*(const TQuat& o) const
    {
        return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
                w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z};
    }
    TQuat conjugate() const { return {-x, -y, -z, w}; }
};

// h in radians [0, 2pi), s and v in [0, 1].
TVec3 rgbToHsv(uint8_t r, uint8_t g, uint8_t b);
// CIE L*a*b* (D65).
TVec3 rgbToLab(uint8_t r, uint8_t g, uint8_t b);
// The two steps of rgbToLab, for callers that keep the 256 linear values:
// rgbToLab(r, g, b) == linearRgbToLab(srgbToLinear(r), srgbToLinear(g), srgbToLinear(b)).
float srgbToLinear(uint8_t c);
TVec3 linearRgbToLab(float r, float g, float b);
// Returns an RGBA word (r in the low byte), alpha 255.
uint32_t labToRgb(const TVec3& lab);

inline uint32_t packRgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    return (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16) | ((uint32_t)a << 24);
}

inline int floorToInt(float x)
{
    return (int)std::floor(x);
}
