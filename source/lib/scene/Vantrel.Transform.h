// A scene node carrying a transformation read from a definition: its local matrix, split into
// Position, Scale and the rotation (quaternion and Euler angles), is what a TTransformDef holds.
#pragma once

#include "lib/scene/Vantrel.Control.h"

namespace Vantrel {

class TTransformDef;

class TVantrelTransform : public TVantrelControl {
    PLATFORM_CLASS(TVantrelTransform, TVantrelControl)
    PLATFORM_HEARS_LINKS_ONLY(TVantrelTransform)
public:
    // Hit test off.
    explicit TVantrelTransform(Platform::TComponent* AOwner);

    // The rotation quaternion as (X, Y, Z) = imaginary part, W = real part.
    Platform::TVector3D GetRotation() const;
    void SetRotation(const Platform::TVector3D& AValue);
    // Euler angles in degrees, order X-Y-Z (RotationAngle).
    Platform::TPoint3D GetAngles() const;
    void SetAngles(const Platform::TPoint3D& AValue);
    const Platform::TMatrix3D& GetTransformMatrix() const { return LocalMatrix(); }
    void SetTransformMatrix(const Platform::TMatrix3D& AValue) { SetLocalTransformMatrix(AValue); }

    // Raises "unexpected definition - no transformdef submitted" unless ADef is a TTransformDef.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // Builds the children of ADef. Abstract here, but not pure: forms make plain transforms by
    // name, so the class must be creatable; the call raises EAbstractError.
    virtual void DoLoadHierarchyFromDef(TTransformDef* ADef);
    // AMatrix becomes the local matrix, and Position, Scale and the rotation are read from it
    // without change notifications (when one of them is next looked at).
    virtual void SetLocalTransformMatrix(const Platform::TMatrix3D& AMatrix);

protected:
    void DecomposeLocalMatrix() override;
};

} // namespace Vantrel
