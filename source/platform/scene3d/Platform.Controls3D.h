// The 3D controls live in that tree: each TControl3D has a position, rotation angle and scale
// (TPosition3D objects), a local matrix made from them and an absolute matrix (local times the
// parent's absolute, row vectors, Y down), worked out lazily when first read after a change
// anywhere above. A control that joins a tree under a viewport (IViewport3D) learns it and
// reaches the viewport's context through it; lights tell the viewport when they join and leave.
#pragma once

#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.ObjectTree.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.Context3D.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

enum TShiftStateItem { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateItem>;
enum class TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

using TKeyEvent = TEvent<void(TObject* ASender, uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift)>;

// What a drag carries: the object it started from, and data or file names.
struct TDragObject {
    TObject* Source = nullptr;
    TValue Data;
    std::vector<std::string> Files;
};
// What a drop would do; None refuses it.
enum class TDragOperation : uint8_t { None, Move, Copy, Link };
// Whether a press and a move on a control start a drag by themselves (dmAutomatic) or only a
// BeginDrag call does (dmManual).
enum class TDragMode : uint8_t { dmManual, dmAutomatic };
PLATFORM_ENUM_NAMES(TDragMode, "dmManual", "dmAutomatic")
// Points are the control's own coordinates (a 3D control's: the screen point).
using TDragEnterEvent = TEvent<void(TObject* ASender, const TDragObject& AData, const TPointF& APoint)>;
using TDragOverEvent = TEvent<void(TObject* ASender, const TDragObject& AData, const TPointF& APoint,
                                   TDragOperation& AOperation)>;
using TDragDropEvent = TEvent<void(TObject* ASender, const TDragObject& AData, const TPointF& APoint)>;
// The drag that started from the control is over: ADropped when a target took the drop.
using TDragEndEvent = TEvent<void(TObject* ASender, bool ADropped)>;

// What input is routed to: the control under the pointer, a 2D control or a 3D one. Points are
// the scene's client coordinates (a form's client pixels).
class IControl {
public:
    virtual ~IControl() = default;
    virtual TFmxObject* GetObject() = 0;
    virtual TPointF SceneToLocal(const TPointF& APoint) const = 0;
    virtual bool AutoCapture() const = 0;
    virtual void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) = 0;
    virtual void MouseMove(TShiftState AShift, float AX, float AY) = 0;
    virtual void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) = 0;
    virtual void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) = 0;
    virtual void DoMouseEnter() = 0;
    virtual void DoMouseLeave() = 0;
    // Keyboard: whether the control takes the focus now; keys reach it while it has it, and a
    // key it used is set to 0.
    virtual bool AcceptsFocus() const { return false; }
    virtual void KeyDown(uint16_t& /*AKey*/, char32_t& /*AKeyChar*/, TShiftState /*AShift*/) {}
    virtual void KeyUp(uint16_t& /*AKey*/, char32_t& /*AKeyChar*/, TShiftState /*AShift*/) {}
    // The focus arrived or left.
    virtual void DoEnter() {}
    virtual void DoExit() {}
    // A drag over the control (points in its own coordinates): DragOver sets the operation a drop
    // would do (None: it refuses).
    virtual void DragEnter(const TDragObject& /*AData*/, const TPointF& /*APoint*/) {}
    virtual void DragOver(const TDragObject& /*AData*/, const TPointF& /*APoint*/,
                          TDragOperation& /*AOperation*/) {}
    virtual void DragDrop(const TDragObject& /*AData*/, const TPointF& /*APoint*/) {}
    virtual void DragLeave() {}
    // The drag this control started is over (ADropped: a target took it).
    virtual void DragEnd(bool /*ADropped*/) {}
    // Whether a press and a move start a drag by themselves.
    virtual TDragMode GetDragMode() const { return TDragMode::dmManual; }
    // Starts a drag carrying the control (see IScene::StartDrag); false when no scene takes it.
    virtual bool BeginDrag() { return false; }
    // The press in progress no longer belongs to the control (a drag took the pointer over): it
    // forgets it without a release or a click.
    virtual void CancelMouse() {}
};

// What shows a tree of 2D controls: it owns the canvas they paint on and repaints when told.
class IScene {
public:
    virtual ~IScene() = default;
    virtual TFmxObject* GetObject() = 0;
    // The canvas painting happens on (valid during the scene's paint).
    virtual TCanvas* GetCanvas() = 0;
    virtual float GetSceneScale() const = 0;
    // Marks ARect (scene coordinates) for repainting.
    virtual void AddUpdateRect(const TRectF& ARect) = 0;
    // A control's painting just reached ARect (scene coordinates), further out of its bounds than
    // its paint before (a glow turned on): a scene painting a part alone paints this too.
    virtual void PaintReached(const TRectF& /*ARect*/) {}
    // Scene coordinates to and from the screen's.
    virtual TPointF LocalToScreen(const TPointF& APoint) const = 0;
    virtual TPointF ScreenToLocal(const TPointF& APoint) const = 0;
    // Whether the scene is on screen now (a form that has been shown and not hidden).
    virtual bool IsSceneShown() const = 0;
    // Lays the scene's own children out again.
    virtual void SceneRealign() = 0;
    // The control of the scene that has the keyboard focus (null: none), and moving it; scenes
    // without keyboard input keep none.
    virtual IControl* GetFocused() { return nullptr; }
    virtual void SetFocused(IControl* /*AControl*/) {}
    // Starts a drag from ASource carrying AData; a scene inside another hands it outwards to the
    // window's scene, which runs the drag. False when nothing runs drags here.
    virtual bool StartDrag(IControl* /*ASource*/, const TDragObject& /*AData*/) { return false; }
    // Whether the scene shows its canvas through the GPU (its canvas has a TCanvasGpuHost): a GPU
    // picture painted into it is then drawn from its texture each time the scene is shown.
    virtual bool ShowsThroughGpu() const { return false; }
    // APicture has a new frame: the scene shows it again, without painting the rest when the
    // picture has its place from the last paint (else it paints, which places it).
    virtual void GpuPictureChanged(TGpuPicture& /*APicture*/) {}
};

class TControl3D;

// A point value with change events. Setting the whole point signals OnChange once when it
// changes; setting one coordinate signals that coordinate's event when it has a handler, else
// OnChange. The NoChange setter writes silently.
//
// The events live in a block made when one of them is first reached: a control's Position, Scale,
// RotationAngle and RotationCenter (one of each per object of a scene) are then 64 bytes each.
// Until then a control's point calls the control's own handler, which its OnChange holds once the
// block is made (MatrixChanged, or RotationChanged for the rotation angle).
class TPosition3D : public TPersistent {
    PLATFORM_CLASS(TPosition3D, TPersistent)
    PLATFORM_FIELDS(PLATFORM_FIELD(FPoint), PLATFORM_FIELD(FDefaultValue))
public:
    explicit TPosition3D(const TPoint3D& ADefaultValue = {});
    ~TPosition3D() override;

    TPoint3D Point() const {
        Resolve();
        return FPoint;
    }
    void SetPoint(const TPoint3D& AValue);
    // The point with W = 1; writing takes X, Y and Z.
    TVector3D Vector() const { return TVector3D::Create(Point()); }
    void SetVector(const TVector3D& AValue) { SetPoint({AValue.X, AValue.Y, AValue.Z}); }
    float X() const { return Point().X; }
    float Y() const { return Point().Y; }
    float Z() const { return Point().Z; }
    void SetX(float AValue);
    void SetY(float AValue);
    void SetZ(float AValue);
    void SetPointNoChange(const TPoint3D& AValue) {
        Resolve();
        FPoint = AValue;
    }
    const TPoint3D& DefaultValue() const { return FDefaultValue; }
    void SetDefaultValue(const TPoint3D& AValue) { FDefaultValue = AValue; }
    // Stored in forms only when it differs from its default.
    bool IsPointStored() const {
        Resolve();
        return !(FPoint.X == FDefaultValue.X && FPoint.Y == FDefaultValue.Y && FPoint.Z == FDefaultValue.Z);
    }

    void Assign(const TPersistent* ASource) override;

    TNotifyEvent& OnChange() { return Events().OnChange; }
    TNotifyEvent& OnChangeX() { return Events().OnChangeX; }
    TNotifyEvent& OnChangeY() { return Events().OnChangeY; }
    TNotifyEvent& OnChangeZ() { return Events().OnChangeZ; }

private:
    friend class TControl3D;
    struct TEvents {
        TNotifyEvent OnChange;
        TNotifyEvent OnChangeX;
        TNotifyEvent OnChangeY;
        TNotifyEvent OnChangeZ;
    };
    // Which handler of FControl a change calls while the events are not made.
    enum class TControlHandler : std::uint8_t { None, Matrix, Rotation };
    TEvents& Events();
    // For the control whose point this is.
    void LinkTo(TControl3D* AControl, TControlHandler AHandler) {
        FControl = AControl;
        FHandler = AHandler;
    }
    // OnChange, or the control's handler while the events are not made.
    void NotifyChange();
    void Changed(TNotifyEvent TEvents::*AAxisEvent);
    // Brings the point up to date when the control it belongs to has a local matrix not yet
    // decomposed (defined after TControl3D).
    void Resolve() const;

    TPoint3D FPoint;
    TPoint3D FDefaultValue;
    // The control whose Position, Scale, RotationAngle or RotationCenter this is; null for a
    // free-standing point.
    TControl3D* FControl = nullptr;
    std::unique_ptr<TEvents> FEvents;
    TControlHandler FHandler = TControlHandler::None;
};

// An object made on first use and owned alone; a copy copies the object (or none).
template <class T> class TCopiedBox {
public:
    TCopiedBox() = default;
    TCopiedBox(const TCopiedBox& AOther) { *this = AOther; }
    TCopiedBox& operator=(const TCopiedBox& AOther) {
        if (this != &AOther)
            FValue = AOther.FValue ? std::make_unique<T>(*AOther.FValue) : nullptr;
        return *this;
    }
    explicit operator bool() const { return FValue != nullptr; }
    T* Get() const { return FValue.get(); }
    void Make() { FValue = std::make_unique<T>(); }

private:
    std::unique_ptr<T> FValue;
};

class TControl3D;
class TCamera;
class TLight;

// What a 3D control needs of the viewport that shows it.
class IViewport3D {
public:
    virtual ~IViewport3D() = default;
    virtual TFmxObject* GetObject() = 0;
    virtual TContext3D* GetContext() = 0;
    virtual TCamera* GetCamera() = 0;
    virtual void SetCamera(TCamera* ACamera) = 0;
    virtual bool GetUsingDesignCamera() = 0;
    // The camera the scene is drawn with (the design camera or Camera).
    virtual TCamera* GetCurrentCamera() = 0;
    virtual float GetViewportScale() = 0;
    virtual int GetLightCount() = 0;
    virtual TLight* GetLight(int AIndex) = 0;
    virtual void AddLight(TLight* ALight) = 0;
    virtual void RemoveLight(TLight* ALight) = 0;
    // Between the screen and the viewport's own pixels.
    virtual TPointF ScreenToLocal(const TPointF& APoint) = 0;
    virtual TPointF LocalToScreen(const TPointF& APoint) = 0;
    virtual void NeedRender() = 0;
    // For a viewport that keeps what it knows of its tree between frames (a list of the controls it
    // draws and their boxes). SceneTreeChanged: what the list holds changed (a control joined or
    // left the tree, moved among its parent's children, was shown or hidden, a control's own list
    // of children that the viewport had cleared was made again). SceneBoxChanged: AControl's
    // culling box may have moved (its matrix or size, what its box is made of, its lock or culling
    // opt-out); told once until the viewport takes the control's box again (TControl3D::SetListPlace).
    // The defaults do nothing.
    virtual void SceneTreeChanged() {}
    virtual void SceneBoxChanged(TControl3D*) {}
    // A pointer gesture that went to one of the scene's 3D controls (the control under the pointer
    // takes it), told to the viewport before the control's own handlers run, in the viewport's own
    // pixels: what watches every gesture over the viewport (a camera rig) sees it whatever it
    // starts on. The defaults do nothing.
    virtual void SceneMouseDown(TMouseButton, TShiftState, float, float) {}
    virtual void SceneMouseMove(TShiftState, float, float) {}
    virtual void SceneMouseUp(TMouseButton, TShiftState, float, float) {}
    virtual void SceneMouseWheel(TShiftState, int, bool&) {}
};

using TRenderEvent = TEvent<void(TObject* ASender, TContext3D* AContext)>;
using TMouseEvent =
    TEvent<void(TObject* ASender, TMouseButton AButton, TShiftState AShift, float AX, float AY)>;
using TMouseMoveEvent = TEvent<void(TObject* ASender, TShiftState AShift, float AX, float AY)>;
using TMouseWheelEvent = TEvent<void(TObject* ASender, TShiftState AShift, int AWheelDelta, bool& AHandled)>;
// Mouse events of 3D controls carry the pick ray in world space.
using TMouseEvent3D = TEvent<void(TObject* ASender, TMouseButton AButton, TShiftState AShift, float AX,
                                  float AY, const TVector3D& ARayPos, const TVector3D& ARayDir)>;
using TMouseMoveEvent3D = TEvent<void(TObject* ASender, TShiftState AShift, float AX, float AY,
                                      const TVector3D& ARayPos, const TVector3D& ARayDir)>;

// A 3D object of the scene. Its local matrix is scale, then rotation about the rotation centre,
// then translation to Position: S * T(-C) * R * T(C) * T(P) with row vectors. RotationAngle holds
// degrees about X, then Y, then Z (R = Rx * Ry * Rz); a change rebuilds the quaternion from it
// and saves the angle it was built from. Writing the quaternion (Quaternion) sets the rotation
// directly and leaves RotationAngle as it was.
class TControl3D : public TFmxObject, public IControl {
    PLATFORM_CLASS(TControl3D, TFmxObject)
    PLATFORM_HEARS_LINKS_ONLY(TControl3D)
    // Its points call MatrixChanged and RotationChanged while they have no events of their own.
    friend class TPosition3D;
    // The state a copy takes; the viewport link, parent control, absolute matrices and rendering
    // list follow from the copy's place in its tree.
    PLATFORM_FIELDS(PLATFORM_FIELD(FPosition), PLATFORM_FIELD(FRotationAngle), PLATFORM_FIELD(FScale),
                    PLATFORM_FIELD(FRotationCenter), PLATFORM_FIELD(FLocalMatrix),
                    PLATFORM_FIELD(FQuaternion), PLATFORM_FIELD(FSavedRotationAngle), PLATFORM_FIELD(FWidth),
                    PLATFORM_FIELD(FHeight), PLATFORM_FIELD(FDepth), PLATFORM_FIELD(FOpaque),
                    PLATFORM_FIELD(FOpacity), PLATFORM_FIELD(FZWrite), PLATFORM_FIELD(FTwoSide),
                    PLATFORM_FIELD(FVisible), PLATFORM_FIELD(FHitTest), PLATFORM_FIELD(FProjection),
                    PLATFORM_FIELD(FLocked), PLATFORM_FIELD(FCursor), PLATFORM_FIELD(OnRender),
                    PLATFORM_FIELD(FInputEvents), PLATFORM_FIELD(FDragMode),
                    PLATFORM_FIELD(FVisibleContextMenu))

    // The state that a frame's list and an animation step read and write comes first in the
    // object, in three cache lines: the flags with the size, the link to the viewport and what a
    // local matrix write touches besides the matrix (what the list reads: visibility, lock, culling
    // opt-out and the size; the box goes through the absolute matrix); then the local matrix; then
    // the absolute matrix. A local matrix write touches the first two, the list the first and the
    // third. The events and the rarely used state follow.
protected:
    enum class TRenderingListState : std::uint8_t { Stale, Valid, Cleared };

private:
    alignas(64) bool FVisible = true;
    bool FLocked = false;

protected:
    // Whether a frame may leave the control out when its box is outside the view; the engine's
    // controls publish it. Kept here, beside the flags the list reads.
    bool FFrustumCullingCheck = true;

private:
    mutable bool FRecalcAbsolute = true;
    mutable bool FRecalcInverse = true;
    // The local matrix was written by SetLocalMatrixDecomposedLater and not decomposed yet.
    mutable bool FDecompositionPending = false;
    TRenderingListState FRenderingListState = TRenderingListState::Stale;
    bool FOpaque = false;
    // FChildControls is not empty: a leaf's draw reads no line of its child lists.
    bool FHasChildControls = false;
    // Set with FRecalcAbsolute, cleared by TakeAbsoluteMatrixChange.
    mutable bool FAbsoluteMatrixChanged = true;

protected:
    float FWidth = 1.0f;
    float FHeight = 1.0f;
    float FDepth = 1.0f;
    // Read by every draw (the opacity multiplies down the parents).
    float FOpacity = 1.0f;

private:
    // Counts the clearings of the rendering list, so that a walk over it sees a change.
    uint32_t FRenderingListGeneration = 0;
    int FUpdating = 0;
    // A matrix change came inside an update; EndUpdate reads it beside the count.
    bool FMatrixChangePending = false;
    // The viewport was told of a box change (SceneBoxChanged) and has not taken the box again.
    bool FBoxReported = false;

protected:
    IViewport3D* FViewport = nullptr;
    // The viewport as an object, to see whether it is being destroyed without a virtual call.
    TFmxObject* FViewportObject = nullptr;

private:
    TControl3D* FParentControl = nullptr; // the parent when it is a 3D control

protected:
    alignas(64) TMatrix3D FLocalMatrix = TMatrix3D::Identity;

private:
    alignas(64) mutable TMatrix3D FAbsoluteMatrix = TMatrix3D::Identity;

public:
    // Asked for on every draw: the start of a cache line, where the test for a handler and a
    // method handler's call read one line of it.
    alignas(64) TRenderEvent OnRender;

private:
    // The children that are 3D controls, in the children's order.
    std::vector<TControl3D*> FChildControls;
    // Empty while not valid.
    std::vector<TControl3D*> FRenderingList;
    std::uint32_t FListPlace = 0;

public:
    explicit TControl3D(TComponent* AOwner);
    ~TControl3D() override;

    TPosition3D* Position() const { return FPosition.get(); }
    void SetPosition(TPosition3D* AValue) { FPosition->Assign(AValue); }
    TPosition3D* RotationAngle() const { return FRotationAngle.get(); }
    void SetRotationAngle(TPosition3D* AValue) { FRotationAngle->Assign(AValue); }
    TPosition3D* Scale() const { return FScale.get(); }
    void SetScale(TPosition3D* AValue) { FScale->Assign(AValue); }
    TPosition3D* RotationCenter() const { return FRotationCenter.get(); }
    void SetRotationCenter(TPosition3D* AValue) { FRotationCenter->Assign(AValue); }
    // Quaternion, RotationAngle and saved angle back to no rotation.
    void ResetRotationAngle();

    // The transformation state that engine code reads and writes directly; after writing the
    // local matrix, call RecalcAbsolute.
    const TMatrix3D& LocalMatrix() const { return FLocalMatrix; }
    void SetLocalMatrix(const TMatrix3D& AValue) {
        ResolveLocalMatrix();
        FLocalMatrix = AValue;
    }
    // Writes the local matrix and leaves Position, Scale, RotationAngle and the quaternion to be
    // worked out from it by DecomposeLocalMatrix when one of them is next read or written: a node
    // that an animation moves every frame pays for the decomposition only when someone looks. For
    // classes that override DecomposeLocalMatrix; the caller calls RecalcAbsolute. The saved
    // rotation angle goes back to zero with the decomposition (a matrix write replaces the angles),
    // so that the write touches only the matrix and the flags line.
    void SetLocalMatrixDecomposedLater(const TMatrix3D& AValue) {
        FLocalMatrix = AValue;
        FDecompositionPending = true;
    }
    // Starts loading what a local matrix write and a visibility test touch into the cache (the
    // flags line, the local matrix and, for a write through a virtual call, the class pointer): a
    // walk that writes many controls asks a few ahead.
    void PrefetchMatrixWrite(bool AClassPointer) const {
        if (AClassPointer)
            __builtin_prefetch(static_cast<const void*>(this));
        __builtin_prefetch(&FVisible, 1);
        __builtin_prefetch(&FLocalMatrix, 1);
    }
    // The same for what a frame's list reads (the class pointer, the flags line with the size, the
    // absolute matrix).
    void PrefetchListState() const {
        __builtin_prefetch(static_cast<const void*>(this));
        __builtin_prefetch(&FVisible);
        __builtin_prefetch(&FAbsoluteMatrix);
    }
    // Works out a pending decomposition now.
    void ResolveLocalMatrix() const {
        if (FDecompositionPending)
            DecomposePending();
    }
    const TQuaternion3D& Quaternion() const {
        ResolveLocalMatrix();
        return FQuaternion;
    }
    // Sets the rotation (normalised) and rebuilds the local matrix.
    void SetQuaternion(const TQuaternion3D& AValue);
    // Sets the field only.
    void SetQuaternionNoChange(const TQuaternion3D& AValue) {
        ResolveLocalMatrix();
        FQuaternion = AValue;
    }
    const TPoint3D& SavedRotationAngle() const {
        ResolveLocalMatrix();
        return FSavedRotationAngle;
    }
    void SetSavedRotationAngle(const TPoint3D& AValue) {
        ResolveLocalMatrix();
        FSavedRotationAngle = AValue;
    }
    // Local times the parent's absolute (the parent's is the identity when it is no 3D control).
    const TMatrix3D& AbsoluteMatrix() const;
    const TMatrix3D& InvAbsoluteMatrix() const;
    // Whether the absolute matrix changed since the last call: for a control that keeps what it
    // works out of it (a mesh, its draw matrices).
    bool TakeAbsoluteMatrixChange() const {
        const bool changed = FAbsoluteMatrixChanged;
        FAbsoluteMatrixChanged = false;
        return changed;
    }
    // Marks the absolute matrices of this control and everything under it as out of date.
    void RecalcAbsolute();
    // Rebuilds the local matrix from Position, Scale, RotationCenter and the quaternion (deferred
    // while updating), then RecalcAbsolute and Repaint. The handler of every change event.
    virtual void MatrixChanged(TObject* ASender);
    void Repaint();

    TPoint3D AbsolutePosition() const;
    void SetAbsolutePosition(const TPoint3D& AValue);
    // Rows of the absolute matrix, normalised: local +Z, -X... see the .cpp.
    TVector3D AbsoluteDirection() const;
    TVector3D AbsoluteLeft() const;
    TVector3D AbsoluteUp() const;
    TPoint3D LocalToAbsolute3D(const TPoint3D& APoint) const { return APoint * AbsoluteMatrix(); }
    TPoint3D AbsoluteToLocal3D(const TPoint3D& APoint) const { return APoint * InvAbsoluteMatrix(); }

    float Width() const { return FWidth; }
    float Height() const { return FHeight; }
    float Depth() const { return FDepth; }
    virtual void SetWidth(float AValue);
    virtual void SetHeight(float AValue);
    virtual void SetDepth(float AValue);
    // Called after a size change.
    virtual void Resize3D() {}

    bool Opaque() const { return FOpaque; }
    // Moves the control to the other stage of its parent's rendering list.
    void SetOpaque(bool AValue);
    float Opacity() const { return FOpacity; }
    void SetOpacity(float AValue);
    // Opacity times the parent control's absolute opacity.
    float AbsoluteOpacity() const;
    bool IsOpacityStored() const { return FOpacity != 1.0f; }
    bool ZWrite() const { return FZWrite; }
    void SetZWrite(bool AValue) { FZWrite = AValue; }
    bool TwoSide() const { return FTwoSide; }
    void SetTwoSide(bool AValue) { FTwoSide = AValue; }
    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool AValue);
    bool HitTest() const { return FHitTest; }
    void SetHitTest(bool AValue) { FHitTest = AValue; }
    TProjection Projection() const { return FProjection; }
    virtual void SetProjection(TProjection AValue);
    bool Locked() const { return FLocked; }
    // The lock counts for what a frame draws at design time: the viewport hears of a change.
    void SetLocked(bool AValue) {
        if (FLocked == AValue)
            return;
        FLocked = AValue;
        ReportBoxChange();
    }
    int Cursor() const { return FCursor; }
    void SetCursor(int AValue) { FCursor = AValue; }
    TDragMode DragMode() const { return FDragMode; }
    void SetDragMode(TDragMode AValue) { FDragMode = AValue; }
    // Whether a right click on the control shows the context menu of the control that holds it.
    bool VisibleContextMenu() const { return FVisibleContextMenu; }
    void SetVisibleContextMenu(bool AValue) { FVisibleContextMenu = AValue; }
    // The pointer is over the control: the pick under it answers with this control.
    bool IsMouseOver() const { return FIsMouseOver; }

    // Matrix rebuilds wait until the last EndUpdate. Virtual: a control that batches more work in
    // the bracket (a terrain rebuilding once) is bracketed the same through a base pointer.
    virtual void BeginUpdate() { ++FUpdating; }
    virtual void EndUpdate();
    int UpdateCount() const { return FUpdating; }
    bool IsUpdating() const { return FUpdating > 0; }

    IViewport3D* Viewport() const { return FViewport; }
    // The viewport's context; null outside a viewport.
    TContext3D* Context() const;
    // Records the viewport this control is in now (ParentChanged tells every control of a subtree
    // that moved).
    virtual void SetNewViewport(IViewport3D* AViewport);

    // Draws the control when visible: its render matrix into the context, Render, OnRender,
    // then RenderChildren.
    void RenderInternal();
    // What the control's draw sets of the GPU's state (its program, values and textures), as a key
    // shared by controls that draw with the same state, so that a list may draw them one after
    // another. Null (the default) when the draw must keep its place in the list: a draw that
    // needs what was drawn before it, or that runs code of its own.
    virtual const void* DrawStateKey() const { return nullptr; }
    // Starts bringing in the lines of AControl's object that drawing any control reads: its first
    // line (type and state), the flags, the absolute matrix and OnRender. Changes nothing. A walk
    // that draws a list asks for a later control's lines while the ones before it draw, instead
    // of waiting for them one at a time on their first reads.
    static void PrefetchForDraw(const TControl3D* AControl) noexcept {
        __builtin_prefetch(AControl);
        __builtin_prefetch(&AControl->FVisible);
        __builtin_prefetch(&AControl->FAbsoluteMatrix);
        __builtin_prefetch(&AControl->OnRender);
    }
    // The same for the rest of what drawing the control reads, a draw apart, one link further at
    // each step: AStep 0 asks for the lines of its own object a subclass's draw reads (the lines
    // PrefetchForDraw brought in having come), AStep 1 for the objects those lines point to, and
    // so on up to PrefetchSteps - 1, each step reading only what the steps before brought in.
    // Changes nothing. A control that draws from the base's lines only has nothing to add.
    static constexpr std::size_t PrefetchSteps = 4;
    virtual void PrefetchReferencesForDraw(int AStep) const noexcept { (void)AStep; }
    // A list walk's part at step AIndex of ACount, AAt(i) giving the i-th control: the object of
    // the control PrefetchSteps + 1 ahead, and each step of the ones between, the nearest taking
    // the last. A control's data then arrives over the draws before its own. AAsked(i) leaves out
    // the controls it says no to (by default every control is asked).
    struct TAskEvery {
        bool operator()(std::size_t) const noexcept { return true; }
    };
    template <class TControlAt, class TAskedAt = TAskEvery>
    static void PrefetchAhead(TControlAt&& AAt, std::size_t AIndex, std::size_t ACount,
                              TAskedAt&& AAsked = {}) noexcept {
        if (const std::size_t next = AIndex + PrefetchSteps + 1; next < ACount && AAsked(next))
            PrefetchForDraw(AAt(next));
        for (std::size_t step = 0; step < PrefetchSteps; ++step)
            if (const std::size_t at = AIndex + PrefetchSteps - step; at < ACount && AAsked(at))
                AAt(at)->PrefetchReferencesForDraw(static_cast<int>(step));
    }
    // The matrix Render draws with: the absolute matrix, unless the control lays its geometry out
    // from somewhere else than its centre.
    virtual TMatrix3D RenderMatrix() const { return AbsoluteMatrix(); }
    virtual void Render() {}
    // Renders the children of the rendering list (opaque ones first).
    virtual void RenderChildren();
    // The visible and hidden 3D children, the opaque ones first; made again after a change among
    // them, empty while cleared.
    const std::vector<TControl3D*>& RenderingList();
    // The children that are 3D controls, in the children's order.
    const std::vector<TControl3D*>& ChildControls() const { return FChildControls; }
    // Empties the rendering list and keeps it empty: RenderChildren draws none of the children
    // until a change among them (one added, removed, shown, hidden, made opaque or translucent) or
    // a move of this control to another viewport lists them again. A viewport that draws every
    // control of its tree from a list of its own clears the lists of the controls it lists, so
    // that none draws its children a second time.
    void ClearRenderingList() { DropRenderingList(TRenderingListState::Cleared); }
    // The rendering list is made again at its next use.
    void InvalidateRenderingList() { DropRenderingList(TRenderingListState::Stale); }
    // The same, unless a viewport cleared the list to draw the children itself: for a change of
    // this control's own matrix, which changes nothing of who draws its children.
    void InvalidateRenderingListUnlessCleared() {
        if (FRenderingListState != TRenderingListState::Cleared)
            DropRenderingList(TRenderingListState::Stale);
    }
    // Tells the viewport that the control's culling box may have changed (SceneBoxChanged), once
    // until the viewport takes the box again.
    void ReportBoxChange() {
        if (FBoxReported || !FViewport)
            return;
        FBoxReported = true;
        FViewport->SceneBoxChanged(this);
    }
    // Where the viewport's list holds the control (kept for that viewport alone); setting it also
    // means the viewport has taken the control's box, so the next change is reported again.
    std::uint32_t ListPlace() const { return FListPlace; }
    void SetListPlace(std::uint32_t APlace) {
        FListPlace = APlace;
        FBoxReported = false;
    }

    // Picking. The viewport sets GlobalDistance (the farthest hit it wants) and GlobalProjection,
    // then asks each root control; a control answers itself only when nearer than GlobalDistance,
    // and lowers it to its own distance.
    static inline float GlobalDistance = 0.0f;
    static inline TProjection GlobalProjection = TProjection::Camera;
    // The control under a screen point: children asked last to first, a later hit replacing an
    // earlier one; only when none answered, this control itself.
    virtual TControl3D* ObjectAtPoint(const TPointF& AScreenPoint);
    // A ray in this control's own coordinates; AIntersection is the hit in the same coordinates.
    bool RayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir, TVector3D& AIntersection);
    // The world ray under a screen point (through the viewport and its context).
    bool ScreenRay(const TPointF& AScreenPoint, TVector3D& ARayPos, TVector3D& ARayDir) const;

    virtual void MouseDown3D(TMouseButton AButton, TShiftState AShift, float AX, float AY,
                             const TVector3D& ARayPos, const TVector3D& ARayDir);
    virtual void MouseMove3D(TShiftState AShift, float AX, float AY, const TVector3D& ARayPos,
                             const TVector3D& ARayDir);
    virtual void MouseUp3D(TMouseButton AButton, TShiftState AShift, float AX, float AY,
                           const TVector3D& ARayPos, const TVector3D& ARayDir);
    void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) override;
    void KeyDown(uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) override;
    void KeyUp(uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) override;
    // A left press and release with the pick ray on the control both times.
    virtual void Click();
    // The second press of a double click (ssDouble with the left button); no click follows it.
    virtual void DblClick();

    // What a drop at a screen point would land on: as ObjectAtPoint, but only controls whose
    // DragOver accepts AData count (the children asked last to first, then this control).
    virtual IControl* FindTarget(const TPointF& AScreenPoint, const TDragObject& AData);
    void DragEnter(const TDragObject& AData, const TPointF& APoint) override;
    void DragOver(const TDragObject& AData, const TPointF& APoint, TDragOperation& AOperation) override;
    void DragDrop(const TDragObject& AData, const TPointF& APoint) override;
    void DragLeave() override;
    void DragEnd(bool ADropped) override;
    TDragMode GetDragMode() const override { return FDragMode; }
    bool BeginDrag() override;
    void CancelMouse() override { FPressed = false; }

    // Routed input (IControl): points are the scene's; the 3D events get the pick ray under the
    // point and the point on the screen.
    TFmxObject* GetObject() override { return this; }
    // The screen point the pick ray starts from.
    TPointF SceneToLocal(const TPointF& APoint) const override;
    bool AutoCapture() const override { return false; }
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseMove(TShiftState AShift, float AX, float AY) override;
    void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    // The pointer came onto the control or left it (IsMouseOver, OnMouseEnter, OnMouseLeave).
    void DoMouseEnter() override;
    void DoMouseLeave() override;

    // OnRender stands with the fields a draw reads, above. The input events live in a block made
    // when one of them is first reached (most objects of a scene have none): a handler is bound
    // through these, and the control reads them through InputHandlers without making the block.
    TMouseEvent& OnMouseDown() { return InputEvents().OnMouseDown; }
    TMouseMoveEvent& OnMouseMove() { return InputEvents().OnMouseMove; }
    TMouseEvent& OnMouseUp() { return InputEvents().OnMouseUp; }
    TMouseWheelEvent& OnMouseWheel() { return InputEvents().OnMouseWheel; }
    TKeyEvent& OnKeyDown() { return InputEvents().OnKeyDown; }
    TKeyEvent& OnKeyUp() { return InputEvents().OnKeyUp; }
    TNotifyEvent& OnClick() { return InputEvents().OnClick; }
    TNotifyEvent& OnDblClick() { return InputEvents().OnDblClick; }
    TNotifyEvent& OnMouseEnter() { return InputEvents().OnMouseEnter; }
    TNotifyEvent& OnMouseLeave() { return InputEvents().OnMouseLeave; }
    TMouseEvent3D& OnMouseDown3D() { return InputEvents().OnMouseDown3D; }
    TMouseMoveEvent3D& OnMouseMove3D() { return InputEvents().OnMouseMove3D; }
    TMouseEvent3D& OnMouseUp3D() { return InputEvents().OnMouseUp3D; }
    TDragEnterEvent& OnDragEnter() { return InputEvents().OnDragEnter; }
    TDragOverEvent& OnDragOver() { return InputEvents().OnDragOver; }
    TDragDropEvent& OnDragDrop() { return InputEvents().OnDragDrop; }
    TNotifyEvent& OnDragLeave() { return InputEvents().OnDragLeave; }
    TDragEndEvent& OnDragEnd() { return InputEvents().OnDragEnd; }

public:
    struct TInputEvents {
        TMouseEvent OnMouseDown;
        TMouseMoveEvent OnMouseMove;
        TMouseEvent OnMouseUp;
        TMouseWheelEvent OnMouseWheel;
        TKeyEvent OnKeyDown;
        TKeyEvent OnKeyUp;
        TNotifyEvent OnClick;
        TNotifyEvent OnDblClick;
        TNotifyEvent OnMouseEnter;
        TNotifyEvent OnMouseLeave;
        TMouseEvent3D OnMouseDown3D;
        TMouseMoveEvent3D OnMouseMove3D;
        TMouseEvent3D OnMouseUp3D;
        TDragEnterEvent OnDragEnter;
        TDragOverEvent OnDragOver;
        TDragDropEvent OnDragDrop;
        TNotifyEvent OnDragLeave;
        TDragEndEvent OnDragEnd;
    };
    // The input events as they are, an empty set while none was reached.
    const TInputEvents& InputHandlers() const {
        static const TInputEvents none;
        return FInputEvents ? *FInputEvents.Get() : none;
    }

    // The events, made when none were.
    TInputEvents& InputEvents() {
        if (!FInputEvents)
            FInputEvents.Make();
        return *FInputEvents.Get();
    }

protected:
protected:
    // OnRender's handler is the class's own code, which keeps to the engine's GL rules: it is
    // called as it is. Any other handler is outside code (Platform.GlState.h, TOutsideGlCode).
    virtual bool OwnRenderHandler() const { return false; }
    // The control at the screen point drops take: this one unless it refuses AData (a control
    // holding others, a 3D layer, may name one of them).
    virtual IControl* DropTargetAt(const TPointF& AScreenPoint, const TDragObject& AData);
    void ParentChanged() override;
    void DoInsertObject(int AIndex, TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    // The hit of a ray (own coordinates) with the box of Width x Height x Depth around the origin.
    virtual bool DoRayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir,
                                    TVector3D& AIntersection);
    virtual void RotationChanged(TObject* ASender);
    // Sets Position, Scale, the quaternion and RotationAngle from the local matrix without change
    // events, for SetLocalMatrixDecomposedLater.
    virtual void DecomposeLocalMatrix() {}
    void RebuildRenderingList();
    // Visible or Opaque: a change makes the parent's rendering list again, and repaints.
    void SetListedFlag(bool& AFlag, bool AValue);
    void DropRenderingList(TRenderingListState AState) {
        // A list that is not valid is empty already: a control written often leaves it alone.
        if (FRenderingListState == TRenderingListState::Valid)
            FRenderingList.clear();
        // A list the viewport cleared draws the children again once made: the viewport that drew
        // them lists its tree again (and clears it).
        else if (FRenderingListState == TRenderingListState::Cleared &&
                 AState == TRenderingListState::Stale && FViewport)
            FViewport->SceneTreeChanged();
        FRenderingListState = AState;
        ++FRenderingListGeneration;
    }

    TObjectPtr<TPosition3D> FPosition;
    TObjectPtr<TPosition3D> FRotationAngle;
    TObjectPtr<TPosition3D> FScale;
    TObjectPtr<TPosition3D> FRotationCenter;
    TQuaternion3D FQuaternion = TQuaternion3D::Identity;

private:
    // Where the pick ray under the screen point meets this control, as a distance from the ray's
    // start; false when the control takes no part in the pick (another projection, no hit test),
    // when the ray misses, or when the hit is not nearer than GlobalDistance.
    bool NearerHit(const TPointF& AScreenPoint, float& ADistance);
    // Whether a world-space ray meets the control.
    bool WorldRayHits(const TVector3D& ARayPos, const TVector3D& ARayDir);
    void UpdateAbsolute() const;
    void PropagateViewport(IViewport3D* AViewport);
    void DecomposePending() const;

    mutable TMatrix3D FInvAbsoluteMatrix = TMatrix3D::Identity;
    TPoint3D FSavedRotationAngle;
    bool FZWrite = true;
    bool FTwoSide = false;
    bool FHitTest = true;
    TProjection FProjection = TProjection::Camera;
    int FCursor = 0;
    TDragMode FDragMode = TDragMode::dmManual;
    bool FVisibleContextMenu = true;
    bool FIsMouseOver = false;
    // The left button went down on the control and has not come up; the press was a double click.
    bool FPressed = false;
    bool FPressWasDouble = false;
    // While RenderChildren walks this control's list; the walk that drew this control last.
    bool FRenderingChildren = false;
    uint64_t FDrawnInPass = 0;
    // The translucent children by distance while they are drawn (its room kept between frames).
    std::vector<std::pair<float, TControl3D*>> FTranslucentOrder;
    // A copy of the control (a duplicate) copies the events.
    TCopiedBox<TInputEvents> FInputEvents;
};

inline void TPosition3D::Resolve() const {
    if (FControl)
        FControl->ResolveLocalMatrix();
}

// A control without geometry: a handle to group and move others.
class TDummy : public TControl3D {
    PLATFORM_CLASS(TDummy, TControl3D)
    PLATFORM_HEARS_LINKS_ONLY(TDummy)
public:
    explicit TDummy(TComponent* AOwner) : TControl3D(AOwner) {}

protected:
    bool DoRayCastIntersect(const TVector3D&, const TVector3D&, TVector3D&) override { return false; }
};

// A camera. With a Target it looks at the target's absolute position with up (0, -1, 0);
// without, it looks along its own +Z with its own -Y as up (so a camera that is not turned
// looks along +Z with up (0, -1, 0)).
class TCamera : public TControl3D {
    PLATFORM_CLASS(TCamera, TControl3D)
    PLATFORM_FIELDS(PLATFORM_FIELD(FAngleOfView), PLATFORM_REF_FIELD(FTarget))
public:
    explicit TCamera(TComponent* AOwner);

    float AngleOfView() const { return FAngleOfView; }
    void SetAngleOfView(float AValue);
    TControl3D* Target() const { return FTarget; }
    void SetTarget(TControl3D* AValue);
    // The view matrix.
    TMatrix3D CameraMatrix() const;

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    bool DoRayCastIntersect(const TVector3D&, const TVector3D&, TVector3D&) override { return false; }

private:
    float FAngleOfView = 45.0f;
    TControl3D* FTarget = nullptr;
};

// A light. It tells its viewport (AddLight/RemoveLight) when it joins or leaves the viewport's
// tree; it shines along its absolute direction from its absolute position.
class TLight : public TControl3D {
    PLATFORM_CLASS(TLight, TControl3D)
    PLATFORM_HEARS_LINKS_ONLY(TLight)
    PLATFORM_FIELDS(PLATFORM_FIELD(FLightType), PLATFORM_FIELD(FColor), PLATFORM_FIELD(FSpotCutOff),
                    PLATFORM_FIELD(FSpotExponent), PLATFORM_FIELD(FEnabled))
public:
    explicit TLight(TComponent* AOwner);

    TLightType LightType() const { return FLightType; }
    void SetLightType(TLightType AValue);
    TAlphaColor Color() const { return FColor; }
    void SetColor(TAlphaColor AValue);
    float SpotCutOff() const { return FSpotCutOff; }
    void SetSpotCutOff(float AValue);
    float SpotExponent() const { return FSpotExponent; }
    void SetSpotExponent(float AValue);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    TLightDescription LightDescription() const;

    void SetNewViewport(IViewport3D* AViewport) override;

protected:
    bool DoRayCastIntersect(const TVector3D&, const TVector3D&, TVector3D&) override { return false; }

private:
    void Changed();

    TLightType FLightType = TLightType::Point;
    TAlphaColor FColor = TAlphaColors::White;
    float FSpotCutOff = 180.0f;
    float FSpotExponent = 0.0f;
    bool FEnabled = true;
};

// Draws and picks another control (its source) with its own place in the scene.
class TProxyObject : public TControl3D {
    PLATFORM_CLASS(TProxyObject, TControl3D)
    PLATFORM_FIELDS(PLATFORM_REF_FIELD(FSourceObject))
public:
    explicit TProxyObject(TComponent* AOwner) : TControl3D(AOwner) {}

    TControl3D* SourceObject() const { return FSourceObject; }
    void SetSourceObject(TControl3D* AValue);
    void Render() override;

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    bool DoRayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir,
                            TVector3D& AIntersection) override;

private:
    TControl3D* FSourceObject = nullptr;
};

// Makes the 3D control classes known to form files.
void RegisterControls3DClasses();

} // namespace Platform
