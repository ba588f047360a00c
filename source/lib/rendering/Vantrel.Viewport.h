// The control that hosts a 3D scene in a form. The platform's 3D controls placed under it are its
// scene: it is their IViewport3D. It owns the main renderer and the frame bitmap each finished
// frame is read back into, keeps (without owning) the lights of its tree and the render-pass
// controllers working for it, and hands its settings to the renderer: fog and lights to every
// context that becomes current, the composite settings to a composite main renderer.
//
// The viewport's context is always the context of its current renderer. A pass that runs makes its
// own renderer current and leaves it so; a resize or a new main renderer makes the main renderer
// current again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/context/Vantrel.Context.Frustum.h"
#include "lib/context/Vantrel.Context.Rendering.h"
#include "lib/context/Vantrel.Context.Texturing.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "lib/pipeline/Vantrel.Renderer.h"
#include "lib/rendering/Vantrel.DrawList.h"
#include "lib/scene/Vantrel.RenderingList.h"
#include "lib/utils/Vantrel.Utils.Timer.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/scene3d/Platform.Controls3D.h"
#include "platform/scene3d/Platform.Viewport3DTree.h"
#include "platform/ui/Platform.Controls.h"

namespace Vantrel {

class TVantrelSmoothCameraController;

// What the viewport's frame is drawing, for the handlers it calls while it draws (a control's
// OnRender runs in every pass that draws the list, not only for the picture).
enum class TVantrelDrawStage : std::uint8_t {
    None,        // no list is being drawn
    Opaque,      // the picture's opaque bracket
    Translucent, // the picture's translucent bracket
    Pass,        // a render pass's drawing: a shadow or depth map, a reflection, an environment
                 // capture, a voxelization (DrawingPass names it)
};

class TVantrelViewport : public Platform::TControl,
                         public Platform::IViewport3D,
                         public IVantrelRenderViewport,
                         public IVantrelRenderingList,
                         public Platform::IViewport3DTree {
    PLATFORM_CLASS(TVantrelViewport, Platform::TControl)
public:
    // Raises "owner component not set" without an owner.
    explicit TVantrelViewport(Platform::TComponent* AOwner);
    ~TVantrelViewport() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

    // Renderers.
    TRendererType RendererType() const { return FRendererType; }
    // Stores the type and makes a new main renderer at once.
    void SetRendererType(TRendererType AValue);
    TRenderer* MainPassRenderer() const { return FRenderer.get(); }
    // The current renderer; the main renderer when none is set.
    TRenderer* CurrentRenderer();
    // Makes the renderer current: the main renderer gets the viewport's lights again, another
    // renderer's context takes over the main context's drawing state; fog follows in every case.
    void SetCurrentRenderer(TRenderer* ARenderer) override;
    // The current renderer's context; nullptr without a renderer.
    Platform::TContext3D* Context();
    // The last finished frame (made by the first resize to a usable size). In a window that shows
    // its frames through the GPU the frame stays in the bitmap's texture, and its pixels are read
    // back here, when asked for, once per frame.
    TVantrelTextureBitmap* FrameBitmap() const;
    // Whether the form this viewport is in shows it from the frame's texture.
    bool ShowsThroughGpu() const;

    // Settings.
    Platform::TAlphaColor Color() const { return FFill; }
    void SetColor(Platform::TAlphaColor AValue);
    Platform::TMultisample Multisample() const { return FMultisample; }
    // Ignored: renderers ask for two samples.
    void SetMultisample(Platform::TMultisample) {}
    bool HighRes() const { return FHighRes; }
    void SetHighRes(bool AValue);
    bool FrustumCulling() const { return FFrustumCulling; }
    void SetFrustumCulling(bool AValue) { FFrustumCulling = AValue; }
    // Sky boxes come first in the list; the opaque stage draws them after the other opaque
    // controls whenever the depth test gives the same picture (SkyBoxCanComeLast), so the sky is
    // shaded only where nothing stands in front of it. Off, they are drawn in list order.
    bool SkyBoxesLast() const { return FSkyBoxesLast; }
    void SetSkyBoxesLast(bool AValue) { FSkyBoxesLast = AValue; }
    bool LockRendering() const { return FLockRendering; }
    void SetLockRendering(bool AValue) { FLockRendering = AValue; }
    const Platform::TBoundingBox& SceneBounds() const { return FSceneBounds; }
    void SetSceneBounds(const Platform::TBoundingBox& AValue) { FSceneBounds = AValue; }
    bool Smooth();
    // True smooths points, lines and polygons; False turns smoothing off.
    void SetSmooth(bool AValue);

    const TVantrelFogSettings& FogSettings() const { return FFog; }
    bool GetFog() const { return FFog.Enabled; }
    void SetFog(bool AValue);
    TVantrelFogMode GetFogMode() const { return FFog.Mode; }
    void SetFogMode(TVantrelFogMode AValue);
    float GetFogDensity() const { return FFog.Density; }
    void SetFogDensity(float AValue);
    float GetFogStart() const { return FFog.FogStart; }
    void SetFogStart(float AValue);
    float GetFogEnd() const { return FFog.FogEnd; }
    void SetFogEnd(float AValue);
    Platform::TAlphaColorF GetFogColorF() const { return FFog.Color; }
    void SetFogColorF(const Platform::TAlphaColorF& AValue);
    Platform::TAlphaColor GetFogColor() const;
    void SetFogColor(Platform::TAlphaColor AValue);

    // Composite settings: stored (clamped where noted) and handed to a composite main renderer.
    const Platform::TPoint3D& GetSaturation() const { return FSaturation; }
    void SetSaturation(const Platform::TPoint3D& AValue);
    // 0 opaque, 1 translucent, 2 composite.
    float GetSaturationPart(int AIndex) const;
    void SetSaturationPart(int AIndex, float AValue);
    float GetOpaqueSaturation() const { return GetSaturationPart(0); }
    void SetOpaqueSaturation(float AValue) { SetSaturationPart(0, AValue); }
    float GetTranslucentSaturation() const { return GetSaturationPart(1); }
    void SetTranslucentSaturation(float AValue) { SetSaturationPart(1, AValue); }
    float GetCompositeSaturation() const { return GetSaturationPart(2); }
    void SetCompositeSaturation(float AValue) { SetSaturationPart(2, AValue); }
    std::int32_t GetEmissiveBlur() const { return FEmissiveBlur; }
    void SetEmissiveBlur(std::int32_t AValue);
    // Stored as given; the renderer clamps it.
    std::int32_t GetGlobalIllumDetail() const { return FGlobalIllumDetail; }
    void SetGlobalIllumDetail(std::int32_t AValue);
    float GetGlobalIllumSoftness() const { return FGlobalIllumSoftness; }
    void SetGlobalIllumSoftness(float AValue);
    float GetShadowStrength() const { return FShadowStrength; }
    void SetShadowStrength(float AValue);
    float GetReflectionStrength() const { return FReflectionStrength; }
    void SetReflectionStrength(float AValue);
    std::int32_t GetFXAA() const { return FXAASteps; }
    void SetFXAA(std::int32_t AValue);

    // Fog into a context (an engine context takes a copy); into Context and the main context.
    void ApplyFogSettings(Platform::TContext3D* AContext);
    void ApplyFogSettings();
    void ApplyMainRenderPassFogSettings();
    // The context's lights become the viewport's, in list order.
    void ApplyLightSettings(Platform::TContext3D* AContext) override;
    void ApplyMainRenderPassLightSettings();

    // Cameras.
    Platform::TCamera* Camera() const { return FCamera; }
    Platform::TCamera* DesignCamera() const { return FDesignCamera; }
    TVantrelSmoothCameraController* DesignCameraController() const { return FDesignCameraX; }
    // Where the design rig stands and how it is turned (degrees).
    Platform::TPosition3D* DesignPosition() const { return FDesignPosition.get(); }
    Platform::TPosition3D* DesignRotationAngle() const { return FDesignRotationAngle.get(); }
    bool UsingDesignCamera() const { return FUsingDesignCamera; }
    // The design rig takes the viewport's mouse (and is enabled) only while it is used.
    void SetUsingDesignCamera(bool AValue);

    // Render passes working for the viewport (not owned).
    void AddRenderPass(TVantrelRenderPassController* APass) override;
    void RemoveRenderPass(TVantrelRenderPassController* APass) override;
    void CleanupRenderPasses(TVantrelRenderPassController* APass);
    void UpdateRenderPasses() override;
    void UpdateRenderPassesOnResize();
    std::vector<TVantrelRenderPassController*> RenderPasses() const;

    // Ends an update and, when the scene camera asks for it, updates that camera; then repaints
    // as the end of an update does (UpdateEnded).
    void EndUpdate();
    void EndUpdateWithoutInvalidate() { TControl::EndUpdate(); }

    // The viewport lock, re-entrant for its holder.
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }
    void Invalidate() { Repaint(); }
    // Resize again (after a scale change).
    void ForceUpdateEffects() { Resize(); }

    // IViewport3D
    Platform::TFmxObject* GetObject() override { return this; }
    Platform::TContext3D* GetContext() override { return Context(); }
    Platform::TCamera* GetCamera() override { return FCamera; }
    void SetCamera(Platform::TCamera* ACamera) override;
    bool GetUsingDesignCamera() override { return FUsingDesignCamera; }
    // The design camera without Camera, while UsingDesignCamera or at design time; else Camera.
    Platform::TCamera* GetCurrentCamera() override;
    // The scene's scale with HighRes in a scene; otherwise 1.
    float GetViewportScale() override;
    int GetLightCount() override { return static_cast<int>(FLights.size()); }
    Platform::TLight* GetLight(int AIndex) override;
    void AddLight(Platform::TLight* ALight) override;
    void RemoveLight(Platform::TLight* ALight) override;
    Platform::TPointF ScreenToLocal(const Platform::TPointF& APoint) override {
        return TControl::ScreenToLocal(APoint);
    }
    Platform::TPointF LocalToScreen(const Platform::TPointF& APoint) override {
        return TControl::LocalToScreen(APoint);
    }
    void NeedRender() override;
    // Gestures its 3D controls took reach the camera rigs that hold the viewport's mouse.
    void SceneMouseDown(Platform::TMouseButton AButton, Platform::TShiftState AShift, float AX,
                        float AY) override;
    void SceneMouseMove(Platform::TShiftState AShift, float AX, float AY) override;
    void SceneMouseUp(Platform::TMouseButton AButton, Platform::TShiftState AShift, float AX,
                      float AY) override;
    void SceneMouseWheel(Platform::TShiftState AShift, int AWheelDelta, bool& AHandled) override;

    // IVantrelRenderViewport
    Platform::TComponent* ViewportComponent() override { return this; }
    float GetViewportWidth() override { return Width(); }
    float GetViewportHeight() override { return Height(); }
    float GetRenderScale() override { return GetViewportScale(); }
    Platform::TAlphaColor GetViewportColor() override { return FFill; }
    Platform::TContext3D* GetRenderContext() override { return Context(); }
    TRenderer* GetMainRenderer() override { return FRenderer.get(); }
    TRenderer* GetCurrentRenderer() override { return CurrentRenderer(); }
    Platform::TCamera* GetRenderCamera() override { return GetCurrentCamera(); }
    bool GetDrawnBounds(Platform::TBoundingBox& ABox) override;

    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

    // Frame triggers. A frame is rendered by the frame clock's tick, by a paint (without a running
    // clock) or by RenderManual; a request that arrives while a frame is under way renders nothing.
    bool UseFixedFrameRate() const { return FUseFixedFrameRate; }
    // Outside design time True starts (or resumes) the frame clock and False stops it.
    virtual void SetUseFixedFrameRate(bool AValue);
    std::int32_t FixedFrameRate() const { return FFixedFrameRate; }
    // The clock ticks every 1000 div the rate milliseconds (60 gives 16, 2000 gives 0: a tick on
    // every pass of its loop). A rate of 0 or less is refused and the rate in force stays.
    void SetFixedFrameRate(std::int32_t AValue);
    std::int32_t FrameRateStep() const { return FFrameRateStep; }
    // Paint renders only inside RenderManual.
    bool ManualRendering() const { return FManualRendering; }
    void SetManualRendering(bool AValue) { FManualRendering = AValue; }
    // Renders one frame now through the control's paint and shows it.
    virtual void RenderManual();
    // 0 without a context; with a running clock its ticks per second; otherwise frames per second
    // of render time, measured over windows of at least 0.05 s.
    float FPS();
    TVantrelTimer* FrameClock() const { return FFixedInterval.get(); }
    // A frame is under way.
    bool Drawing() const { return FDrawing; }
    // What the frame draws at this moment; None between the list's draws. A control's OnRender
    // asks it to draw only into the picture: its handler runs in each pass that draws the list,
    // with that pass's context (a shadow map's pass would take its lines for casters).
    TVantrelDrawStage DrawStage() const { return FDrawStage; }
    // The picture is being drawn (either bracket): not a pass, and not between draws.
    bool DrawingPicture() const {
        return FDrawStage == TVantrelDrawStage::Opaque || FDrawStage == TVantrelDrawStage::Translucent;
    }
    // The pass whose drawing is under way (DrawStage Pass); nullptr otherwise, also for a pass
    // that is no controller of the engine's.
    TVantrelRenderPassController* DrawingPass() const { return FDrawingPass; }
    // ---------------------------------------------------------------------------------------
    // Rendering list: every 3D control a frame draws, in drawing order.
    const std::vector<Platform::TControl3D*>& RenderingList() const { return FList.Controls(); }
    // The whole tree: sky boxes at the front (the last found first), the others in depth-first
    // child order; a hidden control is listed without its subtree. Nothing is walked while the
    // viewport is updating.
    virtual void CollectRenderingList();
    // The direct 3D children only (the next frame collects the whole tree).
    void RebuildRenderingList() override;
    // What a frame starts from: the list of the last frame kept as it is, with the entries of the
    // controls whose boxes were reported moved taken again; collected anew after a change to what
    // it holds (SceneTreeChanged) or to what mesh boxes are made of (TMeshBoxSources).
    void UpdateRenderingList();
    // The next frame takes the list as it is, with the moved boxes taken again (nothing to collect
    // anew).
    bool RenderingListKept() const;
    void SceneTreeChanged() override;
    void SceneBoxChanged(Platform::TControl3D* AControl) override;
    // Whether a frame draws entry AIndex of the list against AFrustum (as Renderable decides, with
    // the viewport's own culling setting and design state); a drawn entry with a box widens
    // ASceneBounds by it. Decided on what the list took of the control when it was made (its
    // visibility, lock, culling opt-out and box): a frame's passes all cull the same scene.
    bool ListedDrawn(std::size_t AIndex, const TVantrelFrustum& AFrustum,
                     Platform::TBoundingBox& ASceneBounds) const;
    // Drops a control that left the tree and everything listed below it at once, so no pick
    // between frames reaches a control that is gone.
    void ControlLeftTree(Platform::TControl3D* AControl) override;

    // ---------------------------------------------------------------------------------------
    // One frame, the list draws, picking, screenshots and design mode.

    // The current renderer's opaque and translucent brackets around the list draws, then its
    // composite chain.
    virtual void DoRunRenderingPipeline(TRenderContext* ARenderContext);
    // Draws the rendering list (the controls the current pass does not ignore and that are not
    // culled); the by-mode variant only the controls whose Opaque flag is AOpaque.
    void RenderRenderList(TRenderContext* ARenderContext);
    void RenderRenderListByMode(TRenderContext* ARenderContext, bool AOpaque);
    const TVantrelFrustum& CurrentFrustum() const { return FFrustum; }

    // The control under a scene point: 3D children by their screen projection first, then by
    // the camera's, then the 2D control's own answer.
    Platform::IControl* ObjectAtPoint(const Platform::TPointF& APoint) override;
    // Where a drop of AData at the point would land: the same search over visible children only,
    // through their FindTarget (a control counts when its DragOver accepts AData), then the 2D
    // control's own answer.
    Platform::IControl* FindTarget(const Platform::TPointF& APoint,
                                   const Platform::TDragObject& AData) override;
    // The first control of the last frame's list hit at the point (list order, not the nearest)
    // that has a mouse handler; its OnMouseMove is called.
    virtual Platform::TControl3D* RayCastIntersect(const Platform::TPointF& APoint);
    // The nearest visible 3D control with HitTest on under APoint (the viewport's pixels), whatever
    // handlers it has, and where the ray meets it (world space) in AHit; null when none. Calls no
    // handler: what a game's own mouse handler asks to learn what was clicked.
    Platform::TControl3D* PickAt(const Platform::TPointF& APoint, Platform::TPoint3D* AHit = nullptr);
    // Through the projection of Camera, or of CurrentCamera without one.
    virtual Platform::TPoint3D ScreenToWorld(const Platform::TPointF& APoint);
    virtual Platform::TPointF WorldToScreen(const Platform::TPoint3D& APoint);
    // The last frame at the control's size times the scene scale, fitted into the canvas's
    // MaxBitmapSize square; the caller owns it.
    Platform::TBitmap* MakeScreenshot();

    // A game's step, once before each frame the viewport draws, on the main thread:
    // ADeltaSeconds is the time since the last frame's step on the application's clock (0 at the
    // first; off screen the run's own time, 16 ms a frame). Whatever it moves, turns or adds is
    // in that frame. Forms bind it by name ("OnFrameStep": "Viewport1FrameStep"); a handler of the
    // form's class is `void Viewport1FrameStep(Platform::TObject* ASender, double ADeltaSeconds)`.
    using TFrameStepEvent = Platform::TEvent<void(Platform::TObject* ASender, double ADeltaSeconds)>;
    TFrameStepEvent OnFrameStep;

    bool EditMode() const { return FEditMode; }
    // Entering stores UsingDesignCamera and FrustumCulling and draws through the design camera
    // without culling; leaving puts both back. Writing the value in force changes nothing.
    void SetEditMode(bool AValue);
    virtual void ToggleEditMode();
    // In edit mode: the design rig back at the origin unturned, the design camera at (0, -5, -20).
    virtual void ResetEditMode();
    // Edit mode takes no hits.
    bool CheckHitTest(bool AHitTest) override;
    // "Pos=(x, y, z), Rotation=(x, y, z)": the design camera's place and the rig's angles.
    std::string EditOverlayText() const;
    // The yellow frame and the text that Paint draws over the frame in edit mode.
    void PaintEditOverlay(Platform::TCanvas& ACanvas);

protected:
    // Blits the last frame; renders a new one first unless the clock runs (which it starts), the
    // viewport renders only manually or LockRendering is set.
    void Paint() override;
    // The frame clock's tick (main thread): renders a frame and paints it at once.
    void DoOnFixedRendering(Platform::TObject* ASender);
    // One frame, read back into the frame bitmap: lights to the context, the rendering list,
    // pre-passes, the main renderer's brackets, post-passes, read-back. Runs only while the
    // control's canvas is inside a scene; an exception propagates after the main pass has ended,
    // the blending is back and the lock is released. It adds its render time through
    // CountRenderTime. Its callers set FDrawing around it.
    virtual void DoRenderProc();
    // Drawn over the frame bitmap by Paint: the edit overlay in edit mode.
    virtual void PaintOverlay(Platform::TCanvas& ACanvas);
    // Render time in seconds on the platform timer service; a frame adds its time to the frames-per-
    // second window, which closes once it holds 0.05 s.
    static double RenderTick();
    void CountRenderTime(double AStartTick);

    // Makes the renderer again at the scaled size, the frame bitmap with it, and tells the passes.
    void Resize() override;
    void DoAddObject(Platform::TFmxObject* AObject) override;
    void DoInsertObject(int AIndex, Platform::TFmxObject* AObject) override;
    void DoRemoveObject(Platform::TFmxObject* AObject) override;
    virtual void DoCreateRenderer();
    // The renderer, its passes and the frame bitmap made at the viewport's scaled size (nothing
    // below one pixel); every resize and every new renderer runs it.
    void SizeRenderer();
    // Resets the platform's filter context to the current renderer's picture size.
    virtual void DoUpdateEffects();
    virtual void DoScaleChanged() { Resize(); }
    // The end of an update repaints, unless the frame clock draws what changed, the viewport
    // holds no 2D controls whose changes waited for the bracket's end, and no repaint of its own
    // (its place, its size) waited for it.
    void UpdateEnded() override;

private:
    // Whether the running frame clock draws a 3D change and the form shows it from the frame's
    // texture, so that the change needs no paint of the form's 2D content.
    bool ClockShowsChanges() const;
    bool Designing() const { return ComponentState().Contains(Platform::csDesigning); }
    bool Destroying() const { return FDestroying || ComponentState().Contains(Platform::csDestroying); }
    // Paints the control into ACanvas now, where the scene would put it.
    void PaintNow(Platform::TCanvas& ACanvas);
    // The step (OnFrameStep), then the frame.
    void RenderGuarded();
    void Blit(Platform::TCanvas& ACanvas);
    // Reads the frame that stays on the GPU back into the frame bitmap's pixels.
    void FetchFramePixels();
    void ForwardSettings();
    void DesignPositionChanged(Platform::TObject* ASender);
    void DesignRotationAngleChanged(Platform::TObject* ASender);
    template <class F> void ToComposite(F AProc);
    // The list's walk for the current pass, against the current camera's frustum.
    void DrawRenderingList(const bool* AOpaque);
    // AData: a drop's target (visible children only), else the control under the point.
    Platform::IControl* PickChildren(const Platform::TPointF& APoint, const Platform::TDragObject* AData);
    Platform::TCamera* ConversionCamera();
    void ApplyEditMode();
    void DesignTimerTick(Platform::TObject* ASender);

    bool FConstructed = false;
    TVantrelTextureBitmap* FBitmap = nullptr;
    // The frame as the form's GPU composition draws it: FBitmap's texture.
    class TFramePicture;
    std::unique_ptr<TFramePicture> FPicture;
    // The last frame went to FBitmap's texture, and its pixels are not read back yet.
    bool FFrameOnGpu = false;
    bool FFramePixelsPending = false;
    TRendererType FRendererType = TRendererType::ForwardRenderer;
    Platform::TObjectPtr<TRenderer> FRenderer;
    TRenderer* FCurrentRenderer = nullptr;
    Platform::TCamera* FCamera = nullptr;
    Platform::TCamera* FDesignCamera = nullptr;
    TVantrelSmoothCameraController* FDesignCameraX = nullptr;
    // The rigs holding its four mouse events, in the order they took them (kept by the rigs).
    std::vector<TVantrelSmoothCameraController*> FMouseRigs;
    friend class TVantrelSmoothCameraController;
    Platform::TObjectPtr<Platform::TPosition3D> FDesignPosition;
    Platform::TObjectPtr<Platform::TPosition3D> FDesignRotationAngle;
    Platform::TAlphaColor FFill = 0xFF000000;
    Platform::TMultisample FMultisample = Platform::TMultisample::TwoSamples;
    bool FUsingDesignCamera = true;
    int FScaleChangedId = 0;
    std::vector<Platform::TLight*> FLights;
    std::unique_ptr<std::vector<TVantrelRenderPassController*>> FRenderPasses;
    bool FHighRes = false;
    bool FLockRendering = false;
    std::recursive_mutex FLock;
    Platform::TBoundingBox FSceneBounds;
    bool FFrustumCulling = true;
    bool FSkyBoxesLast = true;
    TVantrelFogSettings FFog;
    Platform::TPoint3D FSaturation{0, 1.5f, 0};
    std::int32_t FEmissiveBlur = 0;
    std::int32_t FGlobalIllumDetail = 0;
    float FGlobalIllumSoftness = 1;
    float FShadowStrength = 0.4f;
    float FReflectionStrength = 0;
    std::int32_t FXAASteps = 1;

    // Frame triggers.
    bool FDrawing = false;
    // What DrawRenderingList draws now (set around its walk).
    TVantrelDrawStage FDrawStage = TVantrelDrawStage::None;
    TVantrelRenderPassController* FDrawingPass = nullptr;
    // The application's clock at the last frame's step (-1: none yet); a step under way.
    std::int64_t FLastStepTicks = -1;
    bool FStepping = false;
    // A control asked for a frame (NeedRender) since the last paint or frame: the repaint it asked
    // for stands, and the next asks change nothing.
    bool FRenderAsked = false;
    // The frame bitmap holds a rendered frame (not so after a resize made it again).
    bool FFrameRendered = false;
    bool FDestroying = false;
    bool FUseFixedFrameRate = true;
    std::int32_t FFixedFrameRate = 60;
    std::int32_t FFrameRateStep = 1000 / 60;
    Platform::TObjectPtr<TVantrelTimer> FFixedInterval;
    // The ticks running on the main thread's stack, shared with them so that a tick outlives the
    // viewport: a handler run from a tick's message pump may free the viewport while the clock's
    // thread waits for that tick. The clock is then let go (Orphan) and freed after the tick.
    struct TTickState {
        int Depth = 0;
        TVantrelTimer* Orphan = nullptr;
    };
    std::shared_ptr<TTickState> FTicks = std::make_shared<TTickState>();
    bool FManualRendering = false;
    bool FDoManualRender = false;
    double FRenderTime = 0;
    std::int32_t FRenderCycles = 0;
    double FFPS = 0;

    // One frame, picking and design mode.
    TVantrelDrawList FList;
    TVantrelFrustum FFrustum;
    bool FEditMode = false;
    bool FStoredUsingDesignCamera = false;
    bool FStoredFrustumCulling = false;
    Platform::TTimer* FDesignTimer = nullptr;
};

// The unit's start-up: the viewport known to form files and the engine's context class the
// platform's default. Its shut-down leaves both as they are.
void InitializeViewport();
void FinalizeViewport();

} // namespace Vantrel
