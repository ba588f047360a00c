#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"

#include <algorithm>
#include <cmath>

#include "lib/context/Vantrel.Context.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TLightDepthMaterialSource, "Vantrel.Controller.Passes.SMStoreDepth") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassLightDepth, "Vantrel.Controller.Passes.SMStoreDepth") {
    using C = TVantrelRenderPassLightDepth;
    c.Property("Light", &C::Light, &C::SetLight);
}
PLATFORM_IMPLEMENT_CLASS(TSMStoreDepthMaterial, "Vantrel.Controller.Passes.SMStoreDepth") {}
PLATFORM_IMPLEMENT_CLASS(TSMStoreDepthMaterialSource, "Vantrel.Controller.Passes.SMStoreDepth") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassSMStoreDepth, "Vantrel.Controller.Passes.SMStoreDepth") {}

namespace {

constexpr float EPSILON = 1e-6f;
// How far a light's map reaches when the viewport tells nothing of what it draws.
constexpr float NO_BOUNDS_REACH = 100.0f;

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

bool ComputeLightView(const TLightDescription& ALight, TMatrix3D& AView) {
    const bool directed = ALight.LightType == TLightType::Directional || ALight.LightType == TLightType::Spot;
    const TPoint3D eye = ALight.Position;
    if (directed) {
        // Light travels along the direction, as the shading has it.
        if (Length(ALight.Direction) <= EPSILON)
            return false;
        AView = ViewFrom(eye, ALight.Direction, false);
        return true;
    }
    // A point light at the origin would look from the origin at the origin.
    if (Length(eye) <= EPSILON)
        return false;
    AView = ViewFrom(eye, {}, true);
    return true;
}

TMatrix3D ComputeLightProjection(const TLightDescription& ALight, const TMatrix3D& AView,
                                 const TBoundingBox* ABounds) {
    constexpr float WIDEST = 170.0f * 3.14159265358979f / 180.0f;
    constexpr float BESIDE_HALF = 60.0f * 3.14159265358979f / 180.0f;
    const bool directional = ALight.LightType == TLightType::Directional;
    if (!ABounds) {
        if (directional)
            return TMatrix3D::CreateOrthoRH(2 * NO_BOUNDS_REACH, 2 * NO_BOUNDS_REACH, -NO_BOUNDS_REACH,
                                            NO_BOUNDS_REACH);
        return TMatrix3D::CreatePerspectiveFovRH(WIDEST, 1, NO_BOUNDS_REACH / 1000, NO_BOUNDS_REACH);
    }
    // The box's corners in the light's view, which looks down -z.
    float left = 0, right = 0, bottom = 0, top = 0, nearest = 0, farthest = 0, spread = 0;
    bool first = true, beside = false;
    for (int i = 0; i < 8; ++i) {
        const TPoint3D corner{(i & 1) ? ABounds->Right : ABounds->Left,
                              (i & 2) ? ABounds->Bottom : ABounds->Top,
                              (i & 4) ? ABounds->Far : ABounds->Near};
        const TPoint3D p = corner * AView;
        const float ahead = -p.Z;
        if (first) {
            left = right = p.X;
            bottom = top = p.Y;
            nearest = farthest = ahead;
            first = false;
        }
        left = std::min(left, p.X);
        right = std::max(right, p.X);
        bottom = std::min(bottom, p.Y);
        top = std::max(top, p.Y);
        nearest = std::min(nearest, ahead);
        farthest = std::max(farthest, ahead);
        if (ahead <= EPSILON)
            beside = true;
        else
            spread = std::max(spread, std::max(std::abs(p.X), std::abs(p.Y)) / ahead);
    }
    // A little room, so that nothing the box holds lies on a plane of the map.
    const float margin = 0.01f * std::max({right - left, top - bottom, farthest - nearest, 1e-3f});
    if (directional)
        return TMatrix3D::CreateOrthoOffCenterRH(left - margin, right + margin, bottom - margin, top + margin,
                                                 nearest - margin, farthest + margin);
    // Spot and point lights see the box from where they stand: as wide as the box needs (a spot
    // light no wider than its cone), as deep as the box reaches. A light among what is drawn
    // sees 120 degrees of it: wider, its near plane would come so close that the map's depths
    // could no longer tell a caster from what it shadows.
    float half = beside ? BESIDE_HALF : std::min(std::atan(spread) * 1.02f, WIDEST / 2);
    if (ALight.LightType == TLightType::Spot && ALight.SpotCutOff > 0 && ALight.SpotCutOff < 85)
        half = std::min(half, ALight.SpotCutOff * 3.14159265358979f / 180.0f * 1.02f);
    const float far = std::max(farthest + margin, 2 * EPSILON);
    // The near plane as far out as it may go: a part of the box beside or behind the light cannot
    // be seen, but nothing in the box is nearer than the box itself, seen at the widest angle.
    float near = nearest - margin;
    if (beside) {
        const TPoint3D eye = ALight.Position;
        const TPoint3D closest{std::clamp(eye.X, ABounds->Left, ABounds->Right),
                               std::clamp(eye.Y, ABounds->Top, ABounds->Bottom),
                               std::clamp(eye.Z, ABounds->Near, ABounds->Far)};
        near = Length(closest - eye) * std::cos(half) - margin;
    }
    near = std::max(near, far / 1000);
    return TMatrix3D::CreatePerspectiveFovRH(2 * half, 1, near, far);
}

TLightDepthMaterialSource* TVantrelRenderPassLightDepth::LightSource() const {
    return dynamic_cast<TLightDepthMaterialSource*>(FShader);
}

void TVantrelRenderPassLightDepth::AfterConstruction() {
    TVantrelRenderPassCustomDepth::AfterConstruction();
    FType = TRenderPassType::Pre;
    FOverwriteViewportSize = true;
    // Where nothing is drawn the map holds the greatest depth, as lookups beyond its border read:
    // cleared to black it said "nearest" there, and a lookup at the edge of what was drawn, filtered
    // with that, put a dotted shadow along the far edge of a lit ground.
    FDefaultColor = 0xFFFFFFFF;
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

void TVantrelRenderPassLightDepth::WarnIfCannotDraw() {
    // Both missing are told in one line: told the viewport alone, a user learnt of the light only
    // from the next run.
    if (!FViewport && !Light())
        WarnOnce(static_cast<std::uint8_t>(FAULT_NO_VIEWPORT | FAULT_NO_LIGHT), "viewport and a light",
                 "never runs", "Viewport and Light");
    TVantrelRenderPassCustomDepth::WarnIfCannotDraw();
    if (FViewport && !Light())
        WarnOnce(FAULT_NO_LIGHT, "light", "casts no shadow", "Light");
}

void TVantrelRenderPassLightDepth::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    WarnIfCannotDraw();
    TVantrelRenderPassCustomDepth::DoOnBeginRenderPassSetup(AIteration, APass);
}

TMatrix3D TVantrelRenderPassLightDepth::GetViewMatrix(TContext3D* AContext) {
    const TMatrix3D cameraView = TVantrelRenderPassCustomDepth::GetViewMatrix(AContext);
    TLight* light = Light();
    TMatrix3D view;
    if (!light || !ComputeLightView(light->LightDescription(), view))
        return cameraView;
    return view;
}

TMatrix3D TVantrelRenderPassLightDepth::GetProjectionMatrix(TContext3D* AContext) {
    TLight* light = Light();
    TMatrix3D view;
    const TLightDescription description = light ? light->LightDescription() : TLightDescription{};
    if (!light || !ComputeLightView(description, view))
        return TVantrelRenderPassCustomDepth::GetProjectionMatrix(AContext);
    TBoundingBox bounds;
    const bool known = FViewport && FViewport->GetDrawnBounds(bounds);
    return ComputeLightProjection(description, view, known ? &bounds : nullptr);
}

TObjectPtr<TMaterial> TSMStoreDepthMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return CreateOwned<TSMStoreDepthMaterial>(this);
}

TCustomDepthMaterialSource* TVantrelRenderPassSMStoreDepth::NewMaterialSource() {
    return Create<TSMStoreDepthMaterialSource>(this);
}

} // namespace Vantrel
