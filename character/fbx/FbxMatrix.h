// Double-precision affine transforms for FBX node evaluation. Matrices act on
// column vectors (p' = M * p) and compose right to left, as the FBX transform
// model is written: T * Roff * Rp * Rpre * R * Rpost^-1 * Rp^-1 * Soff * Sp * S * Sp^-1.
#pragma once

#include "core/TMath.h"

struct FbxVec3
{
    double x = 0, y = 0, z = 0;
    FbxVec3() = default;
    FbxVec3(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
    FbxVec3 operator+(const FbxVec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    FbxVec3 operator-(const FbxVec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    FbxVec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    TVec3 toFloat() const;
};

// Rotation orders of the "RotationOrder" property; the name lists the axes
// in the order they are applied.
enum FbxRotationOrder
{
    kRotXYZ = 0,
    kRotXZY = 1,
    kRotYZX = 2,
    kRotYXZ = 3,
    kRotZXY = 4,
    kRotZYX = 5,
    kRotSphericXYZ = 6,
};

struct FbxMatrix
{
    double m[4][4];  // m[row][column]

    FbxMatrix();  // identity
    static FbxMatrix translation(const FbxVec3& t);
    static FbxMatrix scaling(const FbxVec3& s);
    // Euler angles in degrees.
    static FbxMatrix rotation(const FbxVec3& degrees, int order = kRotXYZ);
    static FbxMatrix fromQuat(const TQuat& q);

    FbxMatrix operator*(const FbxMatrix& o) const;
    FbxVec3 transformPoint(const FbxVec3& p) const;
    FbxVec3 transformVector(const FbxVec3& v) const;
    // General affine inverse; a singular matrix gives the identity.
    FbxMatrix inverse() const;
    FbxMatrix transposed() const;

    FbxVec3 getTranslation() const { return {m[0][3], m[1][3], m[2][3]}; }
    void setTranslation(const FbxVec3& t)
    {
        m[0][3] = t.x;
        m[1][3] = t.y;
        m[2][3] = t.z;
    }
    // Column lengths, negative x when the matrix mirrors.
    FbxVec3 getScale() const;
    // Rotation of the matrix with its scale removed.
    TQuat getRotation() const;
    // Same translation and rotation, scale (1, 1, 1).
    FbxMatrix withUnitScale() const;
    bool isNear(const FbxMatrix& o, double eps) const;
};
