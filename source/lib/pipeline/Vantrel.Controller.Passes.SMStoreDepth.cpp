#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"

#include <cmath>

#include "lib/context/Vantrel.Context.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TLightDepthMaterialSource, "Vantrel.Controller.Passes.SMStoreDepth") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassLightDepth, "Vantrel.Controller.Passes.SMStoreDepth") {}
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

TLightDepthMaterialSource* TVantrelRenderPassLightDepth::LightSource() const {
    return dynamic_cast<TLightDepthMaterialSource*>(FShader);
}

void TVantrelRenderPassLightDepth::AfterConstruction() {
    TVantrelRenderPassCustomDepth::AfterConstruction();
    FType = TRenderPassType::Pre;
    FOverwriteViewportSize = true;
    SetViewportSize({1024, 1024});
}

TLight* TVantrelRenderPassLightDepth::Light() const {
    TLightDepthMaterialSource* source = LightSource();
    return source ? source->Light() : nullptr;
}

void TVantrelRenderPassLightDepth::SetLight(TLight* AValue) {
    TLightDepthMaterialSource* source = LightSource();
    if (!source)
        return;
    TLight* previous = source->Light();
    source->SetLight(AValue);
    if (previous && previous != AValue)
        previous->RemoveFreeNotification(this);
    if (AValue)
        AValue->FreeNotification(this);
    RequestNewViewMatrix();
}

void TVantrelRenderPassLightDepth::Notification(TComponent* AComponent, TOperation AOperation) {
    TVantrelRenderPassCustomDepth::Notification(AComponent, AOperation);
    if (AOperation != opRemove)
        return;
    TLightDepthMaterialSource* source = LightSource();
    if (source && source->Light() && static_cast<TComponent*>(source->Light()) == AComponent)
        source->SetLight(nullptr);
}

TMatrix3D TVantrelRenderPassLightDepth::GetViewMatrix(TContext3D* AContext) {
    const TMatrix3D cameraView = TVantrelRenderPassCustomDepth::GetViewMatrix(AContext);
    TLight* light = Light();
    if (!light)
        return cameraView;
    const TVantrelFrustum* frustum = nullptr;
    TVantrelFrustum copy;
    // The viewport's frustum is its main renderer's: while the pass runs, its own renderer is
    // the current one.
    if (TRenderer* main = FViewport ? FViewport->GetMainRenderer() : nullptr)
        if (TVantrelContext* context = main->EngineContext()) {
            copy = context->GetFrustum();
            frustum = &copy;
        }
    TMatrix3D view;
    return ComputeLightView(light->LightDescription(), frustum, view) ? view : cameraView;
}

TObjectPtr<TMaterial> TSMStoreDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return CreateOwned<TSMStoreDepthMaterial>(this);
}

TCustomDepthMaterialSource* TVantrelRenderPassSMStoreDepth::NewMaterialSource() {
    return Create<TSMStoreDepthMaterialSource>(this);
}

} // namespace Vantrel
