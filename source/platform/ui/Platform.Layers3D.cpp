#include "platform/ui/Platform.Layers3D.h"

#include <algorithm>
#include <cmath>

namespace Platform {

PLATFORM_IMPLEMENT_CLASS(TCustomLayer3D, "Platform.Layers3D") {
    c.Property("Resolution", &TCustomLayer3D::Resolution, &TCustomLayer3D::SetResolution, 50.0f);
    c.Property("Transparency", &TCustomLayer3D::Transparency, &TCustomLayer3D::SetTransparency, false);
    c.Property("Fill", &TCustomLayer3D::Fill, &TCustomLayer3D::SetFill, TAlphaColor(TAlphaColors::White));
    c.Property("Padding", &TCustomLayer3D::Padding, nullptr);
}

TCustomLayer3D::TCustomLayer3D(TComponent* AOwner)
    : TControl3D(AOwner), FScene(CreateOwned<TBitmapScene>(nullptr)), FPadding(CreateOwned<TBounds>()) {
    FScene->SetContent(this);
    FScene->SetPadding(FPadding.get());
    FPadding->OnChange = TNotifyEvent(this, &TCustomLayer3D::PaddingChanged);
    FScene->SetTransparency(false);
    FScene->OnLocalToScreen = [this](const TPointF& APoint) { return LocalToScreen(APoint); };
    FScene->OnScreenToLocal = [this](const TPointF& APoint) { return ScreenToLocal(APoint); };
    // No LayerResized here: a subclass's is not reachable yet, and it puts its own buffer in later.
    ApplyLayerSize();
    Buffer()->SetSize(LayerWidth(), LayerHeight());
}

TCustomLayer3D::~TCustomLayer3D() {
    // The 2D children go with the layer's children (in TFmxObject's destructor, after this one):
    // the scene must not route or paint for them any more.
    FScene->SetContent(nullptr);
}

void TCustomLayer3D::SetResolution(float AValue) {
    AValue = std::max(AValue, 1.0f);
    if (AValue == FResolution)
        return;
    FResolution = AValue;
    UpdateLayerSize();
}

void TCustomLayer3D::SetTransparency(bool AValue) {
    FScene->SetTransparency(AValue);
    Repaint();
}

void TCustomLayer3D::SetFill(TAlphaColor AValue) {
    FScene->SetFill(AValue);
    Repaint();
}

void TCustomLayer3D::PaddingChanged(TObject*) {
    FScene->SceneRealign();
    Repaint();
}

void TCustomLayer3D::SetBuffer(TBitmap* ABuffer) {
    FScene->SetBuffer(ABuffer);
    LayerResized();
}

void TCustomLayer3D::Resize3D() {
    TControl3D::Resize3D();
    UpdateLayerSize();
}

void TCustomLayer3D::UpdateLayerSize() {
    if (ApplyLayerSize())
        LayerResized();
}

bool TCustomLayer3D::ApplyLayerSize() {
    // Sizes round half to even, as every other size of the engine.
    const auto pixels = [this](float AUnits) {
        const double value = std::nearbyint(static_cast<double>(std::abs(AUnits)) * FResolution);
        // A size read from a form file may be anything, not a number included.
        return value >= 0 ? static_cast<int>(std::min(value, 16384.0)) : 0;
    };
    const int w = pixels(Width()), h = pixels(Height());
    if (w == FScene->Width() && h == FScene->Height())
        return false;
    FScene->SetSize(w, h);
    return true;
}

void TCustomLayer3D::LayerResized() {
    Buffer()->SetSize(LayerWidth(), LayerHeight());
    FScene->Invalidate();
    Repaint();
}

bool TCustomLayer3D::PaintBuffer() {
    return FScene->ProcessPaint();
}

void TCustomLayer3D::Render() {
    PaintBuffer();
}

void TCustomLayer3D::AddUpdateRect(const TRectF& ARect) {
    FScene->AddUpdateRect(ARect);
    Repaint();
}

void TCustomLayer3D::DoInsertObject(int AIndex, TFmxObject* AObject) {
    TControl3D::DoInsertObject(AIndex, AObject);
    if (auto* control = dynamic_cast<TControl*>(AObject)) {
        if (control->Align() != TAlignLayout::None)
            FScene->SceneRealign();
        AddUpdateRect(control->BoundsRect());
    }
}

void TCustomLayer3D::DoRemoveObject(TFmxObject* AObject) {
    const bool is2D = dynamic_cast<TControl*>(AObject) != nullptr;
    TControl3D::DoRemoveObject(AObject);
    if (is2D && !ComponentState().Contains(csDestroying)) {
        FScene->SceneRealign();
        Repaint();
    }
}

TMatrix3D TCustomLayer3D::LayerMatrix() const {
    return TMatrix3D::CreateTranslation({-Width() / 2, -Height() / 2, 0.0f}) * AbsoluteMatrix();
}

TPointF TCustomLayer3D::LayerPointFromLocal(const TPoint3D& APoint) const {
    const float sx = Width() != 0 ? LayerWidth() / Width() : 0.0f;
    const float sy = Height() != 0 ? LayerHeight() / Height() : 0.0f;
    return {(APoint.X + Width() / 2) * sx, (APoint.Y + Height() / 2) * sy};
}

TPoint3D TCustomLayer3D::LocalFromLayerPoint(const TPointF& APoint) const {
    return {APoint.X * Width() / LayerWidth() - Width() / 2,
            APoint.Y * Height() / LayerHeight() - Height() / 2, 0.0f};
}

bool TCustomLayer3D::LayerPointFromRay(const TVector3D& ARayPos, const TVector3D& ARayDir,
                                       TPointF& APoint) const {
    const TMatrix3D& inverse = InvAbsoluteMatrix();
    const TVector3D pos = TVector3D::Create(ARayPos.X, ARayPos.Y, ARayPos.Z, 1.0f) * inverse;
    const TVector3D dir = TVector3D::Create(ARayDir.X, ARayDir.Y, ARayDir.Z, 0.0f) * inverse;
    if (dir.Z == 0.0f)
        return false;
    const float t = -pos.Z / dir.Z;
    if (!(t >= 0.0f))
        return false;
    APoint = LayerPointFromLocal({pos.X + dir.X * t, pos.Y + dir.Y * t, 0.0f});
    return true;
}

bool TCustomLayer3D::DoRayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir,
                                        TVector3D& AIntersection) {
    if (ARayDir.Z == 0.0f)
        return false;
    const float t = -ARayPos.Z / ARayDir.Z;
    if (!(t >= 0.0f))
        return false;
    const float x = ARayPos.X + ARayDir.X * t, y = ARayPos.Y + ARayDir.Y * t;
    const float w = std::abs(Width()) / 2, h = std::abs(Height()) / 2;
    if (!(x >= -w && x <= w && y >= -h && y <= h))
        return false;
    AIntersection = TVector3D::Create(x, y, 0.0f, 1.0f);
    return true;
}

void TCustomLayer3D::MouseDown3D(TMouseButton AButton, TShiftState AShift, float AX, float AY,
                                 const TVector3D& ARayPos, const TVector3D& ARayDir) {
    TControl3D::MouseDown3D(AButton, AShift, AX, AY, ARayPos, ARayDir);
    TPointF point;
    if (!LayerPointFromRay(ARayPos, ARayDir, point))
        return;
    if (OnLayerMouseDown)
        OnLayerMouseDown(this, AButton, AShift, point.X, point.Y);
    FScene->MouseDown(AButton, AShift, point.X, point.Y);
}

void TCustomLayer3D::MouseMove3D(TShiftState AShift, float AX, float AY, const TVector3D& ARayPos,
                                 const TVector3D& ARayDir) {
    TControl3D::MouseMove3D(AShift, AX, AY, ARayPos, ARayDir);
    TPointF point;
    if (!LayerPointFromRay(ARayPos, ARayDir, point))
        return;
    if (OnLayerMouseMove)
        OnLayerMouseMove(this, AShift, point.X, point.Y);
    FScene->MouseMove(AShift, point.X, point.Y);
}

void TCustomLayer3D::MouseUp3D(TMouseButton AButton, TShiftState AShift, float AX, float AY,
                               const TVector3D& ARayPos, const TVector3D& ARayDir) {
    TControl3D::MouseUp3D(AButton, AShift, AX, AY, ARayPos, ARayDir);
    TPointF point;
    if (!LayerPointFromRay(ARayPos, ARayDir, point)) {
        // Released along the plane: the captured child still gets its release, never a click.
        point = {-1.0f, -1.0f};
    }
    if (OnLayerMouseUp)
        OnLayerMouseUp(this, AButton, AShift, point.X, point.Y);
    FScene->MouseUp(AButton, AShift, point.X, point.Y);
}

void TCustomLayer3D::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    FScene->MouseWheel(AShift, AWheelDelta, AHandled);
    if (!AHandled)
        TControl3D::MouseWheel(AShift, AWheelDelta, AHandled);
}

void TCustomLayer3D::MouseLeave() {
    FScene->MouseLeave();
}

TPointF TCustomLayer3D::LocalToScreen(const TPointF& APoint) const {
    TContext3D* context = Context();
    if (!context || LayerWidth() == 0 || LayerHeight() == 0)
        return APoint;
    const TPoint3D screen =
        context->WorldToScreen(Projection(), LocalToAbsolute3D(LocalFromLayerPoint(APoint)));
    return Viewport()->LocalToScreen({screen.X, screen.Y});
}

TPointF TCustomLayer3D::ScreenToLocal(const TPointF& APoint) const {
    TVector3D rayPos, rayDir;
    TPointF point;
    if (!ScreenRay(APoint, rayPos, rayDir) || !LayerPointFromRay(rayPos, rayDir, point))
        return APoint;
    return point;
}

} // namespace Platform
