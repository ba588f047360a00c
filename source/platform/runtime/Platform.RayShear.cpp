#include "platform/runtime/Platform.RayShear.h"

#include <cmath>

namespace Platform {

namespace {

float Axis3(const TPoint3D& P, int K) {
    return K == 0 ? P.X : K == 1 ? P.Y : P.Z;
}

} // namespace

TRayShear TRayShear::From(const TPoint3D& AStart, const TPoint3D& ADir) {
    TRayShear r;
    r.Start = AStart;
    const float ax = std::fabs(ADir.X), ay = std::fabs(ADir.Y), az = std::fabs(ADir.Z);
    r.Kz = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
    r.Kx = (r.Kz + 1) % 3;
    r.Ky = (r.Kx + 1) % 3;
    // A direction of no length (or a NaN) makes every corner NaN, which no test takes.
    const float dz = Axis3(ADir, r.Kz);
    r.Sx = Axis3(ADir, r.Kx) / dz;
    r.Sy = Axis3(ADir, r.Ky) / dz;
    return r;
}

void TRayShear::Project(const TPoint3D& AP, float& AX, float& AY) const {
    // The engine's four-wide triangle test repeats these operations in this order on the same
    // floats: keep the two in step.
    const float rx = Axis3(AP, Kx) - Axis3(Start, Kx), ry = Axis3(AP, Ky) - Axis3(Start, Ky),
                rz = Axis3(AP, Kz) - Axis3(Start, Kz);
    AX = rx - Sx * rz;
    AY = ry - Sy * rz;
}

int TRayShear::EdgeSign(float APx, float APy, float AQx, float AQy) {
    // Swapping P and Q negates the product difference exactly (the products are the same, the
    // subtraction rounds symmetrically): the two triangles of an edge see opposite signs.
    const float e = APx * AQy - APy * AQx;
    if (e > 0)
        return 1;
    if (e < 0)
        return -1;
    if (e != 0)
        return 0;
    // On the edge's line: the start moved by (d, d * d) for an infinitely small d changes the
    // function by d * (Py - Qy) + d * d * (Qx - Px).
    if (APy != AQy)
        return APy > AQy ? 1 : -1;
    if (AQx != APx)
        return AQx > APx ? 1 : -1;
    return 0;
}

bool TRayShear::Inside(const TPoint3D& AA, const TPoint3D& AB, const TPoint3D& AC) const {
    float ax, ay, bx, by, cx, cy;
    Project(AA, ax, ay);
    Project(AB, bx, by);
    Project(AC, cx, cy);
    const int u = EdgeSign(bx, by, cx, cy);
    if (u == 0)
        return false;
    return EdgeSign(cx, cy, ax, ay) == u && EdgeSign(ax, ay, bx, by) == u;
}

} // namespace Platform
