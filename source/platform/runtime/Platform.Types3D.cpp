/*
 * Implements the geometry and colour values: tolerant comparison, 2D and 3D matrices, quaternions,
 * bounding boxes, packed colours and the text form of a point. Points and vectors are rows
 * multiplied from the left, so translation sits in the last matrix row and in A * B the effect of
 * A comes first. Quaternions use the sign that makes their matrices agree with the CreateRotation
 * family. A singular matrix or a zero rotation axis yields an identity value instead of an error,
 * while malformed point text raises EConvertError.
 */
#include "platform/runtime/Platform.Types3D.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace Platform {

bool SameValue(float A, float B, float AEpsilon) {
    // Zero asks for a tolerance relative to the smaller magnitude, with SingleResolution as its
    // floor so that values close to 0 still match. Exact equality therefore cannot be requested by
    // passing 0.
    if (AEpsilon == 0.0f)
        AEpsilon = std::max(std::min(std::fabs(A), std::fabs(B)) * SingleResolution, SingleResolution);
    // Subtracting the smaller from the larger avoids a call to fabs; a NaN on either side fails
    // the comparison and matches nothing.
    return A > B ? (A - B) <= AEpsilon : (B - A) <= AEpsilon;
}

bool SameValue(double A, double B, double AEpsilon) {
    if (AEpsilon == 0.0)
        AEpsilon = std::max(std::min(std::fabs(A), std::fabs(B)) * DoubleResolution, DoubleResolution);
    return A > B ? (A - B) <= AEpsilon : (B - A) <= AEpsilon;
}

bool IsZero(float A, float AEpsilon) {
    // Here the default tolerance is absolute, since zero has no magnitude to scale by.
    return std::fabs(A) <= (AEpsilon == 0.0f ? SingleResolution : AEpsilon);
}

bool IsZero(double A, double AEpsilon) {
    return std::fabs(A) <= (AEpsilon == 0.0 ? DoubleResolution : AEpsilon);
}

namespace {

// The fixed tolerance behind the point, rectangle, vector and quaternion comparisons. It does not
// grow with the values, and it is not transitive: A near B and B near C does not make A near C, so
// these types do not suit hashing or ordering by equality.
bool Near(float A, float B) {
    return std::fabs(A - B) <= SingleResolution;
}

} // namespace

bool TPointF::operator==(const TPointF& B) const {
    return Near(X, B.X) && Near(Y, B.Y);
}

bool TRectF::operator==(const TRectF& B) const {
    return Near(Left, B.Left) && Near(Top, B.Top) && Near(Right, B.Right) && Near(Bottom, B.Bottom);
}

bool TPoint3D::operator==(const TPoint3D& B) const {
    return Near(X, B.X) && Near(Y, B.Y) && Near(Z, B.Z);
}

TVector3D TPoint3D::ToVector3D(float AW) const {
    return {X, Y, Z, AW};
}

bool TVector3D::operator==(const TVector3D& B) const {
    return Near(X, B.X) && Near(Y, B.Y) && Near(Z, B.Z) && Near(W, B.W);
}

TVector3D TVector3D::Normalize() const {
    const float len = Length();
    if (len == 0.0f)
        return *this;
    // W is carried over undivided, so normalising does not change its role as the homogeneous
    // coordinate.
    return {X / len, Y / len, Z / len, W};
}

TPoint3D TVector3D::ToPoint3D() const {
    // A W this close to 0 marks a direction, which has no finite point to divide down to; its
    // coordinates are returned as they are. Otherwise (2, 4, 6, 2) gives (1, 2, 3).
    if (std::fabs(W) <= 1e-4f)
        return {X, Y, Z};
    return {X / W, Y / W, Z / W};
}

const TMatrix TMatrix::Identity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// The order matters: translation by 10 times scaling by 2 has m31 = 10 * 2 = 20, while scaling
// times translation keeps m31 = 10.
TMatrix TMatrix::operator*(const TMatrix& B) const {
    TMatrix r;
    r.m11 = m11 * B.m11 + m12 * B.m21 + m13 * B.m31;
    r.m12 = m11 * B.m12 + m12 * B.m22 + m13 * B.m32;
    r.m13 = m11 * B.m13 + m12 * B.m23 + m13 * B.m33;
    r.m21 = m21 * B.m11 + m22 * B.m21 + m23 * B.m31;
    r.m22 = m21 * B.m12 + m22 * B.m22 + m23 * B.m32;
    r.m23 = m21 * B.m13 + m22 * B.m23 + m23 * B.m33;
    r.m31 = m31 * B.m11 + m32 * B.m21 + m33 * B.m31;
    r.m32 = m31 * B.m12 + m32 * B.m22 + m33 * B.m32;
    r.m33 = m31 * B.m13 + m32 * B.m23 + m33 * B.m33;
    return r;
}

TMatrix TMatrix::CreateTranslation(float AX, float AY) {
    return {1, 0, 0, 0, 1, 0, AX, AY, 1};
}

TMatrix TMatrix::CreateScaling(float AX, float AY) {
    return {AX, 0, 0, 0, AY, 0, 0, 0, 1};
}

// The angle is in radians. The row (1, 0) goes to (cos, sin), so a positive angle turns the X axis
// towards the Y axis.
TMatrix TMatrix::CreateRotation(float AAngle) {
    const float c = std::cos(AAngle), s = std::sin(AAngle);
    return {c, s, 0, -s, c, 0, 0, 0, 1};
}

// Inverts an affine matrix only: the third column is taken to be 0, 0, 1 and is written back as
// such. Scaling by 2 with a shift of 10 gives i11 = 0.5 and i31 = -5, so 20 maps back to 5.
TMatrix TMatrix::Inverse() const {
    // Products of two floats are exact in double, so cancellation does not lose digits before the
    // test for 0.
    const double det = static_cast<double>(m11) * m22 - static_cast<double>(m12) * m21;
    if (det == 0.0 || !std::isfinite(det))
        return Identity;
    const double i11 = m22 / det, i12 = -m12 / det, i21 = -m21 / det, i22 = m11 / det;
    // The inverse shift is the old one negated and passed through the inverted 2 x 2 part, which
    // is why i11 to i22 come first.
    const double i31 = -(m31 * i11 + m32 * i21), i32 = -(m31 * i12 + m32 * i22);
    return {static_cast<float>(i11), static_cast<float>(i12), 0,
            static_cast<float>(i21), static_cast<float>(i22), 0,
            static_cast<float>(i31), static_cast<float>(i32), 1};
}

// Exact comparison, unlike the tolerant one of points: the smallest rounding difference makes two
// matrices unequal.
bool TMatrix::operator==(const TMatrix& B) const {
    return m11 == B.m11 && m12 == B.m12 && m13 == B.m13 && m21 == B.m21 && m22 == B.m22 && m23 == B.m23 &&
           m31 == B.m31 && m32 == B.m32 && m33 == B.m33;
}

const TMatrix3D TMatrix3D::Identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Entries are given row by row; missing ones become 0 and those after the sixteenth are ignored.
TMatrix3D TMatrix3D::Create(std::initializer_list<float> AEntries) {
    std::array<float, 16> a{};
    std::copy_n(AEntries.begin(), std::min<size_t>(16, AEntries.size()), a.begin());
    return FromArray(a);
}

TMatrix3D TMatrix3D::FromArray(const std::array<float, 16>& A) {
    // Relies on the matrix being exactly 16 floats declared row by row, so that index i * 4 + j is
    // row i, column j, counted from 0. A field of another size stops this compiling, but reordered
    // fields would silently scramble the index arithmetic below.
    return std::bit_cast<TMatrix3D>(A);
}

std::array<float, 16> TMatrix3D::ToArray() const {
    return std::bit_cast<std::array<float, 16>>(*this);
}

TMatrix3D TMatrix3D::CreateScaling(const TPoint3D& AScale) {
    TMatrix3D r = Identity;
    r.m11 = AScale.X;
    r.m22 = AScale.Y;
    r.m33 = AScale.Z;
    return r;
}

TMatrix3D TMatrix3D::CreateTranslation(const TPoint3D& ATranslation) {
    TMatrix3D r = Identity;
    r.m41 = ATranslation.X;
    r.m42 = ATranslation.Y;
    r.m43 = ATranslation.Z;
    return r;
}

// A positive angle turns Y towards Z; the Y rotation turns Z towards X and the Z rotation X
// towards Y. That cycle is why the sines in CreateRotationY have the opposite placement.
TMatrix3D TMatrix3D::CreateRotationX(float AAngle) {
    const float s = std::sin(AAngle), c = std::cos(AAngle);
    TMatrix3D r = Identity;
    r.m22 = c;
    r.m23 = s;
    r.m32 = -s;
    r.m33 = c;
    return r;
}

TMatrix3D TMatrix3D::CreateRotationY(float AAngle) {
    const float s = std::sin(AAngle), c = std::cos(AAngle);
    TMatrix3D r = Identity;
    r.m11 = c;
    r.m13 = -s;
    r.m31 = s;
    r.m33 = c;
    return r;
}

TMatrix3D TMatrix3D::CreateRotationZ(float AAngle) {
    const float s = std::sin(AAngle), c = std::cos(AAngle);
    TMatrix3D r = Identity;
    r.m11 = c;
    r.m12 = s;
    r.m21 = -s;
    r.m22 = c;
    return r;
}

TMatrix3D TMatrix3D::CreateRotation(const TPoint3D& AAxis, float AAngle) {
    const TPoint3D n = AAxis.Normalize();
    // A zero axis names no direction to turn about, so the result is no rotation.
    if (n.X == 0.0f && n.Y == 0.0f && n.Z == 0.0f)
        return Identity;
    // The axis-angle formula. For the axis (0, 0, 1) the terms with t vanish except in m33 = t + c
    // = 1, which leaves the matrix of CreateRotationZ.
    const float s = std::sin(AAngle), c = std::cos(AAngle), t = 1.0f - c;
    TMatrix3D r = Identity;
    r.m11 = t * n.X * n.X + c;
    r.m12 = t * n.X * n.Y + s * n.Z;
    r.m13 = t * n.X * n.Z - s * n.Y;
    r.m21 = t * n.X * n.Y - s * n.Z;
    r.m22 = t * n.Y * n.Y + c;
    r.m23 = t * n.Y * n.Z + s * n.X;
    r.m31 = t * n.X * n.Z + s * n.Y;
    r.m32 = t * n.Y * n.Z - s * n.X;
    r.m33 = t * n.Z * n.Z + c;
    return r;
}

// The written-out product CreateRotationY(ARoll) * CreateRotationX(APitch) *
// CreateRotationZ(-AYaw): roll acts first, then pitch, then yaw. Note the sign: yaw alone gives
// m12 = -sin, the reverse of CreateRotationZ.
TMatrix3D TMatrix3D::CreateRotationYawPitchRoll(float AYaw, float APitch, float ARoll) {
    const float sy = std::sin(AYaw), cy = std::cos(AYaw);
    const float sp = std::sin(APitch), cp = std::cos(APitch);
    const float sr = std::sin(ARoll), cr = std::cos(ARoll);
    TMatrix3D r = Identity;
    r.m11 = cr * cy + sp * sr * sy;
    r.m12 = cy * sp * sr - cr * sy;
    r.m13 = -cp * sr;
    r.m21 = cp * sy;
    r.m22 = cp * cy;
    r.m23 = sp;
    r.m31 = cy * sr - cr * sp * sy;
    r.m32 = -cr * cy * sp - sr * sy;
    r.m33 = cp * cr;
    return r;
}

TMatrix3D TMatrix3D::CreateLookAtRH(const TPoint3D& AEye, const TPoint3D& ATarget, const TPoint3D& AUp) {
    // Z points from the target back to the eye, so the camera looks along its negative Z axis. AUp
    // need not be perpendicular to the view, because y is rebuilt from z and x; it must not be
    // parallel to it, or the cross product has no direction.
    const TPoint3D z = (AEye - ATarget).Normalize();
    const TPoint3D x = AUp.CrossProduct(z).Normalize();
    const TPoint3D y = z.CrossProduct(x);
    TMatrix3D r = Identity;
    r.m11 = x.X;
    r.m12 = y.X;
    r.m13 = z.X;
    r.m21 = x.Y;
    r.m22 = y.Y;
    r.m23 = z.Y;
    r.m31 = x.Z;
    r.m32 = y.Z;
    r.m33 = z.Z;
    // Moves the eye to the origin, measured along the new axes. An eye at (0, 0, 10) looking at
    // the origin gets m43 = -10, so the origin lands 10 units in front of the camera.
    r.m41 = -x.DotProduct(AEye);
    r.m42 = -y.DotProduct(AEye);
    r.m43 = -z.DotProduct(AEye);
    return r;
}

TMatrix3D TMatrix3D::CreateLookAtDirRH(const TPoint3D& AEye, const TPoint3D& ADirection,
                                       const TPoint3D& AUp) {
    return CreateLookAtRH(AEye, AEye + ADirection, AUp);
}

// AFovY is the full vertical angle in radians. Depth after the division by W runs from 0 at ANear
// to 1 at AFar: with 1 and 101, m33 and m43 are both -1.01, so z = -1 gives 0 and z = -101 gives
// 101 / 101 = 1.
TMatrix3D TMatrix3D::CreatePerspectiveFovRH(float AFovY, float AAspect, float ANear, float AFar) {
    const float yScale = 1.0f / std::tan(AFovY * 0.5f);
    TMatrix3D r{};
    r.m11 = yScale / AAspect;
    r.m22 = yScale;
    r.m33 = AFar / (ANear - AFar);
    // Puts -z into W, so the later division shrinks what is further away.
    r.m34 = -1.0f;
    r.m43 = ANear * AFar / (ANear - AFar);
    return r;
}

TMatrix3D TMatrix3D::CreateOrthoRH(float AWidth, float AHeight, float ANear, float AFar) {
    TMatrix3D r = Identity;
    r.m11 = 2.0f / AWidth;
    r.m22 = 2.0f / AHeight;
    // Maps z = -ANear to 0 and z = -AFar to 1, the same depth range as the perspective matrix, but
    // linearly and with W left at 1.
    r.m33 = 1.0f / (ANear - AFar);
    r.m43 = ANear / (ANear - AFar);
    return r;
}

TMatrix3D TMatrix3D::CreateOrthoOffCenterRH(float ALeft, float ARight, float ABottom, float ATop, float ANear,
                                            float AFar) {
    TMatrix3D r = Identity;
    r.m11 = 2.0f / (ARight - ALeft);
    r.m22 = 2.0f / (ATop - ABottom);
    r.m33 = 1.0f / (ANear - AFar);
    // Shifts the middle of the range to 0. With ALeft = 0 and ARight = 800, m11 is 0.0025 and m41
    // is -1, so 0 maps to -1 and 800 to 1. ABottom greater than ATop is allowed and flips Y.
    r.m41 = (ALeft + ARight) / (ALeft - ARight);
    r.m42 = (ATop + ABottom) / (ABottom - ATop);
    r.m43 = ANear / (ANear - AFar);
    return r;
}

TMatrix3D TMatrix3D::operator*(const TMatrix3D& B) const {
    const auto a = ToArray();
    const auto b = B.ToArray();
    std::array<float, 16> r;
    for (int i = 0; i < 4; ++i) {
        const float a0 = a[i * 4], a1 = a[i * 4 + 1], a2 = a[i * 4 + 2], a3 = a[i * 4 + 3];
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = a0 * b[j] + a1 * b[4 + j] + a2 * b[8 + j] + a3 * b[12 + j];
    }
    return FromArray(r);
}

// Scales m44 and the translation too, so this is not a scaling transform: for a vector the factor
// cancels in the division by W.
TMatrix3D TMatrix3D::operator*(float S) const {
    auto a = ToArray();
    for (float& v : a)
        v *= S;
    return FromArray(a);
}

bool TMatrix3D::operator==(const TMatrix3D& B) const {
    return ToArray() == B.ToArray();
}

namespace {

// Cofactor expansion in double: the 2 x 2 minors of the top and bottom row pairs.
struct TMinors {
    // s0 to s5 come from rows 1 and 2, c0 to c5 from rows 3 and 4, each for the column pairs 12,
    // 13, 14, 23, 24, 34. Minors fills them by position, so the order must not change.
    double s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;
};

TMinors Minors(const std::array<float, 16>& m) {
    auto e = [&](int i) { return double(m[i]); };
    return {e(0) * e(5) - e(4) * e(1),    e(0) * e(6) - e(4) * e(2),    e(0) * e(7) - e(4) * e(3),
            e(1) * e(6) - e(5) * e(2),    e(1) * e(7) - e(5) * e(3),    e(2) * e(7) - e(6) * e(3),
            e(8) * e(13) - e(12) * e(9),  e(8) * e(14) - e(12) * e(10), e(8) * e(15) - e(12) * e(11),
            e(9) * e(14) - e(13) * e(10), e(9) * e(15) - e(13) * e(11), e(10) * e(15) - e(14) * e(11)};
}

double DeterminantOf(const TMinors& k) {
    // Each top minor meets the bottom minor of the two other columns, hence indices that add up to
    // 5. For the identity only s0 * c5 = 1 remains.
    return k.s0 * k.c5 - k.s1 * k.c4 + k.s2 * k.c3 + k.s3 * k.c2 - k.s4 * k.c1 + k.s5 * k.c0;
}

} // namespace

float TMatrix3D::Determinant() const {
    return float(DeterminantOf(Minors(ToArray())));
}

// Builds the transposed cofactors from the shared minors and divides by the determinant. Handles
// any 4 x 4 matrix, projections included.
TMatrix3D TMatrix3D::Inverse() const {
    const auto m = ToArray();
    const TMinors k = Minors(m);
    const double det = DeterminantOf(k);
    // Written as a negated comparison so that a NaN determinant also ends here. The limit is
    // absolute: scaling three axes by 0.00005 has determinant 1.25E-13 and counts as singular.
    if (!(std::fabs(det) >= 1e-12))
        return Identity;
    const double d = 1.0 / det;
    auto e = [&](int i) { return double(m[i]); };
    const std::array<float, 16> r{
        float((e(5) * k.c5 - e(6) * k.c4 + e(7) * k.c3) * d),
        float((-e(1) * k.c5 + e(2) * k.c4 - e(3) * k.c3) * d),
        float((e(13) * k.s5 - e(14) * k.s4 + e(15) * k.s3) * d),
        float((-e(9) * k.s5 + e(10) * k.s4 - e(11) * k.s3) * d),
        float((-e(4) * k.c5 + e(6) * k.c2 - e(7) * k.c1) * d),
        float((e(0) * k.c5 - e(2) * k.c2 + e(3) * k.c1) * d),
        float((-e(12) * k.s5 + e(14) * k.s2 - e(15) * k.s1) * d),
        float((e(8) * k.s5 - e(10) * k.s2 + e(11) * k.s1) * d),
        float((e(4) * k.c4 - e(5) * k.c2 + e(7) * k.c0) * d),
        float((-e(0) * k.c4 + e(1) * k.c2 - e(3) * k.c0) * d),
        float((e(12) * k.s4 - e(13) * k.s2 + e(15) * k.s0) * d),
        float((-e(8) * k.s4 + e(9) * k.s2 - e(11) * k.s0) * d),
        float((-e(4) * k.c3 + e(5) * k.c1 - e(6) * k.c0) * d),
        float((e(0) * k.c3 - e(1) * k.c1 + e(2) * k.c0) * d),
        float((-e(12) * k.s3 + e(13) * k.s1 - e(14) * k.s0) * d),
        float((e(8) * k.s3 - e(9) * k.s1 + e(10) * k.s0) * d),
    };
    return FromArray(r);
}

TMatrix3D TMatrix3D::Transpose() const {
    return {m11, m21, m31, m41, m12, m22, m32, m42, m13, m23, m33, m43, m14, m24, m34, m44};
}

// Expects a view matrix such as CreateLookAtRH makes. Its inverse takes the camera's origin back
// to the world, so the translation row is the eye; a singular matrix gives (0, 0, 0).
TPoint3D TMatrix3D::EyePosition() const {
    const TMatrix3D inv = Inverse();
    return {inv.m41, inv.m42, inv.m43};
}

// Treats the point as having W = 1 and ignores the fourth column, so no perspective division takes
// place. For a projection, multiply a TVector3D and call ToPoint3D.
TPoint3D operator*(const TPoint3D& P, const TMatrix3D& M) {
    return {P.X * M.m11 + P.Y * M.m21 + P.Z * M.m31 + M.m41, P.X * M.m12 + P.Y * M.m22 + P.Z * M.m32 + M.m42,
            P.X * M.m13 + P.Y * M.m23 + P.Z * M.m33 + M.m43};
}

// W weighs the translation row: with W = 0 a direction is turned and scaled but not moved.
TVector3D operator*(const TVector3D& V, const TMatrix3D& M) {
    return {V.X * M.m11 + V.Y * M.m21 + V.Z * M.m31 + V.W * M.m41,
            V.X * M.m12 + V.Y * M.m22 + V.Z * M.m32 + V.W * M.m42,
            V.X * M.m13 + V.Y * M.m23 + V.Z * M.m33 + V.W * M.m43,
            V.X * M.m14 + V.Y * M.m24 + V.Z * M.m34 + V.W * M.m44};
}

const TQuaternion3D TQuaternion3D::Identity{{0, 0, 0}, 1};

TQuaternion3D TQuaternion3D::Create(const TPoint3D& AAxis, float AAngle) {
    const TPoint3D n = AAxis.Normalize();
    if (n.X == 0.0f && n.Y == 0.0f && n.Z == 0.0f)
        return Identity;
    const float s = std::sin(AAngle * 0.5f);
    // The imaginary part is negated to match the signs in ToMatrix3D. A quarter turn about Z gives
    // z = -0.7071 and w = 0.7071, hence m12 = -2 * z * w = 1, as in CreateRotationZ.
    return {{-n.X * s, -n.Y * s, -n.Z * s}, std::cos(AAngle * 0.5f)};
}

// Reads the upper 3 x 3 part, which should be a pure rotation, and inverts ToMatrix3D. Each branch
// first finds a component that is well away from 0 and divides by it, which keeps the others
// accurate.
TQuaternion3D TQuaternion3D::Create(const TMatrix3D& M) {
    const double trace = double(M.m11) + M.m22 + M.m33;
    double x, y, z, w;
    if (trace > 0.0) {
        const double s = 0.5 / std::sqrt(trace + 1.0);
        w = 0.25 / s;
        x = (double(M.m32) - M.m23) * s;
        y = (double(M.m13) - M.m31) * s;
        z = (double(M.m21) - M.m12) * s;
    } else if (M.m11 > M.m22 && M.m11 > M.m33) {
        // h is four times the component being found; max keeps rounding from putting a negative
        // number under the root. A half turn about X has the diagonal 1, -1, -1, so h = 4, x = 1
        // and w = 0.
        const double h = 2.0 * std::sqrt(std::max(0.0, 1.0 + M.m11 - M.m22 - M.m33));
        x = h / 4;
        y = (double(M.m12) + M.m21) / h;
        z = (double(M.m13) + M.m31) / h;
        w = (double(M.m32) - M.m23) / h;
    } else if (M.m22 > M.m33) {
        const double h = 2.0 * std::sqrt(std::max(0.0, 1.0 + M.m22 - M.m11 - M.m33));
        x = (double(M.m12) + M.m21) / h;
        y = h / 4;
        z = (double(M.m23) + M.m32) / h;
        w = (double(M.m13) - M.m31) / h;
    } else {
        const double h = 2.0 * std::sqrt(std::max(0.0, 1.0 + M.m33 - M.m11 - M.m22));
        x = (double(M.m13) + M.m31) / h;
        y = (double(M.m23) + M.m32) / h;
        z = h / 4;
        w = (double(M.m21) - M.m12) / h;
    }
    // One sum tests the four components, since a NaN or infinity in any of them makes it
    // non-finite. This also catches the divisions by h = 0.
    if (!std::isfinite(x + y + z + w))
        return Identity;
    return TQuaternion3D{{float(x), float(y), float(z)}, float(w)}.Normalize();
}

float TQuaternion3D::Length() const {
    return std::sqrt(ImagPart.X * ImagPart.X + ImagPart.Y * ImagPart.Y + ImagPart.Z * ImagPart.Z +
                     RealPart * RealPart);
}

TQuaternion3D TQuaternion3D::Normalize() const {
    const float len = Length();
    // A zero, NaN or infinite length gives no usable direction, so the result is no rotation.
    if (!(len > 0.0f) || !std::isfinite(len))
        return Identity;
    return {ImagPart / len, RealPart / len};
}

// The product follows the matrix order: (A * B).ToMatrix3D() is A.ToMatrix3D() * B.ToMatrix3D() up
// to rounding, so A turns first.
TQuaternion3D TQuaternion3D::operator*(const TQuaternion3D& B) const {
    const TPoint3D& a = ImagPart;
    const TPoint3D& b = B.ImagPart;
    return {b * RealPart + a * B.RealPart + a.CrossProduct(b), RealPart * B.RealPart - a.DotProduct(b)};
}

// Compares components, not rotations: a quaternion and its negation give the same matrix but are
// unequal here.
bool TQuaternion3D::operator==(const TQuaternion3D& B) const {
    return ImagPart == B.ImagPart && Near(RealPart, B.RealPart);
}

TMatrix3D TQuaternion3D::ToMatrix3D() const {
    const float x = ImagPart.X, y = ImagPart.Y, z = ImagPart.Z, w = RealPart;
    const float n = x * x + y * y + z * z + w * w;
    if (!(n > 0.0f) || !std::isfinite(n))
        return TMatrix3D::Identity;
    // 2 / |q|^2 keeps the result a pure rotation for a quaternion that is not of unit length.
    const float s = 2.0f / n;
    // With z = -1 and w = 1, n is 2 and s is 1, so m11 = 0 and m12 = 1: a clean quarter turn
    // without normalising first.
    TMatrix3D r = TMatrix3D::Identity;
    r.m11 = 1.0f - s * (y * y + z * z);
    r.m12 = s * (x * y - z * w);
    r.m13 = s * (x * z + y * w);
    r.m21 = s * (x * y + z * w);
    r.m22 = 1.0f - s * (x * x + z * z);
    r.m23 = s * (y * z - x * w);
    r.m31 = s * (x * z - y * w);
    r.m32 = s * (y * z + x * w);
    r.m33 = 1.0f - s * (x * x + y * y);
    return r;
}

TBoundingBox TBoundingBox::Create(std::span<const TPoint3D> APoints) {
    if (APoints.empty())
        return {};
    // Starting from the first point, not from a default box, keeps the origin out of the result
    // unless the points reach it.
    TBoundingBox r = Create(APoints[0], APoints[0]);
    for (const TPoint3D& p : APoints.subspan(1)) {
        r.Left = std::min(r.Left, p.X);
        r.Top = std::min(r.Top, p.Y);
        r.Near = std::min(r.Near, p.Z);
        r.Right = std::max(r.Right, p.X);
        r.Bottom = std::max(r.Bottom, p.Y);
        r.Far = std::max(r.Far, p.Z);
    }
    return r;
}

TPoint3D TBoundingBox::CenterPoint() const {
    return {(Left + Right) * 0.5f, (Top + Bottom) * 0.5f, (Near + Far) * 0.5f};
}

// Uses the edges as they stand: reversed edges are not put in order, as Intersect does, and an
// empty box gets no special treatment.
TBoundingBox TBoundingBox::Union(const TBoundingBox& B) const {
    return {std::min(Left, B.Left),   std::min(Top, B.Top),       std::min(Near, B.Near),
            std::max(Right, B.Right), std::max(Bottom, B.Bottom), std::max(Far, B.Far)};
}

TBoundingBox TBoundingBox::Intersect(const TBoundingBox& B) const {
    const TBoundingBox a = Normalize();
    const TBoundingBox b = B.Normalize();
    const TBoundingBox result{std::max(a.Left, b.Left),     std::max(a.Top, b.Top),
                              std::max(a.Near, b.Near),     std::min(a.Right, b.Right),
                              std::min(a.Bottom, b.Bottom), std::min(a.Far, b.Far)};
    // Strict comparisons keep boxes that merely touch: 0..2 and 2..5 on X give a slice with Left =
    // Right = 2, whereas 0..1 and 2..5 give the default box.
    if (result.Left > result.Right || result.Top > result.Bottom || result.Near > result.Far)
        return {};
    return result;
}

// Needs the three extents to be within AEpsilon together, so a flat 10 x 10 x 0 box is not empty.
bool TBoundingBox::IsEmpty(float AEpsilon) const {
    return Width() <= AEpsilon && Height() <= AEpsilon && Depth() <= AEpsilon;
}

// Edges belong to the box. If an axis has its edges reversed, no point is inside.
bool TBoundingBox::Contains(const TPoint3D& P) const {
    return P.X >= Left && P.X <= Right && P.Y >= Top && P.Y <= Bottom && P.Z >= Near && P.Z <= Far;
}

TBoundingBox TBoundingBox::Offset(const TPoint3D& ADelta) const {
    return {Left + ADelta.X,  Top + ADelta.Y,    Near + ADelta.Z,
            Right + ADelta.X, Bottom + ADelta.Y, Far + ADelta.Z};
}

// Scales this box evenly and centres it in ADesign; ARatio receives the divisor. Size (10, 20, 5)
// in a 5 x 5 x 5 design has ratios 2, 4 and 1, so ARatio = 4 and the result is 2.5 x 5 x 1.25. A
// smaller box has a ratio below 1 and is enlarged.
TBoundingBox TBoundingBox::FitInto(const TBoundingBox& ADesign, float& ARatio) const {
    const TPoint3D size = GetSize();
    const TPoint3D design = ADesign.GetSize();
    float ratio = 0.0f;
    // An axis without extent in the design sets no limit, so the result may stick out along it.
    if (design.X > 0)
        ratio = std::max(ratio, size.X / design.X);
    if (design.Y > 0)
        ratio = std::max(ratio, size.Y / design.Y);
    if (design.Z > 0)
        ratio = std::max(ratio, size.Z / design.Z);
    // With no usable ratio the size is kept and the box is just centred.
    if (!(ratio > 0.0f) || !std::isfinite(ratio))
        ratio = 1.0f;
    ARatio = ratio;
    const TPoint3D half = size * (0.5f / ratio);
    const TPoint3D c = ADesign.CenterPoint();
    return Create(c - half, c + half);
}

bool TBoundingBox::operator==(const TBoundingBox& B) const {
    return TopLeftNear() == B.TopLeftNear() && BottomRightFar() == B.BottomRightFar();
}

// The packed value holds alpha in the top byte, then red, green and blue; the record takes alpha
// last. $80FF0000 gives R = 1 and A = 128 / 255.
TAlphaColorF TAlphaColorF::Create(TAlphaColor AColor) {
    return {float((AColor >> 16) & 0xFF) / 255.0f, float((AColor >> 8) & 0xFF) / 255.0f,
            float(AColor & 0xFF) / 255.0f, float((AColor >> 24) & 0xFF) / 255.0f};
}

namespace {

uint32_t ChannelByte(float AValue) {
    const float v = std::nearbyint(AValue * 255.0f);
    // Out-of-range values wrap to their low 8 bits; NaN and values no integer holds give 0.
    if (!(std::fabs(v) < 2147483648.0f))
        return 0;
    // Going through int64_t keeps a negative value defined before it wraps. An input of 2.0
    // becomes 510, whose low byte is 254.
    return uint32_t(int64_t(v)) & 0xFF;
}

} // namespace

// Each channel is already masked to 8 bits, so the shifted parts cannot overlap. A colour made by
// Create packs back to the same value.
TAlphaColor TAlphaColorF::ToAlphaColor() const {
    return (ChannelByte(A) << 24) | (ChannelByte(R) << 16) | (ChannelByte(G) << 8) | ChannelByte(B);
}

bool TAlphaColorF::operator==(const TAlphaColorF& C) const {
    // The parameters hide the members A and B inside the lambda; the calls below use the members
    // again.
    auto same = [](float A, float B) { return std::fabs(A - B) <= ColorResolution; };
    return same(R, C.R) && same(G, C.G) && same(B, C.B) && same(A, C.A);
}

std::string Point3DToText(const TPoint3D& AValue) {
    // Fixed settings keep the comma free to separate coordinates, whatever the process default is;
    // TextToPoint3D depends on that. (1, 2.5, 0) gives "(1,2.5,0)".
    const TFormatSettings& settings = EnUsFormatSettings();
    return "(" + FloatToStr(AValue.X, settings) + "," + FloatToStr(AValue.Y, settings) + "," +
           FloatToStr(AValue.Z, settings) + ")";
}

TPoint3D TextToPoint3D(std::string_view AText) {
    // Declared to return a point so that callers can write "return fail()"; it always throws.
    const auto fail = [&]() -> TPoint3D {
        throw EConvertError("'" + std::string(AText) + "' is not a valid point");
    };
    // The length test comes first because front and back need a non-empty text and the substr
    // below subtracts 2.
    if (AText.size() < 2 || AText.front() != '(' || AText.back() != ')')
        return fail();
    std::string_view rest = AText.substr(1, AText.size() - 2);
    float values[3] = {};
    for (int i = 0; i < 3; ++i) {
        // The first two numbers end at a comma and the third takes the rest, which must hold none:
        // "(1,2)" fails at the second number, "(1,2,3,4)" at the third.
        const size_t comma = i < 2 ? rest.find(',') : rest.size();
        if (comma == std::string_view::npos || (i == 2 && rest.find(',') != std::string_view::npos))
            return fail();
        double value = 0;
        if (!TryStrToFloat(rest.substr(0, comma), value, EnUsFormatSettings()))
            return fail();
        // TryStrToFloat accepts INF and NAN, so the finite test is what refuses them here.
        if (!std::isfinite(value) || !TryDoubleToSingle(value, values[i]))
            return fail();
        rest = i < 2 ? rest.substr(comma + 1) : std::string_view{};
    }
    return {values[0], values[1], values[2]};
}

} // namespace Platform
