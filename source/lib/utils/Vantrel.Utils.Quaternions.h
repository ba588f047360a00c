// The engine's quaternion record and its spherical interpolation.
#pragma once

#include "platform/runtime/Platform.Types3D.h"

#include <cmath>

namespace Vantrel {

using Platform::TMatrix3D;
using Platform::TPoint3D;
using Platform::TQuaternion3D;
using Platform::TVector3D;

namespace Quaternions {
// Single 1e-40 (a denormal): the trace threshold of the conversion from a matrix.
inline constexpr float EPSILON = 1e-40f;
// Lengths at or below this normalise to the identity.
inline constexpr float EPSILON2 = 1e-30f;
} // namespace Quaternions

// Vector = imaginary part (x, y, z), Real = w; Vector4() reads the same four values as a
// TVector3D (X, Y, Z, W).
struct TQuaternionData {
    TPoint3D Vector;
    float Real = 0;

    TVector3D Vector4() const { return {Vector.X, Vector.Y, Vector.Z, Real}; }
    void SetVector4(const TVector3D& V) {
        Vector = {V.X, V.Y, V.Z};
        Real = V.W;
    }
};

struct TQuaternion {
    TQuaternionData Data;

    TQuaternion() = default;
    TQuaternion(float AX, float AY, float AZ, float AW) : Data{{AX, AY, AZ}, AW} {}
    // X, Y, Z, W copied unchanged.
    explicit TQuaternion(const TVector3D& AVector) : Data{{AVector.X, AVector.Y, AVector.Z}, AVector.W} {}
    // Rotation quaternion of the upper-left 3 x 3 block, normalised (same formulas as the
    // platform's TQuaternion3D::Create(TMatrix3D)).
    explicit TQuaternion(const TMatrix3D& AMatrix);

    static TQuaternion Identity() { return {0, 0, 0, 1}; }

    float Length() const {
        const TPoint3D& v = Data.Vector;
        return float(std::sqrt(double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z +
                               double(Data.Real) * Data.Real));
    }
    // Divided by Length; the identity when Length <= EPSILON2 (a NaN length gives it too).
    TQuaternion NormalizeTo() const {
        const float len = Length();
        if (!(len > Quaternions::EPSILON2))
            return Identity();
        return {Data.Vector.X / len, Data.Vector.Y / len, Data.Vector.Z / len, Data.Real / len};
    }
    TVector3D ToVector3D() const { return Data.Vector4(); }
    TQuaternion3D ToQuaternion3D() const { return {Data.Vector, Data.Real}; }
};
static_assert(sizeof(TQuaternion) == 16);

// Spherical interpolation from Q1 (AT = 0) to Q2 (AT = 1) along the shorter arc, on the
// normalised inputs; nearly equal rotations blend linearly. The result is normalised. AT is
// not clamped.
TQuaternion SLerp(float AT, const TQuaternion& Q1, const TQuaternion& Q2);

} // namespace Vantrel
