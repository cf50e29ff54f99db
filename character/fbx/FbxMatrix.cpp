/*
 * Builds, combines and takes apart the 4x4 double matrices used to place nodes. The factories
 * start from the identity set by the constructor and write just the cells they need. Taking a
 * matrix apart rests on getScale: getRotation and withUnitScale both divide the columns by its
 * result, so the handling of mirrored matrices is decided in one place. The operations return new
 * values and leave their operands unchanged.
 */
#include "character/fbx/FbxMatrix.h"

#include "character/fbx/FbxDocument.h"

#include <cmath>
#include <cstring>

TVec3 FbxVec3::toFloat() const
{
    return TVec3(fbxToFloat(x), fbxToFloat(y), fbxToFloat(z));
}

FbxMatrix::FbxMatrix()
{
    memset(m, 0, sizeof(m));
    m[0][0] = m[1][1] = m[2][2] = m[3][3] = 1;
}

FbxMatrix FbxMatrix::translation(const FbxVec3& t)
{
    FbxMatrix r;
    r.setTranslation(t);
    return r;
}

FbxMatrix FbxMatrix::scaling(const FbxVec3& s)
{
    FbxMatrix r;
    r.m[0][0] = s.x;
    r.m[1][1] = s.y;
    r.m[2][2] = s.z;
    return r;
}

// The axes i and j follow the given one in cyclic order, so one sign pattern serves all three
// rotations. Axis 1 gives i = 2 and j = 0, which puts -s in m[2][0] and s in m[0][2], the usual
// rotation about Y.
static FbxMatrix axisRotation(int axis, double degrees)
{
    double a = degrees * M_PI / 180.0;
    double c = std::cos(a), s = std::sin(a);
    FbxMatrix r;
    int i = (axis + 1) % 3, j = (axis + 2) % 3;
    r.m[i][i] = c;
    r.m[i][j] = -s;
    r.m[j][i] = s;
    r.m[j][j] = c;
    return r;
}

FbxMatrix FbxMatrix::rotation(const FbxVec3& d, int order)
{
    FbxMatrix x = axisRotation(0, d.x), y = axisRotation(1, d.y), z = axisRotation(2, d.z);
    // The rightmost factor reaches a column vector first, so each product reads backwards from its
    // enum name: kRotXZY is y * z * x. kRotXYZ and values outside the listed cases take the
    // default.
    switch (order)
    {
    case kRotXZY: return y * z * x;
    case kRotYZX: return x * z * y;
    case kRotYXZ: return z * x * y;
    case kRotZXY: return y * x * z;
    case kRotZYX: return x * y * z;
    default: return z * y * x;
    }
}

// Expects a unit quaternion, since nothing here normalises it. For (0, 0, 0.7071, 0.7071), m[0][1]
// becomes -1 and m[1][0] becomes 1, a quarter turn about Z.
FbxMatrix FbxMatrix::fromQuat(const TQuat& q)
{
    double x = q.x, y = q.y, z = q.z, w = q.w;
    FbxMatrix r;
    r.m[0][0] = 1 - 2 * (y * y + z * z);
    r.m[0][1] = 2 * (x * y - z * w);
    r.m[0][2] = 2 * (x * z + y * w);
    r.m[1][0] = 2 * (x * y + z * w);
    r.m[1][1] = 1 - 2 * (x * x + z * z);
    r.m[1][2] = 2 * (y * z - x * w);
    r.m[2][0] = 2 * (x * z - y * w);
    r.m[2][1] = 2 * (y * z + x * w);
    r.m[2][2] = 1 - 2 * (x * x + y * y);
    return r;
}

FbxMatrix FbxMatrix::operator*(const FbxMatrix& o) const
{
    FbxMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j] + m[i][3] * o.m[3][j];
    return r;
}

FbxVec3 FbxMatrix::transformPoint(const FbxVec3& p) const
{
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
            m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
}

// Leaves out the translation column, so it suits directions and offsets, not positions.
FbxVec3 FbxMatrix::transformVector(const FbxVec3& v) const
{
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

FbxMatrix FbxMatrix::inverse() const
{
    // Gauss-Jordan with partial pivoting on the full 4x4.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            a[i][j] = m[i][j];
            a[i][j + 4] = i == j ? 1 : 0;
        }
    for (int c = 0; c < 4; ++c)
    {
        // Taking the largest remaining entry of the column as pivot copes with a zero on the
        // diagonal and keeps rounding errors small.
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        if (std::fabs(a[pivot][c]) < 1e-300)
            return FbxMatrix();
        if (pivot != c)
            for (int j = 0; j < 8; ++j)
                std::swap(a[c][j], a[pivot][j]);
        double inv = 1.0 / a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] *= inv;
        // Clears the column above the pivot as well as below it, so no back substitution follows:
        // once the left half is the identity, the right half is the inverse.
        for (int r = 0; r < 4; ++r)
            if (r != c && a[r][c] != 0)
            {
                double f = a[r][c];
                for (int j = 0; j < 8; ++j)
                    a[r][j] -= f * a[c][j];
            }
    }
    FbxMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a[i][j + 4];
    return r;
}

FbxMatrix FbxMatrix::transposed() const
{
    FbxMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[j][i];
    return r;
}

FbxVec3 FbxMatrix::getScale() const
{
    FbxVec3 s;
    double c[3];
    for (int j = 0; j < 3; ++j)
        c[j] = std::sqrt(m[0][j] * m[0][j] + m[1][j] * m[1][j] + m[2][j] * m[2][j]);
    // Column lengths cannot show a mirror, but a negative determinant does. The sign goes on x
    // whichever axis was flipped: a scale of (1, -1, 1) is reported as (-1, 1, 1), and getRotation
    // makes up the difference with a half turn about Z.
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    s = {det < 0 ? -c[0] : c[0], c[1], c[2]};
    return s;
}

TQuat FbxMatrix::getRotation() const
{
    FbxVec3 s = getScale();
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            double sj = s[j];
            // A column of zero length has no direction, so the identity's column stands in for it
            // and nothing is divided by zero.
            r[i][j] = sj != 0 ? m[i][j] / sj : (i == j ? 1 : 0);
        }
    double trace = r[0][0] + r[1][1] + r[2][2];
    double x, y, z, w;
    // Each branch takes the root for a component that is well away from zero, so the later
    // divisions stay accurate. A half turn about X has the diagonal (1, -1, -1) and trace -1; the
    // next branch gives k = 4, x = 1 and w = 0.
    if (trace > 0)
    {
        double k = 0.5 / std::sqrt(trace + 1.0);
        w = 0.25 / k;
        x = (r[2][1] - r[1][2]) * k;
        y = (r[0][2] - r[2][0]) * k;
        z = (r[1][0] - r[0][1]) * k;
    }
    else if (r[0][0] > r[1][1] && r[0][0] > r[2][2])
    {
        double k = 2.0 * std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]);
        w = (r[2][1] - r[1][2]) / k;
        x = 0.25 * k;
        y = (r[0][1] + r[1][0]) / k;
        z = (r[0][2] + r[2][0]) / k;
    }
    else if (r[1][1] > r[2][2])
    {
        double k = 2.0 * std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]);
        w = (r[0][2] - r[2][0]) / k;
        x = (r[0][1] + r[1][0]) / k;
        y = 0.25 * k;
        z = (r[1][2] + r[2][1]) / k;
    }
    else
    {
        double k = 2.0 * std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]);
        w = (r[1][0] - r[0][1]) / k;
        x = (r[0][2] + r[2][0]) / k;
        y = (r[1][2] + r[2][1]) / k;
        z = 0.25 * k;
    }
    double len = std::sqrt(x * x + y * y + z * z + w * w);
    if (len <= 0)
        return TQuat();
    return TQuat((float)(x / len), (float)(y / len), (float)(z / len), (float)(w / len));
}

FbxMatrix FbxMatrix::withUnitScale() const
{
    FbxVec3 s = getScale();
    FbxMatrix r = *this;
    // Columns of zero length are left as they are, so such a matrix stays singular. The
    // translation column is not touched.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (s[j] != 0)
                r.m[i][j] = m[i][j] / s[j];
    return r;
}

bool FbxMatrix::isNear(const FbxMatrix& o, double eps) const
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (std::fabs(m[i][j] - o.m[i][j]) > eps)
                return false;
    return true;
}
