/*
 * Implements the 2D control tree: layout, painting, hit testing, mouse, key and drag input, and a
 * scene that paints such a tree into a bitmap. A changed property mostly ends in Repaint, which
 * reports rectangles to the scene found up the parent chain, or in Realign, which runs
 * AlignControls over the children. PaintTo walks down the tree and records what each control
 * covered, so that a later Repaint also clears its old place. Pointer events go through
 * TPointerRouter and keys through TFocusKeeper; both hold plain pointers that Forget must clear
 * when a component goes.
 */
#include "platform/ui/Platform.Controls.h"
#include "platform/objects/Platform.Cast.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/ui/Platform.Forms.h"
#include "platform/ui/Platform.Layers3D.h"

#include "platform/objects/Platform.Animation.h"
#include "platform/ui/Platform.DragDrop.h"
#include "platform/ui/Platform.Menus.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Platform {

PLATFORM_IMPLEMENT_CLASS(TBounds, "Platform.Controls") {
    c.Property("Left", &TBounds::Left, &TBounds::SetLeft);
    c.Property("Top", &TBounds::Top, &TBounds::SetTop);
    c.Property("Right", &TBounds::Right, &TBounds::SetRight);
    c.Property("Bottom", &TBounds::Bottom, &TBounds::SetBottom);
}

// Writes one side and notifies only on a real change. The equality test also ends the recursion
// when a handler writes the same value back.
void TBounds::Set(float& AField, float AValue) {
    if (AField == AValue)
        return;
    AField = AValue;
    if (OnChange)
        OnChange(this);
}

// Changes all four sides under one notification. Four single writes could notify four times, and
// for a control's margins or padding each one asks for a new layout.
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

// Goes through SetAll, so copying equal bounds notifies nobody. A source of another class, or
// null, is left to the base class.
void TBounds::Assign(const TPersistent* ASource) {
    if (const auto* other = dynamic_cast<const TBounds*>(ASource))
        SetAll(other->FLeft, other->FTop, other->FRight, other->FBottom);
    else
        TPersistent::Assign(ASource);
}

PLATFORM_IMPLEMENT_CLASS(TPosition, "Platform.Controls") {
    // Stored when they differ from the point's own default (no single value serves every point).
    constexpr float perInstance = std::numeric_limits<float>::quiet_NaN();
    c.Property("X", &TPosition::X, &TPosition::SetX, perInstance).Stored(&TPosition::IsXStored);
    c.Property("Y", &TPosition::Y, &TPosition::SetY, perInstance).Stored(&TPosition::IsYStored);
}

// Both coordinates change under one notification, so a diagonal move of a control repaints once
// and no handler sees a half-moved point.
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

PLATFORM_IMPLEMENT_CLASS(TControlSize, "Platform.Controls") {
    // The control stores its Width and Height itself.
    c.Property("Width", &TControlSize::Width, &TControlSize::SetWidth).Stored(false);
    c.Property("Height", &TControlSize::Height, &TControlSize::SetHeight).Stored(false);
    c.Property("PlatformDefault", &TControlSize::PlatformDefault, &TControlSize::SetPlatformDefault, false);
}

// This object holds no size of its own: it reads and writes the control's. Without a control it
// reads as 0 and ignores writes.
float TControlSize::Width() const {
    return FControl ? FControl->Width() : 0.0f;
}

float TControlSize::Height() const {
    return FControl ? FControl->Height() : 0.0f;
}

void TControlSize::SetWidth(float AValue) {
    if (FControl)
        FControl->SetWidth(AValue);
}

void TControlSize::SetHeight(float AValue) {
    if (FControl)
        FControl->SetHeight(AValue);
}

void TControlSize::Assign(const TPersistent* ASource) {
    if (const auto* other = dynamic_cast<const TControlSize*>(ASource)) {
        // Set before SetSize, so that resize handlers already see the new flag. The sizes are read
        // through the source's accessors; a source without a control therefore gives 0 by 0.
        FPlatformDefault = other->FPlatformDefault;
        if (FControl)
            FControl->SetSize(other->Width(), other->Height());
    } else {
        TPersistent::Assign(ASource);
    }
}

PLATFORM_IMPLEMENT_CLASS(TControl, "Platform.Controls") {
    // What animation triggers test; never stored.
    c.Property("IsMouseOver", &TControl::IsMouseOver, nullptr).Stored(false);
    c.Property("IsPressed", &TControl::Pressed, nullptr).Stored(false);
    c.Property("Align", &TControl::Align, &TControl::SetAlign, TAlignLayout::None);
    c.Property("Anchors", &TControl::Anchors, &TControl::SetAnchors, AnchorAlign);
    // Registered without a setter: the control owns this object and hooks its OnChange in the
    // constructor, so its contents are changed and the object itself is not replaced. The same
    // holds for Margins, Padding, Scale and RotationCenter.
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
    c.Property("Hint", &TControl::Hint, &TControl::SetHint, std::string());
    c.Property("PopupMenu", &TControl::PopupMenu, &TControl::SetPopupMenu);
    c.Property("VisibleContextMenu", &TControl::VisibleContextMenu, &TControl::SetVisibleContextMenu, true);
    c.Property("DragMode", &TControl::DragMode, &TControl::SetDragMode, TDragMode::dmManual);
    c.Property("EnableDragHighlight", &TControl::EnableDragHighlight, &TControl::SetEnableDragHighlight,
               true);
    c.Property("IsDragOver", &TControl::IsDragOver, nullptr).Stored(false);
    c.Property("CanFocus", &TControl::CanFocus, &TControl::SetCanFocus, false);
    c.Property("TabStop", &TControl::TabStop, &TControl::SetTabStop, true);
    c.Property("TabOrder", &TControl::TabOrder, &TControl::SetTabOrder, -1);
    c.Property("Size", &TControl::Size, &TControl::SetSizeValue);
    c.Property("Scale", &TControl::Scale, nullptr);
    c.Property("RotationAngle", &TControl::RotationAngle, &TControl::SetRotationAngle, 0.0f);
    c.Property("RotationCenter", &TControl::RotationCenter, nullptr);
    c.Property("ClipParent", &TControl::ClipParent, &TControl::SetClipParent, false);
    c.Property("StyleLookup", &TControl::StyleLookup, &TControl::SetStyleLookup, std::string());
}

TControl::TControl(TComponent* AOwner)
    : TFmxObject(AOwner), FPosition(CreateOwned<TPosition>()), FMargins(CreateOwned<TBounds>()),
      FPadding(CreateOwned<TBounds>()), FScale(CreateOwned<TPosition>(TPointF{1, 1})),
      FRotationCenter(CreateOwned<TPosition>(TPointF{0.5f, 0.5f})), FSize(CreateOwned<TControlSize>(this)) {
    // Hooked only once all parts exist, because the handlers repaint and that reads position,
    // scale and rotation centre through LocalMatrix. The rotation centre is a fraction of the
    // size, so its start value of 0.5, 0.5 is the middle of the control.
    FPosition->OnChange = TNotifyEvent(this, &TControl::PositionChanged);
    FScale->OnChange = TNotifyEvent(this, &TControl::TransformChanged);
    FRotationCenter->OnChange = TNotifyEvent(this, &TControl::TransformChanged);
    FMargins->OnChange = TNotifyEvent(this, &TControl::MarginsChanged);
    FPadding->OnChange = TNotifyEvent(this, &TControl::PaddingChanged);
}

TControl::~TControl() = default;

// Invalidates the control's area before the base class starts its teardown, since Repaint needs
// the parent chain to find the scene.
void TControl::BeforeDestruction() {
    Repaint();
    TFmxObject::BeforeDestruction();
}

// Runs after the point has changed, so the repaint covers the new place. The old place is covered
// by FPaintedRect, which the last paint recorded.
void TControl::PositionChanged(TObject*) {
    Repaint();
}

void TControl::TransformChanged(TObject*) {
    Repaint();
}

void TControl::SetRotationAngle(float AValue) {
    if (FRotationAngle == AValue)
        return;
    FRotationAngle = AValue;
    TransformChanged(this);
}

void TControl::SetClipParent(bool AValue) {
    if (FClipParent == AValue)
        return;
    FClipParent = AValue;
    TransformChanged(this);
}

void TControl::SetClipChildren(bool AValue) {
    if (FClipChildren == AValue)
        return;
    FClipChildren = AValue;
    Repaint();
}

void TControl::SetStyleLookup(const std::string& AValue) {
    if (FStyleLookup == AValue)
        return;
    FStyleLookup = AValue;
    Repaint();
}

// The style book belongs to the object behind the scene, either a form or a 3D layer. Any other
// kind of host gives null, and so does a control outside a scene.
TStyleBook* TControl::SceneStyleBook() const {
    IScene* scene = Scene();
    if (!scene)
        return nullptr;
    if (const auto* form = dynamic_cast<const TForm*>(scene->GetObject()))
        return form->StyleBook();
    if (const auto* layer = dynamic_cast<const TCustomLayer3D*>(scene->GetObject()))
        return layer->StyleBook();
    return nullptr;
}

// The name set on the control wins; when the book has no item for it, the control's default name
// is tried. The result may be null, and PaintTo then draws no style background. Nothing is cached,
// so a changed book takes effect at the next paint.
TStyleItem* TControl::ActiveStyle() const {
    const TStyleBook* book = SceneStyleBook();
    if (TStyleItem* item = TStyleBook::Lookup(book, FStyleLookup))
        return item;
    return TStyleBook::Lookup(book, DefaultStyleLookup());
}

// Maps local points into the parent's space: scale first, then rotate, then move; the leftmost
// factor acts first. The rotation centre is scaled too because it is applied after the scaling: a
// 100 by 40 control at scale 2, 2 with centre 0.5, 0.5 turns around the point 100, 40.
TMatrix TControl::LocalMatrix() const {
    const TPointF scale = FScale->Point();
    TMatrix m = TMatrix::CreateScaling(scale.X, scale.Y);
    if (FRotationAngle != 0) {
        const TPointF c = FRotationCenter->Point();
        const float cx = c.X * FWidth * scale.X, cy = c.Y * FHeight * scale.Y;
        constexpr float degree = 3.14159265358979323846f / 180.0f;
        m = m * TMatrix::CreateTranslation(-cx, -cy) * TMatrix::CreateRotation(FRotationAngle * degree) *
            TMatrix::CreateTranslation(cx, cy);
    }
    const TPointF p = FPosition->Point();
    return m * TMatrix::CreateTranslation(p.X, p.Y);
}

// Appends the matrix of each parent control in turn, from the nearest outwards. The order cannot
// be swapped, since the scale and rotation of an outer control must act on the already placed
// inner one.
TMatrix TControl::AbsoluteMatrix() const {
    TMatrix m = LocalMatrix();
    for (const TControl* c = ParentControl(); c; c = c->ParentControl())
        m = m * c->LocalMatrix();
    return m;
}

// Margins shape the slot a control gets, so its parent lays out again. Padding shapes the area for
// the control's own children, so PaddingChanged realigns only this control.
void TControl::MarginsChanged(TObject*) {
    ParentRealign();
}

void TControl::PaddingChanged(TObject*) {
    Realign();
}

// Negative sizes become 0. The first repaint reports the old rectangle, so it must come before the
// fields change; the last one reports the new rectangle after the handlers and both layouts have
// run.
void TControl::SetSize(float AWidth, float AHeight) {
    AWidth = std::max(AWidth, 0.0f);
    AHeight = std::max(AHeight, 0.0f);
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    Repaint();
    FWidth = AWidth;
    FHeight = AHeight;
    Resize();
    // When the new size came from the parent's own layout, the parent's Realign finds FRealigning
    // set and returns at once, so this does not loop.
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

void TControl::SetAnchors(TAnchors AValue) {
    FAnchors = AValue;
}

// Position and size in the parent's coordinates without scale or rotation; AbsoluteRect is the one
// that applies them.
TRectF TControl::BoundsRect() const {
    return TRectF::Create(FPosition->Point(), FWidth, FHeight);
}

TPointF TControl::LocalToAbsolute(const TPointF& APoint) const {
    return AbsoluteMatrix().Transform(APoint);
}

TPointF TControl::AbsoluteToLocal(const TPointF& APoint) const {
    return AbsoluteMatrix().Inverse().Transform(APoint);
}

namespace {

// The box around ARect's corners mapped by AMatrix.
TRectF MappedBounds(const TMatrix& AMatrix, const TRectF& ARect) {
    // All four corners are mapped because a rotation can make any of them the outermost. A 10 by
    // 10 rectangle turned by 45 degrees gives a box about 14.14 wide and high.
    const TPointF corners[] = {
        AMatrix.Transform({ARect.Left, ARect.Top}), AMatrix.Transform({ARect.Right, ARect.Top}),
        AMatrix.Transform({ARect.Right, ARect.Bottom}), AMatrix.Transform({ARect.Left, ARect.Bottom})};
    // Seeded with a mapped corner; starting from zeros would stretch the box to the origin.
    TRectF r = TRectF::Create(corners[0].X, corners[0].Y, corners[0].X, corners[0].Y);
    for (const TPointF& p : corners) {
        r.Left = std::min(r.Left, p.X);
        r.Top = std::min(r.Top, p.Y);
        r.Right = std::max(r.Right, p.X);
        r.Bottom = std::max(r.Bottom, p.Y);
    }
    return r;
}

} // namespace

TRectF TControl::AbsoluteRect() const {
    return MappedBounds(AbsoluteMatrix(), LocalRect());
}

// The scene converts between its own coordinates and the screen's. Without a scene, this method
// and ScreenToLocal treat absolute coordinates as screen coordinates.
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
    // Repaint does nothing for a hidden control, so hiding must invalidate before the flag falls
    // and showing after it is set.
    if (!AValue)
        Repaint();
    FVisible = AValue;
    if (AValue)
        Repaint();
    // An aligned control shares the parent's area with its siblings, so they are placed again when
    // it appears or goes.
    if (FAlign != TAlignLayout::None)
        ParentRealign();
}

// Walks up the parent controls and fails at the first hidden one. The direct parent of the topmost
// control must then be a scene that is shown, so a tree that is not in a scene counts as not
// visible.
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
    // Clamped before the comparison, so setting 1.5 on a fully opaque control changes nothing and
    // does not repaint.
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

// A control that is disabled, itself or through a parent, is painted at half strength: an absolute
// opacity of 0.8 becomes 0.4. The factor is applied once, however many parents are disabled.
float TControl::PaintOpacity() const {
    return AbsoluteOpacity() * (AbsoluteEnabled() ? 1.0f : 0.5f);
}

// Raises the count on the whole subtree, and calls may nest. A child added during the update has
// no count of its own, but IsUpdating also asks the parents and so still answers true for it.
void TControl::BeginUpdate() {
    ++FUpdating;
    for (size_t i = 0; i < FControls.size(); ++i)
        FControls[i]->BeginUpdate();
}

void TControl::EndUpdate() {
    // A child that joined after BeginUpdate arrives here with a count of 0, which must not become
    // negative.
    if (FUpdating == 0)
        return;
    for (size_t i = 0; i < FControls.size(); ++i)
        FControls[i]->EndUpdate();
    if (--FUpdating == 0) {
        if (FNeedRealign)
            Realign();
        UpdateEnded();
    }
}

bool TControl::IsUpdating() const {
    if (FUpdating > 0)
        return true;
    const TControl* parent = ParentControl();
    return parent && parent->IsUpdating();
}

// The search starts at the parent, so a control that is a scene itself gets the scene it stands
// in, not itself.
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

// Reports up to three areas: the control's own box, that box widened by what its last paint drew
// outside it, and the places where it and its children were last painted.
void TControl::Repaint() {
    InvalidateRect(LocalRect());
    // InvalidateRect has just set FRepaintWaits if an update is running; the other areas are then
    // held back as well.
    if (!FVisible || ComponentState().Contains(csLoading) || FRepaintWaits)
        return;
    if (IScene* scene = Scene()) {
        if (FPaintReach != TRectF{})
            scene->AddUpdateRect(ReachRect());
        InvalidatePainted(*scene);
    }
}

// FPaintReach holds a distance beyond each side, not a rectangle, so it stays right when the
// control moves. A box from 10 to 50 with a reach of 3 on the left and 5 on the right gives 7 to
// 55.
TRectF TControl::ReachRect() const {
    const TRectF box = AbsoluteRect();
    return TRectF::Create(box.Left - FPaintReach.Left, box.Top - FPaintReach.Top,
                          box.Right + FPaintReach.Right, box.Bottom + FPaintReach.Bottom);
}

void TControl::InvalidatePainted(IScene& AScene) const {
    if (!FPaintedRect.IsEmpty())
        AScene.AddUpdateRect(FPaintedRect);
    // Hidden children are visited too, since what they last painted may still be showing. The
    // place a child would paint now is added only while it is visible.
    for (const TControl* child : FControls) {
        if (child->FVisible)
            AScene.AddUpdateRect(child->ReachRect());
        child->InvalidatePainted(AScene);
    }
}

void TControl::KeepPainted(IScene& AScene, const TMatrix& AMatrix, const TRect& ADrawn) {
    TRectF reach;
    const float scale = AScene.GetSceneScale();
    if (!ADrawn.IsEmpty() && scale > 0) {
        // The canvas's pixels are the scene's points times its scale.
        const TRectF box = MappedBounds(AMatrix, LocalRect());
        // Works out how far the drawing went beyond each side and turns canvas pixels into scene
        // units. At scale 2, a box starting at 20 and drawn from 14 gives (20 - 14) / 2 = 3. A
        // side the drawing did not cross gives 0.
        reach = TRectF::Create(std::max(box.Left - static_cast<float>(ADrawn.Left), 0.0f) / scale,
                               std::max(box.Top - static_cast<float>(ADrawn.Top), 0.0f) / scale,
                               std::max(static_cast<float>(ADrawn.Right) - box.Right, 0.0f) / scale,
                               std::max(static_cast<float>(ADrawn.Bottom) - box.Bottom, 0.0f) / scale);
    }
    // Where the reach grew, the scene was told of less than this paint changed.
    const bool grew = reach.Left > FPaintReach.Left || reach.Top > FPaintReach.Top ||
                      reach.Right > FPaintReach.Right || reach.Bottom > FPaintReach.Bottom;
    // Must be stored before ReachRect is called, which reads it. FPaintedRect then holds the
    // widened box, the area the next Repaint has to clear.
    FPaintReach = reach;
    FPaintedRect = ReachRect();
    if (grew)
        AScene.PaintReached(FPaintedRect);
}

void TControl::InvalidateRect(const TRectF& ARect) {
    if (!FVisible || ComponentState().Contains(csLoading))
        return;
    if (IsUpdating()) {
        // Only the fact that a repaint waits is kept, not its rectangle.
        FRepaintWaits = true;
        return;
    }
    FRepaintWaits = false;
    if (IScene* scene = Scene())
        scene->AddUpdateRect(MappedBounds(AbsoluteMatrix(), ARect));
}

void TControl::Realign() {
    // Placing a child can lead back here through the child's ParentRealign, so calls during a
    // running layout are dropped. A call during an update or loading is only noted in
    // FNeedRealign.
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
        // The flag must fall on an exception as well, or every later Realign of this control would
        // return at its first test.
        FRealigning = false;
        throw;
    }
    FRealigning = false;
}

void TControl::DoRealign() {
    // FAnchorArea carries the area of the previous layout from call to call, from which
    // AlignControls works out how far anchored children move.
    AlignControls(this, ContentRect(), &FAnchorArea);
}

// Padding larger than the control gives an empty area, not an inverted one: width 10 with a
// padding of 8 on both sides gives left 8 and right max(8, 2) = 8.
TRectF TControl::ContentRect() const {
    return TRectF::Create(FPadding->Left(), FPadding->Top(),
                          std::max(FPadding->Left(), FWidth - FPadding->Right()),
                          std::max(FPadding->Top(), FHeight - FPadding->Bottom()));
}

// A control's layout is run by its parent control or, at the top of the tree, by the scene itself.
// With neither there is nothing to do.
void TControl::ParentRealign() {
    if (TControl* parent = ParentControl())
        parent->Realign();
    else if (auto* scene = dynamic_cast<IScene*>(Parent()))
        scene->SceneRealign();
}

// OnResize runs before the children are laid out and OnResized after it, so only the second sees
// their new places, unless an update or loading has put the layout off.
void TControl::Resize() {
    if (OnResize)
        OnResize(this);
    Realign();
    if (OnResized)
        OnResized(this);
}

void TControl::DoAddObject(TFmxObject* AObject) {
    // Appending is inserting behind the last child, so the anchor area, the layout and FControls
    // are kept up in one place.
    DoInsertObject(ChildrenCount(), AObject);
}

void TControl::DoInsertObject(int AIndex, TFmxObject* AObject) {
    // The base call links the child first; LastChild, the layout and the child's Repaint below
    // rely on it being in the tree.
    TFmxObject::DoInsertObject(AIndex, AObject);
    // A child's place is where it stands in the area as it is now.
    FAnchorArea.RememberOnce(ContentRect());
    // An IAlignable need not be a TControl. Such an object takes part in the layout but does not
    // enter FControls, the list that is painted and hit tested.
    if (IAlignable* child = AsAlignable(AObject); child && child->Align() != TAlignLayout::None)
        Realign();
    if (auto* child = RememberedCast<TControl>(AObject)) {
        // Mostly appended; placed among the others, the list is made again in the children's order.
        if (LastChild() == AObject) {
            FControls.push_back(child);
        } else {
            FControls.clear();
            for (int i = 0; i < ChildrenCount(); ++i)
                if (auto* control = RememberedCast<TControl>(Children(i)))
                    FControls.push_back(control);
        }
        child->Repaint();
    }
}

void TControl::DoRemoveObject(TFmxObject* AObject) {
    auto* child = RememberedCast<TControl>(AObject);
    // Done before the base call unlinks the child: its Repaint must still find the scene through
    // this parent, and the area it leaves has to be reported.
    if (child) {
        child->Repaint();
        // Mostly the last one goes first.
        if (const auto at = std::find(FControls.rbegin(), FControls.rend(), child); at != FControls.rend())
            FControls.erase(std::next(at).base());
    }
    // The alignment is read now, so that nothing touches AObject after it has been removed.
    IAlignable* alignable = AsAlignable(AObject);
    const bool aligned = alignable && alignable->Align() != TAlignLayout::None;
    TFmxObject::DoRemoveObject(AObject);
    // The remaining children move only if the one that left had an alignment. A control in
    // destruction loses its children anyway and skips the layout.
    if (aligned && !ComponentState().Contains(csDestroying))
        Realign();
}

void TControl::Loaded() {
    TFmxObject::Loaded();
    // Layouts asked for during loading were only noted, so one is run here after the base class
    // has done its part.
    Realign();
}

void TControl::Notification(TComponent* AComponent, TOperation AOperation) {
    TFmxObject::Notification(AComponent, AOperation);
    // Without this, FPopupMenu would keep pointing at a menu that has been freed.
    if (AOperation == opRemove && AComponent == FPopupMenu)
        FPopupMenu = nullptr;
}

void TControl::SetPopupMenu(TPopupMenu* AValue) {
    ReplaceLinkedComponent(FPopupMenu, AValue);
}

void TControl::SetEnableDragHighlight(bool AValue) {
    if (FEnableDragHighlight == AValue)
        return;
    FEnableDragHighlight = AValue;
    if (FIsDragOver)
        Repaint();
}

// The far edges count as inside: a control 10 wide accepts x = 10. Two neighbours that share an
// edge therefore both accept a point on it, and the order of the search decides between them.
bool TControl::PointInObjectLocal(float AX, float AY) const {
    return AX >= 0 && AY >= 0 && AX <= FWidth && AY <= FHeight;
}

IControl* TControl::ObjectAtPoint(const TPointF& APoint) {
    if (!FVisible)
        return nullptr;
    const TPointF local = AbsoluteToLocal(APoint);
    // Only a clipping control rejects the point for its whole subtree. Otherwise a child that
    // stands outside its parent's box can still be hit.
    if (FClipChildren && !PointInObjectLocal(local.X, local.Y))
        return nullptr;
    // Children are asked from last to first, the reverse of the paint order, so that the one
    // painted on top wins. The control itself comes after all of them.
    for (size_t i = FControls.size(); i-- > 0;)
        if (IControl* hit = FControls[i]->ObjectAtPoint(APoint))
            return hit;
    if (CheckHitTest(FHitTest) && AbsoluteEnabled() && PointInObjectLocal(local.X, local.Y))
        return this;
    return nullptr;
}

void TControl::PaintTo(TCanvas& ACanvas, const TPointF& AOffset, float AScale) {
    PaintTo(ACanvas,
            TMatrix::CreateTranslation(AOffset.X, AOffset.Y) * TMatrix::CreateScaling(AScale, AScale));
}

namespace {

// The child's box is mapped into the parent's coordinates, so the canvas must already have the
// parent's matrix set. A rotated child excludes its whole bounding box.
void ExcludeClipParent(TCanvas& ACanvas, const TControl& AChild) {
    if (AChild.Visible() && AChild.ClipParent())
        ACanvas.ExcludeClipRect(MappedBounds(AChild.LocalMatrix(), AChild.LocalRect()));
}

} // namespace

// A control goes to the overload below, which uses its ready list of child controls. For other
// objects, such as a scene's content, the children are cast one by one.
void ExcludeClipParents(TCanvas& ACanvas, const TFmxObject& AParent) {
    if (auto* control = dynamic_cast<const TControl*>(&AParent))
        return ExcludeClipParents(ACanvas, *control);
    for (int i = 0; i < AParent.ChildrenCount(); ++i)
        if (auto* child = dynamic_cast<const TControl*>(AParent.Children(i)))
            ExcludeClipParent(ACanvas, *child);
}

void ExcludeClipParents(TCanvas& ACanvas, const TControl& AParent) {
    for (const TControl* child : AParent.Controls())
        ExcludeClipParent(ACanvas, *child);
}

void TControl::PaintTo(TCanvas& ACanvas, const TMatrix& AParentMatrix) {
    if (!FVisible || FOpacity <= 0)
        return;
    const TMatrix matrix = LocalMatrix() * AParentMatrix;
    // On any canvas but the scene's own, scene becomes null and the painted area is not recorded.
    // The records must describe what the scene shows, not a picture taken of the control.
    IScene* scene = Scene();
    if (scene && scene->GetCanvas() != &ACanvas)
        scene = nullptr;
    // A first value, the plain box; KeepPainted replaces it with the measured area once the
    // control has drawn.
    if (scene)
        FPaintedRect = AbsoluteRect();
    // What the control draws itself is measured apart from what was drawn before and after it.
    const TRect before = ACanvas.TakeDrawnBounds();
    TRect drawn;
    // Two states are nested. The outer one holds the matrix and the child clip for the whole
    // subtree. The inner one holds the areas cut out for ClipParent children and must be undone
    // before the children paint, or they could not draw there.
    ACanvas.SaveState();
    try {
        ACanvas.SetMatrix(matrix);
        if (FClipChildren)
            ACanvas.IntersectClipRect(LocalRect());
        // The control's own painting leaves out what the children that clip it cover.
        ACanvas.SaveState();
        try {
            ExcludeClipParents(ACanvas, *this);
            // The painting goes from back to front: OnPainting, the style background, Paint, then
            // OnPaint, which can draw over all of them.
            if (OnPainting)
                OnPainting(this, &ACanvas, LocalRect());
            if (const TStyleItem* style = ActiveStyle())
                style->PaintBackground(ACanvas, LocalRect(), PaintOpacity(), FIsMouseOver, FPressed);
            Paint();
            if (OnPaint)
                OnPaint(this, &ACanvas, LocalRect());
        } catch (...) {
            ACanvas.RestoreState();
            throw;
        }
        ACanvas.RestoreState();
        drawn = ACanvas.TakeDrawnBounds();
        if (scene)
            KeepPainted(*scene, matrix, drawn);
        // A child's paint may change the children: the size is read again at every step.
        for (size_t i = 0; i < FControls.size(); ++i)
            FControls[i]->PaintTo(ACanvas, matrix);
        // Drawn after the children so that they cannot cover it, and only while the dragged data
        // is accepted.
        if (FIsDragOver && FDragAccepted && FEnableDragHighlight)
            PaintDragHighlight(ACanvas);
    } catch (...) {
        ACanvas.RestoreState();
        throw;
    }
    ACanvas.RestoreState();
    // Whoever measures around this paint sees all of it.
    ACanvas.AddDrawnBounds(before.Union(drawn).Union(ACanvas.TakeDrawnBounds()));
}

void TControl::PaintDragHighlight(TCanvas& ACanvas) {
    ACanvas.Stroke.Kind = TBrushKind::Solid;
    ACanvas.Stroke.Color = DragHighlightColor;
    ACanvas.Stroke.Thickness = DragHighlightThickness;
    ACanvas.Stroke.Dash = TStrokeDash::Solid;
    ACanvas.DrawRect(LocalRect(), 1.0f);
}

void TControl::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    const bool doubleClick = AButton == TMouseButton::mbLeft && AShift.Contains(ssDouble);
    if (AButton == TMouseButton::mbLeft) {
        // The press is recorded before OnMouseDown runs, so the handler already sees the control
        // pressed. FPressWasDouble is kept for MouseUp, which then leaves out the click.
        FPressed = true;
        FPressWasDouble = doubleClick;
        Repaint();
        StartTriggerAnimation(this, "IsPressed");
    }
    if (OnMouseDown)
        OnMouseDown(this, AButton, AShift, AX, AY);
    if (doubleClick && AbsoluteEnabled())
        DblClick();
}

void TControl::MouseMove(TShiftState AShift, float AX, float AY) {
    if (OnMouseMove)
        OnMouseMove(this, AShift, AX, AY);
}

void TControl::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    if (OnMouseUp)
        OnMouseUp(this, AButton, AShift, AX, AY);
    // A press that was cancelled, or ended by the pointer leaving, has cleared FPressed, so its
    // release does not click. A click also needs the release to fall inside the control.
    if (AButton == TMouseButton::mbLeft && FPressed) {
        FPressed = false;
        Repaint();
        StartTriggerAnimation(this, "IsPressed");
        // The release of a double click ends it: the first release already clicked.
        if (!FPressWasDouble && PointInObjectLocal(AX, AY) && AbsoluteEnabled())
            Click();
    }
}

// Ends a press without OnMouseUp and without a click, for example when a drag takes the press
// over.
void TControl::CancelMouse() {
    if (!FPressed)
        return;
    FPressed = false;
    Repaint();
    StartTriggerAnimation(this, "IsPressed");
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
    // Without auto capture, leaving the control ends the press, and coming back before the release
    // no longer clicks. With it, the press survives and MouseUp tests the position.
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

void TControl::DblClick() {
    if (OnDblClick)
        OnDblClick(this);
}

bool TControl::AcceptsFocus() const {
    if (!FCanFocus || !AbsoluteEnabled())
        return false;
    // Every control up the chain must be visible, but unlike ParentedVisible this does not ask
    // whether the scene itself is shown.
    for (const TControl* c = this; c; c = c->ParentControl())
        if (!c->FVisible)
            return false;
    if (!Scene())
        return false;
    // The handler is asked last and starts from true, so it can refuse the focus but cannot
    // override the tests above.
    bool canFocus = true;
    if (OnCanFocus)
        OnCanFocus(const_cast<TControl*>(this), canFocus);
    return canFocus;
}

bool TControl::SetFocus() {
    if (!AcceptsFocus())
        return false;
    Scene()->SetFocused(this);
    // Asks the scene again and does not assume success, because an exit or enter handler may have
    // moved the focus elsewhere.
    return IsFocused();
}

bool TControl::IsFocused() const {
    IScene* scene = Scene();
    return scene && scene->GetFocused() == static_cast<const IControl*>(this);
}

void TControl::KeyDown(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
    if (OnKeyDown)
        OnKeyDown(this, AKey, AKeyChar, AShift);
}

void TControl::KeyUp(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
    if (OnKeyUp)
        OnKeyUp(this, AKey, AKeyChar, AShift);
}

void TControl::DoEnter() {
    Repaint();
    if (OnEnter)
        OnEnter(this);
}

void TControl::DoExit() {
    Repaint();
    if (OnExit)
        OnExit(this);
}

IControl* TControl::FindTarget(const TPointF& APoint, const TDragObject& AData) {
    if (!FVisible)
        return nullptr;
    const TPointF local = AbsoluteToLocal(APoint);
    if (FClipChildren && !PointInObjectLocal(local.X, local.Y))
        return nullptr;
    for (size_t i = FControls.size(); i-- > 0;)
        if (IControl* hit = FControls[i]->FindTarget(APoint, AData))
            return hit;
    if (!CheckHitTest(FHitTest) || !AbsoluteEnabled() || !PointInObjectLocal(local.X, local.Y))
        return nullptr;
    // The same walk as ObjectAtPoint, but the control must also want the data. It is asked through
    // DragOver; an operation left at None lets the search go on to what lies behind. OnDragOver
    // can thus run on a control that DragEnter has not reached.
    TDragOperation operation = TDragOperation::None;
    DragOver(AData, local, operation);
    return operation != TDragOperation::None ? this : nullptr;
}

void TControl::DragEnter(const TDragObject& AData, const TPointF& APoint) {
    FIsDragOver = true;
    Repaint();
    if (OnDragEnter)
        OnDragEnter(this, AData, APoint);
}

void TControl::DragOver(const TDragObject& AData, const TPointF& APoint, TDragOperation& AOperation) {
    if (OnDragOver)
        OnDragOver(this, AData, APoint, AOperation);
    const bool accepted = AOperation != TDragOperation::None;
    // FindTarget also calls this just to ask. Before DragEnter the answer is not recorded, so a
    // control that is merely asked shows no highlight.
    if (FIsDragOver && accepted != FDragAccepted) {
        FDragAccepted = accepted;
        Repaint();
    }
}

void TControl::DragDrop(const TDragObject& AData, const TPointF& APoint) {
    // Both flags fall before the handler runs, so whatever it does, the highlight is already off.
    FIsDragOver = FDragAccepted = false;
    Repaint();
    if (OnDragDrop)
        OnDragDrop(this, AData, APoint);
}

void TControl::DragLeave() {
    FIsDragOver = FDragAccepted = false;
    Repaint();
    if (OnDragLeave)
        OnDragLeave(this);
}

void TControl::DragEnd(bool ADropped) {
    if (OnDragEnd)
        OnDragEnd(this, ADropped);
}

// Returns whether the scene took the drag. On false, TPointerRouter::MouseMove goes on as with an
// ordinary move.
bool TControl::BeginDrag() {
    IScene* scene = Scene();
    if (!scene)
        return false;
    TDragObject data;
    data.Source = this;
    return scene->StartDrag(this, data);
}

void TFocusKeeper::SetFocused(IControl* AControl) {
    if (AControl == FFocused)
        return;
    IControl* old = FFocused;
    // Switched before any handler runs, so that code called from DoExit already finds the new
    // focus and a nested SetFocused starts from it.
    FFocused = AControl;
    // Asks the control's object to report its end to FNotified, whose owner has to pass that on to
    // Forget; otherwise FFocused would dangle.
    if (AControl && FNotified)
        AControl->GetObject()->FreeNotification(FNotified);
    if (old)
        old->DoExit();
    // The exit handler may have moved the focus on; enter only what still has it.
    if (AControl && FFocused == AControl)
        AControl->DoEnter();
}

// Drops the pointer without calling DoExit, because the component is on its way out.
void TFocusKeeper::Forget(TComponent* AComponent) {
    if (FFocused && FFocused->GetObject() == AComponent)
        FFocused = nullptr;
}

void TFocusKeeper::KeyDown(TFmxObject* ARoot, std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift,
                           bool AWrap) {
    // The focused control sees the key first. AKey is passed by reference, so a control that wants
    // Tab for itself can clear it, and the test below then fails.
    if (FFocused)
        FFocused->KeyDown(AKey, AKeyChar, AShift);
    if (AKey == vk::Tab && !AShift.Contains(ssCtrl) && !AShift.Contains(ssAlt) &&
        FocusNext(ARoot, !AShift.Contains(ssShift), AWrap)) {
        // Both are zeroed to mark the key as used. When FocusNext finds no further stop the key
        // stays as it was, and the caller can still act on Tab.
        AKey = 0;
        AKeyChar = 0;
    }
}

void TFocusKeeper::KeyUp(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
    if (FFocused)
        FFocused->KeyUp(AKey, AKeyChar, AShift);
}

bool TFocusKeeper::FocusNext(TFmxObject* ARoot, bool AForward, bool AWrap) {
    const std::vector<IControl*> stops = TabStops(ARoot);
    if (stops.empty())
        return false;
    const auto at = std::find(stops.begin(), stops.end(), FFocused);
    const auto count = static_cast<std::ptrdiff_t>(stops.size());
    std::ptrdiff_t index = 0;
    if (at == stops.end()) {
        // With the focus on none of the stops, going forward starts at the first and going back at
        // the last.
        index = AForward ? 0 : count - 1;
    } else {
        index = (at - stops.begin()) + (AForward ? 1 : -1);
        if (index < 0 || index >= count) {
            if (!AWrap)
                return false;
            // With 3 stops, going back from the first gives (-1 + 3) % 3 = 2, the last, and going
            // on from the last gives (3 + 3) % 3 = 0. Adding count keeps the remainder from being
            // negative.
            index = (index + count) % count;
        }
    }
    IControl* next = stops[static_cast<std::size_t>(index)];
    SetFocused(next);
    // Tabbing into a scene of its own starts at its first stop (its last, going back).
    if (auto* inner = dynamic_cast<IScene*>(next->GetObject())) {
        const std::vector<IControl*> innerStops = TabStops(next->GetObject());
        if (!innerStops.empty())
            inner->SetFocused(AForward ? innerStops.front() : innerStops.back());
    }
    return true;
}

namespace {

void CollectTabStops(TFmxObject* AParent, std::vector<IControl*>& AStops) {
    std::vector<TFmxObject*> children;
    for (int i = 0; i < AParent->ChildrenCount(); ++i)
        children.push_back(AParent->Children(i));
    // TabOrder first (in its order), the others where they stand.
    const auto key = [](TFmxObject* AObject) {
        const auto* control = dynamic_cast<TControl*>(AObject);
        // A negative TabOrder, or an object that is no TControl, sorts as the largest int and so
        // comes behind the numbered ones. Orders 2, -1, 1 come out as 1, 2, -1; the stable sort
        // keeps the child order among equals.
        return control && control->TabOrder() >= 0 ? control->TabOrder() : std::numeric_limits<int>::max();
    };
    std::stable_sort(children.begin(), children.end(),
                     [&](TFmxObject* A, TFmxObject* B) { return key(A) < key(B); });
    for (TFmxObject* child : children) {
        auto* control = dynamic_cast<IControl*>(child);
        auto* control2D = dynamic_cast<TControl*>(child);
        if (control && control->AcceptsFocus() && (!control2D || control2D->TabStop()))
            AStops.push_back(control);
        // A nested scene counts as one stop at most. Its own controls are not listed here;
        // FocusNext enters them once the scene has the focus.
        if (dynamic_cast<IScene*>(child))
            continue;
        // A hidden or disabled control takes its whole subtree out. One that merely has TabStop
        // off is still searched for stops below it.
        if (control2D && (!control2D->Visible() || !control2D->Enabled()))
            continue;
        CollectTabStops(child, AStops);
    }
}

} // namespace

std::vector<IControl*> TabStops(TFmxObject* ARoot) {
    std::vector<IControl*> stops;
    if (ARoot)
        CollectTabStops(ARoot, stops);
    return stops;
}

// Stores the pointer and asks for a notice when its object is freed, so that Forget can clear the
// field in time.
void TPointerRouter::Track(IControl*& AField, IControl* AValue) {
    AField = AValue;
    if (AValue && FNotified)
        AValue->GetObject()->FreeNotification(FNotified);
}

// One component can be hovered, captured and a drag candidate at once, so each field is tested. No
// leave or cancel handler is called on the component.
void TPointerRouter::Forget(TComponent* AComponent) {
    if (FDragCandidate && FDragCandidate->GetObject() == AComponent)
        FDragCandidate = nullptr;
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
    // The new target is stored before the old one is told, so an UpdateHover called from the leave
    // handler compares against the new state.
    Track(FHovered, target);
    if (old)
        old->DoMouseLeave();
    // The leave handler may have moved things; enter only what is still hovered.
    if (target && FHovered == target)
        target->DoMouseEnter();
}

void TPointerRouter::MouseDown(TMouseButton AButton, TShiftState AShift, const TPointF& APoint) {
    UpdateHover(APoint);
    // While a control holds the capture, a second button goes to it as well, wherever the pointer
    // is.
    IControl* target = FCaptured ? FCaptured : FHitTest(APoint);
    if (!target)
        return;
    // Set before the control's handler runs. TBitmapScene::MouseDown reads the capture afterwards
    // to decide who gets the focus.
    SetCaptured(target);
    if (AButton == TMouseButton::mbLeft && target->GetDragMode() == TDragMode::dmAutomatic) {
        // A press is not a drag yet. The control is only noted with the place of the press, and
        // MouseMove starts the drag once the pointer is far enough away.
        Track(FDragCandidate, target);
        FPressPoint = APoint;
    }
    const TPointF local = target->SceneToLocal(APoint);
    target->MouseDown(AButton, AShift, local.X, local.Y);
}

void TPointerRouter::MouseMove(TShiftState AShift, const TPointF& APoint) {
    // The distance is the straight line in scene units: 3 across and 4 down count as 5. A
    // candidate that no longer holds the capture starts no drag.
    if (FDragCandidate && FDragCandidate == FCaptured &&
        std::hypot(APoint.X - FPressPoint.X, APoint.Y - FPressPoint.Y) >= CDragThreshold) {
        // Taken out before BeginDrag, so a drag that is refused is not tried again at every
        // further move of the same press.
        IControl* source = std::exchange(FDragCandidate, nullptr);
        // The scene that runs the drag takes the press over from here.
        if (source->BeginDrag()) {
            CancelPress();
            return;
        }
    }
    IControl* target = nullptr;
    // Only a control with auto capture gets the moves outside its area. Otherwise the moves follow
    // the hover, while the release still goes to the captured control.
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
    // Cleared before the control is told, so that code run by its click finds no press in
    // progress. The local target keeps the receiver.
    FCaptured = nullptr;
    FDragCandidate = nullptr;
    if (target) {
        const TPointF local = target->SceneToLocal(APoint);
        target->MouseUp(AButton, AShift, local.X, local.Y);
    }
    // The hover stood still while an auto-capturing control took the moves; now it catches up with
    // where the pointer is.
    UpdateHover(APoint);
}

void TPointerRouter::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    if (FHovered)
        FHovered->MouseWheel(AShift, AWheelDelta, AHandled);
}

void TPointerRouter::MouseLeave() {
    // During a press the hover is kept, and MouseUp settles it when the button is released.
    if (FHovered && !FCaptured) {
        IControl* old = FHovered;
        FHovered = nullptr;
        old->DoMouseLeave();
    }
}

void TPointerRouter::CancelPress() {
    FDragCandidate = nullptr;
    if (IControl* captured = std::exchange(FCaptured, nullptr))
        captured->CancelMouse();
}

void TPointerRouter::Reset() {
    IControl* old = FHovered;
    // All pointers are dropped before the leave handler runs, so it finds the router already
    // empty.
    FCaptured = FHovered = nullptr;
    FDragCandidate = nullptr;
    if (old)
        old->DoMouseLeave();
}

PLATFORM_IMPLEMENT_CLASS(TBitmapScene, "Platform.Controls") {}

// Both helpers are given this scene as the object to notify. Its Notification passes each removal
// on to their Forget, which keeps their pointers valid.
TBitmapScene::TBitmapScene(TComponent* AOwner)
    : TFmxObject(AOwner), FOwnBuffer(CreateOwned<TBitmap>()),
      FPointer(this, [this](const TPointF& APoint) { return ObjectAtPoint(APoint); }), FFocus(this) {}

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
    // The scene's own buffer is stored as null, so null is the one way to say that no outside
    // buffer is in use.
    FBuffer = ABuffer == FOwnBuffer.get() ? nullptr : ABuffer;
    FNeedsPaint = true;
}

void TBitmapScene::SetContent(TFmxObject* AContent) {
    // The scene itself is stored as null, the mark for no separate content. The new content has
    // not been laid out to this size yet, hence the layout.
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
    // Zero, a negative value and NaN all fail the comparison and give 1, so the scale stays above
    // 0 for the size and matrix computed from it.
    FSceneScale = AValue > 0 ? AValue : 1.0f;
    FNeedsPaint = true;
}

TRectF TBitmapScene::LayoutArea() const {
    const float w = static_cast<float>(FWidth), h = static_cast<float>(FHeight);
    if (!FPadding)
        return TRectF::Create(0, 0, w, h);
    return TRectF::Create(FPadding->Left(), FPadding->Top(),
                          std::max(FPadding->Left(), w - FPadding->Right()),
                          std::max(FPadding->Top(), h - FPadding->Bottom()));
}

void TBitmapScene::SceneRealign() {
    // Placing a control can call back here through its ParentRealign; the flag drops such nested
    // calls.
    if (FRealigning)
        return;
    FRealigning = true;
    try {
        const TRectF area = LayoutArea();
        // Only the 2D children: layers standing in a layer are laid out in its units.
        AlignControls(Content(), area, &FAnchorArea,
                      [](IAlignable* AControl) { return dynamic_cast<TControl*>(AControl) != nullptr; });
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
    // The buffer is measured in pixels: scene units times scale, rounded to the nearest. A width
    // of 101 at scale 1.5 is 151.5 and gives 152.
    buffer.SetSize(static_cast<int>(std::lround(FWidth * FSceneScale)),
                   static_cast<int>(std::lround(FHeight * FSceneScale)));
    TCanvas& canvas = *buffer.Canvas();
    if (!canvas.BeginScene())
        return false;
    try {
        // The fill colour is used only for an opaque scene without a background handler. With a
        // handler the buffer starts out transparent and the handler draws the background itself.
        canvas.Clear(FTransparency || OnPaintBackground ? TAlphaColors::Null : FFill);
        if (!FTransparency && OnPaintBackground) {
            canvas.SaveState();
            try {
                // The matrix comes first because the excluded boxes of the ClipParent children are
                // given in scene units and must be scaled like the background.
                canvas.SetMatrix(FSceneScale, FSceneScale, 0, 0);
                ExcludeClipParents(canvas, *Content());
                OnPaintBackground(
                    canvas, TRectF::Create(0, 0, static_cast<float>(FWidth), static_cast<float>(FHeight)));
            } catch (...) {
                canvas.RestoreState();
                throw;
            }
            canvas.RestoreState();
        }
        if (OnPaintContent) {
            canvas.SaveState();
            try {
                canvas.SetMatrix(FSceneScale, FSceneScale, 0, 0);
                OnPaintContent(canvas,
                               TRectF::Create(0, 0, static_cast<float>(FWidth), static_cast<float>(FHeight)));
            } catch (...) {
                canvas.RestoreState();
                throw;
            }
            canvas.RestoreState();
        }
        // The controls come last and so lie above background and content handler. They are painted
        // in child order, which ObjectAtPoint and FindTarget walk backwards.
        TFmxObject* content = Content();
        for (int i = 0; i < content->ChildrenCount(); ++i)
            if (auto* control = dynamic_cast<TControl*>(content->Children(i)))
                control->PaintTo(canvas, {0, 0}, FSceneScale);
    } catch (...) {
        // BeginScene succeeded, so EndScene must follow on the error path too.
        canvas.EndScene();
        FNeedsPaint = false;
        throw;
    }
    canvas.EndScene();
    // Cleared a second time: repaints requested by the painting itself are dropped, so that one
    // paint does not cause the next.
    FNeedsPaint = false;
    // Called after EndScene, so the listener finds a finished picture in the buffer.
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
    // The capture is read again after the press was handled, since the handler may have cancelled
    // the press or freed the control. A control that refuses the focus leaves it where it was.
    if (IControl* pressed = FPointer.Captured(); pressed && pressed->AcceptsFocus())
        FFocus.SetFocused(pressed);
}

void TBitmapScene::KeyDown(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift, bool AWrapTab) {
    FFocus.KeyDown(Content(), AKey, AKeyChar, AShift, AWrapTab);
}

void TBitmapScene::KeyUp(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
    FFocus.KeyUp(AKey, AKeyChar, AShift);
}

IControl* TBitmapScene::FindTarget(const TPointF& APoint, const TDragObject& AData) {
    TFmxObject* content = Content();
    for (int i = content->ChildrenCount() - 1; i >= 0; --i)
        if (auto* control = dynamic_cast<TControl*>(content->Children(i)))
            if (IControl* hit = control->FindTarget(APoint, AData))
                return hit;
    return nullptr;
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
    // The host of the scene supplies the conversion. Without one, scene coordinates are taken as
    // screen coordinates, here and in ScreenToLocal.
    return OnLocalToScreen ? OnLocalToScreen(APoint) : APoint;
}

TPointF TBitmapScene::ScreenToLocal(const TPointF& APoint) const {
    return OnScreenToLocal ? OnScreenToLocal(APoint) : APoint;
}

void TBitmapScene::DoAddObject(TFmxObject* AObject) {
    TFmxObject::DoAddObject(AObject);
    FAnchorArea.RememberOnce(LayoutArea());
    if (auto* control = dynamic_cast<TControl*>(AObject); control && control->Align() != TAlignLayout::None)
        SceneRealign();
    FNeedsPaint = true;
}

void TBitmapScene::DoRemoveObject(TFmxObject* AObject) {
    TFmxObject::DoRemoveObject(AObject);
    // Unlike TControl, the scene lays out after any removal, whether or not the object that left
    // was aligned.
    if (!ComponentState().Contains(csDestroying))
        SceneRealign();
    FNeedsPaint = true;
}

void TBitmapScene::Notification(TComponent* AComponent, TOperation AOperation) {
    TFmxObject::Notification(AComponent, AOperation);
    if (AOperation == opRemove) {
        FPointer.Forget(AComponent);
        FFocus.Forget(AComponent);
    }
}

IAlignable* AsAlignable(TFmxObject* AObject) {
    return RememberedCast<IAlignable>(AObject);
}

namespace {

// Moves the controls Align leaves in place by what the area changed, as their anchors say.
void ApplyAnchors(const std::vector<IAlignable*>& AControls, float ADeltaWidth, float ADeltaHeight) {
    using enum TAnchorKind;
    // One axis: the start and the end of the control's span.
    const auto follow = [](TAnchors AAnchors, TAnchorKind AStart, TAnchorKind AEnd, float ADelta, float& ALow,
                           float& AHigh) {
        const bool start = AAnchors.Contains(AStart), end = AAnchors.Contains(AEnd);
        // If the parent grows by 20, a control held at both ends grows by 20, one held only at the
        // end moves by 20, one held at neither moves by 10, and one held only at the start stays.
        // When shrinking, the end stops at the start.
        if (start && end)
            AHigh = std::max(ALow, AHigh + ADelta);
        else if (end)
            ALow += ADelta, AHigh += ADelta;
        else if (!start)
            ALow += ADelta / 2, AHigh += ADelta / 2;
    };
    for (IAlignable* c : AControls) {
        // Aligned controls are placed by the passes in AlignControls, and those with the default
        // anchors have nothing to follow.
        if (c->Align() != TAlignLayout::None || c->Anchors() == AnchorAlign)
            continue;
        TRectF r = c->LayoutRect();
        follow(c->Anchors(), akLeft, akRight, ADeltaWidth, r.Left, r.Right);
        follow(c->Anchors(), akTop, akBottom, ADeltaHeight, r.Top, r.Bottom);
        c->SetLayoutRect(r);
    }
}

} // namespace

void AlignControls(TFmxObject* AParent, const TRectF& AArea, TAnchorArea* AAnchorArea,
                   const TAlignFilter& AOnly) {
    // This copy shrinks as the sides are filled. AArea stays whole, since Contents and the anchors
    // need the full area.
    TRectF area = AArea;
    std::vector<IAlignable*> all;
    for (int i = 0; i < AParent->ChildrenCount(); ++i)
        if (IAlignable* c = AsAlignable(AParent->Children(i)); c && c->InLayout() && (!AOnly || AOnly(c)))
            all.push_back(c);
    if (AAnchorArea) {
        // The anchors compare with the area remembered from the previous layout, so they must run
        // before it is overwritten. With no area known yet nothing moves and the area is only
        // remembered.
        if (AAnchorArea->Known())
            ApplyAnchors(all, AArea.Width() - AAnchorArea->Width, AArea.Height() - AAnchorArea->Height);
        AAnchorArea->Remember(AArea);
    }
    std::vector<IAlignable*> controls;
    std::copy_if(all.begin(), all.end(), std::back_inserter(controls),
                 [](IAlignable* c) { return c->Align() != TAlignLayout::None; });
    const auto place = [](IAlignable* AControl, float ALeft, float ATop, float ARight, float ABottom) {
        const TBounds& m = *AControl->Margins();
        // Takes the margins off the slot and does not let it turn inside out: a slot from 0 to 10
        // with margins of 6 on both sides gives left 6 and right max(6, 4) = 6.
        AControl->SetLayoutRect(TRectF::Create(ALeft + m.Left(), ATop + m.Top(),
                                               std::max(ALeft + m.Left(), ARight - m.Right()),
                                               std::max(ATop + m.Top(), ABottom - m.Bottom())));
    };
    // Position and size in the parent's layout coordinates.
    const auto setBounds = [](IAlignable* AControl, float AX, float AY, float AWidth, float AHeight) {
        AControl->SetLayoutRect(TRectF::Create(AX, AY, AX + AWidth, AY + AHeight));
    };
    using A = TAlignLayout;
    // The order decides who gets the corners: the Most kinds come before the plain ones, and
    // within each group top and bottom take the full width before left and right share the height
    // that remains. Among controls of one side, the first child lies outermost.
    const A sides[] = {A::MostTop, A::MostBottom, A::MostLeft, A::MostRight,
                       A::Top,     A::Bottom,     A::Left,     A::Right};
    for (A side : sides) {
        for (IAlignable* c : controls) {
            if (c->Align() != side)
                continue;
            const TBounds& m = *c->Margins();
            const TRectF r = c->LayoutRect();
            // The slot includes the margins so that the control keeps its own size: 20 high with
            // margins of 5 and 5 takes a slot of 30, and place takes the 10 off again.
            const float h = r.Height() + m.Top() + m.Bottom();
            const float w = r.Width() + m.Left() + m.Right();
            switch (side) {
            case A::MostTop:
            case A::Top:
                place(c, area.Left, area.Top, area.Right, area.Top + h);
                // A control higher than the space left still gets its full height, but the
                // remaining area ends up empty, not negative.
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
    // The second pass runs when the sides have taken their share. Nothing here reduces the area,
    // so several controls of these kinds get the same space and may overlap.
    for (IAlignable* c : controls) {
        const TBounds& m = *c->Margins();
        const TRectF r = c->LayoutRect();
        const float w = r.Width(), h = r.Height();
        const float cx = (area.Left + area.Right) / 2, cy = (area.Top + area.Bottom) / 2;
        switch (c->Align()) {
        case A::Client:
            place(c, area.Left, area.Top, area.Right, area.Bottom);
            break;
        case A::Contents:
            // Uses the whole area, so it also lies under or over the controls on the sides.
            place(c, AArea.Left, AArea.Top, AArea.Right, AArea.Bottom);
            break;
        case A::Center:
            // Keeps the size and ignores the margins. HorzCenter and VertCenter centre along one
            // axis and fill the other less the margins; Horizontal and Vertical fill one axis and
            // leave the other as it is.
            setBounds(c, cx - w / 2, cy - h / 2, w, h);
            break;
        case A::HorzCenter:
            setBounds(c, cx - w / 2, area.Top + m.Top(), w,
                      std::max(0.0f, area.Height() - m.Top() - m.Bottom()));
            break;
        case A::VertCenter:
            setBounds(c, area.Left + m.Left(), cy - h / 2,
                      std::max(0.0f, area.Width() - m.Left() - m.Right()), h);
            break;
        case A::Horizontal:
            setBounds(c, area.Left + m.Left(), r.Top, std::max(0.0f, area.Width() - m.Left() - m.Right()), h);
            break;
        case A::Vertical:
            setBounds(c, r.Left, area.Top + m.Top(), w, std::max(0.0f, area.Height() - m.Top() - m.Bottom()));
            break;
        case A::Fit:
        case A::FitLeft:
        case A::FitRight: {
            // Without a width and a height there is no ratio to keep, and the division below would
            // be by zero.
            if (w <= 0 || h <= 0)
                break;
            // The smaller ratio lets the whole control fit, enlarging it if need be. A 50 by 20
            // control in an area of 200 by 100 has the ratios 4 and 5, becomes 200 by 80 and gets
            // 10 free above and below.
            const float s = std::min(area.Width() / w, area.Height() / h);
            const float fw = w * s, fh = h * s;
            const float x = c->Align() == A::FitLeft    ? area.Left
                            : c->Align() == A::FitRight ? area.Right - fw
                                                        : cx - fw / 2;
            setBounds(c, x, cy - fh / 2, fw, fh);
            break;
        }
        // The side alignments also arrive here; the first pass has already placed them.
        default:
            break;
        }
    }
}

namespace {

// The variable exists for its initializer, which registers the events by name during static
// initialization. An event added to TControl needs a line here to be known under its name.
const bool GControlEvents = [] {
    RegisterFormEvent("OnClick", &TControl::OnClick);
    RegisterFormEvent("OnDblClick", &TControl::OnDblClick);
    RegisterFormEvent("OnMouseDown", &TControl::OnMouseDown);
    RegisterFormEvent("OnMouseMove", &TControl::OnMouseMove);
    RegisterFormEvent("OnMouseUp", &TControl::OnMouseUp);
    RegisterFormEvent("OnMouseWheel", &TControl::OnMouseWheel);
    RegisterFormEvent("OnMouseEnter", &TControl::OnMouseEnter);
    RegisterFormEvent("OnMouseLeave", &TControl::OnMouseLeave);
    RegisterFormEvent("OnResize", &TControl::OnResize);
    RegisterFormEvent("OnResized", &TControl::OnResized);
    RegisterFormEvent("OnPaint", &TControl::OnPaint);
    RegisterFormEvent("OnPainting", &TControl::OnPainting);
    RegisterFormEvent("OnCanFocus", &TControl::OnCanFocus);
    RegisterFormEvent("OnKeyDown", &TControl::OnKeyDown);
    RegisterFormEvent("OnKeyUp", &TControl::OnKeyUp);
    RegisterFormEvent("OnEnter", &TControl::OnEnter);
    RegisterFormEvent("OnExit", &TControl::OnExit);
    RegisterFormEvent("OnDragEnter", &TControl::OnDragEnter);
    RegisterFormEvent("OnDragOver", &TControl::OnDragOver);
    RegisterFormEvent("OnDragDrop", &TControl::OnDragDrop);
    RegisterFormEvent("OnDragLeave", &TControl::OnDragLeave);
    RegisterFormEvent("OnDragEnd", &TControl::OnDragEnd);
    return true;
}();

} // namespace

} // namespace Platform
