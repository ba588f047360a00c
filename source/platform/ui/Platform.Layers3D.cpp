/*
 * Puts 2D controls on a flat rectangle in a 3D scene. FScene lays them out, paints them into a
 * pixel buffer and routes input to them, while the layer converts between three spaces: layer
 * pixels from the top-left corner, local units around the centre, and the world. Screen points and
 * mouse rays pass through LayerPointFromRay to reach the children. A change of size or look marks
 * the buffer as stale through FScene and asks for a frame, and Render then repaints it in
 * PaintBuffer. Layers inside a layer are aligned by RealignLayers, apart from the 2D children.
 */
#include "platform/ui/Platform.Layers3D.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/io/Platform.Pictures.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Streaming.h"

#include <algorithm>
#include <cmath>

namespace Platform {

PLATFORM_IMPLEMENT_CLASS(TCustomLayer3D, "Platform.Layers3D") {
    c.Property("Resolution", &TCustomLayer3D::Resolution, &TCustomLayer3D::SetResolution, 50.0f);
    c.Property("Transparency", &TCustomLayer3D::Transparency, &TCustomLayer3D::SetTransparency, false);
    c.Property("Fill", &TCustomLayer3D::Fill, &TCustomLayer3D::SetFill, TAlphaColor(TAlphaColors::White));
    // Padding and Margins have no setter: the objects they return are changed in place, and their
    // OnChange handlers start the realign.
    c.Property("Padding", &TCustomLayer3D::Padding, nullptr);
    c.Property("Align", &TCustomLayer3D::Align, &TCustomLayer3D::SetAlign, TAlignLayout::None);
    c.Property("Anchors", &TCustomLayer3D::Anchors, &TCustomLayer3D::SetAnchors, AnchorAlign);
    c.Property("Margins", &TCustomLayer3D::Margins, nullptr);
    c.Property("CanFocus", &TCustomLayer3D::CanFocus, &TCustomLayer3D::SetCanFocus, true);
    c.Property("StyleBook", &TCustomLayer3D::StyleBook, &TCustomLayer3D::SetStyleBook);
    c.Property("StyleLookup", &TCustomLayer3D::StyleLookup, &TCustomLayer3D::SetStyleLookup, std::string());
    c.Property("ActiveControl", &TCustomLayer3D::ActiveControl, &TCustomLayer3D::SetActiveControl);
    c.Property("AnimatedCaret", &TCustomLayer3D::AnimatedCaret, &TCustomLayer3D::SetAnimatedCaret, true);
}

TCustomLayer3D::TCustomLayer3D(TComponent* AOwner)
    : TControl3D(AOwner), FScene(CreateOwned<TBitmapScene>(nullptr)), FPadding(CreateOwned<TBounds>()),
      FMargins(CreateOwned<TBounds>()) {
    FScene->SetContent(this);
    FScene->SetPadding(FPadding.get());
    FPadding->OnChange = TNotifyEvent(this, &TCustomLayer3D::PaddingChanged);
    FMargins->OnChange = TNotifyEvent([this](TObject*) { ParentRealign(); });
    FScene->OnPaintBackground = [this](TCanvas& ACanvas, const TRectF& ARect) {
        PaintBackground(ACanvas, ARect);
    };
    FScene->OnPaintContent = [this](TCanvas& ACanvas, const TRectF& ARect) {
        if (OnPaint)
            OnPaint(this, &ACanvas, ARect);
    };
    FScene->SetTransparency(false);
    FScene->OnLocalToScreen = [this](const TPointF& APoint) { return LocalToScreen(APoint); };
    FScene->OnScreenToLocal = [this](const TPointF& APoint) { return ScreenToLocal(APoint); };
    ApplyLayerSize();
}

TCustomLayer3D::~TCustomLayer3D() {
    // After a plain delete the 2D children go with the layer's children (in TFmxObject's destructor,
    // after this one): the scene must not route or paint for them any more.
    FScene->SetContent(nullptr);
}

// The value is raised to 1 before it is compared, so setting 0.5 on a layer already at 1 changes
// nothing.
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
    RealignLayers();
}

void TCustomLayer3D::SetAlign(TAlignLayout AValue) {
    if (FAlign == AValue)
        return;
    FAlign = AValue;
    ParentRealign();
}

// Tells whether the parent's layout may place this layer; a hidden layer takes no room.
bool TCustomLayer3D::InLayout() const {
    if (!Visible())
        return false;
    if (dynamic_cast<const TCustomLayer3D*>(Parent()))
        return true;
    // A 2D parent's area is in pixels: only screen projection draws the layer in them.
    return Projection() == TProjection::Screen &&
           (dynamic_cast<const TControl*>(Parent()) || dynamic_cast<const IScene*>(Parent()));
}

// Position is the centre, while layout works with edges: a 4 by 2 layer at (10, 5) gives 8 to 12
// across and 4 to 6 down. The sign of a negative size is dropped.
TRectF TCustomLayer3D::LayoutRect() const {
    const TPoint3D p = Position()->Point();
    const float w = std::abs(Width()), h = std::abs(Height());
    return TRectF::Create(p.X - w / 2, p.Y - h / 2, p.X + w / 2, p.Y + h / 2);
}

void TCustomLayer3D::SetLayoutRect(const TRectF& ARect) {
    // The width and height come first: the realign their change runs must see the new place.
    BeginUpdate();
    try {
        // The rectangle's middle becomes the position again and Z is kept; EndUpdate runs on both
        // ways out, or the layer would stay locked in its update.
        Position()->SetPoint(
            {(ARect.Left + ARect.Right) / 2, (ARect.Top + ARect.Bottom) / 2, Position()->Z()});
        SetWidth(ARect.Width());
        SetHeight(ARect.Height());
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TCustomLayer3D::RealignLayers() {
    // The area is centred on the origin, as child layers' positions are: 10 by 6 gives -5 to 5 and
    // -3 to 3. The filter leaves the 2D controls to FScene.
    const float w = std::abs(Width()), h = std::abs(Height());
    AlignControls(this, TRectF::Create(-w / 2, -h / 2, w / 2, h / 2), &FLayersArea,
                  [](IAlignable* AControl) { return dynamic_cast<TCustomLayer3D*>(AControl) != nullptr; });
}

void TCustomLayer3D::ParentRealign() {
    TFmxObject* parent = Parent();
    // A layer is an IScene as well, so it has to be tested first; otherwise the last branch would
    // take it and call SceneRealign instead of RealignLayers.
    if (auto* layer = dynamic_cast<TCustomLayer3D*>(parent))
        layer->RealignLayers();
    else if (auto* control = dynamic_cast<TControl*>(parent))
        control->Realign();
    else if (auto* scene = dynamic_cast<IScene*>(parent))
        scene->SceneRealign();
}

void TCustomLayer3D::SetVisible(bool AValue) {
    if (AValue == Visible())
        return;
    TControl3D::SetVisible(AValue);
    if (FAlign != TAlignLayout::None)
        ParentRealign();
}

void TCustomLayer3D::SetProjection(TProjection AValue) {
    if (AValue == Projection())
        return;
    TControl3D::SetProjection(AValue);
    if (FAlign != TAlignLayout::None)
        ParentRealign();
}

void TCustomLayer3D::ParentChanged() {
    TControl3D::ParentChanged();
    if (FAlign != TAlignLayout::None)
        ParentRealign();
}

void TCustomLayer3D::SetStyleBook(TStyleBook* AValue) {
    if (!ReplaceLinkedComponent(FStyleBook, AValue))
        return;
    // Invalidate marks the 2D buffer for painting, Repaint asks for the 3D frame in which Render
    // does it.
    FScene->Invalidate();
    Repaint();
}

void TCustomLayer3D::SetStyleLookup(const std::string& AValue) {
    FStyleLookup = AValue;
    FScene->Invalidate();
    Repaint();
}

TStyleItem* TCustomLayer3D::ActiveStyle() const {
    return TStyleBook::Lookup(FStyleBook, FStyleLookup);
}

void TCustomLayer3D::PaintBackground(TCanvas& ACanvas, const TRectF& ARect) {
    if (TStyleItem* style = ActiveStyle()) {
        style->PaintBackground(ACanvas, ARect, 1.0f);
    } else {
        ACanvas.Fill.Kind = TBrushKind::Solid;
        ACanvas.Fill.Color = Fill();
        ACanvas.FillRect(ARect, 1.0f);
    }
}

void TCustomLayer3D::Notification(TComponent* AComponent, TOperation AOperation) {
    TControl3D::Notification(AComponent, AOperation);
    if (AOperation == opRemove && AComponent == FStyleBook) {
        FStyleBook = nullptr;
        FScene->Invalidate();
    }
}

TControl* TCustomLayer3D::ActiveControl() const {
    IControl* focused = FScene->GetFocused();
    return focused ? dynamic_cast<TControl*>(focused->GetObject()) : nullptr;
}

void TCustomLayer3D::SetActiveControl(TControl* AValue) {
    // A control of another scene is refused; null passes and clears the focus.
    if (AValue && AValue->Scene() != static_cast<IScene*>(this))
        return;
    SetFocused(AValue);
}

void TCustomLayer3D::SetFocused(IControl* AControl) {
    FScene->SetFocused(AControl);
    // While the form is loading, the inner focus is set without pulling the form's focus to this
    // layer.
    if (AControl && !ComponentState().Contains(csLoading))
        FocusInOuterScene();
}

IScene* TCustomLayer3D::OuterScene() const {
    // The walk starts at the parent because this layer is an IScene itself and would be found at
    // once.
    for (TFmxObject* p = Parent(); p; p = p->Parent())
        if (auto* scene = dynamic_cast<IScene*>(p))
            return scene;
    return nullptr;
}

void TCustomLayer3D::FocusInOuterScene() {
    if (IScene* scene = OuterScene(); scene && AcceptsFocus())
        scene->SetFocused(this);
}

void TCustomLayer3D::KeyDown(uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
    // Inside a form, Tab past the last child moves on in the form; alone, it goes round.
    FScene->KeyDown(AKey, AKeyChar, AShift, OuterScene() == nullptr);
    // Both values at 0 mean that the key has been used, so what the children consumed is not
    // passed on to the layer's own handling.
    if (AKey != 0 || AKeyChar != 0)
        TControl3D::KeyDown(AKey, AKeyChar, AShift);
}

void TCustomLayer3D::KeyUp(uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
    FScene->KeyUp(AKey, AKeyChar, AShift);
    if (AKey != 0 || AKeyChar != 0)
        TControl3D::KeyUp(AKey, AKeyChar, AShift);
}

IControl* TCustomLayer3D::DropTargetAt(const TPointF& AScreenPoint, const TDragObject& AData) {
    TVector3D rayPos, rayDir;
    TPointF point;
    // Children come first; the layer itself is considered when the ray misses its plane or no
    // child takes the data.
    if (ScreenRay(AScreenPoint, rayPos, rayDir) && LayerPointFromRay(rayPos, rayDir, point))
        if (IControl* child = FScene->FindTarget(point, AData))
            return child;
    return TControl3D::DropTargetAt(AScreenPoint, AData);
}

IControl* TCustomLayer3D::ChildAt(const TPointF& AScreenPoint, TPointF& ALayerPoint) {
    TVector3D rayPos, rayDir;
    if (!ScreenRay(AScreenPoint, rayPos, rayDir) || !LayerPointFromRay(rayPos, rayDir, ALayerPoint))
        return nullptr;
    // ALayerPoint is filled even when no child lies there, so null alone does not mean that the
    // ray missed the plane.
    return FScene->ObjectAtPoint(ALayerPoint);
}

void TCustomLayer3D::CancelMouse() {
    TControl3D::CancelMouse();
    FScene->CancelPress();
}

bool TCustomLayer3D::StartDrag(IControl* ASource, const TDragObject& AData) {
    IScene* outer = OuterScene();
    return outer && outer->StartDrag(ASource, AData);
}

void TCustomLayer3D::UpdateLayerSize() {
    if (ApplyLayerSize())
        LayerResized();
}

bool TCustomLayer3D::ApplyLayerSize() {
    // Sizes round half to even, as every other size of the engine.
    const auto pixels = [this](float AUnits) {
        // At 50 pixels per unit, 0.25 gives 12.5 and rounds to 12, while 0.75 gives 37.5 and
        // rounds to 38. Results above 16384 are cut to that, and not-a-number fails the comparison
        // below and becomes 0.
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
    // The buffer is sized when it is painted (TBitmapScene::ProcessPaint).
    FScene->Invalidate();
    Repaint();
}

// The buffer is allocated at painting, so its size is charged to the reader's budget here, while
// the form is read, and a layer beyond it throws before that memory is taken.
void TCustomLayer3D::CountFormPictures(TReader& AReader) {
    TControl3D::CountFormPictures(AReader);
    const std::size_t bytes = BitmapByteSize(LayerWidth(), LayerHeight());
    // The count is capped before the subtraction, as an unsigned result would otherwise wrap round
    // to a huge allowance once the budget is exceeded.
    const std::size_t left = MaxBitmapBytes - std::min(AReader.PictureBytes(), MaxBitmapBytes);
    if (bytes > left)
        throw EBitmapError("buffer size " + std::to_string(LayerWidth()) + " x " +
                           std::to_string(LayerHeight()) + " is beyond the " + std::to_string(left) +
                           " bytes left of the picture budget");
    AReader.AddPictureBytes(bytes);
}

bool TCustomLayer3D::PaintBuffer() {
    // A look of the style book changed since the last paint.
    if (FStyleBook && FStyleBook->Revision() != FStyleRevision) {
        // The revision is remembered so that one change causes one repaint, not one in every
        // frame.
        FStyleRevision = FStyleBook->Revision();
        FScene->Invalidate();
    }
    if (!FScene->NeedsPaint())
        return false;
    // The 2D controls' paint handlers are outside code, called while the frame draws.
    Gl::TOutsideGlCode outside;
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
    // A child's place is where it stands in the area as it is now.
    FScene->AnchorArea().RememberOnce(FScene->LayoutArea());
    FLayersArea.RememberOnce(TRectF::Create(0, 0, std::abs(Width()), std::abs(Height())));
    if (auto* control = dynamic_cast<TControl*>(AObject)) {
        if (control->Align() != TAlignLayout::None)
            FScene->SceneRealign();
        // Read after the realign, which may have moved the child.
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
    // Maps points in units from the layer's corner to the world: for 10 by 6, (0, 0) first moves
    // to (-5, -3) and (10, 6) to (5, 3), then the absolute matrix applies.
    return TMatrix3D::CreateTranslation({-Width() / 2, -Height() / 2, 0.0f}) * AbsoluteMatrix();
}

// For a width of 10 units and 500 pixels, x 0 gives (0 + 5) * 50 = 250, the middle. A size of 0
// gives 0 instead of dividing by it.
TPointF TCustomLayer3D::LayerPointFromLocal(const TPoint3D& APoint) const {
    const float sx = Width() != 0 ? LayerWidth() / Width() : 0.0f;
    const float sy = Height() != 0 ? LayerHeight() / Height() : 0.0f;
    return {(APoint.X + Width() / 2) * sx, (APoint.Y + Height() / 2) * sy};
}

// The reverse of LayerPointFromLocal: 250 * 10 / 500 - 5 = 0. The pixel size must not be 0, which
// LocalToScreen checks before it calls.
TPoint3D TCustomLayer3D::LocalFromLayerPoint(const TPointF& APoint) const {
    return {APoint.X * Width() / LayerWidth() - Width() / 2,
            APoint.Y * Height() / LayerHeight() - Height() / 2, 0.0f};
}

bool TCustomLayer3D::LayerPointFromRay(const TVector3D& ARayPos, const TVector3D& ARayDir,
                                       TPointF& APoint) const {
    const TMatrix3D& inverse = InvAbsoluteMatrix();
    // The position has W 1 and the direction W 0, so the inverse matrix's translation moves the
    // one and not the other.
    const TVector3D pos = TVector3D::Create(ARayPos.X, ARayPos.Y, ARayPos.Z, 1.0f) * inverse;
    const TVector3D dir = TVector3D::Create(ARayDir.X, ARayDir.Y, ARayDir.Z, 0.0f) * inverse;
    if (dir.Z == 0.0f)
        return false;
    // The layer is the plane Z = 0: from Z -10 with a step of 2, t is 5. A negative t lies behind
    // the ray's start; the negated comparison refuses not-a-number too. The layer's edges are not
    // checked, so a drag that leaves it still gets points.
    const float t = -pos.Z / dir.Z;
    if (!(t >= 0.0f))
        return false;
    APoint = LayerPointFromLocal({pos.X + dir.X * t, pos.Y + dir.Y * t, 0.0f});
    return true;
}

// Works as LayerPointFromRay does, but with a ray already in local space and with the edges
// checked, so a miss beside the rectangle is no hit.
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
    // The scene inside has dealt with the press before the focus of the outer scene moves to the
    // layer.
    FocusInOuterScene();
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
    // A layer without a context or without pixels has no screen place; the point comes back
    // unchanged, and LocalFromLayerPoint is spared a division by 0.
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

namespace {

// The constant is there for its initialiser, which registers the events by name during static
// initialisation; its value carries no meaning.
const bool GLayerEvents = [] {
    RegisterFormEvent("OnLayerMouseDown", &TCustomLayer3D::OnLayerMouseDown);
    RegisterFormEvent("OnLayerMouseMove", &TCustomLayer3D::OnLayerMouseMove);
    RegisterFormEvent("OnLayerMouseUp", &TCustomLayer3D::OnLayerMouseUp);
    RegisterFormEvent("OnPaint", &TCustomLayer3D::OnPaint);
    return true;
}();

} // namespace

} // namespace Platform
