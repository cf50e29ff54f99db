/*
 * Checks colour conversion, vector, quaternion and rounding helpers against fixed expected values,
 * with tolerances where float rounding matters. Colours go in as 8-bit channels and are compared
 * as floats; the Lab test then sends them back through labToRgb and takes the packed result apart
 * with channel(). The tests share no mutable state, so they can run in any order.
 */
#include "core/TMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
const float kPi = 3.14159265358979f;

// Channel 0 is the lowest byte: 0xff0000c8 gives 200 for i = 0 and 255 for i = 3. Keep i in 0..3,
// because shifting a 32-bit value by 32 or more is undefined.
int channel(uint32_t rgba, int i)
{
    return (int)((rgba >> (8 * i)) & 0xff);
}
}  // namespace

TEST(RgbToHsv, Table)
{
    struct Case
    {
        uint8_t r, g, b;
        float h, s, v;
    };
    // In the last row the maximum is 200 and the minimum 50, so s = 150 / 200 and the hue is 50 /
    // 150 of a 60 degree sector, about 0.349.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},
        {128, 128, 128, 0, 0, 128 / 255.0f},
        {255, 0, 0, 0, 1, 1},
        {255, 255, 0, kPi / 3, 1, 1},           // r and g tie: r is tested first
        {0, 255, 0, 2 * kPi / 3, 1, 1},
        {0, 255, 255, kPi, 1, 1},               // g and b tie: g is tested first
        {0, 0, 255, 4 * kPi / 3, 1, 1},
        {255, 0, 255, 5 * kPi / 3, 1, 1},       // negative hue raised by 2 pi
        {200, 100, 50, (100 - 50) / 150.0f * kPi / 3, 150 / 200.0f, 200 / 255.0f},
    };
    for (const Case& c : cases)
    {
        TVec3 hsv = rgbToHsv(c.r, c.g, c.b);
        EXPECT_NEAR(hsv.x, c.h, 1e-5) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_NEAR(hsv.y, c.s, 1e-6);
        EXPECT_NEAR(hsv.z, c.v, 1e-6);
        EXPECT_GE(hsv.x, 0);
        // The hue range is half open, so red must come out as 0 and not as a full turn.
        EXPECT_LT(hsv.x, 2 * kPi);
    }
}

TEST(RgbToLab, KnownValuesAndRoundTrip)
{
    struct Case
    {
        uint8_t r, g, b;
        float L, a, bb;
    };
    // reference values computed in double precision from the same D65 formulas
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},
        {255, 255, 255, 100.0f, 0.0053f, -0.0104f},
        {255, 0, 0, 53.2329f, 80.1093f, 67.2201f},
        {10, 200, 30, 70.5018f, -70.5149f, 64.9410f},
        {128, 128, 128, 53.5850f, 0.0032f, -0.0062f},
    };
    for (const Case& c : cases)
    {
        TVec3 lab = rgbToLab(c.r, c.g, c.b);
        EXPECT_NEAR(lab.x, c.L, 2e-3) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_NEAR(lab.y, c.a, 2e-3);
        EXPECT_NEAR(lab.z, c.bb, 2e-3);
    }

    // The way back truncates, so a channel may come back one lower.
    const uint8_t colours[][3] = {{0, 0, 0},    {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                  {0, 0, 255},  {10, 200, 30},   {128, 64, 32}, {1, 2, 3}};
    for (const auto& c : colours)
    {
        uint32_t back = labToRgb(rgbToLab(c[0], c[1], c[2]));
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(std::abs(channel(back, i) - c[i]), 1) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
        EXPECT_EQ(channel(back, 3), 255);
    }
}

TEST(LabToRgb, ClampsOutOfGamutValues)
{
    uint32_t dark = labToRgb(TVec3(-50, 0, 0));
    EXPECT_EQ(dark, packRgba(0, 0, 0, 255));
    uint32_t bright = labToRgb(TVec3(150, 0, 0));
    EXPECT_EQ(bright, packRgba(255, 255, 255, 255));
    uint32_t red = labToRgb(TVec3(50, 200, 0));  // far outside sRGB
    EXPECT_EQ(channel(red, 0), 255);
    EXPECT_EQ(channel(red, 1), 0);
}

TEST(TVec3, TextFormAndNormalise)
{
    // Only the all-zero vector gets the short form; a zero inside another vector still prints six
    // decimals.
    EXPECT_STREQ(TVec3().toString().c_str(), "0.0 0.0 0.0");
    EXPECT_STREQ(TVec3(1, -2.5f, 0).toString().c_str(), "1.000000 -2.500000 0.000000");

    TVec3 v(9, 9, 9);
    v.fromString(nullptr);
    EXPECT_EQ(v, TVec3(9, 9, 9));
    v.fromString("1.5 -2 3");
    EXPECT_EQ(v, TVec3(1.5f, -2, 3));

    // A zero vector has no direction, so the result is +z instead of the NaNs a division by its
    // length would give.
    EXPECT_EQ(TVec3().normalized(), TVec3(0, 0, 1));
    TVec3 n = TVec3(3, 0, 4).normalized();
    EXPECT_NEAR(n.x, 0.6f, 1e-6);
    EXPECT_NEAR(n.z, 0.8f, 1e-6);
    EXPECT_FLOAT_EQ(TVec3(1, 2, 3).dot(TVec3(4, 5, 6)), 32);
    EXPECT_EQ(TVec3(1, 0, 0).cross(TVec3(0, 1, 0)), TVec3(0, 0, 1));
}

TEST(TQuat, RotateAndInverse)
{
    // Half of 90 degrees has equal sine and cosine, 0.7071, used here as z and w (w comes last).
    // The turn takes +x to +y.
    float h = std::sqrt(0.5f);
    TQuat quarterTurnZ(0, 0, h, h);
    TVec3 r = quarterTurnZ.rotate(TVec3(1, 0, 0));
    EXPECT_NEAR(r.x, 0, 1e-6);
    EXPECT_NEAR(r.y, 1, 1e-6);
    EXPECT_NEAR(r.z, 0, 1e-6);
    TVec3 back = quarterTurnZ.rotateInverse(r);
    EXPECT_NEAR(back.x, 1, 1e-6);
    EXPECT_NEAR(back.y, 0, 1e-6);

    TQuat q(0.1f, 0.7f, -0.3f, 0.640312f);  // roughly unit length
    TVec3 v(0.3f, -1.2f, 2.5f);
    TVec3 w = q.rotateInverse(q.rotate(v));
    EXPECT_NEAR(w.x, v.x, 1e-4);
    EXPECT_NEAR(w.y, v.y, 1e-4);
    EXPECT_NEAR(w.z, v.z, 1e-4);
}

TEST(FloorToInt, RoundsTowardsMinusInfinity)
{
    EXPECT_EQ(floorToInt(1.7f), 1);
    // A plain cast to int truncates towards zero and would give 0 here.
    EXPECT_EQ(floorToInt(-0.2f), -1);
    EXPECT_EQ(floorToInt(-2.0f), -2);
}
