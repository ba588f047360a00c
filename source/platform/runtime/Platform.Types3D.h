// The platform's value types for 2D and 3D work: points, vectors, matrices, quaternions,
// bounding boxes, rectangles and colours.
//
// Conventions every caller relies on:
// - Row vectors. A point p is transformed as p * M; translation sits in m41..m43; the
//   product A * B applies A first, then B. The memory order of a TMatrix3D (m11, m12, ..., m44)
//   is what a GLSL mat4 reads as its columns, so matrices upload unchanged.
// - Rotation matrices made here (CreateRotationX/Y/Z, CreateRotation(axis, angle)) turn a
//   point by +angle about the axis by the right-hand rule, as seen with p * M.
// - CreateRotationYawPitchRoll follows its own fixed formula (yaw about Z, pitch about X,
//   roll about Y); see the .cpp.
// - TQuaternion3D's matrix conversions share their formulas with the engine's own quaternion
//   from a matrix: the quaternion of a matrix M has x = (m32 - m23) / 4w. So the quaternion of
//   the row-vector rotation by +a about the unit axis n is (-n sin(a/2), cos(a/2)), which is
//   what TQuaternion3D::Create(n, a) returns, and a * b converts to M(a) * M(b).
// - Projections are right-handed with depth mapped to [0, 1] (m33 = far / (near - far)).
// - Points are affine: TPoint3D * TMatrix3D takes w = 1 and does not divide by the result's w.
#pragma once

#include "platform/runtime/Platform.TypeNames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Platform {

// Smallest single and double values the platform treats as a meaningful difference when no
// tolerance is given (SameValue, equality of points and colours).
constexpr float SingleResolution = 1e-4f;
constexpr double DoubleResolution = 1e-12;
// The platform's "practically zero" single, a denormal (9.99994610e-41).
constexpr float Epsilon = 1e-40f;
// Float colours are equal when every channel is within this (1 / 65535: finer than one step of a
// 16-bit channel).
constexpr float ColorResolution = 1.5259e-5f;

// A and B are equal within AEpsilon (inclusive). AEpsilon = 0 selects the default relative
// tolerance: max(min(|A|, |B|) * resolution, resolution).
bool SameValue(float A, float B, float AEpsilon = 0.0f);
bool SameValue(double A, double B, double AEpsilon = 0.0);
// |A| <= AEpsilon; AEpsilon = 0 selects the resolution above.
bool IsZero(float A, float AEpsilon = 0.0f);
bool IsZero(double A, double AEpsilon = 0.0);

struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
    int32_t Width = 0;
    int32_t Height = 0;
    friend bool operator==(const TSize&, const TSize&) = default;
};

struct TPointF {
    float X = 0;
    float Y = 0;
    TPointF operator+(const TPointF& B) const { return {X + B.X, Y + B.Y}; }
    TPointF operator-(const TPointF& B) const { return {X - B.X, Y - B.Y}; }
    TPointF operator*(float S) const { return {X * S, Y * S}; }
    // Within SingleResolution per component.
    bool operator==(const TPointF& B) const;
};

struct TRectF {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;
    static TRectF Create(float ALeft, float ATop, float ARight, float ABottom) {
        return {ALeft, ATop, ARight, ABottom};
    }
    static TRectF Create(const TPointF& ATopLeft, float AWidth, float AHeight) {
        return {ATopLeft.X, ATopLeft.Y, ATopLeft.X + AWidth, ATopLeft.Y + AHeight};
    }
    float Width() const { return Right - Left; }
    float Height() const { return Bottom - Top; }
    TPointF TopLeft() const { return {Left, Top}; }
    TPointF BottomRight() const { return {Right, Bottom}; }
    TPointF CenterPoint() const { return {(Left + Right) * 0.5f, (Top + Bottom) * 0.5f}; }
    bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
    bool Contains(const TPointF& P) const { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
    bool operator==(const TRectF& B) const;
};

struct TVector3D;
struct TMatrix3D;

struct TPoint3D {
    float X = 0;
    float Y = 0;
    float Z = 0;

    static TPoint3D Create(float AX, float AY, float AZ) { return {AX, AY, AZ}; }
    static TPoint3D Zero() { return {0, 0, 0}; }

    TPoint3D operator+(const TPoint3D& B) const { return {X + B.X, Y + B.Y, Z + B.Z}; }
    TPoint3D operator-(const TPoint3D& B) const { return {X - B.X, Y - B.Y, Z - B.Z}; }
    TPoint3D operator-() const { return {-X, -Y, -Z}; }
    TPoint3D operator*(float S) const { return {X * S, Y * S, Z * S}; }
    TPoint3D operator/(float S) const { return {X / S, Y / S, Z / S}; }
    friend TPoint3D operator*(float S, const TPoint3D& P) { return P * S; }
    TPoint3D& operator+=(const TPoint3D& B) { return *this = *this + B; }
    TPoint3D& operator-=(const TPoint3D& B) { return *this = *this - B; }
    TPoint3D& operator*=(float S) { return *this = *this * S; }
    // Within SingleResolution per component.
    bool operator==(const TPoint3D& B) const;

    float DotProduct(const TPoint3D& B) const { return X * B.X + Y * B.Y + Z * B.Z; }
    TPoint3D CrossProduct(const TPoint3D& B) const {
        return {Y * B.Z - Z * B.Y, Z * B.X - X * B.Z, X * B.Y - Y * B.X};
    }
    float Length() const { return std::sqrt(X * X + Y * Y + Z * Z); }
    // A zero vector stays zero (no NaN).
    TPoint3D Normalize() const {
        const float len = Length();
        return len == 0.0f ? TPoint3D{} : *this / len;
    }
    float Distance(const TPoint3D& B) const { return (B - *this).Length(); }
    TPoint3D MidPoint(const TPoint3D& B) const { return (*this + B) * 0.5f; }
    // (X, Y, Z, AW).
    TVector3D ToVector3D(float AW = 1.0f) const;
};

// Homogeneous 3D vector. Length, Normalize and the products use X, Y, Z only; W is carried.
struct TVector3D {
    float X = 0;
    float Y = 0;
    float Z = 0;
    float W = 0;

    static TVector3D Create(float AX, float AY, float AZ, float AW = 1.0f) { return {AX, AY, AZ, AW}; }
    static TVector3D Create(const TPoint3D& P, float AW = 1.0f) { return {P.X, P.Y, P.Z, AW}; }

    TVector3D operator+(const TVector3D& B) const { return {X + B.X, Y + B.Y, Z + B.Z, W + B.W}; }
    TVector3D operator-(const TVector3D& B) const { return {X - B.X, Y - B.Y, Z - B.Z, W - B.W}; }
    TVector3D operator-() const { return {-X, -Y, -Z, -W}; }
    TVector3D operator*(float S) const { return {X * S, Y * S, Z * S, W * S}; }
    bool operator==(const TVector3D& B) const;

    float DotProduct(const TVector3D& B) const { return X * B.X + Y * B.Y + Z * B.Z; }
    TVector3D CrossProduct(const TVector3D& B) const {
        return {Y * B.Z - Z * B.Y, Z * B.X - X * B.Z, X * B.Y - Y * B.X, 1.0f};
    }
    float Length() const { return std::sqrt(X * X + Y * Y + Z * Z); }
    TVector3D Normalize() const;
    // (X, Y, Z) divided by W, unless |W| <= 1e-4, in which case (X, Y, Z) unchanged.
    TPoint3D ToPoint3D() const;
};

// The 2D homogeneous vector (X, Y, W).
struct TVector {
    float X = 0;
    float Y = 0;
    float W = 1;
};

// 3 x 3 matrix, rows (m11 m12 m13), (m21 m22 m23), (m31 m32 m33).
struct TMatrix {
    float m11 = 0, m12 = 0, m13 = 0;
    float m21 = 0, m22 = 0, m23 = 0;
    float m31 = 0, m32 = 0, m33 = 0;

    static const TMatrix Identity;
    // 2D affine maps in the row-vector convention: p' = (x, y, 1) * M, so A * B applies A first.
    static TMatrix CreateTranslation(float AX, float AY);
    static TMatrix CreateScaling(float AX, float AY);
    // Turns by AAngle radians, clockwise on a screen whose Y axis points down.
    static TMatrix CreateRotation(float AAngle);
    TMatrix operator*(const TMatrix& B) const;
    bool operator==(const TMatrix& B) const;
    // The inverse of the affine part; a map that flattens the plane (determinant 0) gives Identity.
    TMatrix Inverse() const;
    TPointF Transform(const TPointF& APoint) const {
        return {APoint.X * m11 + APoint.Y * m21 + m31, APoint.X * m12 + APoint.Y * m22 + m32};
    }
};

// 4 x 4 matrix in the row-vector convention (see the top of this file).
struct TMatrix3D {
    float m11 = 0, m12 = 0, m13 = 0, m14 = 0;
    float m21 = 0, m22 = 0, m23 = 0, m24 = 0;
    float m31 = 0, m32 = 0, m33 = 0, m34 = 0;
    float m41 = 0, m42 = 0, m43 = 0, m44 = 0;

    static const TMatrix3D Identity;

    // Sixteen entries row by row.
    static TMatrix3D Create(std::initializer_list<float> AEntries);
    static TMatrix3D FromArray(const std::array<float, 16>& A);
    std::array<float, 16> ToArray() const;
    // Entry at zero-based row and column.
    float Get(int ARow, int ACol) const { return ToArray()[ARow * 4 + ACol]; }

    static TMatrix3D CreateScaling(const TPoint3D& AScale);
    static TMatrix3D CreateTranslation(const TPoint3D& ATranslation);
    static TMatrix3D CreateRotationX(float AAngle);
    static TMatrix3D CreateRotationY(float AAngle);
    static TMatrix3D CreateRotationZ(float AAngle);
    // Rotation by AAngle (radians) about AAxis, normalised first; a zero axis gives the identity.
    static TMatrix3D CreateRotation(const TPoint3D& AAxis, float AAngle);
    // Angles in radians.
    static TMatrix3D CreateRotationYawPitchRoll(float AYaw, float APitch, float ARoll);
    // View matrices: the camera at AEye looks toward ATarget (or along ADirection); its view
    // direction is the negated third column.
    static TMatrix3D CreateLookAtRH(const TPoint3D& AEye, const TPoint3D& ATarget, const TPoint3D& AUp);
    static TMatrix3D CreateLookAtDirRH(const TPoint3D& AEye, const TPoint3D& ADirection, const TPoint3D& AUp);
    // AFovY in radians; depth to [0, 1].
    static TMatrix3D CreatePerspectiveFovRH(float AFovY, float AAspect, float ANear, float AFar);
    static TMatrix3D CreateOrthoRH(float AWidth, float AHeight, float ANear, float AFar);
    static TMatrix3D CreateOrthoOffCenterRH(float ALeft, float ARight, float ABottom, float ATop, float ANear,
                                            float AFar);

    TMatrix3D operator*(const TMatrix3D& B) const;
    TMatrix3D operator*(float S) const;
    // Entry by entry, exact.
    bool operator==(const TMatrix3D& B) const;

    float Determinant() const;
    // The inverse; a singular matrix (|determinant| below 1e-12) gives the identity.
    TMatrix3D Inverse() const;
    TMatrix3D Transpose() const;
    // The camera position of a view matrix: the translation of its inverse.
    TPoint3D EyePosition() const;
};

TPoint3D operator*(const TPoint3D& P, const TMatrix3D& M);
TVector3D operator*(const TVector3D& V, const TMatrix3D& M);

struct TQuaternion3D {
    TPoint3D ImagPart;
    float RealPart = 1;

    static const TQuaternion3D Identity;

    static TQuaternion3D Create(float AX, float AY, float AZ, float AW) { return {{AX, AY, AZ}, AW}; }
    // The quaternion whose matrix is TMatrix3D::CreateRotation(AAxis, AAngle); a zero axis
    // gives the identity.
    static TQuaternion3D Create(const TPoint3D& AAxis, float AAngle);
    // Rotation quaternion of the matrix's upper-left 3 x 3 block, normalised.
    static TQuaternion3D Create(const TMatrix3D& AMatrix);

    float Length() const;
    // Divided by its length; a zero quaternion gives the identity.
    TQuaternion3D Normalize() const;
    // M(A * B) = M(A) * M(B): A's rotation applies first.
    TQuaternion3D operator*(const TQuaternion3D& B) const;
    bool operator==(const TQuaternion3D& B) const;
    TMatrix3D ToMatrix3D() const;
    explicit operator TMatrix3D() const { return ToMatrix3D(); }
};

// Axis-aligned box: Left/Right along X, Top/Bottom along Y, Near/Far along Z; a normalised box
// has Left <= Right, Top <= Bottom, Near <= Far.
struct TBoundingBox {
    float Left = 0;
    float Top = 0;
    float Near = 0;
    float Right = 0;
    float Bottom = 0;
    float Far = 0;

    // Inline, as Normalize: culling makes and normalises a box per control per frame.
    static TBoundingBox Create(const TPoint3D& AMin, const TPoint3D& AMax) {
        return {AMin.X, AMin.Y, AMin.Z, AMax.X, AMax.Y, AMax.Z};
    }
    // The smallest box around the points; an empty list gives the zero box.
    static TBoundingBox Create(std::span<const TPoint3D> APoints);
    static TBoundingBox Create(std::initializer_list<TPoint3D> APoints) {
        return Create(std::span<const TPoint3D>(APoints.begin(), APoints.size()));
    }

    TPoint3D TopLeftNear() const { return {Left, Top, Near}; }
    TPoint3D BottomRightFar() const { return {Right, Bottom, Far}; }
    float Width() const { return Right - Left; }
    float Height() const { return Bottom - Top; }
    float Depth() const { return Far - Near; }
    TPoint3D GetSize() const { return {Width(), Height(), Depth()}; }
    TPoint3D CenterPoint() const;

    // Inverted extents swapped.
    TBoundingBox Normalize() const {
        return {std::min(Left, Right), std::min(Top, Bottom), std::min(Near, Far),
                std::max(Left, Right), std::max(Top, Bottom), std::max(Near, Far)};
    }
    TBoundingBox Union(const TBoundingBox& B) const;
    // The overlap of both boxes, each normalised first; boxes apart give the zero box, boxes that
    // touch a flat one.
    TBoundingBox Intersect(const TBoundingBox& B) const;
    // True when the box has no extent at all: width, height and depth all <= AEpsilon.
    // A flat box (one zero extent, as a plane mesh has) is not empty.
    bool IsEmpty(float AEpsilon = 0.0f) const;
    bool Contains(const TPoint3D& P) const;
    TBoundingBox Offset(const TPoint3D& ADelta) const;
    // This box scaled uniformly by 1 / ARatio and centred in ADesign, where ARatio is the
    // largest of the size ratios (this / design) over the extents the design box has. A box
    // without extent gives ARatio = 1.
    TBoundingBox FitInto(const TBoundingBox& ADesign, float& ARatio) const;
    bool operator==(const TBoundingBox& B) const;
};

// 32-bit ARGB: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
using TAlphaColor = uint32_t;

namespace TAlphaColors {
constexpr TAlphaColor Null = 0x00000000;
constexpr TAlphaColor Black = 0xFF000000;
constexpr TAlphaColor White = 0xFFFFFFFF;
constexpr TAlphaColor Red = 0xFFFF0000;
constexpr TAlphaColor Lime = 0xFF00FF00;
constexpr TAlphaColor Green = 0xFF008000;
constexpr TAlphaColor Blue = 0xFF0000FF;
} // namespace TAlphaColors

inline TAlphaColor MakeColor(uint8_t R, uint8_t G, uint8_t B, uint8_t A = 255) {
    return (TAlphaColor(A) << 24) | (TAlphaColor(R) << 16) | (TAlphaColor(G) << 8) | TAlphaColor(B);
}

struct TAlphaColorF {
    float R = 0;
    float G = 0;
    float B = 0;
    float A = 0;

    static TAlphaColorF Create(float AR, float AG, float AB, float AA = 1.0f) { return {AR, AG, AB, AA}; }
    // Each byte / 255.
    static TAlphaColorF Create(TAlphaColor AColor);
    // Each channel rounded (halves to even) from value * 255 and kept to its low 8 bits;
    // NaN gives 0.
    TAlphaColor ToAlphaColor() const;
    // Within ColorResolution per channel.
    bool operator==(const TAlphaColorF& B) const;
};

static_assert(sizeof(TPoint3D) == 12);
static_assert(sizeof(TVector3D) == 16);
static_assert(sizeof(TMatrix) == 36);
static_assert(sizeof(TMatrix3D) == 64);
static_assert(sizeof(TQuaternion3D) == 16);
static_assert(sizeof(TBoundingBox) == 24);
static_assert(sizeof(TAlphaColorF) == 16);
static_assert(sizeof(TPointF) == 8);

// The names values of these records carry (TValue), as stored data names them.
PLATFORM_TYPE_NAME(TPoint)
PLATFORM_TYPE_NAME(TPointF)
PLATFORM_TYPE_NAME(TPoint3D)
PLATFORM_TYPE_NAME(TVector3D)
PLATFORM_TYPE_NAME(TQuaternion3D)
PLATFORM_TYPE_NAME(TMatrix)
PLATFORM_TYPE_NAME(TMatrix3D)
PLATFORM_TYPE_NAME(TAlphaColorF)

// Form files store a point as its vector text "(X,Y,Z)": each coordinate widened to double in the
// 15-digit general form (0.1f is 0.100000001490116). Reading accepts only that shape and raises
// EConvertError for anything else.
template <> struct TJsonCodec<TPoint3D> {
    static std::unique_ptr<TJSONValue> Write(const TPoint3D& AValue);
    static TPoint3D Read(const TJSONValue& AJson);
};
// A floating-point colour is stored as the array of its four channels [R, G, B, A], each as a
// Single is written (values beyond 0..1 included: such colours are not clamped). Reading takes
// exactly four numbers in the Single range and raises EPropertyError for anything else.
template <> struct TJsonCodec<TAlphaColorF> {
    static std::unique_ptr<TJSONValue> Write(const TAlphaColorF& AValue);
    static TAlphaColorF Read(const TJSONValue& AJson);
};
std::string Point3DToText(const TPoint3D& AValue);
TPoint3D TextToPoint3D(std::string_view AText);

} // namespace Platform
