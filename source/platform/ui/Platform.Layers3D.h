// A flat rectangle of the 3D scene that shows 2D controls: its 2D children are laid out and
// painted, at the layer's own pixel size, into a buffer bitmap (a TBitmapScene does the 2D work),
// and pointer input that hits the rectangle in 3D reaches them as 2D input.
#pragma once

#include "platform/scene3d/Platform.Controls3D.h"
#include "platform/ui/Platform.Controls.h"
#include "platform/ui/Platform.Styles.h"

#include <string>

namespace Platform {

// The rectangle is centred on the layer's position, like every other 3D control: it spans
// (-Width / 2, -Height / 2, 0) to (Width / 2, Height / 2, 0) in the layer's own space, Y down, the
// buffer's top-left pixel at its first corner, and turns about its centre. Render draws in the
// rectangle's space (LayerMatrix), where that corner is the origin and the rectangle reaches to
// (Width, Height, 0). Resolution pixels cover one unit. The layer is the IScene of its 2D
// children: they find it as their parent.
//
// The layer itself is laid out as a 2D control is (Align, Anchors, Margins), in the rectangle of a
// parent layer (in that layer's units), or, in screen projection, in a 2D parent's area (the
// viewport's pixels, which screen projection draws in); elsewhere those settings wait. It keeps
// the keyboard focus of its 2D children: keys that reach the layer (it takes its form's focus when
// clicked) go to its focused child (ActiveControl) first, and Tab steps through them.
class TCustomLayer3D : public TControl3D, public IScene, public IAlignable {
    PLATFORM_CLASS(TCustomLayer3D, TControl3D)
public:
    explicit TCustomLayer3D(TComponent* AOwner);
    ~TCustomLayer3D() override;

    // Pixels per unit of Width and Height (at least 1).
    float Resolution() const { return FResolution; }
    void SetResolution(float AValue);
    // The buffer's size: Width and Height times Resolution, rounded half to even.
    int LayerWidth() const { return FScene->Width(); }
    int LayerHeight() const { return FScene->Height(); }
    // With Transparency the buffer's background stays transparent; without, it is Fill.
    bool Transparency() const { return FScene->Transparency(); }
    void SetTransparency(bool AValue);
    TAlphaColor Fill() const { return FScene->Fill(); }
    void SetFill(TAlphaColor AValue);
    // Space kept free inside the layer's pixels when its 2D children are aligned.
    TBounds* Padding() const { return FPadding.get(); }

    // Its own place in its parent's layout (see above); Margins in the parent's units.
    TAlignLayout Align() const override { return FAlign; }
    void SetAlign(TAlignLayout AValue);
    TAnchors Anchors() const override { return FAnchors; }
    void SetAnchors(TAnchors AValue) { FAnchors = AValue; }
    TBounds* Margins() const override { return FMargins.get(); }
    bool InLayout() const override;
    // The rectangle in the parent's layout coordinates: centred on Position, Width by Height.
    TRectF LayoutRect() const override;
    void SetLayoutRect(const TRectF& ARect) override;
    // Lays out the layers standing in this one's rectangle.
    void RealignLayers();
    void SetVisible(bool AValue) override;
    void SetProjection(TProjection AValue) override;

    // Not transparent, the layer paints its background with the look StyleLookup names in
    // StyleBook (held through free notification) or else in the platform's default book; without
    // one, with Fill.
    TStyleBook* StyleBook() const { return FStyleBook; }
    void SetStyleBook(TStyleBook* AValue);
    const std::string& StyleLookup() const { return FStyleLookup; }
    void SetStyleLookup(const std::string& AValue);
    // The look the background is painted with now, or null.
    TStyleItem* ActiveStyle() const;

    // Whether the carets of the layer's edits blink.
    bool AnimatedCaret() const { return FAnimatedCaret; }
    void SetAnimatedCaret(bool AValue) { FAnimatedCaret = AValue; }

    // The focused 2D child (null: none); setting it to a control outside the layer is ignored.
    TControl* ActiveControl() const;
    void SetActiveControl(TControl* AValue);
    bool CanFocus() const { return FCanFocus; }
    void SetCanFocus(bool AValue) { FCanFocus = AValue; }
    bool AcceptsFocus() const override { return FCanFocus && Visible(); }
    // Keys go to the focused child; Tab moves among the children; what is left, the layer's own.
    void KeyDown(uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) override;
    void KeyUp(uint16_t& AKey, char32_t& AKeyChar, TShiftState AShift) override;

    // The bitmap the 2D children are painted into: the layer's own, or one the owner put in its
    // place (a texture of its own material), which must outlive its use here.
    TBitmap* Buffer() const { return FScene->Buffer(); }
    // Null or the layer's own bitmap: back to the layer's own.
    void SetBuffer(TBitmap* ABuffer);
    // Paints the 2D children into the buffer when something changed since the last time; true
    // when it painted. Render does it; a subclass that draws the layer itself calls it first.
    bool PaintBuffer();
    bool NeedsPaint() const { return FScene->NeedsPaint(); }

    // The point of the buffer (layer pixels) where a world-space ray crosses the layer's plane;
    // false when the ray runs parallel to it or the plane is behind the ray's start. The point may
    // lie outside the buffer.
    bool LayerPointFromRay(const TVector3D& ARayPos, const TVector3D& ARayDir, TPointF& APoint) const;

    // The rectangle's space to the world: the absolute matrix after a shift by half the size, so
    // that (0, 0, 0) is the rectangle's top-left corner. RenderInternal hands it to Render.
    TMatrix3D LayerMatrix() const;
    TMatrix3D RenderMatrix() const override { return LayerMatrix(); }

    // Pointer input with world-space rays (what the viewport hands the control that was hit): the
    // layer's own 3D events, then OnLayerMouse* in layer pixels, then the 2D child under the
    // point (captured while a button is held, hover enter and leave, click).
    void MouseDown3D(TMouseButton AButton, TShiftState AShift, float AX, float AY, const TVector3D& ARayPos,
                     const TVector3D& ARayDir) override;
    void MouseMove3D(TShiftState AShift, float AX, float AY, const TVector3D& ARayPos,
                     const TVector3D& ARayDir) override;
    void MouseUp3D(TMouseButton AButton, TShiftState AShift, float AX, float AY, const TVector3D& ARayPos,
                   const TVector3D& ARayDir) override;
    void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) override;
    // The pointer left the layer: the hovered 2D child is told (unless a button is held).
    void MouseLeave();
    void DoMouseLeave() override {
        MouseLeave();
        TControl3D::DoMouseLeave();
    }
    // The 2D control input would reach now: the one holding the pressed button, the one hovered.
    IControl* Captured() const { return FScene->Captured(); }
    IControl* Hovered() const { return FScene->Hovered(); }
    // While a child holds a press the layer keeps the pointer, so that the child sees the moves
    // (and starts its drag) when the pointer leaves the layer.
    bool AutoCapture() const override { return FScene->Captured() != nullptr; }
    // The 2D child under a screen point (null: none) and the point in layer pixels.
    IControl* ChildAt(const TPointF& AScreenPoint, TPointF& ALayerPoint);
    // The press a child holds is given up too.
    void CancelMouse() override;

    TMouseEvent OnLayerMouseDown;
    TMouseMoveEvent OnLayerMouseMove;
    TMouseEvent OnLayerMouseUp;
    // While the buffer is painted: after the background, before the 2D children, on the buffer's
    // canvas in layer pixels (the rectangle is the whole layer).
    TOnPaintEvent OnPaint;

    // IScene
    TFmxObject* GetObject() override { return this; }
    TCanvas* GetCanvas() override { return FScene->GetCanvas(); }
    float GetSceneScale() const override { return 1.0f; }
    void AddUpdateRect(const TRectF& ARect) override;
    // Layer pixels to the screen through the viewport's projection, and back through a pick ray;
    // outside a viewport, unchanged.
    TPointF LocalToScreen(const TPointF& APoint) const override;
    TPointF ScreenToLocal(const TPointF& APoint) const override;
    bool IsSceneShown() const override { return Visible(); }
    void SceneRealign() override { FScene->SceneRealign(); }
    IControl* GetFocused() override { return FScene->GetFocused(); }
    // Focuses a 2D child, and the layer itself in the scene that holds it.
    void SetFocused(IControl* AControl) override;
    // A child's drag runs in the scene that holds the layer.
    bool StartDrag(IControl* ASource, const TDragObject& AData) override;

    void Render() override;
    // The buffer the layer will paint into, at its pixel size, is one of the form's pictures.
    void CountFormPictures(TReader& AReader) override;

protected:
    // After the pixel size changed: the buffer is painted again, and takes the new size then (a
    // layer that is never drawn holds no pixels, whatever its size).
    virtual void LayerResized();
    void Resize3D() override;
    void DoInsertObject(int AIndex, TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    void ParentChanged() override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    // A drop lands on the 2D child under the point that accepts it, else on the layer when it does.
    IControl* DropTargetAt(const TPointF& AScreenPoint, const TDragObject& AData) override;
    // The rectangle, not a box: the crossing of the plane z = 0 inside (-Width / 2, -Height / 2)-
    // (Width / 2, Height / 2).
    bool DoRayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir,
                            TVector3D& AIntersection) override;

private:
    void UpdateLayerSize();
    // True when the pixel size changed.
    bool ApplyLayerSize();
    // Between the layer's own space and its pixels.
    TPointF LayerPointFromLocal(const TPoint3D& APoint) const;
    TPoint3D LocalFromLayerPoint(const TPointF& APoint) const;

    void PaddingChanged(TObject* ASender);
    // Asks the parent to lay the layer out again.
    void ParentRealign();
    // The scene that holds the layer (a form, a parent layer), or null.
    IScene* OuterScene() const;
    // Takes the focus there.
    void FocusInOuterScene();
    void PaintBackground(TCanvas& ACanvas, const TRectF& ARect);

    float FResolution = 50.0f;
    TObjectPtr<TBitmapScene> FScene;
    TObjectPtr<TBounds> FPadding;
    TObjectPtr<TBounds> FMargins;
    TAlignLayout FAlign = TAlignLayout::None;
    TAnchors FAnchors = AnchorAlign;
    TAnchorArea FLayersArea;
    bool FCanFocus = true;
    bool FAnimatedCaret = true;
    TStyleBook* FStyleBook = nullptr;
    std::string FStyleLookup;
    unsigned FStyleRevision = 0;
};

} // namespace Platform
