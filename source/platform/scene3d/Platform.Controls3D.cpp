/*
 * Keeps a tree of 3D controls placed, drawn and open to input inside a viewport. A change to a
 * position, scale, centre or angle object reaches its control, which rebuilds its local matrix and
 * marks the absolute matrices below it out of date; these are worked out when somebody reads them.
 * Drawing goes from parent to children, opaque ones first, then translucent ones by distance.
 * Picking takes a screen ray into each control's own space and compares hits through the shared
 * GlobalDistance, which has to be set before a walk starts. Cameras, lights and proxies build on
 * the same placement, and the end registers classes and form events.
 */
#include "platform/scene3d/Platform.Controls3D.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/objects/Platform.Cast.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/scene3d/Platform.Viewport3DTree.h"

#include "platform/objects/Platform.Animation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace Platform {

// ---------------------------------------------------------------------------------------
// TPosition3D

PLATFORM_IMPLEMENT_CLASS(TPosition3D, "Platform.Controls3D") {
    // Only Point can be stored, and only when IsPointStored agrees. X, Y and Z write parts of the
    // same FPoint, so storing them too would repeat the value.
    c.Property("Point", &TPosition3D::Point, &TPosition3D::SetPoint).Stored(&TPosition3D::IsPointStored);
    c.Property("X", &TPosition3D::X, &TPosition3D::SetX).Stored(false);
    c.Property("Y", &TPosition3D::Y, &TPosition3D::SetY).Stored(false);
    c.Property("Z", &TPosition3D::Z, &TPosition3D::SetZ).Stored(false);
    c.Property("Vector", &TPosition3D::Vector, &TPosition3D::SetVector).Stored(false);
}

// The default is kept beside the value and does not move with it. A control's scale, for example,
// starts at {1, 1, 1} and keeps that as its default.
TPosition3D::TPosition3D(const TPoint3D& ADefaultValue)
    : FPoint(ADefaultValue), FDefaultValue(ADefaultValue) {}

TPosition3D::~TPosition3D() = default;

// The event block is made on first request; until then a change calls the control directly. Once
// the block exists, OnChange is the one route to the control, so replacing OnChange also replaces
// the control's own reaction to a change.
TPosition3D::TEvents& TPosition3D::Events() {
    if (!FEvents) {
        FEvents = std::make_unique<TEvents>();
        // What a change called so far is what OnChange holds from now on.
        if (FHandler == TControlHandler::Matrix)
            FEvents->OnChange = TNotifyEvent(FControl, &TControl3D::MatrixChanged);
        else if (FHandler == TControlHandler::Rotation)
            FEvents->OnChange = TNotifyEvent(FControl, &TControl3D::RotationChanged);
    }
    return *FEvents;
}

// With a block present an empty OnChange means that nobody is told: there is no falling back to
// FHandler.
void TPosition3D::NotifyChange() {
    if (FEvents) {
        if (FEvents->OnChange)
            FEvents->OnChange(this);
    } else if (FHandler == TControlHandler::Matrix) {
        FControl->MatrixChanged(this);
    } else if (FHandler == TControlHandler::Rotation) {
        FControl->RotationChanged(this);
    }
}

// An axis event that is set is called in place of OnChange, not in addition to it.
void TPosition3D::Changed(TNotifyEvent TEvents::*AAxisEvent) {
    if (FEvents && FEvents.get()->*AAxisEvent)
        (FEvents.get()->*AAxisEvent)(this);
    else
        NotifyChange();
}

// Resolve() runs before the comparison, so the new value is measured against the settled point. An
// equal point returns without a notification, which spares the control a matrix rebuild.
void TPosition3D::SetPoint(const TPoint3D& AValue) {
    Resolve();
    if (FPoint.X == AValue.X && FPoint.Y == AValue.Y && FPoint.Z == AValue.Z)
        return;
    // All three coordinates go in before one notification, so the control rebuilds once; writing
    // X, Y and Z one by one can rebuild three times. The axis events are not called from here.
    FPoint = AValue;
    NotifyChange();
}

void TPosition3D::SetX(float AValue) {
    Resolve();
    if (FPoint.X == AValue)
        return;
    FPoint.X = AValue;
    Changed(&TEvents::OnChangeX);
}

void TPosition3D::SetY(float AValue) {
    Resolve();
    if (FPoint.Y == AValue)
        return;
    FPoint.Y = AValue;
    Changed(&TEvents::OnChangeY);
}

void TPosition3D::SetZ(float AValue) {
    Resolve();
    if (FPoint.Z == AValue)
        return;
    FPoint.Z = AValue;
    Changed(&TEvents::OnChangeZ);
}

// Copies the point alone; the default value, the events and the link to a control stay this
// object's own. A null source or one of another type goes to the base class.
void TPosition3D::Assign(const TPersistent* ASource) {
    if (const auto* source = dynamic_cast<const TPosition3D*>(ASource)) {
        SetPoint(source->Point());
        return;
    }
    TPersistent::Assign(ASource);
}

// ---------------------------------------------------------------------------------------
// TControl3D

PLATFORM_IMPLEMENT_CLASS(TControl3D, "Platform.Controls3D") {
    // Quaternion is not stored because RotationAngle is, and RotationChanged makes the quaternion
    // from the angles.
    c.Property("Position", &TControl3D::Position, &TControl3D::SetPosition);
    c.Property("RotationAngle", &TControl3D::RotationAngle, &TControl3D::SetRotationAngle);
    c.Property("Scale", &TControl3D::Scale, &TControl3D::SetScale);
    c.Property("RotationCenter", &TControl3D::RotationCenter, &TControl3D::SetRotationCenter);
    c.Property("Quaternion", &TControl3D::Quaternion, &TControl3D::SetQuaternion).Stored(false);
    c.Property("Width", &TControl3D::Width, &TControl3D::SetWidth, 1.0f);
    c.Property("Height", &TControl3D::Height, &TControl3D::SetHeight, 1.0f);
    c.Property("Depth", &TControl3D::Depth, &TControl3D::SetDepth, 1.0f);
    c.Property("Opaque", &TControl3D::Opaque, &TControl3D::SetOpaque);
    c.Property("Opacity", &TControl3D::Opacity, &TControl3D::SetOpacity, 1.0f);
    c.Property("ZWrite", &TControl3D::ZWrite, &TControl3D::SetZWrite, true);
    c.Property("TwoSide", &TControl3D::TwoSide, &TControl3D::SetTwoSide, false);
    c.Property("Visible", &TControl3D::Visible, &TControl3D::SetVisible, true);
    c.Property("HitTest", &TControl3D::HitTest, &TControl3D::SetHitTest, true);
    c.Property("Projection", &TControl3D::Projection, &TControl3D::SetProjection, TProjection::Camera);
    c.Property("Locked", &TControl3D::Locked, &TControl3D::SetLocked, false);
    c.Property("Cursor", &TControl3D::Cursor, &TControl3D::SetCursor, 0);
    c.Property("DragMode", &TControl3D::DragMode, &TControl3D::SetDragMode, TDragMode::dmManual);
    c.Property("VisibleContextMenu", &TControl3D::VisibleContextMenu, &TControl3D::SetVisibleContextMenu,
               true);
    // What animation triggers test; never stored.
    c.Property("IsMouseOver", &TControl3D::IsMouseOver, nullptr).Stored(false);
}

// Position, scale and centre feed the matrix directly. The angle takes its own route, since the
// quaternion has to be remade from it before the matrix is.
TControl3D::TControl3D(TComponent* AOwner)
    : TFmxObject(AOwner), FPosition(CreateOwned<TPosition3D>()), FRotationAngle(CreateOwned<TPosition3D>()),
      FScale(CreateOwned<TPosition3D>(TPoint3D{1, 1, 1})), FRotationCenter(CreateOwned<TPosition3D>()) {
    FPosition->LinkTo(this, TPosition3D::TControlHandler::Matrix);
    FScale->LinkTo(this, TPosition3D::TControlHandler::Matrix);
    FRotationCenter->LinkTo(this, TPosition3D::TControlHandler::Matrix);
    FRotationAngle->LinkTo(this, TPosition3D::TControlHandler::Rotation);
}

// Const so that reading a value can trigger it, hence the casts. If the flag were still set during
// the decomposition, the setters it uses would lead back here.
void TControl3D::DecomposePending() const {
    // Cleared first: the decomposition writes through the setters that resolve.
    FDecompositionPending = false;
    const_cast<TControl3D*>(this)->FSavedRotationAngle = {};
    const_cast<TControl3D*>(this)->DecomposeLocalMatrix();
}

TControl3D::~TControl3D() = default;

// Turns the three angles, in degrees, into one quaternion. The factors keep the order X, Y, Z,
// because rotations do not commute and another order gives another orientation. An angle of {0,
// 90, 0} gives a Y factor of about 1.5708 radians and two factors that turn nothing. Any
// orientation set through SetQuaternion is replaced. MatrixChanged comes last because it reads
// FQuaternion.
void TControl3D::RotationChanged(TObject* ASender) {
    const TPoint3D angle = FRotationAngle->Point();
    constexpr float degree = static_cast<float>(std::numbers::pi / 180.0);
    FQuaternion = TQuaternion3D::Create(TPoint3D{1, 0, 0}, angle.X * degree) *
                  TQuaternion3D::Create(TPoint3D{0, 1, 0}, angle.Y * degree) *
                  TQuaternion3D::Create(TPoint3D{0, 0, 1}, angle.Z * degree);
    FSavedRotationAngle = angle;
    MatrixChanged(ASender);
}

// SetPointNoChange keeps the angle object silent; a normal write would pass through
// RotationChanged and rebuild the matrix once more. The single MatrixChanged at the end covers all
// three resets.
void TControl3D::ResetRotationAngle() {
    FRotationAngle->SetPointNoChange({});
    FSavedRotationAngle = {};
    FQuaternion = TQuaternion3D::Identity;
    MatrixChanged(this);
}

// The value is normalised so that its matrix only turns and does not scale. ResolveLocalMatrix
// comes before the write, so whatever it still has to settle is done before the new orientation
// goes in. RotationAngle is not recalculated here.
void TControl3D::SetQuaternion(const TQuaternion3D& AValue) {
    ResolveLocalMatrix();
    FQuaternion = AValue.Normalize();
    MatrixChanged(this);
}

// Vectors stand on the left of a matrix here, so the factors apply from left to right: scale,
// shift the centre to the origin, rotate, shift back, then move to the position. With centre {1,
// 0, 0}, position {5, 0, 0} and half a turn about Z, the local origin goes to -1, 1, 2 and finally
// 7 along X. The centre is applied after the scale and so is not scaled itself.
void TControl3D::MatrixChanged(TObject*) {
    // Inside an update only the wish for a rebuild is noted; EndUpdate carries it out once for any
    // number of changes.
    if (FUpdating > 0) {
        FMatrixChangePending = true;
        return;
    }
    // A control being destroyed stops here, before the steps below reach its children and its
    // viewport.
    if (ComponentState().Contains(csDestroying))
        return;
    ResolveLocalMatrix();
    const TPoint3D scale = FScale->Point();
    const TPoint3D centre = FRotationCenter->Point();
    const TPoint3D position = FPosition->Point();
    TMatrix3D matrix = TMatrix3D::Identity;
    // Unit scale and a zero centre leave their factors out, which saves multiplications in the
    // common case and gives the same matrix.
    if (scale.X != 1.0f || scale.Y != 1.0f || scale.Z != 1.0f)
        matrix = TMatrix3D::CreateScaling(scale);
    const bool centred = centre.X != 0.0f || centre.Y != 0.0f || centre.Z != 0.0f;
    if (centred)
        matrix = matrix * TMatrix3D::CreateTranslation(-centre);
    matrix = matrix * FQuaternion.ToMatrix3D();
    if (centred)
        matrix = matrix * TMatrix3D::CreateTranslation(centre);
    matrix = matrix * TMatrix3D::CreateTranslation(position);
    FLocalMatrix = matrix;
    RecalcAbsolute();
    Repaint();
}

// A call with no update open is ignored, so the counter does not drop below zero. With two updates
// open, the first call lowers the count to 1 and leaves the pending change alone; the second
// reaches 0 and rebuilds.
void TControl3D::EndUpdate() {
    if (FUpdating == 0)
        return;
    if (--FUpdating == 0 && FMatrixChangePending) {
        // The count is already 0 here, so MatrixChanged does the work instead of setting the flag
        // again.
        FMatrixChangePending = false;
        MatrixChanged(this);
    }
}

// A viewport that is being destroyed is not asked to render. FViewportObject is the same viewport
// seen as an object, which is what can be asked for its state.
void TControl3D::Repaint() {
    if (FViewport && !FViewportObject->ComponentState().Contains(csDestroying))
        FViewport->NeedRender();
}

void TControl3D::RecalcAbsolute() {
    // A control whose absolute matrix is out of date has every descendant out of date too (each
    // is marked with it, and none can be worked out before its parent), so the walk stops there;
    // a write to a control that nobody has read since its last write costs nothing here.
    if (FRecalcAbsolute)
        return;
    // The inverse goes out of date together with the matrix it is made from, but has its own flag
    // because InvAbsoluteMatrix works it out only on demand.
    FRecalcAbsolute = true;
    FRecalcInverse = true;
    FAbsoluteMatrixChanged = true;
    ReportBoxChange();
    // The flag on this line, not the list on another: a leaf's write reads no more.
    if (!FHasChildControls)
        return;
    // Trees may be deep: no recursion. The stack keeps its room between calls (one per thread;
    // nothing in the walk calls out).
    thread_local std::vector<TControl3D*> pending;
    // The walk ends at the size the stack had on entry, not at empty, so entries below that mark
    // would be left alone.
    const size_t base = pending.size();
    pending.push_back(this);
    while (pending.size() > base) {
        TControl3D* control = pending.back();
        pending.pop_back();
        for (TControl3D* child : control->FChildControls)
            if (!child->FRecalcAbsolute) {
                // Children are marked when found rather than when popped. Leaves are marked but
                // not pushed, as they have nothing below them to visit.
                child->FRecalcAbsolute = true;
                child->FRecalcInverse = true;
                child->FAbsoluteMatrixChanged = true;
                child->ReportBoxChange();
                if (!child->FChildControls.empty())
                    pending.push_back(child);
            }
    }
}

// After this call the control and all its ancestors have a current absolute matrix. The usual
// case, a parent that is up to date or absent, needs one product and no allocation. The local
// matrix stands on the left, so the control's own placement applies before its parent's: a move by
// 2 inside a parent moved by 10 ends at 12.
void TControl3D::UpdateAbsolute() const {
    if (!FRecalcAbsolute)
        return;
    if (!FParentControl || !FParentControl->FRecalcAbsolute) {
        FAbsoluteMatrix = FParentControl ? FLocalMatrix * FParentControl->FAbsoluteMatrix : FLocalMatrix;
        FRecalcAbsolute = false;
        return;
    }
    // Out-of-date ancestors first, top down, without recursion (trees may be deep).
    std::vector<const TControl3D*> chain;
    for (const TControl3D* control = this; control && control->FRecalcAbsolute;
         control = control->FParentControl)
        chain.push_back(control);
    // The chain begins with this control and ends with the topmost outdated ancestor. Going
    // through it backwards means each parent is ready before its child multiplies by it.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const TControl3D* control = *it;
        control->FAbsoluteMatrix = control->FParentControl
                                       ? control->FLocalMatrix * control->FParentControl->FAbsoluteMatrix
                                       : control->FLocalMatrix;
        control->FRecalcAbsolute = false;
    }
}

// Returns a reference to the cached matrix, so a later change followed by another read alters what
// it shows. Copy it to keep the present value.
const TMatrix3D& TControl3D::AbsoluteMatrix() const {
    UpdateAbsolute();
    return FAbsoluteMatrix;
}

// The matrix has to be brought up to date first, or the inverse would be made from the old one and
// then marked as current.
const TMatrix3D& TControl3D::InvAbsoluteMatrix() const {
    UpdateAbsolute();
    if (FRecalcInverse) {
        FInvAbsoluteMatrix = FAbsoluteMatrix.Inverse();
        FRecalcInverse = false;
    }
    return FInvAbsoluteMatrix;
}

// The fourth row holds the translation, which is where the control's own origin lands in world
// space.
TPoint3D TControl3D::AbsolutePosition() const {
    const TMatrix3D& m = AbsoluteMatrix();
    return {m.m41, m.m42, m.m43};
}

// Position is relative to the parent, so the world point is first taken into the parent's space;
// without a parent control the two are the same. Writing through SetPoint brings the usual
// notification.
void TControl3D::SetAbsolutePosition(const TPoint3D& AValue) {
    FPosition->SetPoint(FParentControl ? FParentControl->AbsoluteToLocal3D(AValue) : AValue);
}

// The rows of the absolute matrix: the control's own Z axis (the way it faces), its X axis and
// its Y axis in world space.
TVector3D TControl3D::AbsoluteDirection() const {
    // The rows carry the scale of the whole chain, so they are normalised: unrotated and scaled by
    // 2 in Z, the row {0, 0, 2} becomes {0, 0, 1}. The last component is 0 because a direction has
    // no place to be moved from.
    const TMatrix3D& m = AbsoluteMatrix();
    return TVector3D::Create(m.m31, m.m32, m.m33, 0.0f).Normalize();
}

TVector3D TControl3D::AbsoluteLeft() const {
    const TMatrix3D& m = AbsoluteMatrix();
    return TVector3D::Create(m.m11, m.m12, m.m13, 0.0f).Normalize();
}

TVector3D TControl3D::AbsoluteUp() const {
    const TMatrix3D& m = AbsoluteMatrix();
    return TVector3D::Create(m.m21, m.m22, m.m23, 0.0f).Normalize();
}

// The size is no part of the local matrix, so no matrix is recalculated. It does set the box that
// rays are tested against, hence the report of a box change after the new value is in.
void TControl3D::SetWidth(float AValue) {
    if (FWidth == AValue)
        return;
    FWidth = AValue;
    Resize3D();
    ReportBoxChange();
    Repaint();
}

void TControl3D::SetHeight(float AValue) {
    if (FHeight == AValue)
        return;
    FHeight = AValue;
    Resize3D();
    ReportBoxChange();
    Repaint();
}

void TControl3D::SetDepth(float AValue) {
    if (FDepth == AValue)
        return;
    FDepth = AValue;
    Resize3D();
    ReportBoxChange();
    Repaint();
}

// Clamped before the comparison, so asking for 1.5 on a fully opaque control counts as no change.
void TControl3D::SetOpacity(float AValue) {
    const float value = std::clamp(AValue, 0.0f, 1.0f);
    if (FOpacity == value)
        return;
    FOpacity = value;
    Repaint();
}

// Multiplies the control's own opacity by that of each ancestor: 0.5 inside a parent of 0.5 gives
// 0.25. It is worked out on each call, so SetOpacity has no descendants to mark.
float TControl3D::AbsoluteOpacity() const {
    float opacity = FOpacity;
    for (const TControl3D* control = FParentControl; control; control = control->FParentControl)
        opacity *= control->FOpacity;
    return opacity;
}

// AFlag refers to a member of this control, so the write here is the real one. It is the parent's
// rendering list that holds this control, and so the parent's list that is invalidated.
void TControl3D::SetListedFlag(bool& AFlag, bool AValue) {
    if (AFlag == AValue)
        return;
    AFlag = AValue;
    if (FParentControl)
        FParentControl->InvalidateRenderingList();
    if (FViewport)
        FViewport->SceneTreeChanged();
    Repaint();
}

// Compared here as well as in SetListedFlag, so that the step count hears only of a real change.
void TControl3D::SetVisible(bool AValue) {
    if (FVisible != AValue)
        TStepStateCount::Changed();
    SetListedFlag(FVisible, AValue);
}

void TControl3D::SetOpaque(bool AValue) {
    SetListedFlag(FOpaque, AValue);
}

// The projection does not affect a control's place in the rendering list, so a repaint is enough.
// Picking reads it in NearerHit and ScreenRay.
void TControl3D::SetProjection(TProjection AValue) {
    if (FProjection == AValue)
        return;
    FProjection = AValue;
    Repaint();
}

// Null without a viewport, and callers have to check for it.
TContext3D* TControl3D::Context() const {
    return FViewport ? FViewport->GetContext() : nullptr;
}

// The two pointers name the same viewport and have to change together, because Repaint tests one
// and then calls the other.
void TControl3D::SetNewViewport(IViewport3D* AViewport) {
    FViewport = AViewport;
    FViewportObject = AViewport ? AViewport->GetObject() : nullptr;
    // The new viewport has not taken the control's box yet.
    FBoxReported = false;
}

// Goes through the whole subtree with its own stack instead of recursion. A control that already
// has this viewport is left as it is, but its children are still visited.
void TControl3D::PropagateViewport(IViewport3D* AViewport) {
    std::vector<TControl3D*> pending{this};
    while (!pending.empty()) {
        TControl3D* control = pending.back();
        pending.pop_back();
        if (control->FViewport != AViewport) {
            // A list the old viewport cleared (it drew the children itself) is made again.
            control->InvalidateRenderingList();
            control->SetNewViewport(AViewport);
        }
        pending.insert(pending.end(), control->FChildControls.begin(), control->FChildControls.end());
    }
}

// FParentControl looks at the direct parent only and is null when that is no 3D control. The
// search for the viewport goes further up, past objects of other kinds, and stops at the nearest
// 3D control, whose viewport is already known, or at the nearest viewport.
void TControl3D::ParentChanged() {
    FParentControl = RememberedCast<TControl3D>(Parent());
    IViewport3D* viewport = nullptr;
    for (TFmxObject* p = Parent(); p; p = p->Parent()) {
        if (auto* control = RememberedCast<TControl3D>(p)) {
            viewport = control->FViewport;
            break;
        }
        if ((viewport = RememberedCast<IViewport3D>(p)))
            break;
    }
    // Both old pointers are saved now because PropagateViewport overwrites them.
    IViewport3D* previous = FViewport;
    TFmxObject* previousObject = FViewportObject;
    PropagateViewport(viewport);
    // Once per subtree that goes: a viewport being destroyed forgets its tree itself.
    if (previous && previous != viewport && !previousObject->ComponentState().Contains(csDestroying))
        if (auto* tree = RememberedCast<IViewport3DTree>(previous))
            tree->ControlLeftTree(this);
    // The local matrix is the same, but the absolute one depends on the parent and has to be
    // worked out again for the whole subtree.
    RecalcAbsolute();
}

// The base class inserts first, since LastChild and Children below have to see the new object
// already in its place.
void TControl3D::DoInsertObject(int AIndex, TFmxObject* AObject) {
    TFmxObject::DoInsertObject(AIndex, AObject);
    if (auto* control = RememberedCast<TControl3D>(AObject)) {
        // Mostly appended; placed among the others, the list is made again in the children's order.
        if (LastChild() == AObject) {
            FChildControls.push_back(control);
        } else {
            FChildControls.clear();
            for (int i = 0; i < ChildrenCount(); ++i)
                if (auto* child = RememberedCast<TControl3D>(Children(i)))
                    FChildControls.push_back(child);
        }
        FHasChildControls = !FChildControls.empty();
    }
    InvalidateRenderingList();
    if (FViewport)
        FViewport->SceneTreeChanged();
}

// The rendering list is invalidated while the child is still there, so a drawing walk under way
// notices and starts over without it. The search runs backwards, and a reverse iterator's base()
// is one element past the one it names, hence the std::next: for the last of three, the erased
// position is end() - 1.
void TControl3D::DoRemoveObject(TFmxObject* AObject) {
    InvalidateRenderingList();
    if (FViewport)
        FViewport->SceneTreeChanged();
    // Mostly the last one goes first.
    if (const auto at = std::find(FChildControls.rbegin(), FChildControls.rend(), AObject);
        at != FChildControls.rend())
        FChildControls.erase(std::next(at).base());
    FHasChildControls = !FChildControls.empty();
    TFmxObject::DoRemoveObject(AObject);
}

// Draws the control, then its handler's additions, then its children. Returning early for an
// invisible control hides its whole subtree.
void TControl3D::RenderInternal() {
    if (!FVisible)
        return;
    TContext3D* context = Context();
    if (!context)
        return;
    // Set for each control just before it draws, because the one drawn before has left its own
    // matrix in the context.
    context->SetMatrix(RenderMatrix());
    Render();
    if (OnRender) {
        // A handler of the control's own draws straight into the context. Other handlers run
        // between BeginOutsideDrawing and EndOutsideDrawing.
        if (OwnRenderHandler()) {
            OnRender(this, context);
        } else {
            context->BeginOutsideDrawing();
            // The closing call sits in a destructor so that it also runs when the handler throws.
            struct TDrawingBack {
                TContext3D* Context;
                ~TDrawingBack() { Context->EndOutsideDrawing(); }
            } back{context};
            // Declared after back and therefore destroyed before it, so this scope ends before
            // EndOutsideDrawing is called.
            Gl::TOutsideGlCode outside;
            OnRender(this, context);
        }
    }
    if (FHasChildControls)
        RenderChildren();
}

// Two passes, opaque then translucent, each keeping the children's order. Opaque A, translucent B
// and opaque C give A, C, B. Invisible children stay in the list and are passed over by
// RenderInternal.
void TControl3D::RebuildRenderingList() {
    FRenderingList.clear();
    for (int pass = 0; pass < 2; ++pass)
        for (TControl3D* child : FChildControls)
            if (child->FOpaque == (pass == 0))
                FRenderingList.push_back(child);
    FRenderingListState = TRenderingListState::Valid;
}

// The reference is to the member itself, which a change of the tree can empty. A caller that runs
// other code while reading it has to watch FRenderingListGeneration, as RenderChildren does.
const std::vector<TControl3D*>& TControl3D::RenderingList() {
    if (FRenderingListState == TRenderingListState::Stale)
        RebuildRenderingList();
    return FRenderingList;
}

namespace {

// Numbers each walk over a control's children, so that a child can tell whether this walk has
// drawn it already.
thread_local uint64_t RenderPass = 0;

} // namespace

void TControl3D::RenderChildren() {
    // Drawn from the list itself, not a copy. A child's drawing may change the tree (free a
    // sibling, add one, move this control), which clears the list: the walk then starts over on
    // the list as it is now and skips the children drawn already, so none is drawn twice and none
    // that left is touched.
    const uint64_t pass = ++RenderPass;
    std::vector<std::pair<float, TControl3D*>> ownOrder;
    const bool outermost = !FRenderingChildren;
    FRenderingChildren = true;
    // Only the walk that set the flag takes it back, and the destructor does so on an exception
    // too.
    struct TWalkEnd {
        TControl3D& Control;
        bool Outermost;
        ~TWalkEnd() {
            if (Outermost)
                Control.FRenderingChildren = false;
        }
    } walkEnd{*this, outermost};
    for (;;) {
        const std::vector<TControl3D*>& list = RenderingList();
        // Taken after the list has been made and compared after each child. A difference means
        // that the list and the sorted order may name controls that are gone.
        const uint32_t generation = FRenderingListGeneration;
        // The translucent children (after the opaque ones) go farthest from the eye first, so each
        // blends over what stands behind it. The order is kept beside the list: sorting the list
        // itself would make the next frame's order depend on this one's for equal distances.
        const auto translucent = std::find_if(list.begin(), list.end(),
                                              [](const TControl3D* AChild) { return !AChild->Opaque(); });
        // Also the offset between the two sources of children: with two opaque children, index 2
        // is the first entry of the sorted order.
        const size_t opaqueCount = size_t(translucent - list.begin());
        // The member buffer serves the outermost walk; a walk of this control started while it
        // draws (from a handler) sorts into its own.
        auto& byDistance = outermost ? FTranslucentOrder : ownOrder;
        byDistance.clear();
        // One translucent child or none needs no sorting; the buffer stays empty and childAt reads
        // the list throughout.
        if (TContext3D* context = Context(); context && list.end() - translucent > 1) {
            // The inverse camera matrix takes the camera's origin into world space, so its fourth
            // row is the eye. Squared distances order the same way as real ones and spare a root:
            // {3, 4, 0} gives 25 and {0, 0, 6} gives 36, so the second is drawn first.
            const TMatrix3D& camera = context->CurrentCameraInvMatrix();
            const TPoint3D eye{camera.m41, camera.m42, camera.m43};
            for (auto it = translucent; it != list.end(); ++it) {
                const TPoint3D offset = (*it)->AbsolutePosition() - eye;
                byDistance.emplace_back(offset.X * offset.X + offset.Y * offset.Y + offset.Z * offset.Z, *it);
            }
            // Stable, so children at equal distances keep their list order and do not swap from
            // frame to frame.
            std::stable_sort(byDistance.begin(), byDistance.end(),
                             [](const auto& A, const auto& B) { return A.first > B.first; });
        }
        const bool sorted = !byDistance.empty();
        bool changed = false;
        const size_t count = list.size();
        auto childAt = [&](size_t AIndex) {
            return AIndex < opaqueCount || !sorted ? list[AIndex] : byDistance[AIndex - opaqueCount].second;
        };
        for (size_t i = 0; i < count; ++i) {
            TControl3D* child = childAt(i);
            PrefetchAhead(childAt, i, count);
            if (child->FDrawnInPass == pass)
                continue;
            // Marked before it draws, because its drawing may free it. The mark also keeps a
            // restarted walk from drawing it twice.
            child->FDrawnInPass = pass;
            child->RenderInternal();
            // From here on the child is not touched; the check reads only this control's own
            // counter.
            if (FRenderingListGeneration != generation) {
                changed = true;
                break;
            }
        }
        // Each restart has marked at least one more child, so the loop ends once drawing stops
        // changing the tree.
        if (!changed)
            return;
    }
}

// Gives the world ray under a screen point for this control's projection. False, with the outputs
// untouched, when there is no context; a context implies a viewport, so FViewport can be used
// after that check.
bool TControl3D::ScreenRay(const TPointF& AScreenPoint, TVector3D& ARayPos, TVector3D& ARayDir) const {
    TContext3D* context = Context();
    if (!context)
        return false;
    const TPointF local = FViewport->ScreenToLocal(AScreenPoint);
    context->Pick(local.X, local.Y, FProjection, ARayPos, ARayDir);
    return true;
}

// Tells whether the control is hit closer than anything found so far. GlobalDistance is read but
// not lowered: that is left to the caller, who may still turn the hit down. ADistance can be
// written even when the answer is false. Controls of another projection than GlobalProjection are
// passed over.
bool TControl3D::NearerHit(const TPointF& AScreenPoint, float& ADistance) {
    if (FProjection != GlobalProjection || !FHitTest)
        return false;
    TVector3D rayPos, rayDir;
    if (!ScreenRay(AScreenPoint, rayPos, rayDir))
        return false;
    // The ray goes into the control's own space, where its shape is easy to test. The start has a
    // last component of 1 and is moved by the matrix; the direction has 0 and is only turned and
    // scaled.
    const TMatrix3D& inverse = InvAbsoluteMatrix();
    TVector3D hit;
    if (!RayCastIntersect(TVector3D::Create(rayPos.X, rayPos.Y, rayPos.Z, 1.0f) * inverse,
                          TVector3D::Create(rayDir.X, rayDir.Y, rayDir.Z, 0.0f) * inverse, hit))
        return false;
    // The hit goes back to world space before measuring, since local distances of differently
    // scaled controls cannot be compared: 10 units in the world are 5 inside a control scaled by
    // 2.
    const TPoint3D worldHit = LocalToAbsolute3D({hit.X, hit.Y, hit.Z});
    ADistance = worldHit.Distance({rayPos.X, rayPos.Y, rayPos.Z});
    if (ADistance >= GlobalDistance)
        return false;
    return true;
}

namespace {

// The pick walk over the visible 3D children, last to first, a later hit replacing an earlier one
// (each hit has lowered GlobalDistance, so the last answer is the nearest); AAsk asks one child.
template <class TResult, class TAsk> TResult* ChildrenHit(TControl3D& AParent, TAsk AAsk) {
    // At equal distances the child asked first wins, which is the later one in the children's
    // order, because NearerHit accepts only a smaller distance.
    TResult* result = nullptr;
    for (int i = AParent.ChildrenCount() - 1; i >= 0; --i)
        if (auto* child = dynamic_cast<TControl3D*>(AParent.Children(i)); child && child->Visible())
            if (TResult* hit = AAsk(*child))
                result = hit;
    return result;
}

} // namespace

// Children are asked first, and a hit among them is returned without testing this control, even
// where its own surface is nearer. HitTest switches off this control alone; its children can still
// be hit.
TControl3D* TControl3D::ObjectAtPoint(const TPointF& AScreenPoint) {
    if (!FVisible)
        return nullptr;
    if (TControl3D* hit = ChildrenHit<TControl3D>(
            *this, [&](TControl3D& AChild) { return AChild.ObjectAtPoint(AScreenPoint); }))
        return hit;
    float distance = 0;
    if (!NearerHit(AScreenPoint, distance))
        return nullptr;
    GlobalDistance = distance;
    return this;
}

// The same walk as ObjectAtPoint, except that a control also has to accept the drag.
// GlobalDistance is lowered only on acceptance, so a control that refuses does not hide a willing
// one behind it.
IControl* TControl3D::FindTarget(const TPointF& AScreenPoint, const TDragObject& AData) {
    if (!FVisible)
        return nullptr;
    if (IControl* hit = ChildrenHit<IControl>(
            *this, [&](TControl3D& AChild) { return AChild.FindTarget(AScreenPoint, AData); }))
        return hit;
    float distance = 0;
    if (!NearerHit(AScreenPoint, distance))
        return nullptr;
    IControl* target = DropTargetAt(AScreenPoint, AData);
    if (target)
        GlobalDistance = distance;
    return target;
}

// The operation starts as None, so a control whose DragOver leaves it alone, as with no handler
// set, is no target.
IControl* TControl3D::DropTargetAt(const TPointF& AScreenPoint, const TDragObject& AData) {
    TDragOperation operation = TDragOperation::None;
    DragOver(AData, AScreenPoint, operation);
    return operation != TDragOperation::None ? this : nullptr;
}

// InputHandlers() reads the events without making their block, so a control nobody listens to goes
// without one. The other drag methods work the same way.
void TControl3D::DragEnter(const TDragObject& AData, const TPointF& APoint) {
    if (InputHandlers().OnDragEnter)
        InputHandlers().OnDragEnter(this, AData, APoint);
}

void TControl3D::DragOver(const TDragObject& AData, const TPointF& APoint, TDragOperation& AOperation) {
    if (InputHandlers().OnDragOver)
        InputHandlers().OnDragOver(this, AData, APoint, AOperation);
}

void TControl3D::DragDrop(const TDragObject& AData, const TPointF& APoint) {
    if (InputHandlers().OnDragDrop)
        InputHandlers().OnDragDrop(this, AData, APoint);
}

void TControl3D::DragLeave() {
    if (InputHandlers().OnDragLeave)
        InputHandlers().OnDragLeave(this);
}

void TControl3D::DragEnd(bool ADropped) {
    if (InputHandlers().OnDragEnd)
        InputHandlers().OnDragEnd(this, ADropped);
}

// Climbs from the viewport to the nearest scene, which runs the drag. False when the control has
// no viewport or the viewport stands in no scene.
bool TControl3D::BeginDrag() {
    TDragObject data;
    data.Source = this;
    for (TFmxObject* object = FViewportObject; object; object = object->Parent())
        if (auto* scene = dynamic_cast<IScene*>(object))
            return scene->StartDrag(this, data);
    return false;
}

// Both vectors have to be in the control's own space already; callers multiply by
// InvAbsoluteMatrix first.
bool TControl3D::RayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir,
                                  TVector3D& AIntersection) {
    return DoRayCastIntersect(ARayPos, ARayDir, AIntersection);
}

// For a box of size 2 and a ray from {0, 0, -5} along {0, 0, 1}, X and Y are parallel and inside
// their slabs, Z is crossed at 4 and 6, and the hit is {0, 0, -1}. The parameter counts in lengths
// of the direction, which need not be 1.
bool TControl3D::DoRayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir,
                                    TVector3D& AIntersection) {
    // Slabs of the box around the origin; the nearest crossing in front of the ray's start.
    const float origin[3] = {ARayPos.X, ARayPos.Y, ARayPos.Z};
    const float direction[3] = {ARayDir.X, ARayDir.Y, ARayDir.Z};
    // The absolute value lets a negative size describe the same box as a positive one.
    const float half[3] = {std::abs(FWidth) * 0.5f, std::abs(FHeight) * 0.5f, std::abs(FDepth) * 0.5f};
    float tNear = -std::numeric_limits<float>::infinity();
    float tFar = std::numeric_limits<float>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        // A ray parallel to this slab never crosses its faces, and dividing by zero would give
        // infinities or NaN. It misses if it starts outside the slab; otherwise this axis sets no
        // limit.
        if (direction[axis] == 0.0f) {
            if (origin[axis] < -half[axis] || origin[axis] > half[axis])
                return false;
            continue;
        }
        float t1 = (-half[axis] - origin[axis]) / direction[axis];
        float t2 = (half[axis] - origin[axis]) / direction[axis];
        // A negative direction meets the far face first, so the crossings are put in order.
        if (t1 > t2)
            std::swap(t1, t2);
        tNear = std::max(tNear, t1);
        tFar = std::min(tFar, t2);
        // The ray leaves one slab before it enters another, so it passes the box by.
        if (tNear > tFar)
            return false;
    }
    // The whole box lies behind the start of the ray.
    if (tFar < 0.0f)
        return false;
    // A start inside the box has its entry behind it, so the exit is used: from the centre of the
    // size 2 box along Z the crossings are -1 and 1, and the hit is {0, 0, 1}.
    const float t = tNear >= 0.0f ? tNear : tFar;
    AIntersection = TVector3D::Create(origin[0] + direction[0] * t, origin[1] + direction[1] * t,
                                      origin[2] + direction[2] * t, 1.0f);
    return true;
}

// Answers only whether the ray meets this control; distance and other controls in front play no
// part.
bool TControl3D::WorldRayHits(const TVector3D& ARayPos, const TVector3D& ARayDir) {
    const TMatrix3D& inverse = InvAbsoluteMatrix();
    TVector3D hit;
    return RayCastIntersect(TVector3D::Create(ARayPos.X, ARayPos.Y, ARayPos.Z, 1.0f) * inverse,
                            TVector3D::Create(ARayDir.X, ARayDir.Y, ARayDir.Z, 0.0f) * inverse, hit);
}

// The press is noted before any handler runs, as the control may be gone afterwards. The order is
// the 3D event, the plain one, then DblClick for the second press of a double click.
void TControl3D::MouseDown3D(TMouseButton AButton, TShiftState AShift, float AX, float AY,
                             const TVector3D& ARayPos, const TVector3D& ARayDir) {
    if (AButton == TMouseButton::mbLeft) {
        FPressed = true;
        FPressWasDouble = AShift.Contains(ssDouble);
    }
    // A handler may free the control (a box removed when it is clicked): nothing of it is touched
    // after that.
    const TFreeWatch watch(this);
    if (InputHandlers().OnMouseDown3D)
        InputHandlers().OnMouseDown3D(this, AButton, AShift, AX, AY, ARayPos, ARayDir);
    if (!watch.Freed() && InputHandlers().OnMouseDown)
        InputHandlers().OnMouseDown(this, AButton, AShift, AX, AY);
    if (!watch.Freed() && AButton == TMouseButton::mbLeft && AShift.Contains(ssDouble))
        DblClick();
}

// The watch is asked again between the two events, because the first handler may have freed the
// control.
void TControl3D::MouseMove3D(TShiftState AShift, float AX, float AY, const TVector3D& ARayPos,
                             const TVector3D& ARayDir) {
    const TFreeWatch watch(this);
    if (InputHandlers().OnMouseMove3D)
        InputHandlers().OnMouseMove3D(this, AShift, AX, AY, ARayPos, ARayDir);
    if (!watch.Freed() && InputHandlers().OnMouseMove)
        InputHandlers().OnMouseMove(this, AShift, AX, AY);
}

// A click needs a left press noted on this control, a release whose ray still hits it, and HitTest
// on. In a double click the first release calls Click, the second press calls DblClick, and the
// second release calls neither.
void TControl3D::MouseUp3D(TMouseButton AButton, TShiftState AShift, float AX, float AY,
                           const TVector3D& ARayPos, const TVector3D& ARayDir) {
    const TFreeWatch watch(this);
    if (InputHandlers().OnMouseUp3D)
        InputHandlers().OnMouseUp3D(this, AButton, AShift, AX, AY, ARayPos, ARayDir);
    if (!watch.Freed() && InputHandlers().OnMouseUp)
        InputHandlers().OnMouseUp(this, AButton, AShift, AX, AY);
    if (watch.Freed())
        return;
    if (AButton == TMouseButton::mbLeft && FPressed) {
        // Cleared before Click, which may free the control; nothing is touched after that call.
        FPressed = false;
        // The release of a double click ends it: the first release already clicked.
        if (!FPressWasDouble && FHitTest && WorldRayHits(ARayPos, ARayDir))
            Click();
    }
}

// The mouse methods of a 3D control take screen points, so what comes from the scene is turned
// into screen coordinates. Without a scene above, the point is returned unchanged.
TPointF TControl3D::SceneToLocal(const TPointF& APoint) const {
    for (TFmxObject* object = FViewportObject; object; object = object->Parent())
        if (auto* scene = dynamic_cast<IScene*>(object))
            return scene->LocalToScreen(APoint);
    return APoint;
}

// The viewport hears of the gesture first (its rig turns the scene), then the control handles it;
// a viewport handler that frees the control leaves it untouched.
void TControl3D::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    const TFreeWatch watch(this);
    if (FViewport) {
        // The viewport gets the point in its own coordinates; the control's handlers further on
        // get AX and AY as they came.
        const TPointF local = FViewport->ScreenToLocal({AX, AY});
        FViewport->SceneMouseDown(AButton, AShift, local.X, local.Y);
    }
    // The ray is cast after the viewport has handled the press, so it goes by any camera movement
    // that this caused.
    TVector3D rayPos, rayDir;
    if (!watch.Freed() && ScreenRay({AX, AY}, rayPos, rayDir))
        MouseDown3D(AButton, AShift, AX, AY, rayPos, rayDir);
}

// Without a context there is no ray, and then neither the 3D nor the plain move event is called.
void TControl3D::MouseMove(TShiftState AShift, float AX, float AY) {
    const TFreeWatch watch(this);
    if (FViewport) {
        const TPointF local = FViewport->ScreenToLocal({AX, AY});
        FViewport->SceneMouseMove(AShift, local.X, local.Y);
    }
    TVector3D rayPos, rayDir;
    if (!watch.Freed() && ScreenRay({AX, AY}, rayPos, rayDir))
        MouseMove3D(AShift, AX, AY, rayPos, rayDir);
}

void TControl3D::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    const TFreeWatch watch(this);
    if (FViewport) {
        const TPointF local = FViewport->ScreenToLocal({AX, AY});
        FViewport->SceneMouseUp(AButton, AShift, local.X, local.Y);
    }
    TVector3D rayPos, rayDir;
    if (!watch.Freed() && ScreenRay({AX, AY}, rayPos, rayDir))
        MouseUp3D(AButton, AShift, AX, AY, rayPos, rayDir);
}

// Both the viewport and the control's handler receive the same AHandled, so the handler is called
// even when the viewport has set it and may change it again.
void TControl3D::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    const TFreeWatch watch(this);
    if (FViewport)
        FViewport->SceneMouseWheel(AShift, AWheelDelta, AHandled);
    if (!watch.Freed() && InputHandlers().OnMouseWheel)
        InputHandlers().OnMouseWheel(this, AShift, AWheelDelta, AHandled);
}

// Key and character go by reference, so what a handler changes reaches the caller.
void TControl3D::KeyDown(uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
    if (InputHandlers().OnKeyDown)
        InputHandlers().OnKeyDown(this, AKey, AKeyChar, AShift);
}

void TControl3D::KeyUp(uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) {
    if (InputHandlers().OnKeyUp)
        InputHandlers().OnKeyUp(this, AKey, AKeyChar, AShift);
}

void TControl3D::Click() {
    if (InputHandlers().OnClick)
        InputHandlers().OnClick(this);
}

void TControl3D::DblClick() {
    if (InputHandlers().OnDblClick)
        InputHandlers().OnDblClick(this);
}

// The flag changes before the animation is triggered, because triggers test the IsMouseOver
// property.
void TControl3D::DoMouseEnter() {
    FIsMouseOver = true;
    StartTriggerAnimation(this, "IsMouseOver");
    if (InputHandlers().OnMouseEnter)
        InputHandlers().OnMouseEnter(this);
}

// Leaving also drops the press, so a release after the mouse has left and come back makes no
// click.
void TControl3D::DoMouseLeave() {
    FIsMouseOver = false;
    FPressed = false;
    StartTriggerAnimation(this, "IsMouseOver");
    if (InputHandlers().OnMouseLeave)
        InputHandlers().OnMouseLeave(this);
}

// ---------------------------------------------------------------------------------------
// TDummy, TCamera, TLight, TProxyObject

PLATFORM_IMPLEMENT_CLASS(TDummy, "Platform.Controls3D") {}

PLATFORM_IMPLEMENT_CLASS(TCamera, "Platform.Controls3D") {
    c.Property("AngleOfView", &TCamera::AngleOfView, &TCamera::SetAngleOfView, 45.0f);
    c.Property("Target", &TCamera::Target, &TCamera::SetTarget);
}

// A camera is not meant to be found by picking; its children can still be.
TCamera::TCamera(TComponent* AOwner) : TControl3D(AOwner) {
    SetHitTest(false);
}

void TCamera::SetAngleOfView(float AValue) {
    if (FAngleOfView == AValue)
        return;
    FAngleOfView = AValue;
    Repaint();
}

// Null is accepted and returns the camera to its own direction.
void TCamera::SetTarget(TControl3D* AValue) {
    if (!ReplaceLinkedComponent(FTarget, AValue))
        return;
    Repaint();
}

// Clears the pointer when the target goes away, so CameraMatrix does not read a destroyed control.
void TCamera::Notification(TComponent* AComponent, TOperation AOperation) {
    TControl3D::Notification(AComponent, AOperation);
    if (AOperation == opRemove && AComponent == FTarget)
        FTarget = nullptr;
}

// With a target the camera looks at it and its own rotation plays no part; otherwise it looks
// along its own Z axis. The up vector is negated in both cases, since Y points down here: an
// unrotated camera gets {0, -1, 0} either way.
TMatrix3D TCamera::CameraMatrix() const {
    const TPoint3D eye = AbsolutePosition();
    if (FTarget)
        return TMatrix3D::CreateLookAtRH(eye, FTarget->AbsolutePosition(), {0.0f, -1.0f, 0.0f});
    const TVector3D direction = AbsoluteDirection();
    const TVector3D up = AbsoluteUp();
    return TMatrix3D::CreateLookAtDirRH(eye, {direction.X, direction.Y, direction.Z}, {-up.X, -up.Y, -up.Z});
}

PLATFORM_IMPLEMENT_CLASS(TLight, "Platform.Controls3D") {
    c.Property("LightType", &TLight::LightType, &TLight::SetLightType, TLightType::Point);
    c.Property("Color", &TLight::Color, &TLight::SetColor, TAlphaColors::White);
    c.Property("SpotCutOff", &TLight::SpotCutOff, &TLight::SetSpotCutOff, 180.0f);
    c.Property("SpotExponent", &TLight::SpotExponent, &TLight::SetSpotExponent, 0.0f);
    c.Property("Enabled", &TLight::Enabled, &TLight::SetEnabled, true);
}

TLight::TLight(TComponent* AOwner) : TControl3D(AOwner) {
    SetHitTest(false);
}

// The setters call this without comparing values, so setting the same value again also asks for a
// repaint.
void TLight::Changed() {
    Repaint();
}

void TLight::SetLightType(TLightType AValue) {
    FLightType = AValue;
    Changed();
}

void TLight::SetColor(TAlphaColor AValue) {
    FColor = AValue;
    Changed();
}

void TLight::SetSpotCutOff(float AValue) {
    FSpotCutOff = AValue;
    Changed();
}

void TLight::SetSpotExponent(float AValue) {
    FSpotExponent = AValue;
    Changed();
}

void TLight::SetEnabled(bool AValue) {
    FEnabled = AValue;
    Changed();
}

// Gathers the settings with the position and direction in world space, as they are at the time of
// the call. A light that is off is described too, with its first value false. The order of the
// values has to match TLightDescription.
TLightDescription TLight::LightDescription() const {
    const TVector3D direction = AbsoluteDirection();
    return {FEnabled,
            FLightType,
            FColor,
            FSpotCutOff,
            FSpotExponent,
            AbsolutePosition(),
            {direction.X, direction.Y, direction.Z}};
}

// The old viewport is saved first because the base class overwrites it. The light then leaves the
// old viewport before it joins the new one; moving to null only takes it out.
void TLight::SetNewViewport(IViewport3D* AViewport) {
    IViewport3D* previous = FViewport;
    TFmxObject* previousObject = FViewportObject;
    TControl3D::SetNewViewport(AViewport);
    // A viewport that is being destroyed drops its lights itself.
    if (previous && !previousObject->ComponentState().Contains(csDestroying))
        previous->RemoveLight(this);
    if (AViewport)
        AViewport->AddLight(this);
}

PLATFORM_IMPLEMENT_CLASS(TProxyObject, "Platform.Controls3D") {
    c.Property("SourceObject", &TProxyObject::SourceObject, &TProxyObject::SetSourceObject);
}

// A proxy that was its own source would call its own Render without end. Null is accepted and
// leaves the proxy with nothing to draw.
void TProxyObject::SetSourceObject(TControl3D* AValue) {
    if (AValue == this)
        throw EArgumentException("A proxy cannot show itself");
    if (!ReplaceLinkedComponent(FSourceObject, AValue))
        return;
    Repaint();
}

// Calls the source's Render and not its RenderInternal, so the source's matrix, visibility,
// OnRender handler and children play no part.
void TProxyObject::Render() {
    // The source draws with this proxy's matrix, which RenderInternal has put into the context.
    if (FSourceObject)
        FSourceObject->Render();
}

// Clears the pointer when the source goes away; the proxy then draws nothing and cannot be hit.
void TProxyObject::Notification(TComponent* AComponent, TOperation AOperation) {
    TControl3D::Notification(AComponent, AOperation);
    if (AOperation == opRemove && AComponent == FSourceObject)
        FSourceObject = nullptr;
}

// The ray is already in the proxy's space, so the source's shape is tested as if it stood where
// the proxy does. The proxy's own size is not used, and without a source there is no hit.
bool TProxyObject::DoRayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir,
                                      TVector3D& AIntersection) {
    return FSourceObject && FSourceObject->RayCastIntersect(ARayPos, ARayDir, AIntersection);
}

// Has to be called explicitly, unlike the events below, which register themselves during static
// initialisation.
void RegisterControls3DClasses() {
    RegisterFmxClasses({TFmxObject::StaticClass(), TControl3D::StaticClass(), TDummy::StaticClass(),
                        TCamera::StaticClass(), TLight::StaticClass(), TProxyObject::StaticClass(),
                        TColorMaterialSource::StaticClass()});
}

namespace {

// An input event of the control's block: read without making the block, bound through it.
template <class S> void RegisterInputEvent(const char* AName, TEvent<S> TControl3D::TInputEvents::*AEvent) {
    // The lambdas capture AEvent by value, so they do not depend on this call's parameter still
    // being there.
    RegisterFormEventThrough<TControl3D, S>(
        AName,
        [AEvent](const TControl3D* AControl) -> const TEvent<S>& {
            return AControl->InputHandlers().*AEvent;
        },
        [AEvent](TControl3D* AControl, const TEvent<S>& AValue) {
            AControl->InputEvents().*AEvent = AValue;
        });
}

// The constant exists so that its initialiser runs the registrations. OnRender is registered
// directly because it is a member of the control and not of the input block.
const bool GControl3DEvents = [] {
    RegisterInputEvent("OnClick", &TControl3D::TInputEvents::OnClick);
    RegisterInputEvent("OnMouseDown", &TControl3D::TInputEvents::OnMouseDown);
    RegisterInputEvent("OnMouseMove", &TControl3D::TInputEvents::OnMouseMove);
    RegisterInputEvent("OnMouseUp", &TControl3D::TInputEvents::OnMouseUp);
    RegisterInputEvent("OnMouseWheel", &TControl3D::TInputEvents::OnMouseWheel);
    RegisterInputEvent("OnKeyDown", &TControl3D::TInputEvents::OnKeyDown);
    RegisterInputEvent("OnKeyUp", &TControl3D::TInputEvents::OnKeyUp);
    RegisterFormEvent("OnRender", &TControl3D::OnRender);
    RegisterInputEvent("OnDragEnter", &TControl3D::TInputEvents::OnDragEnter);
    RegisterInputEvent("OnDragOver", &TControl3D::TInputEvents::OnDragOver);
    RegisterInputEvent("OnDragDrop", &TControl3D::TInputEvents::OnDragDrop);
    RegisterInputEvent("OnDragLeave", &TControl3D::TInputEvents::OnDragLeave);
    RegisterInputEvent("OnDragEnd", &TControl3D::TInputEvents::OnDragEnd);
    RegisterInputEvent("OnDblClick", &TControl3D::TInputEvents::OnDblClick);
    RegisterInputEvent("OnMouseEnter", &TControl3D::TInputEvents::OnMouseEnter);
    RegisterInputEvent("OnMouseLeave", &TControl3D::TInputEvents::OnMouseLeave);
    return true;
}();

} // namespace

} // namespace Platform
