/*
 * Fills a three-row matrix from entries, rows or an axis and angle, reads it by checked index, and
 * widens it to 4 x 4 through its platform form.
 */
#include "lib/utils/Vantrel.Utils.Matrices.h"

#include "lib/utils/Vantrel.Utils.Math.h"
#include "platform/runtime/Platform.SysUtils.h"

#include <cmath>

namespace Vantrel {

void TMat3::Set(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
    *this = TMat3(a, b, c, d, e, f, g, h, i);
}

void TMat3::Set(const TPoint3D& AAxis, float AAngle) {
    // Row k is where coordinate axis k lands: a quarter turn about (0, 0, 1) has c = 0, s = 1, t =
    // 1, so ex becomes (0, 1, 0) and ey (-1, 0, 0).
    const float c = std::cos(AAngle), s = std::sin(AAngle), t = 1.0f - c;
    const float x = AAxis.X, y = AAxis.Y, z = AAxis.Z;
    ex = {x * x * t + c, x * y * t + z * s, z * x * t - y * s};
    ey = {x * y * t - z * s, y * y * t + c, y * z * t + x * s};
    ez = {z * x * t + y * s, y * z * t - x * s, z * z * t + c};
}

void TMat3::SetRows(const TPoint3D& AX, const TPoint3D& AY, const TPoint3D& AZ) {
    ex = AX;
    ey = AY;
    ez = AZ;
}

TPoint3D& TMat3::GetRow(int AIndex) {
    switch (AIndex) {
    case 0:
        return ex;
    case 1:
        return ey;
    case 2:
        return ez;
    }
    throw Platform::EAssertionFailed("TMat3.GetRow: row index out of range");
}

const TPoint3D& TMat3::GetRow(int AIndex) const {
    // The called overload only selects a row, so dropping const here modifies nothing.
    return const_cast<TMat3*>(this)->GetRow(AIndex);
}

// Gathered from the three rows into a new point, so writing to the result, unlike GetRow's, leaves
// the matrix unchanged.
TPoint3D TMat3::C(int AIndex) const {
    switch (AIndex) {
    case 0:
        return Column0();
    case 1:
        return Column1();
    case 2:
        return Column2();
    }
    throw Platform::EAssertionFailed("TMat3.C: column index out of range");
}

TMatrix3D TMat3::ToMatrix3D() const {
    return TMatrixUtils::MatrixToMatrix3D(ToMatrix());
}

TMat3 Mat3(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
    return TMat3(a, b, c, d, e, f, g, h, i);
}

TMat3 Inverse(const TMat3& M) {
    return M.Inverse();
}

} // namespace Vantrel
