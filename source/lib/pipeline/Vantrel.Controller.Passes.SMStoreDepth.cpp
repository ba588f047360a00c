#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"

#include <algorithm>
#include <cmath>

#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Renderer.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TLightDepthMaterialSource, "Vantrel.Controller.Passes.SMStoreDepth") {}
PLATFORM_IMPLEMENT_CLASS(TVantrelRenderPassLightDepth, "Vantrel.Controller.Passes.SMStoreDepth") {
    using C = TVantrelRenderPassLightDepth;
    c.Property("Light", &C::Light, &C::SetLight);
    c.Property("Distance", &C::Distance, &C::SetDistance, 0.0f);
    c.Property("Splits", &C::Splits, &C::SetSplits, 4);
    c.Property("SplitSpread", &C::SplitSpread, &C::SetSplitSpread, 0.9f);
    c.Property("Bias", &C::Bias, &C::SetBias, 0.02f);
    c.Property("NormalOffset", &C::NormalOffset, &C::SetNormalOffset, 1.0f);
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

TPoint ShadowSplitGrid(int ACount) {
    return {ACount >= 2 ? 2 : 1, ACount >= 3 ? 2 : 1};
}

namespace {

// The eight corners of a box.
std::array<TPoint3D, 8> Corners(const TBoundingBox& ABox) {
    std::array<TPoint3D, 8> result;
    for (int i = 0; i < 8; ++i)
        result[static_cast<std::size_t>(i)] = {(i & 1) ? ABox.Right : ABox.Left,
                                               (i & 2) ? ABox.Bottom : ABox.Top,
                                               (i & 4) ? ABox.Far : ABox.Near};
    return result;
}

// The smallest power of 2^(1/8) at least AValue: a split's size changes in steps of 9 %, so that
// a camera moving a little keeps the texels' size.
float SizeStep(float AValue) {
    return std::exp2(std::ceil(std::log2(std::max(AValue, 1e-6f)) * 8.0f) / 8.0f);
}

// The nearest depth along the light's view (-z of ALightView) of the part of the box ABox (world
// space) whose light-view x and y lie in [AX0, AX1] x [AY0, AY1]; false when none does. The least of
// a linear function over that convex part lies at one of its corners: a corner of the box inside
// the column, an edge of the box through a side of the column, or an edge of the column entering
// the box.
bool NearestInColumn(const TBoundingBox& ABox, const TMatrix3D& ALightView, float AX0, float AX1, float AY0,
                     float AY1, float& ANearest) {
    const std::array<TPoint3D, 8> world = Corners(ABox);
    std::array<TPoint3D, 8> seen;
    for (std::size_t i = 0; i < 8; ++i)
        seen[i] = world[i] * ALightView;
    bool found = false;
    const auto take = [&](const TPoint3D& APoint) {
        if (APoint.X < AX0 - 1e-4f || APoint.X > AX1 + 1e-4f || APoint.Y < AY0 - 1e-4f ||
            APoint.Y > AY1 + 1e-4f)
            return;
        ANearest = found ? std::min(ANearest, -APoint.Z) : -APoint.Z;
        found = true;
    };
    for (const TPoint3D& corner : seen)
        take(corner);
    // The twelve edges join corners that differ in one bit.
    for (int a = 0; a < 8; ++a)
        for (int bit : {1, 2, 4}) {
            const int b = a | bit;
            if (b == a)
                continue;
            const TPoint3D& p = seen[static_cast<std::size_t>(a)];
            const TPoint3D d = seen[static_cast<std::size_t>(b)] - p;
            for (const auto& [along, at] : {std::pair{d.X, AX0 - p.X}, std::pair{d.X, AX1 - p.X},
                                            std::pair{d.Y, AY0 - p.Y}, std::pair{d.Y, AY1 - p.Y}}) {
                if (std::abs(along) < 1e-12f)
                    continue;
                const float t = at / along;
                if (t >= 0 && t <= 1)
                    take(p + Scaled(d, t));
            }
        }
    // The column's edges run along the light: where each enters the box.
    const TMatrix3D toWorld = ALightView.Inverse();
    const TPoint3D ahead{-toWorld.m31, -toWorld.m32, -toWorld.m33};
    const float lows[3] = {ABox.Left, ABox.Top, ABox.Near}, highs[3] = {ABox.Right, ABox.Bottom, ABox.Far};
    for (const float x : {AX0, AX1})
        for (const float y : {AY0, AY1}) {
            const TPoint3D origin = TPoint3D{x, y, 0} * toWorld;
            const float o[3] = {origin.X, origin.Y, origin.Z}, d[3] = {ahead.X, ahead.Y, ahead.Z};
            float enter = -1e30f, leave = 1e30f;
            for (int k = 0; k < 3; ++k) {
                if (std::abs(d[k]) < 1e-12f) {
                    if (o[k] < lows[k] || o[k] > highs[k])
                        enter = 1e30f;
                    continue;
                }
                const float t0 = (lows[k] - o[k]) / d[k], t1 = (highs[k] - o[k]) / d[k];
                enter = std::max(enter, std::min(t0, t1));
                leave = std::min(leave, std::max(t0, t1));
            }
            if (enter <= leave) {
                ANearest = found ? std::min(ANearest, enter) : enter;
                found = true;
            }
        }
    return found;
}

} // namespace

int FitShadowSplits(const TMatrix3D& ALightView, const TMatrix3D& ACameraView,
                    const TMatrix3D& ACameraProjection, const TBoundingBox& AReceivers,
                    const TShadowFitSettings& ASettings, const TPoint& AMapSize,
                    std::array<TShadowSplit, VANTREL_SHADOW_SPLITS_MAX>& ASplits) {
    // A perspective projection (-1 in its w column) gives the camera's near and far planes and its
    // half angles; a parallel one is not fitted here.
    const TMatrix3D& p = ACameraProjection;
    if (p.m34 != -1.0f || p.m11 <= 0 || p.m22 <= 0 || p.m33 == 0 || p.m33 == -1.0f)
        return 0;
    const float cameraNear = p.m43 / p.m33, cameraFar = p.m43 / (p.m33 + 1.0f);
    if (!(cameraNear > 0) || !(cameraFar > cameraNear))
        return 0;
    const float tanX = 1.0f / p.m11, tanY = 1.0f / p.m22;
    // The camera's place and axes in the world: the rows of its view's inverse.
    const TMatrix3D toWorld = ACameraView.Inverse();
    const TPoint3D right{toWorld.m11, toWorld.m12, toWorld.m13}, up{toWorld.m21, toWorld.m22, toWorld.m23};
    const TPoint3D ahead = Scaled({toWorld.m31, toWorld.m32, toWorld.m33}, -1.0f);
    const TPoint3D eye{toWorld.m41, toWorld.m42, toWorld.m43};
    // The part of the view that holds what is drawn: between the nearest and farthest corner of
    // its box along the view, within the camera's planes and the distance.
    const std::array<TPoint3D, 8> box = Corners(AReceivers.Normalize());
    float boxNear = 0, boxFar = 0, lightNear = 0, lightFar = 0;
    TBoundingBox lightBox;
    for (std::size_t i = 0; i < box.size(); ++i) {
        const float along = Dot(box[i] - eye, ahead);
        const TPoint3D seen = box[i] * ALightView;
        if (i == 0) {
            boxNear = boxFar = along;
            lightNear = lightFar = -seen.Z;
            lightBox = {seen.X, seen.Y, 0, seen.X, seen.Y, 0};
        }
        boxNear = std::min(boxNear, along);
        boxFar = std::max(boxFar, along);
        lightNear = std::min(lightNear, -seen.Z);
        lightFar = std::max(lightFar, -seen.Z);
        lightBox = {std::min(lightBox.Left, seen.X),  std::min(lightBox.Top, seen.Y),    0,
                    std::max(lightBox.Right, seen.X), std::max(lightBox.Bottom, seen.Y), 0};
    }
    const float reach = ASettings.Distance > 0 ? std::min(ASettings.Distance, cameraFar) : cameraFar;
    const float from = std::max(cameraNear, boxNear), to = std::min(reach, boxFar);
    if (!(to > from))
        return 0;
    const int most = std::clamp(ASettings.Splits, 1, VANTREL_SHADOW_SPLITS_MAX);
    const float spread = std::clamp(ASettings.SplitSpread, 0.0f, 1.0f);
    const float depthMargin = 0.01f * std::max(lightFar - lightNear, 1e-3f);
    // The squares first: a split whose square holds all that is drawn is the last one needed.
    struct TSquare {
        float CenterX, CenterY, Side, Far;
    };
    std::array<TSquare, VANTREL_SHADOW_SPLITS_MAX> squares{};
    int count = 0;
    float sliceNear = from;
    for (int i = 0; i < most; ++i) {
        const float share = float(i + 1) / float(most);
        const float even = from + (to - from) * share;
        const float growing = from * std::pow(to / from, share);
        const float sliceFar = i + 1 == most ? to : spread * growing + (1 - spread) * even;
        // The slice's corners, and the sphere around them: its size does not change as the camera
        // turns or moves.
        std::array<TPoint3D, 8> slice;
        TPoint3D middle{};
        for (int c = 0; c < 8; ++c) {
            const float d = (c & 4) ? sliceFar : sliceNear;
            const float x = ((c & 1) ? 1.0f : -1.0f) * d * tanX, y = ((c & 2) ? 1.0f : -1.0f) * d * tanY;
            slice[static_cast<std::size_t>(c)] = eye + Scaled(ahead, d) + Scaled(right, x) + Scaled(up, y);
            middle = middle + Scaled(slice[static_cast<std::size_t>(c)], 1.0f / 8.0f);
        }
        float radius = 0;
        for (const TPoint3D& corner : slice)
            radius = std::max(radius, Length(corner - middle));
        const TPoint3D center = middle * ALightView;
        // Within the light's view of what is drawn, the square need be no larger than that.
        float left = std::max(center.X - radius, lightBox.Left),
              right_ = std::min(center.X + radius, lightBox.Right);
        float bottom = std::max(center.Y - radius, lightBox.Top),
              top = std::min(center.Y + radius, lightBox.Bottom);
        if (right_ < left)
            left = right_ = center.X;
        if (top < bottom)
            bottom = top = center.Y;
        const float side = SizeStep(std::min(std::max(right_ - left, top - bottom), 2 * radius) * 1.02f);
        squares[static_cast<std::size_t>(i)] = {(left + right_) * 0.5f, (bottom + top) * 0.5f, side,
                                                std::min(lightFar, -center.Z + radius) + depthMargin};
        ++count;
        const float half = side * 0.5f;
        if (center.X - radius <= lightBox.Left && center.X + radius >= lightBox.Right &&
            center.Y - radius <= lightBox.Top && center.Y + radius >= lightBox.Bottom &&
            half >= 0.5f * (lightBox.Right - lightBox.Left) &&
            half >= 0.5f * (lightBox.Bottom - lightBox.Top))
            break;
        sliceNear = sliceFar;
    }
    const TPoint grid = ShadowSplitGrid(count);
    const int tileWidth = std::max(AMapSize.X / grid.X, 1), tileHeight = std::max(AMapSize.Y / grid.Y, 1);
    for (int i = 0; i < count; ++i) {
        const TSquare& square = squares[static_cast<std::size_t>(i)];
        // The square's corner on whole texels of the light's view.
        const float texelX = square.Side / float(tileWidth), texelY = square.Side / float(tileHeight);
        const float x0 = std::floor((square.CenterX - square.Side * 0.5f) / texelX) * texelX;
        const float y0 = std::floor((square.CenterY - square.Side * 0.5f) / texelY) * texelY;
        // From the light's side of what is drawn in the split's column to the far side of the slice.
        float columnNearest = lightNear;
        if (!NearestInColumn(AReceivers.Normalize(), ALightView, x0, x0 + square.Side, y0, y0 + square.Side,
                             columnNearest))
            columnNearest = lightNear;
        const float nearest = std::max(columnNearest, lightNear) - depthMargin;
        TShadowSplit& split = ASplits[static_cast<std::size_t>(i)];
        split.Projection =
            TMatrix3D::CreateOrthoOffCenterRH(x0, x0 + square.Side, y0, y0 + square.Side, nearest,
                                              std::max(square.Far, nearest + 2 * depthMargin));
        const int column = i % grid.X, row = i / grid.X;
        split.Tile = {column * tileWidth, row * tileHeight, tileWidth, tileHeight};
    }
    return count;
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

void TVantrelRenderPassLightDepth::SetDistance(float AValue) {
    FFit.Distance = std::max(AValue, 0.0f);
}

void TVantrelRenderPassLightDepth::SetSplits(int AValue) {
    FFit.Splits = std::clamp(AValue, 1, VANTREL_SHADOW_SPLITS_MAX);
}

void TVantrelRenderPassLightDepth::SetSplitSpread(float AValue) {
    FFit.SplitSpread = std::clamp(AValue, 0.0f, 1.0f);
}

void TVantrelRenderPassLightDepth::SetBias(float AValue) {
    FBias = std::max(AValue, 0.0f);
}

void TVantrelRenderPassLightDepth::SetNormalOffset(float AValue) {
    FNormalOffset = std::max(AValue, 0.0f);
}

TMatrix3D TVantrelRenderPassLightDepth::SplitTextureMatrix(int AIndex) const {
    return FLightView * FSplits[static_cast<std::size_t>(AIndex)].Projection * FBiasMatrix;
}

void TVantrelRenderPassLightDepth::FitSplits() {
    FSplitCount = 0;
    std::fill(FSplitRows.begin(), FSplitRows.end(), TVector3D{});
    TLight* light = Light();
    if (!light)
        return;
    const TLightDescription description = light->LightDescription();
    if (description.LightType != TLightType::Directional || !ComputeLightView(description, FLightView))
        return;
    TBoundingBox bounds;
    const bool known = FViewport && FViewport->GetDrawnBounds(bounds);
    const TPoint size = RendererSize();
    TCamera* camera = FViewport ? FViewport->GetRenderCamera() : nullptr;
    TRenderer* main = FViewport ? FViewport->GetMainRenderer() : nullptr;
    int count = 0;
    if (known && camera && main && main->SharedContext())
        count =
            FitShadowSplits(FLightView, camera->CameraMatrix(),
                            main->SharedContext()->CurrentProjectionMatrix(), bounds, FFit, size, FSplits);
    if (count == 0) {
        // No view to fit to: one split around all that is drawn.
        FSplits[0].Projection = ComputeLightProjection(description, FLightView, known ? &bounds : nullptr);
        FSplits[0].Tile = {0, 0, size.X, size.Y};
        count = 1;
    }
    FSplitCount = count;
    for (int i = 0; i < count; ++i) {
        const TMatrix3D m = SplitTextureMatrix(i);
        const std::size_t at = static_cast<std::size_t>(4 * i);
        FSplitRows[at] = {m.m11, m.m12, m.m13, m.m14};
        FSplitRows[at + 1] = {m.m21, m.m22, m.m23, m.m24};
        FSplitRows[at + 2] = {m.m31, m.m32, m.m33, m.m34};
        FSplitRows[at + 3] = {m.m41, m.m42, m.m43, m.m44};
    }
    FSplitRows.back() = {float(count), FBias, FNormalOffset, 0};
}

bool TVantrelRenderPassLightDepth::CullingFrustum(TVantrelFrustum& AFrustum) const {
    if (FSplitCount <= 0 || !Light())
        return false;
    // The split's box in the light's view, from its parallel projection.
    const TMatrix3D& p = FSplits[static_cast<std::size_t>(FCurrentSplit)].Projection;
    const float width = 2.0f / p.m11, height = 2.0f / p.m22;
    const float left = -p.m41 / p.m11 - width / 2, bottom = -p.m42 / p.m22 - height / 2;
    const float nearest = p.m43 / p.m33, farthest = nearest - 1.0f / p.m33;
    // Each plane bounds one of the view's coordinates, a column of the view matrix.
    const TMatrix3D& v = FLightView;
    const TPoint3D x{v.m11, v.m21, v.m31}, y{v.m12, v.m22, v.m32}, z{v.m13, v.m23, v.m33};
    AFrustum = TVantrelFrustum{};
    // Top, bottom, left, right, near, far, each inward; ahead of the light is -z.
    AFrustum.FPlanes = {TVector3D{-y.X, -y.Y, -y.Z, bottom + height - v.m42},
                        TVector3D{y.X, y.Y, y.Z, v.m42 - bottom},
                        TVector3D{x.X, x.Y, x.Z, v.m41 - left},
                        TVector3D{-x.X, -x.Y, -x.Z, left + width - v.m41},
                        TVector3D{-z.X, -z.Y, -z.Z, -v.m43 - nearest},
                        TVector3D{z.X, z.Y, z.Z, v.m43 + farthest}};
    const TMatrix3D toWorld = v.Inverse();
    for (int i = 0; i < 8; ++i) {
        const TPoint3D corner{(i & 1) ? left + width : left, (i & 2) ? bottom : bottom + height,
                              -((i & 4) ? nearest : farthest)};
        AFrustum.FCorners[static_cast<std::size_t>(i)] = corner * toWorld;
    }
    AFrustum.FPos = TPoint3D{} * toWorld;
    AFrustum.FNearD = nearest;
    AFrustum.FFarD = farthest;
    return true;
}

void TVantrelRenderPassLightDepth::BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AColor,
                                                            float ADepth, std::uint32_t AStencil) {
    FitSplits();
    TVantrelRenderPassCustomDepth::BeginRenderPassRendering(AContext, AColor, ADepth, AStencil);
}

void TVantrelRenderPassLightDepth::DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) {
    WarnIfCannotDraw();
    FCurrentSplit = FSplitCount > 0 ? std::clamp(AIteration, 0, FSplitCount - 1) : 0;
    TVantrelRenderPassCustomDepth::DoOnBeginRenderPassSetup(AIteration, APass);
    if (FSplitCount > 0)
        if (TVantrelContext* context = RendererContext()) {
            const auto& tile = FSplits[static_cast<std::size_t>(FCurrentSplit)].Tile;
            context->SetContextSize(tile.X, tile.Y, tile.Width, tile.Height);
        }
}

void TVantrelRenderPassLightDepth::DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) {
    if (FSplitCount > 0)
        if (TVantrelContext* context = RendererContext()) {
            const TPoint size = RendererSize();
            context->SetContextSize(0, 0, size.X, size.Y);
        }
    TVantrelRenderPassCustomDepth::DoOnEndRenderPassSetup(AIteration, APass);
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
    if (FSplitCount > 0 && description.LightType == TLightType::Directional)
        return FSplits[static_cast<std::size_t>(FCurrentSplit)].Projection;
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
