// TMat3: a 3 x 3 single-precision matrix of three rows. Its point product is symmetric:
// M * v and v * M are both v.X ex + v.Y ey + v.Z ez. The small operations are inline: the
// collision tests call them in their inner loops.
#pragma once

#include "platform/runtime/Platform.Types3D.h"

namespace Vantrel {

using Platform::TMatrix;
using Platform::TMatrix3D;
using Platform::TPoint3D;

struct TMat3 {
    TPoint3D ex;
    TPoint3D ey;
    TPoint3D ez;

    TMat3() = default;
    // All nine entries 0; the argument only selects this constructor.
    explicit TMat3(int) : ex{0, 0, 0}, ey{0, 0, 0}, ez{0, 0, 0} {}
    TMat3(float a, float b, float c, float d, float e, float f, float g, float h, float i)
        : ex{a, b, c}, ey{d, e, f}, ez{g, h, i} {}
    TMat3(const TPoint3D& AX, const TPoint3D& AY, const TPoint3D& AZ) : ex(AX), ey(AY), ez(AZ) {}
    // Rows from the matrix's rows.
    TMat3(const TMatrix& AMatrix)
        : ex{AMatrix.m11, AMatrix.m12, AMatrix.m13}, ey{AMatrix.m21, AMatrix.m22, AMatrix.m23},
          ez{AMatrix.m31, AMatrix.m32, AMatrix.m33} {}

    void Set(float a, float b, float c, float d, float e, float f, float g, float h, float i);
    // Rotation by AAngle (radians) about AAxis, taken as given (not normalised).
    void Set(const TPoint3D& AAxis, float AAngle);
    void SetRows(const TPoint3D& AX, const TPoint3D& AY, const TPoint3D& AZ);

    // Row 0, 1 or 2; any other index raises Platform::EAssertionFailed.
    TPoint3D& GetRow(int AIndex);
    const TPoint3D& GetRow(int AIndex) const;
    TPoint3D& M(int AIndex) { return GetRow(AIndex); }
    const TPoint3D& M(int AIndex) const { return GetRow(AIndex); }
    // Column 0, 1 or 2; any other index raises Platform::EAssertionFailed.
    TPoint3D C(int AIndex) const;
    TPoint3D Column0() const { return {ex.X, ey.X, ez.X}; }
    TPoint3D Column1() const { return {ex.Y, ey.Y, ez.Y}; }
    TPoint3D Column2() const { return {ex.Z, ey.Z, ez.Z}; }

    TMatrix ToMatrix() const { return {ex.X, ex.Y, ex.Z, ey.X, ey.Y, ey.Z, ez.X, ez.Y, ez.Z}; }
    operator TMatrix() const { return ToMatrix(); }
    // Identity with the upper-left block = the rows.
    TMatrix3D ToMatrix3D() const;
    // Through the cross products of the rows; the determinant is not tested.
    TMat3 Inverse() const {
        const TPoint3D t0 = ey.CrossProduct(ez);
        const TPoint3D t1 = ez.CrossProduct(ex);
        const TPoint3D t2 = ex.CrossProduct(ey);
        const float k = 1.0f / ez.DotProduct(t2);
        return {TPoint3D{t0.X, t1.X, t2.X} * k, TPoint3D{t0.Y, t1.Y, t2.Y} * k,
                TPoint3D{t0.Z, t1.Z, t2.Z} * k};
    }

    TPoint3D operator*(const TPoint3D& V) const {
        const double x = V.X, y = V.Y, z = V.Z;
        return {float(x * ex.X + y * ey.X + z * ez.X), float(x * ex.Y + y * ey.Y + z * ez.Y),
                float(x * ex.Z + y * ey.Z + z * ez.Z)};
    }
    // Rows A * B.ex, A * B.ey, A * B.ez.
    TMat3 operator*(const TMat3& B) const { return {*this * B.ex, *this * B.ey, *this * B.ez}; }
    TMat3 operator*(float S) const { return {ex * S, ey * S, ez * S}; }
    TMat3 operator+(const TMat3& B) const { return {ex + B.ex, ey + B.ey, ez + B.ez}; }
    TMat3 operator-(const TMat3& B) const { return {ex - B.ex, ey - B.ey, ez - B.ez}; }
};
static_assert(sizeof(TMat3) == 36);

inline TPoint3D operator*(const TPoint3D& V, const TMat3& M) {
    return M * V;
}

TMat3 Mat3(float a, float b, float c, float d, float e, float f, float g, float h, float i);
TMat3 Inverse(const TMat3& M);

} // namespace Vantrel
