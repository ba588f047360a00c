// 2D controls: the control base with layout (Align, Margins, Padding), painting through the
// scene's canvas, hit testing and mouse input. The two interfaces that join the tree to what shows
// it, IScene (a form, or a layer that paints its 2D children into a bitmap) and IControl (anything
// input can be routed to, 2D or 3D), stand with the 3D controls, which use them too.
#pragma once

#include "platform/io/Platform.Graphics.h"
#include "platform/runtime/Platform.Types3D.h"
#include "platform/scene3d/Platform.Controls3D.h"
#include "platform/ui/Platform.Styles.h"
#include "platform/ui/Platform.UITypes.h"

#include <functional>
#include <string>

namespace Platform {

class TControl;
class TPopupMenu;

// Four sides: margins outside a control, padding inside it.
class TBounds : public TPersistent {
    PLATFORM_CLASS(TBounds, TPersistent)
public:
    TBounds() = default;
    float Left() const { return FLeft; }
    float Top() const { return FTop; }
    float Right() const { return FRight; }
    float Bottom() const { return FBottom; }
    void SetLeft(float AValue) { Set(FLeft, AValue); }
    void SetTop(float AValue) { Set(FTop, AValue); }
    void SetRight(float AValue) { Set(FRight, AValue); }
    void SetBottom(float AValue) { Set(FBottom, AValue); }
    void SetAll(float ALeft, float ATop, float ARight, float ABottom);
    bool IsEmpty() const { return FLeft == 0 && FTop == 0 && FRight == 0 && FBottom == 0; }
    void Assign(const TPersistent* ASource) override;

    TNotifyEvent OnChange;

private:
    void Set(float& AField, float AValue);
    float FLeft = 0, FTop = 0, FRight = 0, FBottom = 0;
};

// A point with change events. Form files store a coordinate only when it differs from the
// point's default ((0, 0) unless made with another: a scale's (1, 1)).
class TPosition : public TPersistent {
    PLATFORM_CLASS(TPosition, TPersistent)
public:
    explicit TPosition(const TPointF& ADefault = {}) : FPoint(ADefault), FDefault(ADefault) {}
    const TPointF& DefaultValue() const { return FDefault; }
    bool IsXStored() const { return FPoint.X != FDefault.X; }
    bool IsYStored() const { return FPoint.Y != FDefault.Y; }
    float X() const { return FPoint.X; }
    float Y() const { return FPoint.Y; }
    void SetX(float AValue) { SetPoint({AValue, FPoint.Y}); }
    void SetY(float AValue) { SetPoint({FPoint.X, AValue}); }
    TPointF Point() const { return FPoint; }
    void SetPoint(const TPointF& AValue);
    void Assign(const TPersistent* ASource) override;

    TNotifyEvent OnChange;

private:
    TPointF FPoint;
    TPointF FDefault;
};

class TControl;

// A control's size as one value: Width and Height (the control stores them itself), and whether
// the platform's default size for the control's kind is meant.
class TControlSize : public TPersistent {
    PLATFORM_CLASS(TControlSize, TPersistent)
public:
    explicit TControlSize(TControl* AControl = nullptr) : FControl(AControl) {}
    float Width() const;
    float Height() const;
    void SetWidth(float AValue);
    void SetHeight(float AValue);
    bool PlatformDefault() const { return FPlatformDefault; }
    void SetPlatformDefault(bool AValue) { FPlatformDefault = AValue; }
    void Assign(const TPersistent* ASource) override;

private:
    TControl* FControl;
    bool FPlatformDefault = false;
};

// What a container lays out (AlignControls): a 2D control, or a 3D layer standing in its parent's
// plane. Rectangles are in the parent's layout coordinates.
class IAlignable {
public:
    virtual ~IAlignable() = default;
    virtual TAlignLayout Align() const = 0;
    virtual TAnchors Anchors() const = 0;
    virtual TBounds* Margins() const = 0;
    // Whether it takes part in its parent's layout now (a hidden control does not).
    virtual bool InLayout() const = 0;
    virtual TRectF LayoutRect() const = 0;
    virtual void SetLayoutRect(const TRectF& ARect) = 0;
};

// The size of the area a container last laid its children out in: anchored children move by what
// the area changed since. Unknown until the first layout or the first child.
struct TAnchorArea {
    float Width = -1, Height = -1;
    bool Known() const { return Width >= 0; }
    void Remember(const TRectF& AArea) {
        Width = AArea.Width();
        Height = AArea.Height();
    }
    void RememberOnce(const TRectF& AArea) {
        if (!Known())
            Remember(AArea);
    }
};

using TMouseEvent =
    TEvent<void(TObject* ASender, TMouseButton AButton, TShiftState AShift, float AX, float AY)>;
using TMouseMoveEvent = TEvent<void(TObject* ASender, TShiftState AShift, float AX, float AY)>;
using TMouseWheelEvent = TEvent<void(TObject* ASender, TShiftState AShift, int AWheelDelta, bool& AHandled)>;
using TOnPaintEvent = TEvent<void(TObject* ASender, TCanvas* ACanvas, const TRectF& ARect)>;
// Asked before a control takes the focus; clearing ACanFocus refuses it.
using TCanFocusEvent = TEvent<void(TObject* ASender, bool& ACanFocus)>;

// A 2D control. Its Position is its top-left corner in the parent control's coordinates (or the
// scene's, under a form); Align places it within the parent's area less the parent's Padding and
// its own Margins, and then overrides Position and the aligned sides of the size.
//
// Scale and RotationAngle transform the control where it stands: it is scaled from its top-left
// corner, then turned by RotationAngle degrees (clockwise on screen) about RotationCenter (a
// fraction of its scaled size; the middle by default), then placed at Position. Painting, hit
// tests and the conversions between local, scene and screen points all go through that matrix;
// layout keeps to the untransformed bounds.
class TControl : public TFmxObject, public IControl, public IAlignable {
    PLATFORM_CLASS(TControl, TFmxObject)
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;
    void BeforeDestruction() override;

    TPosition* Position() const { return FPosition.get(); }
    float Width() const { return FWidth; }
    float Height() const { return FHeight; }
    void SetWidth(float AValue) { SetSize(AValue, FHeight); }
    void SetHeight(float AValue) { SetSize(FWidth, AValue); }
    void SetSize(float AWidth, float AHeight);
    void SetBounds(float AX, float AY, float AWidth, float AHeight);
    TBounds* Margins() const override { return FMargins.get(); }
    TBounds* Padding() const { return FPadding.get(); }
    TAlignLayout Align() const override { return FAlign; }
    void SetAlign(TAlignLayout AValue);
    // Only for controls that Align leaves in place (None).
    TAnchors Anchors() const override { return FAnchors; }
    void SetAnchors(TAnchors AValue);
    bool InLayout() const override { return FVisible; }
    TRectF LayoutRect() const override { return BoundsRect(); }
    void SetLayoutRect(const TRectF& ARect) override {
        SetBounds(ARect.Left, ARect.Top, ARect.Width(), ARect.Height());
    }

    TControlSize* Size() const { return FSize.get(); }
    void SetSizeValue(TControlSize* AValue) { FSize->Assign(AValue); }
    TPosition* Scale() const { return FScale.get(); }
    TPosition* RotationCenter() const { return FRotationCenter.get(); }
    float RotationAngle() const { return FRotationAngle; }
    void SetRotationAngle(float AValue);
    // Local points to the parent's coordinates (scale, rotation about the centre, position).
    TMatrix LocalMatrix() const;
    // Local points to the scene's coordinates.
    TMatrix AbsoluteMatrix() const;
    // The control's area is kept out of its parent's own painting (the parent's background does
    // not show under it).
    bool ClipParent() const { return FClipParent; }
    void SetClipParent(bool AValue);

    // (0, 0, Width, Height).
    TRectF LocalRect() const { return TRectF::Create(0, 0, FWidth, FHeight); }
    // In the parent's coordinates, untransformed (what layout places).
    TRectF BoundsRect() const;
    // The box around the transformed control in the scene's coordinates.
    TRectF AbsoluteRect() const;
    // What is drawn of the control: its local rectangle.
    TRectF ClipRect() const { return LocalRect(); }
    TPointF LocalToAbsolute(const TPointF& APoint) const;
    TPointF AbsoluteToLocal(const TPointF& APoint) const;
    TPointF LocalToScreen(const TPointF& APoint) const;
    TPointF ScreenToLocal(const TPointF& APoint) const;

    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue);
    // Visible, and so is every control above it (and the scene is shown).
    bool ParentedVisible() const;
    float Opacity() const { return FOpacity; }
    void SetOpacity(float AValue);
    float AbsoluteOpacity() const;
    bool HitTest() const { return FHitTest; }
    void SetHitTest(bool AValue) { FHitTest = AValue; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    bool AbsoluteEnabled() const;
    bool Locked() const { return FLocked; }
    void SetLocked(bool AValue) { FLocked = AValue; }
    bool ClipChildren() const { return FClipChildren; }
    void SetClipChildren(bool AValue);
    int Cursor() const { return FCursor; }
    void SetCursor(int AValue) { FCursor = AValue; }
    // The look the control paints its background with (Platform.Styles): the one StyleLookup
    // names, else its kind's default (DefaultStyleLookup), in its scene's style book or the
    // platform's default book; null: none (it paints only what Paint draws).
    const std::string& StyleLookup() const { return FStyleLookup; }
    void SetStyleLookup(const std::string& AValue);
    virtual std::string DefaultStyleLookup() const { return {}; }
    TStyleItem* ActiveStyle() const;
    // The style book of the scene the control is in (a form's or a layer's), or null.
    TStyleBook* SceneStyleBook() const;
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool AValue) { FShowHint = AValue; }
    // The text of the small window shown near the pointer after it rested on the control (with
    // ShowHint); a control without one shows the hint of the control that holds it.
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& AValue) { FHint = AValue; }
    // The menu a right click on the control shows (held through free notification); a control
    // without one shows the menu of the control that holds it. With VisibleContextMenu off the
    // control shows none.
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* AValue);
    bool VisibleContextMenu() const { return FVisibleContextMenu; }
    void SetVisibleContextMenu(bool AValue) { FVisibleContextMenu = AValue; }
    // dmAutomatic: a left press and a move of a few pixels start a drag carrying the control.
    TDragMode DragMode() const { return FDragMode; }
    void SetDragMode(TDragMode AValue) { FDragMode = AValue; }
    // A drag is over the control now; with EnableDragHighlight a frame shows it.
    bool IsDragOver() const { return FIsDragOver; }
    bool EnableDragHighlight() const { return FEnableDragHighlight; }
    void SetEnableDragHighlight(bool AValue);
    // The frame drawn inside the control while a drag it accepts is over it.
    static constexpr TAlphaColor DragHighlightColor = 0xFF1E90FF;
    static constexpr float DragHighlightThickness = 2.0f;
    bool AutoCapture() const override { return FAutoCapture; }
    void SetAutoCapture(bool AValue) { FAutoCapture = AValue; }
    bool IsMouseOver() const { return FIsMouseOver; }
    bool Pressed() const { return FPressed; }

    // Layout and repaint wait while updating; EndUpdate of the outermost bracket realigns.
    void BeginUpdate();
    void EndUpdate();
    bool IsUpdating() const;

    // Asks the scene to repaint the control with its children, where they stand now and where the
    // last paint showed them (a move repaints the place left). Where a control's own painting
    // reaches out of its bounds (a glow, a shadow), the last paint's reach counts as its own.
    void Repaint();
    void InvalidateRect(const TRectF& ARect);
    // Lays the children out again.
    void Realign();

    TControl* ParentControl() const { return dynamic_cast<TControl*>(Parent()); }
    // The form or layer that shows the control, or null.
    IScene* Scene() const;
    // The scene's canvas, or null.
    TCanvas* Canvas() const;

    // The topmost visible, hit-testable, enabled control at APoint (scene coordinates) within
    // this one, the children before the control itself; null when none.
    virtual IControl* ObjectAtPoint(const TPointF& APoint);
    // Whether APoint (local) is inside the control for hit testing.
    virtual bool PointInObjectLocal(float AX, float AY) const;
    // Whether the control takes hits now, given its HitTest setting.
    virtual bool CheckHitTest(bool AHitTest) { return AHitTest; }

    // Paints the control and its children on ACanvas, which the scene has prepared: the parent's
    // coordinates are shifted by AOffset and scaled by AScale (or mapped by AParentMatrix) to the
    // canvas's pixels. Opacity and clipping are applied here.
    void PaintTo(TCanvas& ACanvas, const TPointF& AOffset, float AScale);
    void PaintTo(TCanvas& ACanvas, const TMatrix& AParentMatrix);

    // Input, in local coordinates; the scene routes it.
    TFmxObject* GetObject() override { return this; }
    TPointF SceneToLocal(const TPointF& APoint) const override { return AbsoluteToLocal(APoint); }
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseMove(TShiftState AShift, float AX, float AY) override;
    void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) override;
    void DoMouseEnter() override;
    void DoMouseLeave() override;
    // A press and release of the left button inside the control.
    virtual void Click();
    // The second press of a double click (ssDouble with the left button); no click follows it.
    virtual void DblClick();
    void CancelMouse() override;

    // Keyboard focus. A control with CanFocus takes it when clicked or asked (SetFocus) while it
    // and its parents are visible and enabled; Tab steps through the scene's controls with
    // TabStop in TabOrder (-1: where the control stands among its siblings).
    bool CanFocus() const { return FCanFocus; }
    void SetCanFocus(bool AValue) { FCanFocus = AValue; }
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool AValue) { FTabStop = AValue; }
    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int AValue) { FTabOrder = AValue; }
    bool AcceptsFocus() const override;
    // Moves the scene's focus here; false when the control cannot take it now.
    bool SetFocus();
    bool IsFocused() const;
    void KeyDown(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) override;
    void KeyUp(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) override;
    void DoEnter() override;
    void DoExit() override;

    // The control a drop at APoint (scene coordinates) would land on: as ObjectAtPoint, but only
    // controls whose DragOver accepts AData count.
    virtual IControl* FindTarget(const TPointF& APoint, const TDragObject& AData);
    void DragEnter(const TDragObject& AData, const TPointF& APoint) override;
    void DragOver(const TDragObject& AData, const TPointF& APoint, TDragOperation& AOperation) override;
    void DragDrop(const TDragObject& AData, const TPointF& APoint) override;
    void DragLeave() override;
    void DragEnd(bool ADropped) override;
    TDragMode GetDragMode() const override { return FDragMode; }
    // Starts a drag carrying the control in the window it is shown in; false when none runs it.
    bool BeginDrag() override;

    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TMouseWheelEvent OnMouseWheel;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TNotifyEvent OnResize;
    TNotifyEvent OnResized;
    TOnPaintEvent OnPaint;
    // Before the control paints itself (OnPaint comes after).
    TOnPaintEvent OnPainting;
    TCanFocusEvent OnCanFocus;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TDragEnterEvent OnDragEnter;
    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;
    TNotifyEvent OnDragLeave;
    TDragEndEvent OnDragEnd;

    // The children that are 2D controls, in the children's order.
    const std::vector<TControl*>& Controls() const { return FControls; }

protected:
    // Draws the control itself in local coordinates; children are painted afterwards.
    virtual void Paint() {}
    // After the size changed.
    virtual void Resize();
    // Lays out the children; the default is Align.
    virtual void DoRealign();
    // The outermost update bracket ended (after the realignment): the default repaints.
    virtual void UpdateEnded() { Repaint(); }
    // Whether a repaint of the control was held back by an update since it was last repainted.
    bool RepaintWaits() const { return FRepaintWaits; }
    void DoAddObject(TFmxObject* AObject) override;
    void DoInsertObject(int AIndex, TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    void Loaded() override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    // Asks the parent to lay its children out again (this one's place changed).
    void ParentRealign();
    // Draws the drag highlight over the control and its children.
    virtual void PaintDragHighlight(TCanvas& ACanvas);
    // Opacity with which Paint draws (absolute, disabled controls dimmed).
    float PaintOpacity() const;
    // The area the children are aligned in: the local rectangle less the padding.
    TRectF ContentRect() const;

private:
    void MarginsChanged(TObject* ASender);
    void PaddingChanged(TObject* ASender);
    void PositionChanged(TObject* ASender);
    void TransformChanged(TObject* ASender);

    // The children that are 2D controls, in the children's order: paint, clipping, hit tests and
    // update brackets walk these alone, never a viewport's many 3D children.
    std::vector<TControl*> FControls;
    TObjectPtr<TPosition> FPosition;
    TObjectPtr<TBounds> FMargins;
    TObjectPtr<TBounds> FPadding;
    TObjectPtr<TPosition> FScale;
    TObjectPtr<TPosition> FRotationCenter;
    TObjectPtr<TControlSize> FSize;
    float FRotationAngle = 0;
    bool FClipParent = false;
    std::string FStyleLookup;
    float FWidth = 0, FHeight = 0;
    TAlignLayout FAlign = TAlignLayout::None;
    TAnchors FAnchors = AnchorAlign;
    TAnchorArea FAnchorArea;
    bool FCanFocus = false;
    bool FTabStop = true;
    int FTabOrder = -1;
    bool FVisible = true;
    float FOpacity = 1.0f;
    bool FHitTest = true;
    bool FEnabled = true;
    bool FLocked = false;
    bool FClipChildren = false;
    int FCursor = 0;
    bool FShowHint = false;
    std::string FHint;
    TPopupMenu* FPopupMenu = nullptr;
    bool FVisibleContextMenu = true;
    TDragMode FDragMode = TDragMode::dmManual;
    bool FEnableDragHighlight = true;
    bool FIsDragOver = false;
    bool FDragAccepted = false;
    bool FAutoCapture = false;
    bool FIsMouseOver = false;
    bool FPressed = false;
    bool FPressWasDouble = false;
    int FUpdating = 0;
    bool FRealigning = false;
    bool FNeedRealign = false;
    bool FRepaintWaits = false;
    // The scene's area the last paint showed the control in (none before its first paint): its
    // box, grown by how far its own painting reached out of it then (FPaintReach: the distances
    // beyond the left, top, right and bottom sides, in scene units).
    TRectF FPaintedRect;
    TRectF FPaintReach;
    // Where the control stands now, grown by its last paint's reach.
    TRectF ReachRect() const;
    // Adds where the children stand now and where the control and its children were painted.
    void InvalidatePainted(IScene& AScene) const;
    // Keeps where the paint that ended drew: ADrawn (the canvas's pixels) around the control
    // painted with AMatrix; tells the scene when the painting reached further out than before.
    void KeepPainted(IScene& AScene, const TMatrix& AMatrix, const TRect& ADrawn);
};

// Takes the areas of AParent's visible children with ClipParent out of what ACanvas may draw (the
// canvas mapping AParent's coordinates), so that AParent's own painting leaves them free.
void ExcludeClipParents(TCanvas& ACanvas, const TFmxObject& AParent);
void ExcludeClipParents(TCanvas& ACanvas, const TControl& AParent);

// The pointer over one scene: which control holds a pressed button (captured: it gets the release
// wherever it happens, and the moves too when it has AutoCapture) and which one the pointer is over
// (hovered: told when the pointer enters and leaves). Both are held through free notification to
// ANotified, whose Notification must pass removals to Forget. Points are scene coordinates.
class TPointerRouter {
public:
    using THitTest = std::function<IControl*(const TPointF& APoint)>;
    TPointerRouter(TComponent* ANotified, THitTest AHitTest)
        : FNotified(ANotified), FHitTest(std::move(AHitTest)) {}

    IControl* Captured() const { return FCaptured; }
    IControl* Hovered() const { return FHovered; }
    void SetCaptured(IControl* AControl) { Track(FCaptured, AControl); }

    void MouseDown(TMouseButton AButton, TShiftState AShift, const TPointF& APoint);
    void MouseMove(TShiftState AShift, const TPointF& APoint);
    void MouseUp(TMouseButton AButton, TShiftState AShift, const TPointF& APoint);
    void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled);
    // The pointer left the scene: the hovered control is told, unless a button is held.
    void MouseLeave();
    // The scene is hidden: nothing stays captured or hovered.
    void Reset();
    // A drag took the pointer over: the captured control gives its press up (no release, no click).
    void CancelPress();
    // Asks the hit test at APoint and tells the controls the pointer left and entered.
    void UpdateHover(const TPointF& APoint);
    void Forget(TComponent* AComponent);

private:
    void Track(IControl*& AField, IControl* AValue);

    TComponent* FNotified;
    THitTest FHitTest;
    IControl* FCaptured = nullptr;
    IControl* FHovered = nullptr;
    // A left press on a dmAutomatic control: a move far enough from where it went down starts a drag.
    IControl* FDragCandidate = nullptr;
    TPointF FPressPoint;
};

// The keyboard focus of one scene: the focused control, held through free notification to
// ANotified (whose Notification must pass removals to Forget), the keys handed to it, and Tab
// (Shift+Tab backwards) stepping through the scene's focusable controls when the focused one
// leaves the key unused.
class TFocusKeeper {
public:
    explicit TFocusKeeper(TComponent* ANotified) : FNotified(ANotified) {}
    IControl* Focused() const { return FFocused; }
    // Tells the old control it lost the focus and the new one it got it.
    void SetFocused(IControl* AControl);
    // AWrap: Tab past the last stop starts again at the first; without, it is left unused (for
    // the scene around this one to move on).
    void KeyDown(TFmxObject* ARoot, std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift,
                 bool AWrap = true);
    void KeyUp(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift);
    // Focuses the next (or previous) control under ARoot that Tab reaches; false when there is
    // none (or, without AWrap, none after the focused one). A stop that is a scene of its own is
    // entered at its first (last) stop.
    bool FocusNext(TFmxObject* ARoot, bool AForward, bool AWrap = true);
    void Forget(TComponent* AComponent);

private:
    TComponent* FNotified;
    IControl* FFocused = nullptr;
};

// The controls under ARoot that Tab reaches, in tab order. A control that is a scene of its own
// (a 3D layer) counts as one stop; its own controls are its business.
std::vector<IControl*> TabStops(TFmxObject* ARoot);

// A 2D scene of its own resolution painted into a bitmap: what a 2D layer placed in 3D shows. The
// buffer is its own unless the owner hands it one (SetBuffer); with Transparency the background
// stays transparent, else it is Fill. Input arrives in scene coordinates (a 3D hit mapped onto the
// layer) and is routed as a form routes it.
class TBitmapScene : public TFmxObject, public IScene {
    PLATFORM_CLASS(TBitmapScene, TFmxObject)
public:
    using TPointMapping = std::function<TPointF(const TPointF& APoint)>;

    explicit TBitmapScene(TComponent* AOwner);
    ~TBitmapScene() override;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // The resolution the children are laid out and painted at.
    void SetSize(int AWidth, int AHeight);
    TBitmap* Buffer() const { return FBuffer ? FBuffer : FOwnBuffer.get(); }
    // Paints into ABuffer from now on (not owned; null or the scene's own bitmap: that one again).
    void SetBuffer(TBitmap* ABuffer);
    // The object whose 2D children the scene lays out, paints and routes input to: the scene
    // itself, unless the object that shows it keeps them as its own children (a 3D layer).
    TFmxObject* Content() { return FContent ? FContent : this; }
    void SetContent(TFmxObject* AContent);
    bool Transparency() const { return FTransparency; }
    void SetTransparency(bool AValue);
    TAlphaColor Fill() const { return FFill; }
    void SetFill(TAlphaColor AValue);
    void SetSceneScale(float AValue);
    void SetShown(bool AValue) { FShown = AValue; }
    // The children are aligned inside the scene less this padding (not owned; null: none).
    void SetPadding(const TBounds* APadding) { FPadding = APadding; }
    // How scene points reach the screen and back (a layer projects them); identity by default.
    TPointMapping OnLocalToScreen;
    TPointMapping OnScreenToLocal;

    bool NeedsPaint() const { return FNeedsPaint; }
    // Paints the scene into the buffer when something asked for it; true when it painted.
    bool ProcessPaint();
    void Invalidate() { FNeedsPaint = true; }
    TNotifyEvent OnPainted;

    IControl* ObjectAtPoint(const TPointF& APoint);
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    void MouseMove(TShiftState AShift, float AX, float AY);
    void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled);
    void MouseLeave();
    IControl* Captured() const { return FPointer.Captured(); }
    IControl* Hovered() const { return FPointer.Hovered(); }
    void CancelPress() { FPointer.CancelPress(); }
    void KeyDown(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift, bool AWrapTab = true);
    void KeyUp(std::uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift);
    // The 2D control a drop at APoint would land on (null: none).
    IControl* FindTarget(const TPointF& APoint, const TDragObject& AData);
    // The area the content's 2D children are laid out in: the scene less the padding.
    TRectF LayoutArea() const;
    // The area its content's anchored children keep their distances to.
    TAnchorArea& AnchorArea() { return FAnchorArea; }
    // Drawn under the children when the scene is not transparent (instead of Fill).
    std::function<void(TCanvas& ACanvas, const TRectF& ARect)> OnPaintBackground;
    // Drawn after the background, under the children, transparent or not.
    std::function<void(TCanvas& ACanvas, const TRectF& ARect)> OnPaintContent;

    // IScene
    TFmxObject* GetObject() override { return this; }
    TCanvas* GetCanvas() override { return Buffer()->Canvas(); }
    float GetSceneScale() const override { return FSceneScale; }
    void AddUpdateRect(const TRectF&) override { FNeedsPaint = true; }
    TPointF LocalToScreen(const TPointF& APoint) const override;
    TPointF ScreenToLocal(const TPointF& APoint) const override;
    bool IsSceneShown() const override { return FShown; }
    void SceneRealign() override;
    IControl* GetFocused() override { return FFocus.Focused(); }
    void SetFocused(IControl* AControl) override { FFocus.SetFocused(AControl); }

protected:
    void DoAddObject(TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    int FWidth = 0, FHeight = 0;
    TBitmap* FBuffer = nullptr;
    TObjectPtr<TBitmap> FOwnBuffer;
    TFmxObject* FContent = nullptr;
    const TBounds* FPadding = nullptr;
    bool FTransparency = true;
    TAlphaColor FFill = TAlphaColors::White;
    float FSceneScale = 1.0f;
    bool FShown = true;
    bool FNeedsPaint = true;
    bool FRealigning = false;
    TAnchorArea FAnchorArea;
    TPointerRouter FPointer;
    TFocusKeeper FFocus;
};

// Lays out the children of AParent that are alignable (in the order of its child list) in AArea,
// the way every container does: the "most" sides first, then the other sides, then what fills or
// centres. Controls Align leaves in place keep the distances their Anchors name to the sides of
// the area it had at the last layout (AAnchorArea, which then takes this one).
// AOnly, when given, picks the children this layout is about (a 3D layer lays out its 2D children
// in pixels and the layers in it in its own units).
using TAlignFilter = std::function<bool(IAlignable* AControl)>;
void AlignControls(TFmxObject* AParent, const TRectF& AArea, TAnchorArea* AAnchorArea = nullptr,
                   const TAlignFilter& AOnly = {});
// The object AParent lays out as part of its layout, or null.
IAlignable* AsAlignable(TFmxObject* AObject);

} // namespace Platform
