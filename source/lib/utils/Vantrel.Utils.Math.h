// Scalar and vector helpers of the engine (clamps, zero tests, angle wrapping, AlignUp, camera
// vectors) and its rotation conventions: Euler rotation orders, rotation matrices, quaternions
// held in vectors, and the decomposition of transformation matrices.
//
// Matrices are the platform's, row-vector convention (see Platform.Types3D.h). Angles passed to
// the Euler conversions are in degrees.
#pragma once

#include "platform/runtime/Platform.Types3D.h"

#include <algorithm>
#include <cstdint>

namespace Vantrel {

using Platform::TMatrix;
using Platform::TMatrix3D;
using Platform::TPoint3D;
using Platform::TQuaternion3D;
using Platform::TVector3D;

// The world's up direction: the platform's Y axis points down.
inline constexpr TPoint3D REFERENCE_UP{0, -1, 0};
inline constexpr TPoint3D REFERENCE_RIGHT{1, 0, 0};
inline constexpr TPoint3D REFERENCE_FORWARD{0, 0, -1};
inline constexpr float c180 = 180.0f;
inline constexpr float c360 = 360.0f;
inline constexpr float cInv360 = 1.0f / 360.0f;

// Epsilon != 0: |AValue| < AEpsilon, strictly. Epsilon = 0: AValue is exactly 0.
bool Zero(float AValue, float AEpsilon);
// Zero() of X, Y and Z.
bool IsZero(const TPoint3D& APoint, float AEpsilon);

// Lower bound tested first: lower wins when the bounds cross.
int32_t Clamped(int32_t AValue, int32_t ALower, int32_t AUpper);
float Clamped(float AValue, float ALower, float AUpper);
// Min(Max(value, lower), upper): upper wins when the bounds cross.
int32_t Clamp(int32_t AValue, int32_t ALower, int32_t AUpper);
float Clamp(float AValue, float ALower, float AUpper);

float Point3DSquare(const TPoint3D& APoint);
// Every entry within 1e-4 of 0, inclusive.
bool MatrixIsNull(const TMatrix3D& AMatrix);

void GetRightAndUpVector(const TPoint3D& ADirection, const TPoint3D& AReferenceUp, TPoint3D& ARight,
                         TPoint3D& AUp);
void CameraVectorsFromViewMatrix(const TMatrix3D& AMatrix, TPoint3D& APosition, TPoint3D& ADirection,
                                 TPoint3D& AUp, TPoint3D& ARight);
// The negated third column, not normalised.
TPoint3D GetViewDirectionFromViewMatrix(const TMatrix3D& AMatrix);

// Into [AStart, AEnd).
float NormalizeAngle(float AValue, float AStart, float AEnd);
// Whole turns removed, then into [-180, 180]; NaN stays NaN.
float NormalizeDegAngle(float AAngle);

// The smallest power of ABase not below AValue (AlignUp(125, 5) = 125, AlignUp(126, 5) = 625).
// A value below 2 gives 1 (base^0); a base below 2 gives the value unchanged. Raises
// Platform::EArgumentOutOfRangeException when the power does not fit in 32 bits.
int32_t AlignUp(int32_t AValue, int32_t ABase);

struct TMatrixUtils {
    // Identity with the upper-left 3 x 3 block replaced.
    static TMatrix3D MatrixToMatrix3D(const TMatrix& AMatrix);
    // The upper-left 3 x 3 block.
    static TMatrix Matrix3DToMatrix(const TMatrix3D& AMatrix);
};

// Integer extent of a 3D grid or texture; X, Y, Z and Data(i) name the same three values.
struct TSize3D {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Depth = 0;

    TSize3D() = default;
    TSize3D(int32_t AWidth, int32_t AHeight, int32_t ADepth)
        : Width(AWidth), Height(AHeight), Depth(ADepth) {}
    explicit TSize3D(int32_t AValue) : Width(AValue), Height(AValue), Depth(AValue) {}

    int32_t& X() { return Width; }
    int32_t& Y() { return Height; }
    int32_t& Z() { return Depth; }
    int32_t X() const { return Width; }
    int32_t Y() const { return Height; }
    int32_t Z() const { return Depth; }
    int32_t& Data(int AIndex);
    int32_t Data(int AIndex) const;

    TPoint3D ToPoint3D() const { return {float(Width), float(Height), float(Depth)}; }
    TVector3D ToVector3D() const { return {float(Width), float(Height), float(Depth), 0.0f}; }
    friend bool operator==(const TSize3D&, const TSize3D&) = default;
};
static_assert(sizeof(TSize3D) == 12);

enum TRotationOrder : int32_t {
    EULER_XYZ = 0,
    EULER_YXZ = 1,
    EULER_ZXY = 2,
    EULER_ZYX = 3,
    EULER_YZX = 4,
    EULER_XZY = 5,
    // Declared for completeness; every conversion rejects it.
    SPHERIC_XYZ = 6,
};

// Euler angles (degrees) in a given order <-> rotation matrices and quaternions. The
// matrix-to-angles direction is the exact inverse of the angles-to-matrix direction: the angles
// come back in the principal range (the pitch letter of the order in [-90, 90], the others in
// [-180, 180]) and give the same matrix again. Unknown or spheric orders raise
// Platform::Exception "unknown or spheric rotation is not supported".
struct TRotationMatrixUtils {
    static TMatrix EulerianAnglesToRotationMatrix(const TPoint3D& AAngles, TRotationOrder AOrder);
    static TPoint3D RotationMatrixToEulerianAngles(const TMatrix& AMatrix, TRotationOrder AOrder);
    static TQuaternion3D RotationMatrixToQuaternion3D(const TMatrix& AMatrix);
    static TPoint3D Quaternion3DToEulerianAngles(const TQuaternion3D& AQuaternion, TRotationOrder AOrder);
};

struct TEulerUtils {
    static TQuaternion3D EulerianAnglesToQuaternion3D(const TPoint3D& AAngles, TRotationOrder AOrder);
    static TPoint3D Quaternion3DToEulerianAngles(const TQuaternion3D& AQuaternion, TRotationOrder AOrder);
    // The quaternion as (X, Y, Z) = imaginary part, W = real part.
    static TVector3D EulerianAnglesToVector3D(const TPoint3D& AAngles, TRotationOrder AOrder);
    static TPoint3D Vector3DToEulerianAngles(const TVector3D& AVector, TRotationOrder AOrder);
};

// The least and greatest of a * x + b * y + c * z + d over the eight corners of the box x0..x1,
// y0..y1, z0..z1, each corner's value summed as ((a x + b y) + c z) + d. A rounded sum never falls
// when one of its terms grows, so the sums of the lesser and of the greater product of each term
// are the corners' own least and greatest, to the last bit: six products instead of eight
// corners. Returns the sum of the six products and d in the order given, which is not a number
// when a product is not a number or infinities cancel: only the corners themselves answer then.
inline float LinearSpanOverBox(float a, float b, float c, float d, float x0, float x1, float y0, float y1,
                               float z0, float z1, float& ALeast, float& AGreatest) {
    const float ax0 = a * x0, ax1 = a * x1, by0 = b * y0, by1 = b * y1, cz0 = c * z0, cz1 = c * z1;
    ALeast = std::min(ax0, ax1) + std::min(by0, by1) + std::min(cz0, cz1) + d;
    AGreatest = std::max(ax0, ax1) + std::max(by0, by1) + std::max(cz0, cz1) + d;
    return ax0 + ax1 + by0 + by1 + cz0 + cz1 + d;
}

// Splits M = scaling * rotation * translation (row-vector order).
struct TTransformationMatrixUtils {
    // (m41, m42, m43).
    static TPoint3D GetTranslationFromTransformationMatrix(const TMatrix3D& AMatrix);
    // Lengths of the first three rows taken as four-component vectors; always >= 0, so a mirror
    // (an odd number of negative scale factors) cannot be told apart from a rotation.
    static TPoint3D GetScalingFromTransformationMatrix(const TMatrix3D& AMatrix);
    // The rotation left after each of the first three rows is divided by its length. A row of
    // zero length (zero scale) is rebuilt from the other rows so the rotation stays exact.
    static TQuaternion3D GetQuaternion3DFromTransformationMatrix(const TMatrix3D& AMatrix);
    // The same with the scaling worked out already (GetScalingFromTransformationMatrix of AMatrix).
    static TQuaternion3D GetQuaternion3DFromTransformationMatrix(const TMatrix3D& AMatrix,
                                                                 const TPoint3D& AScaling);
};

} // namespace Vantrel
