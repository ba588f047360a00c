#include "lib/utils/Vantrel.Utils.Math.h"

#include "platform/runtime/Platform.SysUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace Vantrel {

using Platform::SameValue;

bool Zero(float AValue, float AEpsilon) {
    if (AEpsilon != 0.0f)
        return AEpsilon > std::fabs(AValue);
    return AValue == 0.0f;
}

bool IsZero(const TPoint3D& APoint, float AEpsilon) {
    return Zero(APoint.X, AEpsilon) && Zero(APoint.Y, AEpsilon) && Zero(APoint.Z, AEpsilon);
}

namespace {

template <typename T> T LowerFirst(T AValue, T ALower, T AUpper) {
    if (AValue < ALower)
        return ALower;
    if (AValue > AUpper)
        return AUpper;
    return AValue;
}

} // namespace

int32_t Clamped(int32_t AValue, int32_t ALower, int32_t AUpper) {
    return LowerFirst(AValue, ALower, AUpper);
}

float Clamped(float AValue, float ALower, float AUpper) {
    return LowerFirst(AValue, ALower, AUpper);
}

int32_t Clamp(int32_t AValue, int32_t ALower, int32_t AUpper) {
    return std::min(std::max(AValue, ALower), AUpper);
}

float Clamp(float AValue, float ALower, float AUpper) {
    return std::min(std::max(AValue, ALower), AUpper);
}

float Point3DSquare(const TPoint3D& APoint) {
    return float(double(APoint.X) * APoint.X + double(APoint.Y) * APoint.Y + double(APoint.Z) * APoint.Z);
}

bool MatrixIsNull(const TMatrix3D& AMatrix) {
    for (float v : AMatrix.ToArray())
        if (!SameValue(v, 0.0f))
            return false;
    return true;
}

void GetRightAndUpVector(const TPoint3D& ADirection, const TPoint3D& AReferenceUp, TPoint3D& ARight,
                         TPoint3D& AUp) {
    const TPoint3D f = ADirection.Normalize();
    ARight = f.CrossProduct(AReferenceUp).Normalize();
    if (IsZero(ARight, 1e-7f))
        ARight = f.CrossProduct(REFERENCE_RIGHT).Normalize();
    AUp = ARight.CrossProduct(f).Normalize();
    if (IsZero(AUp, 1e-7f))
        AUp = ARight.CrossProduct(REFERENCE_FORWARD).Normalize();
}

void CameraVectorsFromViewMatrix(const TMatrix3D& AMatrix, TPoint3D& APosition, TPoint3D& ADirection,
                                 TPoint3D& AUp, TPoint3D& ARight) {
    APosition = AMatrix.EyePosition();
    ADirection = -TPoint3D{AMatrix.m13, AMatrix.m23, AMatrix.m33}.Normalize();
    GetRightAndUpVector(ADirection, REFERENCE_UP, ARight, AUp);
}

TPoint3D GetViewDirectionFromViewMatrix(const TMatrix3D& AMatrix) {
    return {-AMatrix.m13, -AMatrix.m23, -AMatrix.m33};
}

float NormalizeAngle(float AValue, float AStart, float AEnd) {
    const float d = AValue - AStart;
    const float r = AEnd - AStart;
    return d - std::floor(d / r) * r + AStart;
}

float NormalizeDegAngle(float AAngle) {
    // std::trunc keeps the whole-turn count a float, so NaN and infinity pass through without
    // an undefined conversion to an integer.
    const float a = AAngle - std::trunc(AAngle * cInv360) * c360;
    if (a > c180)
        return a - c360;
    if (a < -c180)
        return a + c360;
    return a;
}

int32_t AlignUp(int32_t AValue, int32_t ABase) {
    if (ABase < 2)
        return AValue;
    int64_t power = 1;
    while (power < AValue) {
        power *= ABase;
        if (power > std::numeric_limits<int32_t>::max())
            throw Platform::EArgumentOutOfRangeException(
                "AlignUp: no power of the base up to the value fits in 32 bits");
    }
    return int32_t(power);
}

TMatrix3D TMatrixUtils::MatrixToMatrix3D(const TMatrix& M) {
    TMatrix3D r = TMatrix3D::Identity;
    r.m11 = M.m11;
    r.m12 = M.m12;
    r.m13 = M.m13;
    r.m21 = M.m21;
    r.m22 = M.m22;
    r.m23 = M.m23;
    r.m31 = M.m31;
    r.m32 = M.m32;
    r.m33 = M.m33;
    return r;
}

TMatrix TMatrixUtils::Matrix3DToMatrix(const TMatrix3D& M) {
    return {M.m11, M.m12, M.m13, M.m21, M.m22, M.m23, M.m31, M.m32, M.m33};
}

int32_t& TSize3D::Data(int AIndex) {
    switch (AIndex) {
    case 0:
        return Width;
    case 1:
        return Height;
    case 2:
        return Depth;
    }
    throw Platform::EArgumentOutOfRangeException("TSize3D.Data: index out of range");
}

int32_t TSize3D::Data(int AIndex) const {
    return const_cast<TSize3D*>(this)->Data(AIndex);
}

namespace {

constexpr const char* SUnsupportedOrder = "unknown or spheric rotation is not supported";
constexpr float DegToRad = std::numbers::pi_v<float> / 180.0f;
constexpr float RadToDeg = 180.0f / std::numbers::pi_v<float>;

// Which of the angles (X, Y, Z) drives yaw, pitch and roll of each order: the same table read
// in both directions keeps the two conversions inverse to each other.
struct TOrderAxes {
    int Yaw, Pitch, Roll;
};

[[noreturn, gnu::cold, gnu::noinline]] void RaiseUnsupportedOrder() {
    throw Platform::Exception(SUnsupportedOrder);
}

// Indexed by TRotationOrder.
constexpr TOrderAxes OrderAxes[] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};

TOrderAxes AxesOf(TRotationOrder AOrder) {
    const auto index = static_cast<uint32_t>(AOrder);
    if (index >= std::size(OrderAxes))
        RaiseUnsupportedOrder();
    return OrderAxes[index];
}

// Below this cos(pitch) the yaw and roll axes coincide; yaw is then taken as 0.
constexpr double GimbalTolerance = 1e-6;

// NormalizeAngle(AAngle, 0, 360) without its division for angles of less than a turn either way,
// with the same bits (checked for every float): inside (0, 360) the turn count is 0; inside
// (-360, -1e-30) it is -1, and d - (-1 * 360) + 0 is d + 360. The rest goes the long way.
inline float NormalizeTurn(float AAngle) {
    if (AAngle > 0 && AAngle < c360)
        return AAngle;
    if (AAngle < -1e-30f && AAngle > -c360)
        return AAngle + c360;
    return NormalizeAngle(AAngle, 0, c360);
}

} // namespace

TMatrix TRotationMatrixUtils::EulerianAnglesToRotationMatrix(const TPoint3D& AAngles, TRotationOrder AOrder) {
    const TOrderAxes axes = AxesOf(AOrder);
    const float radians[3] = {NormalizeTurn(AAngles.X) * DegToRad, NormalizeTurn(AAngles.Y) * DegToRad,
                              NormalizeTurn(AAngles.Z) * DegToRad};
    // The upper 3 x 3 block of TMatrix3D::CreateRotationYawPitchRoll, term for term (the same
    // bits), made here without the 4 x 4 matrix in between.
    const float yaw = radians[axes.Yaw], pitch = radians[axes.Pitch], roll = radians[axes.Roll];
    const float sy = std::sin(yaw), cy = std::cos(yaw);
    const float sp = std::sin(pitch), cp = std::cos(pitch);
    const float sr = std::sin(roll), cr = std::cos(roll);
    return {cr * cy + sp * sr * sy, cy * sp * sr - cr * sy,  -cp * sr, cp * sy, cp * cy, sp,
            cy * sr - cr * sp * sy, -cr * cy * sp - sr * sy, cp * cr};
}

TPoint3D TRotationMatrixUtils::RotationMatrixToEulerianAngles(const TMatrix& M, TRotationOrder AOrder) {
    const TOrderAxes axes = AxesOf(AOrder);
    // With the yaw-pitch-roll matrix: m23 = sp, (m21, m22) = cp (sy, cy), (m13, m33) = cp (-sr, cr).
    const double cp = std::hypot(double(M.m21), double(M.m22));
    // atan2 against cos(pitch) is asin(m23) with its argument kept inside [-1, 1], and is better
    // conditioned near +-90 degrees.
    const double pitch = std::atan2(double(M.m23), cp);
    double yaw, roll;
    if (cp > GimbalTolerance) {
        yaw = std::atan2(double(M.m21), double(M.m22));
        roll = std::atan2(-double(M.m13), double(M.m33));
    } else {
        // Gimbal lock: with yaw = 0, (m11, m31) = (cr, sr).
        yaw = 0.0;
        roll = std::atan2(double(M.m31), double(M.m11));
    }
    float r[3];
    r[axes.Yaw] = NormalizeDegAngle(float(yaw) * RadToDeg);
    r[axes.Pitch] = NormalizeDegAngle(float(pitch) * RadToDeg);
    r[axes.Roll] = NormalizeDegAngle(float(roll) * RadToDeg);
    return {r[0], r[1], r[2]};
}

TQuaternion3D TRotationMatrixUtils::RotationMatrixToQuaternion3D(const TMatrix& AMatrix) {
    return TQuaternion3D::Create(TMatrixUtils::MatrixToMatrix3D(AMatrix));
}

TPoint3D TRotationMatrixUtils::Quaternion3DToEulerianAngles(const TQuaternion3D& AQuaternion,
                                                            TRotationOrder AOrder) {
    return RotationMatrixToEulerianAngles(TMatrixUtils::Matrix3DToMatrix(AQuaternion.ToMatrix3D()), AOrder);
}

TQuaternion3D TEulerUtils::EulerianAnglesToQuaternion3D(const TPoint3D& AAngles, TRotationOrder AOrder) {
    return TRotationMatrixUtils::RotationMatrixToQuaternion3D(
        TRotationMatrixUtils::EulerianAnglesToRotationMatrix(AAngles, AOrder));
}

TPoint3D TEulerUtils::Quaternion3DToEulerianAngles(const TQuaternion3D& AQuaternion, TRotationOrder AOrder) {
    return TRotationMatrixUtils::Quaternion3DToEulerianAngles(AQuaternion, AOrder);
}

TVector3D TEulerUtils::EulerianAnglesToVector3D(const TPoint3D& AAngles, TRotationOrder AOrder) {
    const TQuaternion3D q = EulerianAnglesToQuaternion3D(AAngles, AOrder);
    return {q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart};
}

TPoint3D TEulerUtils::Vector3DToEulerianAngles(const TVector3D& AVector, TRotationOrder AOrder) {
    return Quaternion3DToEulerianAngles(TQuaternion3D::Create(AVector.X, AVector.Y, AVector.Z, AVector.W),
                                        AOrder);
}

TPoint3D TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(const TMatrix3D& M) {
    return {M.m41, M.m42, M.m43};
}

namespace {

float RowLength(float A, float B, float C, float D) {
    return float(std::sqrt(double(A) * A + double(B) * B + double(C) * C + double(D) * D));
}

} // namespace

TPoint3D TTransformationMatrixUtils::GetScalingFromTransformationMatrix(const TMatrix3D& M) {
    return {RowLength(M.m11, M.m12, M.m13, M.m14), RowLength(M.m21, M.m22, M.m23, M.m24),
            RowLength(M.m31, M.m32, M.m33, M.m34)};
}

TQuaternion3D TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(const TMatrix3D& M) {
    return GetQuaternion3DFromTransformationMatrix(M, GetScalingFromTransformationMatrix(M));
}

TQuaternion3D TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(const TMatrix3D& M,
                                                                                  const TPoint3D& s) {
    TPoint3D rows[3] = {{M.m11, M.m12, M.m13}, {M.m21, M.m22, M.m23}, {M.m31, M.m32, M.m33}};
    const float lengths[3] = {s.X, s.Y, s.Z};
    int zeroRows = 0;
    for (int i = 0; i < 3; ++i) {
        if (lengths[i] > 0.0f && std::isfinite(lengths[i]))
            rows[i] = rows[i] / lengths[i];
        else {
            rows[i] = {};
            ++zeroRows;
        }
    }
    // A zero scale flattens one axis; the rotation of the other two still fixes it (rows of a
    // rotation satisfy r_i = r_j x r_k in cyclic order). With two or more zero rows the
    // rotation is not determined and the remaining rows are used as they are.
    if (zeroRows == 1) {
        for (int i = 0; i < 3; ++i)
            if (rows[i] == TPoint3D{})
                rows[i] = rows[(i + 1) % 3].CrossProduct(rows[(i + 2) % 3]).Normalize();
    }
    return TQuaternion3D::Create(TMatrixUtils::MatrixToMatrix3D(
        {rows[0].X, rows[0].Y, rows[0].Z, rows[1].X, rows[1].Y, rows[1].Z, rows[2].X, rows[2].Y, rows[2].Z}));
}

} // namespace Vantrel
