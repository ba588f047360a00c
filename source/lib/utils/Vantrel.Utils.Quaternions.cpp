#include "lib/utils/Vantrel.Utils.Quaternions.h"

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

TQuaternion SLerp(float AT, const TQuaternion& Q1, const TQuaternion& Q2) {
    double q1[4] = {Q1.Data.Vector.X, Q1.Data.Vector.Y, Q1.Data.Vector.Z, Q1.Data.Real};
    double q2[4] = {Q2.Data.Vector.X, Q2.Data.Vector.Y, Q2.Data.Vector.Z, Q2.Data.Real};
    // Normalise the inputs; a zero (or NaN) quaternion counts as the identity.
    for (double* q : {q1, q2}) {
        const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        if (!(len > double(EPSILON2))) {
            q[0] = q[1] = q[2] = 0.0;
            q[3] = 1.0;
        } else if (len != 1.0) {
            for (int i = 0; i < 4; ++i)
                q[i] /= len;
        }
    }
    double d = q1[0] * q2[0] + q1[1] * q2[1] + q1[2] * q2[2] + q1[3] * q2[3];
    // q and -q are the same rotation: take the shorter arc.
    double sign = 1.0;
    if (d < 0.0) {
        d = -d;
        sign = -1.0;
    }
    const double t = AT;
    double w1, w2;
    if (d > 0.9995) {
        // Nearly equal: sin(angle) is too small to divide by.
        w1 = 1.0 - t;
        w2 = t;
    } else {
        const double angle = std::acos(d);
        const double s = std::sqrt(1.0 - d * d);
        w1 = std::sin((1.0 - t) * angle) / s;
        w2 = std::sin(t * angle) / s;
    }
    w2 *= sign;
    double r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = w1 * q1[i] + w2 * q2[i];
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    if (!(len > double(EPSILON2)))
        return TQuaternion::Identity();
    return TQuaternion(float(r[0] / len), float(r[1] / len), float(r[2] / len), float(r[3] / len));
}

} // namespace Vantrel
