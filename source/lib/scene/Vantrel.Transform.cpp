/*
 * Keeps a node's local matrix and its parts (position, scale, quaternion, Euler angles) in step,
 * whichever side is written. SetRotation writes the rotation parts and then has the matrix rebuilt
 * from the quaternion. SetLocalTransformMatrix, which LoadFromDefinition also ends in, goes the
 * other way: it stores the matrix, and DecomposeLocalMatrix later reads the parts out of it.
 */
#include "lib/scene/Vantrel.Transform.h"

#include "lib/definitions/Vantrel.DefTypes.h"
#include "platform/runtime/Platform.SysUtils.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelTransform, "Vantrel.Transform") {
    c.Property("Rotation", &TVantrelTransform::GetRotation, &TVantrelTransform::SetRotation).Stored(false);
    c.Property("Angles", &TVantrelTransform::GetAngles, &TVantrelTransform::SetAngles).Stored(false);
    c.Property("TransformMatrix", &TVantrelTransform::GetTransformMatrix,
               &TVantrelTransform::SetTransformMatrix)
        .Stored(false);
}

TVantrelTransform::TVantrelTransform(TComponent* AOwner) : TVantrelControl(AOwner) {
    SetHitTest(false);
}

TVector3D TVantrelTransform::GetRotation() const {
    // Computed from the Euler angles, not from the quaternion SetRotation stored, so the result is
    // a unit quaternion: after setting (0, 0, 0, 2) this returns (0, 0, 0, 1).
    const TQuaternion3D q = TControl3DHelper::RotationOfAngle(RotationAngle()->Point());
    return TVector3D::Create(q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart);
}

void TVantrelTransform::SetRotation(const TVector3D& AValue) {
    const TQuaternion3D rotation = TQuaternion3D::Create(AValue.X, AValue.Y, AValue.Z, AValue.W).Normalize();
    const TPoint3D angles = TControl3DHelper::RotationAngleOf(rotation);
    // Quaternion and angles are both written silently, so the matrix is rebuilt once, by the last
    // call, when the two already agree.
    SetQuaternionNoChange(rotation);
    RotationAngle()->SetPointNoChange(angles);
    SetSavedRotationAngle(TPoint3D{0, 0, 0});
    TControl3DHelper::MatrixChangedByQuaternion(this);
}

TPoint3D TVantrelTransform::GetAngles() const {
    return RotationAngle()->Point();
}

void TVantrelTransform::SetAngles(const TPoint3D& AValue) {
    RotationAngle()->SetPoint(AValue);
}

void TVantrelTransform::LoadFromDefinition(TCustomDef* ADef) {
    auto* transform = dynamic_cast<TTransformDef*>(ADef);
    // The cast also yields null for a null ADef, so that raises too, before the node has changed.
    if (!transform)
        throw Exception("unexpected definition - no transformdef submitted");
    SetDef(transform);
    SetLocalTransformMatrix(transform->GetTransform());
}

void TVantrelTransform::DoLoadHierarchyFromDef(TTransformDef*) {
    throw EAbstractError("Abstract Error");
}

void TVantrelTransform::SetLocalTransformMatrix(const TMatrix3D& AMatrix) {
    // Resets the saved rotation angle too, with the decomposition.
    SetLocalMatrixDecomposedLater(AMatrix);
    RecalcAbsolute();
    InvalidateRenderingListUnlessCleared();
    Repaint();
}

void TVantrelTransform::DecomposeLocalMatrix() {
    const TMatrix3D& matrix = LocalMatrix();
    Position()->SetPointNoChange(TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(matrix));
    // Read before the rotation, because extracting the quaternion takes the scaling as input.
    const TPoint3D scaling = TTransformationMatrixUtils::GetScalingFromTransformationMatrix(matrix);
    Scale()->SetPointNoChange(scaling);
    const TQuaternion3D rotation =
        TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(matrix, scaling);
    // Silent setters again: the matrix is the source here, and a change notification would start
    // rebuilding it from half-updated parts.
    SetQuaternionNoChange(rotation);
    RotationAngle()->SetPointNoChange(TControl3DHelper::RotationAngleOf(rotation));
}

} // namespace Vantrel
