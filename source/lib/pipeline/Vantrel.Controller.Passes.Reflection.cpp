/*
 * Draws the scene as a planar mirror shows it, by turning a private copy of the camera into its
 * mirror image. DoOnBeginRenderPassSetup copies the original camera's pose into the pass camera,
 * sets the clip plane at the mirror and has the matrices set up. GetViewMatrix works out the
 * mirrored view and, along with it, the angle of view and the projection that the other two
 * getters hand out. It also moves the pass camera to the reflected eye, so the pose has to be
 * copied afresh before another view is worked out.
 */
#include "lib/pipeline/Vantrel.Controller.Passes.Reflection.h"

#include <cmath>
#include <numbers>

#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.h"
#include "platform/objects/Platform.Streaming.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassReflection, "Vantrel.Controller.Passes.Reflection") {
    using C = TVantrelRenderPassReflection;
    c.Property("Camera", &C::Camera, &C::SetCamera);
    c.Property("Target", &C::Target, &C::SetTarget);
    c.Property("MirrorPosition", &C::MirrorPosition, &C::SetMirrorPosition);
    c.Property("MirrorNormal", &C::MirrorNormal, &C::SetMirrorNormal);
    // The default counts as 0: the 10 the pass starts with is written.
    c.Property("MirrorSize", &C::MirrorSize, &C::SetMirrorSize);
}

bool ComputeMirrorView(const TPoint3D& AEye, const TPoint3D& ADirection, const TPoint3D& AMirrorPoint,
                       const TPoint3D& AMirrorNormal, float AMirrorSize, TMirrorView& AView) {
    constexpr float EPSILON = 1e-6f;
    const TPoint3D direction = ADirection.Normalize();
    TPoint3D hit = AMirrorPoint;
    const float denominator = AMirrorNormal.DotProduct(direction);
    if (std::fabs(denominator) > EPSILON) {
        // The normal's length cancels out in this quotient and direction has length 1, so t is the
        // distance to the plane along the ray. A negative t means the plane lies behind the eye.
        const float t = (AMirrorPoint - AEye).DotProduct(AMirrorNormal) / denominator;
        if (t >= 0)
            hit = AEye + direction * t;
    }
    // Taken from the hit point and not from ADirection, because the two differ when the mirror
    // point stands in for a plane the ray does not meet.
    TPoint3D v = hit - AEye;
    const float distance = v.Length();
    // An eye in the mirror's plane sees no picture in it (and has no angle of view).
    if (distance < EPSILON)
        return false;
    v = v * (1.0f / distance);
    // Normalized here too, since MirrorNormal() hands out the live point and its length can be
    // changed without going through SetMirrorNormal.
    const TPoint3D inwards = AMirrorNormal.Normalize() * -1.0f;
    if (inwards.DotProduct(v) <= 0)
        return false;
    // The part of v along the normal is turned round. With the eye at (0, 3, 4) looking at the
    // origin of a mirror facing (0, 1, 0), v is (0, -0.6, -0.8) and reflected is (0, 0.6, -0.8);
    // going back 5 from the hit gives the reflected eye (0, -3, 4).
    const TPoint3D reflected = v - inwards * (2 * v.DotProduct(inwards));
    AView.Hit = hit;
    AView.ReflectedEye = hit - reflected * distance;
    // Half the mirror size over the distance is the tangent of half the angle: a size of 10 seen
    // from 5 away gives 90 degrees, from 20 away about 28.
    AView.AngleOfView = 2.0f * std::atan(AMirrorSize / 2.0f / distance) * 180.0f / std::numbers::pi_v<float>;
    // Looking along the up axis leaves the look-at without a sideways axis.
    TPoint3D up{0, 1, 0};
    // Both vectors have length 1, so this length is the sine of the angle between them.
    if (reflected.CrossProduct(up).Length() < 1e-4f)
        up = {0, 0, 1};
    AView.View = TMatrix3D::CreateLookAtRH(AView.ReflectedEye, hit, up);
    return true;
}

// Both points are made here because AfterConstruction and the setters use them without a null
// test.
TVantrelRenderPassReflection::TVantrelRenderPassReflection(TComponent* AOwner, const std::string& AId)
    : TVantrelRenderPassController(AOwner, AId),
      FMirrorPosition(std::make_unique<TPosition3D>(TPoint3D{0, 0, 0})),
      FMirrorNormal(std::make_unique<TPosition3D>(TPoint3D{0, -1, 0})) {}

TVantrelRenderPassReflection::~TVantrelRenderPassReflection() = default;

void TVantrelRenderPassReflection::AfterConstruction() {
    TVantrelRenderPassController::AfterConstruction();
    if (!FPassCamera) {
        FPassCamera = Create<TCamera>(this);
        FPassCamera->SetStored(false);
    }
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FMirrorPosition->SetPoint({0, 0, 0});
    FMirrorNormal->SetPoint({0, -1, 0});
    FMirrorSize = 10.0f;
    FAngleOfView = 45.0f;
}

void TVantrelRenderPassReflection::SetCamera(TCamera* AValue) {
    ReplaceLinkedComponent(FOrigCamera, AValue);
}

void TVantrelRenderPassReflection::SetTarget(TControl3D* AValue) {
    ReplaceLinkedComponent(FTarget, AValue);
}

// Copies the coordinates into the pass's own point; the caller keeps AValue, and null changes
// nothing.
void TVantrelRenderPassReflection::SetMirrorPosition(TPosition3D* AValue) {
    if (AValue)
        FMirrorPosition->SetPoint(AValue->Point());
}

void TVantrelRenderPassReflection::SetMirrorNormal(TPosition3D* AValue) {
    if (AValue)
        FMirrorNormal->SetPoint(AValue->Point().Normalize());
}

void TVantrelRenderPassReflection::DefineProperties(TFiler* AFiler) {
    TVantrelRenderPassController::DefineProperties(AFiler);
    // Read from files written before the mirror was published; the published values are written.
    DefineLegacyPoint(AFiler, "MirrorPositionPoint", FMirrorPosition.get());
    DefineLegacyPoint(AFiler, "MirrorNormalVector", FMirrorNormal.get());
}

void TVantrelRenderPassReflection::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelRenderPassController::Notification(AComponent, AOperation);
    // The fields are tested one by one without an else, since the same object can be held in more
    // than one of them.
    if (AOperation != opRemove)
        return;
    if (AComponent == FPassCamera)
        FPassCamera = nullptr;
    if (AComponent == FOrigCamera)
        FOrigCamera = nullptr;
    if (AComponent == FTarget)
        FTarget = nullptr;
}

TMatrix3D TVantrelRenderPassReflection::GetViewMatrix(TContext3D* AContext) {
    // Working out a view twice without copying the camera's pose in between would mirror the eye
    // that is already mirrored.
    if (!FRecalcViewMatrix)
        return FViewMatrix;
    // The camera being mirrored is what the viewport set as the original camera on its own
    // context; the pass's context never sees that.
    auto* context = dynamic_cast<TVantrelContext*>(AContext);
    const TMatrix3D original = FOrigCamera ? FOrigCamera->CameraMatrix()
                               : context   ? context->OriginalCameraMatrix()
                                           : TMatrix3D::Identity;
    // The picture is drawn with the context's projection whichever view is taken.
    if (AContext)
        FProjMatrix = AContext->CurrentProjectionMatrix();
    const TMatrix3D flip = TMatrix3D::CreateScaling({1, -1, 1});
    TCamera* current = FViewport ? FViewport->GetRenderCamera() : nullptr;
    // Without a viewport camera the angle worked out last stays in force.
    const float currentAngle = current ? current->AngleOfView() : FAngleOfView;
    if (FPassCamera) {
        const TPoint3D eye = FPassCamera->AbsolutePosition();
        TPoint3D direction;
        if (TControl3D* target = FPassCamera->Target()) {
            direction = target->AbsolutePosition() - eye;
        } else {
            const TVector3D absolute = FPassCamera->AbsoluteDirection();
            direction = {absolute.X, absolute.Y, absolute.Z};
        }
        TMirrorView mirror;
        if (ComputeMirrorView(eye, direction, FMirrorPosition->Point(), FMirrorNormal->Point(), FMirrorSize,
                              mirror)) {
            FViewMatrix = mirror.View;
            FAngleOfView = mirror.AngleOfView;
            FPassCamera->SetAbsolutePosition(mirror.ReflectedEye);
        } else {
            // The flip comes after the view, so it turns the picture upside down and leaves the
            // camera where it is.
            FViewMatrix = original * flip;
            FAngleOfView = currentAngle;
        }
    } else {
        // The flip comes first here, so the world is mirrored in the plane y = 0 before the
        // original view applies; the mirror's own position plays no part.
        FViewMatrix = flip * original;
        FAngleOfView = currentAngle;
    }
    FRecalcViewMatrix = false;
    return FViewMatrix;
}

TMatrix3D TVantrelRenderPassReflection::GetProjectionMatrix(TContext3D*) {
    return FProjMatrix;
}

bool TVantrelRenderPassReflection::PassAngleOfView(float& AAngle) const {
    AAngle = FAngleOfView;
    return true;
}

void TVantrelRenderPassReflection::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    TVantrelRenderPassController::DoOnBeginRenderPassSetup(AIteration, APass);
    TVantrelContext* context = RendererContext();
    if (!context)
        return;
    // Has to come before the clip plane and the view, which both read FMirrorPosition.
    if (FTarget)
        FMirrorPosition->SetPoint(FTarget->Position()->Point());
    if (FViewport) {
        if (!FOrigCamera)
            SetCamera(FViewport->GetRenderCamera());
        if (FOrigCamera && FPassCamera) {
            FPassCamera->SetAbsolutePosition(FOrigCamera->AbsolutePosition());
            FPassCamera->ResetRotationAngle();
            FPassCamera->RotationAngle()->SetPoint(FOrigCamera->RotationAngle()->Point());
            FPassCamera->SetTarget(FOrigCamera->Target());
            FPassCamera->SetAngleOfView(FOrigCamera->AngleOfView());
        }
        if (FPassCamera) {
            // Sent before GetViewMatrix moves the pass camera, so the context gets the unmirrored
            // pose just copied.
            context->SetCameraMatrix(FPassCamera->CameraMatrix());
            context->SetCameraAngleOfView(FPassCamera->AngleOfView());
        }
    }
    context->SetContextStates(
        {TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csBackFace});
    ActivateSurfaceClipPlane(context, FMirrorPosition->Point(), FMirrorNormal->Point());
    SetupMatrices(context);
}

void TVantrelRenderPassReflection::DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) {
    if (TVantrelContext* context = RendererContext()) {
        // Left on, the plane would go on cutting whatever is drawn after this pass.
        context->DeactivateClipPlane(0);
        context->SetContextState(TContextState::csFrontFace);
    }
    TVantrelRenderPassController::DoOnEndRenderPassSetup(AIteration, APass);
}

} // namespace Vantrel
