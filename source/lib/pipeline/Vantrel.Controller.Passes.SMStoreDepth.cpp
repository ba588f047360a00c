#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"

#include <cmath>

#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.Passes.VSMStoreDepth.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TSMStoreDepthMaterial, "Vantrel.Controller.Passes.SMStoreDepth") {}
PLATFORM_IMPLEMENT_CLASS(TSMStoreDepthMaterialSource, "Vantrel.Controller.Passes.SMStoreDepth") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassSMStoreDepth, "Vantrel.Controller.Passes.SMStoreDepth") {}

namespace {

constexpr float EPSILON = 1e-6f;

float Dot(const TPoint3D& A, const TPoint3D& B) {
    return A.X * B.X + A.Y * B.Y + A.Z * B.Z;
}

float Length(const TPoint3D& A) {
    return std::sqrt(Dot(A, A));
}

TPoint3D Scaled(const TPoint3D& A, float AFactor) {
    return {A.X * AFactor, A.Y * AFactor, A.Z * AFactor};
}

// A look-at whose up vector runs along the line of sight has no side axis (its matrix is NaN):
// such a view takes the z axis as its up vector instead.
TPoint3D UpFor(const TPoint3D& ASight) {
    const TPoint3D up{0, -1, 0};
    const float length = Length(ASight);
    if (length > EPSILON && std::abs(Dot(ASight, up)) / length > 1 - 1e-5f)
        return {0, 0, 1};
    return up;
}

TMatrix3D ViewFrom(const TPoint3D& AEye, const TPoint3D& ADirection, bool ALooksAtOrigin) {
    if (ALooksAtOrigin) {
        const TPoint3D sight = Scaled(AEye, -1);
        return TMatrix3D::CreateLookAtRH(AEye, {0, 0, 0}, UpFor(sight));
    }
    return TMatrix3D::CreateLookAtDirRH(AEye, ADirection, UpFor(ADirection));
}

} // namespace

bool ComputeLightView(const TLightDescription& ALight, const TVantrelFrustum* AFrustum, TMatrix3D& AView) {
    const bool directed = ALight.LightType == TLightType::Directional || ALight.LightType == TLightType::Spot;
    const TPoint3D eye = ALight.Position;
    TPoint3D direction;
    if (directed) {
        direction = Scaled(ALight.Direction, -1);
        if (Length(direction) <= EPSILON)
            return false;
    } else {
        // A point light at the origin would look from the origin at the origin.
        const float distance = Length(eye);
        if (distance <= EPSILON)
            return false;
        direction = Scaled(eye, -1 / distance);
    }
    AView = ViewFrom(eye, direction, !directed);
    if (!AFrustum)
        return true;
    TVector3D plane;
    if (AFrustum->IsPointInFrustum(eye, plane))
        return true;
    const TPoint3D normal{plane.X, plane.Y, plane.Z};
    const TPoint3D point = Scaled(normal, -plane.W);
    const float facing = Dot(normal, direction);
    if (std::abs(facing) <= EPSILON)
        return true;
    const float t = Dot(normal, point - eye) / facing;
    if (t <= 0)
        return true;
    const TPoint3D hit = eye + Scaled(direction, t);
    if (!directed && Length(hit) <= EPSILON)
        return true;
    AView = ViewFrom(hit, direction, !directed);
    return true;
}

namespace {

// The shadow-map and variance sources keep a light alike; false when ASource is neither.
bool SetSourceLight(TVantrelRenderPassMaterialSource* ASource, TLight* AValue) {
    if (auto* source = dynamic_cast<TSMStoreDepthMaterialSource*>(ASource))
        source->SetLight(AValue);
    else if (auto* variance = dynamic_cast<TVSMStoreDepthMaterialSource*>(ASource))
        variance->SetLight(AValue);
    else
        return false;
    return true;
}

} // namespace

TLight* DepthPassLight(const TVantrelRenderPassController* APass) {
    TVantrelRenderPassMaterialSource* shader = APass ? APass->Shader() : nullptr;
    if (auto* source = dynamic_cast<TSMStoreDepthMaterialSource*>(shader))
        return source->Light();
    if (auto* variance = dynamic_cast<TVSMStoreDepthMaterialSource*>(shader))
        return variance->Light();
    return nullptr;
}

void SetDepthPassLight(TVantrelRenderPassController* APass, TLight* AValue) {
    TLight* previous = DepthPassLight(APass);
    if (!SetSourceLight(APass->Shader(), AValue))
        return;
    if (previous && previous != AValue)
        previous->RemoveFreeNotification(APass);
    if (AValue)
        AValue->FreeNotification(APass);
    APass->RequestNewViewMatrix();
}

void ForgetDepthPassLight(TVantrelRenderPassController* APass, TComponent* AComponent) {
    TLight* light = DepthPassLight(APass);
    if (light && static_cast<TComponent*>(light) == AComponent)
        SetSourceLight(APass->Shader(), nullptr);
}

TMatrix3D LightViewOf(TVantrelRenderPassController* APass, TLight* ALight, const TMatrix3D& ACameraView) {
    if (!ALight)
        return ACameraView;
    const TVantrelFrustum* frustum = nullptr;
    TVantrelFrustum copy;
    // The viewport's frustum is its main renderer's: while the pass runs, its own renderer is
    // the current one.
    TRenderer* main = APass && APass->Viewport() ? APass->Viewport()->GetMainRenderer() : nullptr;
    if (main)
        if (TVantrelContext* context = main->EngineContext()) {
            copy = context->GetFrustum();
            frustum = &copy;
        }
    TMatrix3D view;
    return ComputeLightView(ALight->LightDescription(), frustum, view) ? view : ACameraView;
}

TObjectPtr<TMaterial> TSMStoreDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return CreateOwned<TSMStoreDepthMaterial>(this);
}

TCustomDepthMaterialSource* TVantrelRenderPassSMStoreDepth::NewMaterialSource() {
    return Create<TSMStoreDepthMaterialSource>(this);
}

void TVantrelRenderPassSMStoreDepth::AfterConstruction() {
    TVantrelRenderPassCustomDepth::AfterConstruction();
    FType = TRenderPassType::Pre;
    FOverwriteViewportSize = true;
    SetViewportSize({1024, 1024});
}

TLight* TVantrelRenderPassSMStoreDepth::Light() const {
    return DepthPassLight(this);
}

void TVantrelRenderPassSMStoreDepth::SetLight(TLight* AValue) {
    SetDepthPassLight(this, AValue);
}

void TVantrelRenderPassSMStoreDepth::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelRenderPassCustomDepth::Notification(AComponent, AOperation);
    if (AOperation == opRemove)
        ForgetDepthPassLight(this, AComponent);
}

TMatrix3D TVantrelRenderPassSMStoreDepth::GetViewMatrix(TContext3D* AContext) {
    return LightViewOf(this, Light(), TVantrelRenderPassCustomDepth::GetViewMatrix(AContext));
}

} // namespace Vantrel
