// A planar mirror: the whole scene drawn from the camera's mirror image into the pass's picture,
// with everything behind the mirror cut away by clip plane 0. Materials look the picture up with
// the pass's texture matrix (view times projection, then the bias).
#pragma once

#include <memory>
#include <string>

#include "lib/pipeline/Vantrel.Controller.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

// What a planar mirror shows: the view from the eye reflected in the mirror plane towards the point
// the eye looks at on it, and the angle of view a mirror of the given size fills from there.
struct TMirrorView {
    Platform::TMatrix3D View;
    Platform::TPoint3D ReflectedEye;
    Platform::TPoint3D Hit;
    float AngleOfView = 0; // degrees
};

// The mirror view for an eye at AEye looking along ADirection at the mirror through AMirrorPoint
// facing AMirrorNormal. The eye's ray meets the plane at the hit point, or the mirror point when it
// runs parallel to the plane or away from it. False when the eye stands behind the mirror (on the
// side the normal points away from) or in its plane; the caller then keeps a flipped camera view.
// A view looking along the world's up axis (straight down onto a level mirror) takes another up
// axis.
bool ComputeMirrorView(const Platform::TPoint3D& AEye, const Platform::TPoint3D& ADirection,
                       const Platform::TPoint3D& AMirrorPoint, const Platform::TPoint3D& AMirrorNormal,
                       float AMirrorSize, TMirrorView& AView);

class TVantrelRenderPassReflection : public TVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassReflection, TVantrelRenderPassController)
public:
    TPassOutputKinds OutputKinds() const override {
        return TVantrelRenderPassController::OutputKinds() + TPassOutputKinds{TPassOutputKind::Reflection};
    }
    TVantrelRenderPassReflection(Platform::TComponent* AOwner, const std::string& AId);
    // As form files make it.
    explicit TVantrelRenderPassReflection(Platform::TComponent* AOwner)
        : TVantrelRenderPassReflection(AOwner, "") {}
    ~TVantrelRenderPassReflection() override;
    // The preset, then a pre pass drawing the whole pipeline, its own camera, the mirror
    // (0, 0, 0) facing (0, -1, 0), 10 wide, and 45 degrees.
    void AfterConstruction() override;

    // The camera mirrored; without one the viewport's current camera, taken at the first run.
    Platform::TCamera* Camera() const { return FOrigCamera; }
    void SetCamera(Platform::TCamera* AValue);
    // When set, its position becomes the mirror's at every run.
    Platform::TControl3D* Target() const { return FTarget; }
    void SetTarget(Platform::TControl3D* AValue);
    Platform::TPosition3D* MirrorPosition() const { return FMirrorPosition.get(); }
    void SetMirrorPosition(Platform::TPosition3D* AValue);
    Platform::TPosition3D* MirrorNormal() const { return FMirrorNormal.get(); }
    // Keeps the normalized point.
    void SetMirrorNormal(Platform::TPosition3D* AValue);
    float MirrorSize() const { return FMirrorSize; }
    void SetMirrorSize(float AValue) { FMirrorSize = AValue; }
    // The mirrored camera (the viewport's camera stays the one mirrored).
    Platform::TCamera* PassCamera() const { return FPassCamera; }
    float AngleOfView() const { return FAngleOfView; }

    using TVantrelRenderPassController::GetProjectionMatrix;
    using TVantrelRenderPassController::GetViewMatrix;
    // The mirror view while a new one is asked for, else the one worked out last.
    Platform::TMatrix3D GetViewMatrix(Platform::TContext3D* AContext) override;
    // The projection kept by the last view.
    Platform::TMatrix3D GetProjectionMatrix(Platform::TContext3D* AContext) override;

protected:
    // The mirror's angle of view.
    bool PassAngleOfView(float& AAngle) const override;
    void DefineProperties(Platform::TFiler* AFiler) override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) override;
    // The scene draws with its own materials.
    void CreateMaterialSource() override {}

    Platform::TCamera* FPassCamera = nullptr;
    Platform::TCamera* FOrigCamera = nullptr;
    Platform::TControl3D* FTarget = nullptr;
    float FAngleOfView = 45.0f;
    std::unique_ptr<Platform::TPosition3D> FMirrorPosition;
    std::unique_ptr<Platform::TPosition3D> FMirrorNormal;
    float FMirrorSize = 10.0f;
};

} // namespace Vantrel
