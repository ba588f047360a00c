#include "platform/ui/Platform.Controls.h"
#include "platform/objects/Platform.FormEvents.h"

#include "platform/objects/Platform.Animation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Platform {

PLATFORM_IMPLEMENT_CLASS(TBounds, "Platform.Controls") {
    c.Property("Left", &TBounds::Left, &TBounds::SetLeft);
    c.Property("Top", &TBounds::Top, &TBounds::SetTop);
    c.Property("Right", &TBounds::Right, &TBounds::SetRight);
    c.Property("Bottom", &TBounds::Bottom, &TBounds::SetBottom);
}

void TBounds::Set(float& AField, float AValue) {
    if (AField == AValue)
        return;
    AField = AValue;
    if (OnChange)
        OnChange(this);
}

void TBounds::SetAll(float ALeft, float ATop, float ARight, float ABottom) {
    if (FLeft == ALeft && FTop == ATop && FRight == ARight && FBottom == ABottom)
        return;
    FLeft = ALeft;
    FTop = ATop;
    FRight = ARight;
    FBottom = ABottom;
    if (OnChange)
        OnChange(this);
}

void TBounds::Assign(const TPersistent* ASource) {
    if (const auto* other = dynamic_cast<const TBounds*>(ASource))
        SetAll(other->FLeft, other->FTop, other->FRight, other->FBottom);
    else
        TPersistent::Assign(ASource);
}

PLATFORM_IMPLEMENT_CLASS(TPosition, "Platform.Controls") {
    c.Property("X", &TPosition::X, &TPosition::SetX);
    c.Property("Y", &TPosition::Y, &TPosition::SetY);
}

void TPosition::SetPoint(const TPointF& AValue) {
    if (FPoint.X == AValue.X && FPoint.Y == AValue.Y)
        return;
    FPoint = AValue;
    if (OnChange)
        OnChange(this);
}

void TPosition::Assign(const TPersistent* ASource) {
    if (const auto* other = dynamic_cast<const TPosition*>(ASource))
        SetPoint(other->FPoint);
    else
        TPersistent::Assign(ASource);
}

PLATFORM_IMPLEMENT_CLASS(TControl, "Platform.Controls") {
    // What animation triggers test; never stored.
    c.Property("IsMouseOver", &TControl::IsMouseOver, nullptr).Stored(false);
    c.Property("IsPressed", &TControl::Pressed, nullptr).Stored(false);
    c.Property("Align", &TControl::Align, &TControl::SetAlign, TAlignLayout::None);
    c.Property("Position", &TControl::Position, nullptr);
    // Always written: each control class starts with a size of its own, so a size of 0 read back
    // without its value would come back as that class's starting size. No size equals NaN.
    constexpr float alwaysWritten = std::numeric_limits<float>::quiet_NaN();
    c.Property("Width", &TControl::Width, &TControl::SetWidth, alwaysWritten);
    c.Property("Height", &TControl::Height, &TControl::SetHeight, alwaysWritten);
    c.Property("Margins", &TControl::Margins, nullptr);
    c.Property("Padding", &TControl::Padding, nullptr);
    c.Property("Visible", &TControl::Visible, &TControl::SetVisible, true);
    c.Property("Opacity", &TControl::Opacity, &TControl::SetOpacity, 1.0f);
    c.Property("HitTest", &TControl::HitTest, &TControl::SetHitTest, true);
    c.Property("Enabled", &TControl::Enabled, &TControl::SetEnabled, true);
    c.Property("Locked", &TControl::Locked, &TControl::SetLocked, false);
    c.Property("ClipChildren", &TControl::ClipChildren, &TControl::SetClipChildren, false);
    c.Property("Cursor", &TControl::Cursor, &TControl::SetCursor, 0);
    c.Property("ShowHint", &TControl::ShowHint, &TControl::SetShowHint, false);
}

TControl::TControl(TComponent* AOwner)
    : TFmxObject(AOwner), FPosition(CreateOwned<TPosition>()), FMargins(CreateOwned<TBounds>()),
      FPadding(CreateOwned<TBounds>()) {
    FPosition->OnChange = TNotifyEvent(this, &TControl::PositionChanged);
    FMargins->OnChange = TNotifyEvent(this, &TControl::MarginsChanged);
    FPadding->OnChange = TNotifyEvent(this, &TControl::PaddingChanged);
}

TControl::~TControl() = default;

void TControl::BeforeDestruction() {
    Repaint();
    TFmxObject::BeforeDestruction();
}

void TControl::PositionChanged(TObject*) {
    Repaint();
}

void TControl::MarginsChanged(TObject*) {
    ParentRealign();
}

void TControl::PaddingChanged(TObject*) {
    Realign();
}

void TControl::SetSize(float AWidth, float AHeight) {
    AWidth = std::max(AWidth, 0.0f);
    AHeight = std::max(AHeight, 0.0f);
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    Repaint();
    FWidth = AWidth;
    FHeight = AHeight;
    Resize();
    if (FAlign != TAlignLayout::None)
        ParentRealign();
    Repaint();
}

void TControl::SetBounds(float AX, float AY, float AWidth, float AHeight) {
    FPosition->SetPoint({AX, AY});
    SetSize(AWidth, AHeight);
}

void TControl::SetAlign(TAlignLayout AValue) {
    if (FAlign == AValue)
        return;
    FAlign = AValue;
    ParentRealign();
}

TRectF TControl::BoundsRect() const {
    return TRectF::Create(FPosition->Point(), FWidth, FHeight);
}

TPointF TControl::LocalToAbsolute(const TPointF& APoint) const {
    TPointF p = APoint;
    for (const TControl* c = this; c; c = c->ParentControl())
        p = p + c->FPosition->Point();
    return p;
}

TPointF TControl::AbsoluteToLocal(const TPointF& APoint) const {
    return APoint - LocalToAbsolute({0, 0});
}

TRectF TControl::AbsoluteRect() const {
    return TRectF::Create(LocalToAbsolute({0, 0}), FWidth, FHeight);
}

TPointF TControl::LocalToScreen(const TPointF& APoint) const {
    const TPointF absolute = LocalToAbsolute(APoint);
    const IScene* scene = Scene();
    return scene ? scene->LocalToScreen(absolute) : absolute;
}

TPointF TControl::ScreenToLocal(const TPointF& APoint) const {
    const IScene* scene = Scene();
    return AbsoluteToLocal(scene ? scene->ScreenToLocal(APoint) : APoint);
}

void TControl::SetVisible(bool AValue) {
    if (FVisible == AValue)
        return;
    if (!AValue)
        Repaint();
    FVisible = AValue;
    if (AValue)
        Repaint();
    if (FAlign != TAlignLayout::None)
        ParentRealign();
}

bool TControl::ParentedVisible() const {
    const TFmxObject* object = this;
    for (const TControl* c = this; c; c = c->ParentControl()) {
        if (!c->FVisible)
            return false;
        object = c;
    }
    const IScene* scene = dynamic_cast<const IScene*>(object->Parent());
    return scene && const_cast<IScene*>(scene)->IsSceneShown();
}

void TControl::SetOpacity(float AValue) {
    AValue = std::clamp(AValue, 0.0f, 1.0f);
    if (FOpacity == AValue)
        return;
    FOpacity = AValue;
    Repaint();
}

float TControl::AbsoluteOpacity() const {
    float opacity = FOpacity;
    for (const TControl* c = ParentControl(); c; c = c->ParentControl())
        opacity *= c->FOpacity;
    return opacity;
}

void TControl::SetEnabled(bool AValue) {
    if (FEnabled == AValue)
        return;
    FEnabled = AValue;
    Repaint();
}

bool TControl::AbsoluteEnabled() const {
    for (const TControl* c = this; c; c = c->ParentControl())
        if (!c->FEnabled)
            return false;
    return true;
}

float TControl::PaintOpacity() const {
    return AbsoluteOpacity() * (AbsoluteEnabled() ? 1.0f : 0.5f);
}

void TControl::BeginUpdate() {
    ++FUpdating;
    for (int i = 0; i < ChildrenCount(); ++i)
        if (auto* child = dynamic_cast<TControl*>(Children(i)))
            child->BeginUpdate();
}

void TControl::EndUpdate() {
    if (FUpdating == 0)
        return;
    for (int i = 0; i < ChildrenCount(); ++i)
        if (auto* child = dynamic_cast<TControl*>(Children(i)))
            child->EndUpdate();
    if (--FUpdating == 0) {
        if (FNeedRealign)
            Realign();
        Repaint();
    }
}

bool TControl::IsUpdating() const {
    if (FUpdating > 0)
        return true;
    const TControl* parent = ParentControl();
    return parent && parent->IsUpdating();
}

IScene* TControl::Scene() const {
    for (TFmxObject* p = Parent(); p; p = p->Parent())
        if (auto* scene = dynamic_cast<IScene*>(p))
            return scene;
    return nullptr;
}

TCanvas* TControl::Canvas() const {
    IScene* scene = Scene();
    return scene ? scene->GetCanvas() : nullptr;
}

void TControl::Repaint() {
    InvalidateRect(LocalRect());
}

void TControl::InvalidateRect(const TRectF& ARect) {
    if (!FVisible || IsUpdating() || ComponentState().Contains(csLoading))
        return;
    if (IScene* scene = Scene()) {
        const TPointF origin = LocalToAbsolute({0, 0});
        scene->AddUpdateRect(TRectF::Create(ARect.Left + origin.X, ARect.Top + origin.Y,
                                            ARect.Right + origin.X, ARect.Bottom + origin.Y));
    }
}

void TControl::Realign() {
    if (FRealigning)
        return;
    if (IsUpdating() || ComponentState().Contains(csLoading)) {
        FNeedRealign = true;
        return;
    }
    FNeedRealign = false;
    FRealigning = true;
    try {
        DoRealign();
    } catch (...) {
        FRealigning = false;
        throw;
    }
    FRealigning = false;
}

void TControl::DoRealign() {
    AlignControls(this, ContentRect());
}

TRectF TControl::ContentRect() const {
    return TRectF::Create(FPadding->Left(), FPadding->Top(),
                          std::max(FPadding->Left(), FWidth - FPadding->Right()),
                          std::max(FPadding->Top(), FHeight - FPadding->Bottom()));
}

void TControl::ParentRealign() {
    if (TControl* parent = ParentControl())
        parent->Realign();
    else if (auto* scene = dynamic_cast<IScene*>(Parent()))
        scene->SceneRealign();
}

void TControl::Resize() {
    if (OnResize)
        OnResize(this);
    Realign();
    if (OnResized)
        OnResized(this);
}

void TControl::DoAddObject(TFmxObject* AObject) {
    TFmxObject::DoAddObject(AObject);
    if (auto* child = dynamic_cast<TControl*>(AObject)) {
        if (child->FAlign != TAlignLayout::None)
            Realign();
        child->Repaint();
    }
}

void TControl::DoInsertObject(int AIndex, TFmxObject* AObject) {
    TFmxObject::DoInsertObject(AIndex, AObject);
    if (auto* child = dynamic_cast<TControl*>(AObject)) {
        if (child->FAlign != TAlignLayout::None)
            Realign();
        child->Repaint();
    }
}

void TControl::DoRemoveObject(TFmxObject* AObject) {
    auto* child = dynamic_cast<TControl*>(AObject);
    if (child)
        child->Repaint();
    TFmxObject::DoRemoveObject(AObject);
    if (child && child->FAlign != TAlignLayout::None && !ComponentState().Contains(csDestroying))
        Realign();
}

void TControl::Loaded() {
    TFmxObject::Loaded();
    Realign();
}

bool TControl::PointInObjectLocal(float AX, float AY) const {
    return AX >= 0 && AY >= 0 && AX <= FWidth && AY <= FHeight;
}

IControl* TControl::ObjectAtPoint(const TPointF& APoint) {
    if (!FVisible)
        return nullptr;
    const TPointF local = AbsoluteToLocal(APoint);
    if (FClipChildren && !PointInObjectLocal(local.X, local.Y))
        return nullptr;
    for (int i = ChildrenCount() - 1; i >= 0; --i)
        if (auto* child = dynamic_cast<TControl*>(Children(i)))
            if (IControl* hit = child->ObjectAtPoint(APoint))
                return hit;
    if (CheckHitTest(FHitTest) && AbsoluteEnabled() && PointInObjectLocal(local.X, local.Y))
        return this;
    return nullptr;
}

void TControl::PaintTo(TCanvas& ACanvas, const TPointF& AOffset, float AScale) {
    if (!FVisible || FOpacity <= 0)
        return;
    const TPointF origin = AOffset + FPosition->Point();
    ACanvas.SaveState();
    try {
        ACanvas.SetMatrix(AScale, AScale, origin.X * AScale, origin.Y * AScale);
        if (FClipChildren)
            ACanvas.IntersectClipRect(LocalRect());
        Paint();
        if (OnPaint)
            OnPaint(this, &ACanvas, LocalRect());
        for (int i = 0; i < ChildrenCount(); ++i)
            if (auto* child = dynamic_cast<TControl*>(Children(i)))
                child->PaintTo(ACanvas, origin, AScale);
    } catch (...) {
        ACanvas.RestoreState();
        throw;
    }
    ACanvas.RestoreState();
}

void TControl::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    if (AButton == TMouseButton::mbLeft) {
        FPressed = true;
        Repaint();
        StartTriggerAnimation(this, "IsPressed");
    }
    if (OnMouseDown)
        OnMouseDown(this, AButton, AShift, AX, AY);
}

void TControl::MouseMove(TShiftState AShift, float AX, float AY) {
    if (OnMouseMove)
        OnMouseMove(this, AShift, AX, AY);
}

void TControl::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    if (OnMouseUp)
        OnMouseUp(this, AButton, AShift, AX, AY);
    if (AButton == TMouseButton::mbLeft && FPressed) {
        FPressed = false;
        Repaint();
        StartTriggerAnimation(this, "IsPressed");
        if (PointInObjectLocal(AX, AY) && AbsoluteEnabled())
            Click();
    }
}

void TControl::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    if (OnMouseWheel)
        OnMouseWheel(this, AShift, AWheelDelta, AHandled);
}

void TControl::DoMouseEnter() {
    FIsMouseOver = true;
    Repaint();
    StartTriggerAnimation(this, "IsMouseOver");
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TControl::DoMouseLeave() {
    FIsMouseOver = false;
    FPressed = FPressed && FAutoCapture;
    Repaint();
    StartTriggerAnimation(this, "IsMouseOver");
    if (OnMouseLeave)
        OnMouseLeave(this);
}

void TControl::Click() {
    if (OnClick)
        OnClick(this);
}

void TPointerRouter::Track(IControl*& AField, IControl* AValue) {
    AField = AValue;
    if (AValue && FNotified)
        AValue->GetObject()->FreeNotification(FNotified);
}

void TPointerRouter::Forget(TComponent* AComponent) {
    if (FCaptured && FCaptured->GetObject() == AComponent)
        FCaptured = nullptr;
    if (FHovered && FHovered->GetObject() == AComponent)
        FHovered = nullptr;
}

void TPointerRouter::UpdateHover(const TPointF& APoint) {
    IControl* target = FHitTest(APoint);
    if (target == FHovered)
        return;
    IControl* old = FHovered;
    Track(FHovered, target);
    if (old)
        old->DoMouseLeave();
    // The leave handler may have moved things; enter only what is still hovered.
    if (target && FHovered == target)
        target->DoMouseEnter();
}

void TPointerRouter::MouseDown(TMouseButton AButton, TShiftState AShift, const TPointF& APoint) {
    UpdateHover(APoint);
    IControl* target = FCaptured ? FCaptured : FHitTest(APoint);
    if (!target)
        return;
    SetCaptured(target);
    const TPointF local = target->SceneToLocal(APoint);
    target->MouseDown(AButton, AShift, local.X, local.Y);
}

void TPointerRouter::MouseMove(TShiftState AShift, const TPointF& APoint) {
    IControl* target = nullptr;
    if (FCaptured && FCaptured->AutoCapture()) {
        target = FCaptured;
    } else {
        UpdateHover(APoint);
        target = FHovered;
    }
    if (target) {
        const TPointF local = target->SceneToLocal(APoint);
        target->MouseMove(AShift, local.X, local.Y);
    }
}

void TPointerRouter::MouseUp(TMouseButton AButton, TShiftState AShift, const TPointF& APoint) {
    IControl* target = FCaptured ? FCaptured : FHitTest(APoint);
    FCaptured = nullptr;
    if (target) {
        const TPointF local = target->SceneToLocal(APoint);
        target->MouseUp(AButton, AShift, local.X, local.Y);
    }
    UpdateHover(APoint);
}

void TPointerRouter::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    if (FHovered)
        FHovered->MouseWheel(AShift, AWheelDelta, AHandled);
}

void TPointerRouter::MouseLeave() {
    if (FHovered && !FCaptured) {
        IControl* old = FHovered;
        FHovered = nullptr;
        old->DoMouseLeave();
    }
}

void TPointerRouter::Reset() {
    IControl* old = FHovered;
    FCaptured = FHovered = nullptr;
    if (old)
        old->DoMouseLeave();
}

PLATFORM_IMPLEMENT_CLASS(TBitmapScene, "Platform.Controls") {}

TBitmapScene::TBitmapScene(TComponent* AOwner)
    : TFmxObject(AOwner), FOwnBuffer(CreateOwned<TBitmap>()),
      FPointer(this, [this](const TPointF& APoint) { return ObjectAtPoint(APoint); }) {}

TBitmapScene::~TBitmapScene() = default;

void TBitmapScene::SetSize(int AWidth, int AHeight) {
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    FWidth = AWidth;
    FHeight = AHeight;
    SceneRealign();
}

void TBitmapScene::SetBuffer(TBitmap* ABuffer) {
    FBuffer = ABuffer == FOwnBuffer.get() ? nullptr : ABuffer;
    FNeedsPaint = true;
}

void TBitmapScene::SetContent(TFmxObject* AContent) {
    FContent = AContent == this ? nullptr : AContent;
    SceneRealign();
}

void TBitmapScene::SetTransparency(bool AValue) {
    FTransparency = AValue;
    FNeedsPaint = true;
}

void TBitmapScene::SetFill(TAlphaColor AValue) {
    FFill = AValue;
    FNeedsPaint = true;
}

void TBitmapScene::SetSceneScale(float AValue) {
    FSceneScale = AValue > 0 ? AValue : 1.0f;
    FNeedsPaint = true;
}

void TBitmapScene::SceneRealign() {
    if (FRealigning)
        return;
    FRealigning = true;
    try {
        const float w = static_cast<float>(FWidth), h = static_cast<float>(FHeight);
        TRectF area = TRectF::Create(0, 0, w, h);
        if (FPadding)
            area = TRectF::Create(FPadding->Left(), FPadding->Top(),
                                  std::max(FPadding->Left(), w - FPadding->Right()),
                                  std::max(FPadding->Top(), h - FPadding->Bottom()));
        AlignControls(Content(), area);
    } catch (...) {
        FRealigning = false;
        throw;
    }
    FRealigning = false;
    FNeedsPaint = true;
}

bool TBitmapScene::ProcessPaint() {
    if (!FNeedsPaint)
        return false;
    FNeedsPaint = false;
    TBitmap& buffer = *Buffer();
    buffer.SetSize(static_cast<int>(std::lround(FWidth * FSceneScale)),
                   static_cast<int>(std::lround(FHeight * FSceneScale)));
    TCanvas& canvas = *buffer.Canvas();
    if (!canvas.BeginScene())
        return false;
    try {
        canvas.Clear(FTransparency ? TAlphaColors::Null : FFill);
        TFmxObject* content = Content();
        for (int i = 0; i < content->ChildrenCount(); ++i)
            if (auto* control = dynamic_cast<TControl*>(content->Children(i)))
                control->PaintTo(canvas, {0, 0}, FSceneScale);
    } catch (...) {
        canvas.EndScene();
        FNeedsPaint = false;
        throw;
    }
    canvas.EndScene();
    FNeedsPaint = false;
    if (OnPainted)
        OnPainted(this);
    return true;
}

IControl* TBitmapScene::ObjectAtPoint(const TPointF& APoint) {
    TFmxObject* content = Content();
    for (int i = content->ChildrenCount() - 1; i >= 0; --i)
        if (auto* control = dynamic_cast<TControl*>(content->Children(i)))
            if (IControl* hit = control->ObjectAtPoint(APoint))
                return hit;
    return nullptr;
}

void TBitmapScene::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    FPointer.MouseDown(AButton, AShift, {AX, AY});
}

void TBitmapScene::MouseMove(TShiftState AShift, float AX, float AY) {
    FPointer.MouseMove(AShift, {AX, AY});
}

void TBitmapScene::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    FPointer.MouseUp(AButton, AShift, {AX, AY});
}

void TBitmapScene::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    FPointer.MouseWheel(AShift, AWheelDelta, AHandled);
}

void TBitmapScene::MouseLeave() {
    FPointer.MouseLeave();
}

TPointF TBitmapScene::LocalToScreen(const TPointF& APoint) const {
    return OnLocalToScreen ? OnLocalToScreen(APoint) : APoint;
}

TPointF TBitmapScene::ScreenToLocal(const TPointF& APoint) const {
    return OnScreenToLocal ? OnScreenToLocal(APoint) : APoint;
}

void TBitmapScene::DoAddObject(TFmxObject* AObject) {
    TFmxObject::DoAddObject(AObject);
    if (auto* control = dynamic_cast<TControl*>(AObject); control && control->Align() != TAlignLayout::None)
        SceneRealign();
    FNeedsPaint = true;
}

void TBitmapScene::DoRemoveObject(TFmxObject* AObject) {
    TFmxObject::DoRemoveObject(AObject);
    if (!ComponentState().Contains(csDestroying))
        SceneRealign();
    FNeedsPaint = true;
}

void TBitmapScene::Notification(TComponent* AComponent, TOperation AOperation) {
    TFmxObject::Notification(AComponent, AOperation);
    if (AOperation == opRemove)
        FPointer.Forget(AComponent);
}

void AlignControls(TFmxObject* AParent, const TRectF& AArea) {
    TRectF area = AArea;
    std::vector<TControl*> controls;
    for (int i = 0; i < AParent->ChildrenCount(); ++i)
        if (auto* c = dynamic_cast<TControl*>(AParent->Children(i));
            c && c->Visible() && c->Align() != TAlignLayout::None)
            controls.push_back(c);
    const auto place = [](TControl* AControl, float ALeft, float ATop, float ARight, float ABottom) {
        const TBounds& m = *AControl->Margins();
        AControl->SetBounds(ALeft + m.Left(), ATop + m.Top(),
                            std::max(0.0f, ARight - ALeft - m.Left() - m.Right()),
                            std::max(0.0f, ABottom - ATop - m.Top() - m.Bottom()));
    };
    using A = TAlignLayout;
    const A sides[] = {A::MostTop, A::MostBottom, A::MostLeft, A::MostRight,
                       A::Top,     A::Bottom,     A::Left,     A::Right};
    for (A side : sides) {
        for (TControl* c : controls) {
            if (c->Align() != side)
                continue;
            const TBounds& m = *c->Margins();
            const float h = c->Height() + m.Top() + m.Bottom();
            const float w = c->Width() + m.Left() + m.Right();
            switch (side) {
            case A::MostTop:
            case A::Top:
                place(c, area.Left, area.Top, area.Right, area.Top + h);
                area.Top = std::min(area.Top + h, area.Bottom);
                break;
            case A::MostBottom:
            case A::Bottom:
                place(c, area.Left, area.Bottom - h, area.Right, area.Bottom);
                area.Bottom = std::max(area.Bottom - h, area.Top);
                break;
            case A::MostLeft:
            case A::Left:
                place(c, area.Left, area.Top, area.Left + w, area.Bottom);
                area.Left = std::min(area.Left + w, area.Right);
                break;
            default:
                place(c, area.Right - w, area.Top, area.Right, area.Bottom);
                area.Right = std::max(area.Right - w, area.Left);
                break;
            }
        }
    }
    for (TControl* c : controls) {
        const TBounds& m = *c->Margins();
        const float w = c->Width(), h = c->Height();
        const float cx = (area.Left + area.Right) / 2, cy = (area.Top + area.Bottom) / 2;
        switch (c->Align()) {
        case A::Client:
            place(c, area.Left, area.Top, area.Right, area.Bottom);
            break;
        case A::Contents:
            place(c, AArea.Left, AArea.Top, AArea.Right, AArea.Bottom);
            break;
        case A::Center:
            c->SetBounds(cx - w / 2, cy - h / 2, w, h);
            break;
        case A::HorzCenter:
            c->SetBounds(cx - w / 2, area.Top + m.Top(), w,
                         std::max(0.0f, area.Height() - m.Top() - m.Bottom()));
            break;
        case A::VertCenter:
            c->SetBounds(area.Left + m.Left(), cy - h / 2,
                         std::max(0.0f, area.Width() - m.Left() - m.Right()), h);
            break;
        case A::Horizontal:
            c->SetBounds(area.Left + m.Left(), c->Position()->Y(),
                         std::max(0.0f, area.Width() - m.Left() - m.Right()), h);
            break;
        case A::Vertical:
            c->SetBounds(c->Position()->X(), area.Top + m.Top(), w,
                         std::max(0.0f, area.Height() - m.Top() - m.Bottom()));
            break;
        case A::Fit:
        case A::FitLeft:
        case A::FitRight: {
            if (w <= 0 || h <= 0)
                break;
            const float s = std::min(area.Width() / w, area.Height() / h);
            const float fw = w * s, fh = h * s;
            const float x = c->Align() == A::FitLeft    ? area.Left
                            : c->Align() == A::FitRight ? area.Right - fw
                                                        : cx - fw / 2;
            c->SetBounds(x, cy - fh / 2, fw, fh);
            break;
        }
        default:
            break;
        }
    }
}

namespace {

const bool GControlEvents = [] {
    RegisterFormEvent("OnClick", &TControl::OnClick);
    RegisterFormEvent("OnMouseDown", &TControl::OnMouseDown);
    RegisterFormEvent("OnMouseMove", &TControl::OnMouseMove);
    RegisterFormEvent("OnMouseUp", &TControl::OnMouseUp);
    RegisterFormEvent("OnMouseWheel", &TControl::OnMouseWheel);
    RegisterFormEvent("OnMouseEnter", &TControl::OnMouseEnter);
    RegisterFormEvent("OnMouseLeave", &TControl::OnMouseLeave);
    RegisterFormEvent("OnResize", &TControl::OnResize);
    RegisterFormEvent("OnResized", &TControl::OnResized);
    RegisterFormEvent("OnPaint", &TControl::OnPaint);
    return true;
}();

} // namespace

} // namespace Platform
