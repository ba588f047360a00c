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
    double a[4] = {Q1.Data.Vector.X, Q1.Data.Vector.Y, Q1.Data.Vector.Z, Q1.Data.Real};
    double b[4] = {Q2.Data.Vector.X, Q2.Data.Vector.Y, Q2.Data.Vector.Z, Q2.Data.Real};
    // The inputs are normalised through the weights: their lengths, their dot product and the
    // blend angle are independent of each other, so the dependent chain is one square root,
    // one arc cosine and one sine/cosine pair. A zero (or NaN) quaternion counts as the identity.
    double inv[2];
    for (int k = 0; k < 2; ++k) {
        double* q = k == 0 ? a : b;
        const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        if (!(len > double(EPSILON2))) {
            q[0] = q[1] = q[2] = 0.0;
            q[3] = 1.0;
            inv[k] = 1.0;
        } else {
            inv[k] = 1.0 / len;
        }
    }
    double d = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]) * inv[0] * inv[1];
    // q and -q are the same rotation: take the shorter arc.
    double sign = 1.0;
    if (d < 0.0) {
        d = -d;
        sign = -1.0;
    }
    const double t = AT;
    if (d > 0.9995) {
        // Nearly equal: sin(angle) is too small to divide by; blend linearly and renormalise.
        const double w1 = (1.0 - t) * inv[0], w2 = t * sign * inv[1];
        double r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = w1 * a[i] + w2 * b[i];
        const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
        if (!(len > double(EPSILON2)))
            return TQuaternion::Identity();
        const double il = 1.0 / len;
        return TQuaternion(float(r[0] * il), float(r[1] * il), float(r[2] * il), float(r[3] * il));
    }
    // sin((1 - t)a) = sin(a)cos(ta) - cos(a)sin(ta), with cos(a) = d: one sine/cosine
    // pair gives both weights. The blend of two unit quaternions along their arc is of unit length.
    const double angle = std::acos(d);
    const double invS = 1.0 / std::sqrt(1.0 - d * d); // runs beside the sine and cosine
    const double st = std::sin(t * angle), ct = std::cos(t * angle);
    const double w2 = st * invS;
    const double w1 = (ct - d * w2) * inv[0];
    const double w2s = w2 * sign * inv[1];
    return TQuaternion(float(w1 * a[0] + w2s * b[0]), float(w1 * a[1] + w2s * b[1]),
                       float(w1 * a[2] + w2s * b[2]), float(w1 * a[3] + w2s * b[3]));
}

} // namespace Vantrel
