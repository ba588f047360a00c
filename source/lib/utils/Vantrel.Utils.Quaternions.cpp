#include "Vantrel.Utils.Quaternions.h"

#include <algorithm>
#include <cmath>

namespace Vantrel {

using Quaternions::EPSILON;
using Quaternions::EPSILON2;

TQuaternion::TQuaternion(const TMatrix3D& M) {
    const double t = double(M.m11) + double(M.m22) + double(M.m33);
    double x, y, z, w;
    if (t > double(EPSILON)) {
        const double s = 0.5 / std::sqrt(t + 1.0);
        x = (double(M.m32) - M.m23) * s;
        y = (double(M.m13) - M.m31) * s;
        z = (double(M.m21) - M.m12) * s;
        w = 0.25 / s;
    } else if (M.m11 > M.m22 && M.m11 > M.m33) {
        const double h = 2.0 * std::sqrt(1.0 + M.m11 - M.m22 - M.m33);
        x = h / 4;
        y = (double(M.m12) + M.m21) / h;
        z = (double(M.m13) + M.m31) / h;
        w = (double(M.m32) - M.m23) / h;
    } else if (M.m22 > M.m33) {
        const double h = 2.0 * std::sqrt(1.0 + M.m22 - M.m11 - M.m33);
        x = (double(M.m12) + M.m21) / h;
        y = h / 4;
        z = (double(M.m23) + M.m32) / h;
        w = (double(M.m13) - M.m31) / h;
    } else {
        const double h = 2.0 * std::sqrt(1.0 + M.m33 - M.m11 - M.m22);
        x = (double(M.m13) + M.m31) / h;
        y = (double(M.m23) + M.m32) / h;
        z = h / 4;
        w = (double(M.m21) - M.m12) / h;
    }
    *this = TQuaternion(float(x), float(y), float(z), float(w)).NormalizeTo();
}

float TQuaternion::Length() const {
    const TPoint3D& v = Data.Vector;
    return float(
        std::sqrt(double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z + double(Data.Real) * Data.Real));
}

TQuaternion TQuaternion::NormalizeTo() const {
    const float len = Length();
    // A NaN length fails the comparison too and gives the identity.
    if (!(len > EPSILON2))
        return Identity();
    return {Data.Vector.X / len, Data.Vector.Y / len, Data.Vector.Z / len, Data.Real / len};
}

TQuaternion SLerp(float AT, const TQuaternion& Q1, const TQuaternion& Q2) {
    const TQuaternion a = Q1.NormalizeTo();
    const TQuaternion b = Q2.NormalizeTo();
    const double q1[4] = {a.Data.Vector.X, a.Data.Vector.Y, a.Data.Vector.Z, a.Data.Real};
    double q2[4] = {b.Data.Vector.X, b.Data.Vector.Y, b.Data.Vector.Z, b.Data.Real};
    double d = q1[0] * q2[0] + q1[1] * q2[1] + q1[2] * q2[2] + q1[3] * q2[3];
    // q and -q are the same rotation: take the shorter arc.
    if (d < 0.0) {
        d = -d;
        for (double& v : q2)
            v = -v;
    }
    const double t = AT;
    double w1, w2;
    if (d > 0.9995) {
        // Nearly equal: sin(angle) is too small to divide by.
        w1 = 1.0 - t;
        w2 = t;
    } else {
        const double angle = std::acos(std::min(d, 1.0));
        const double s = std::sqrt(1.0 - d * d);
        w1 = std::sin((1.0 - t) * angle) / s;
        w2 = std::sin(t * angle) / s;
    }
    return TQuaternion(float(w1 * q1[0] + w2 * q2[0]), float(w1 * q1[1] + w2 * q2[1]),
                       float(w1 * q1[2] + w2 * q2[2]), float(w1 * q1[3] + w2 * q2[3]))
        .NormalizeTo();
}

} // namespace Vantrel
