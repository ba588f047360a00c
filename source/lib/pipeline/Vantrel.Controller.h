// The base of every render pass. A render-pass controller is a component that owns a renderer of
// its own (whose composite texture is the pass's output), a material source for the pass
// material, and the settings that decide how the pass draws. A controller that is not internal
// registers a pass record in the registry of the viewport's current context, and the context then
// runs it before or after the main picture; internal passes are run by the composite renderer.
//
// The context drives a running pass through these hooks, per iteration j:
//   DoOnBeginRenderPassEvent (the user's OnBeginRender, then DoOnBeginRenderPassSetup, which saves
//   the matrices, sets the clear colour and calls the user's OnBeginSetup), the draw, then
//   DoOnEndRenderPassEvent (DoOnEndRenderPassSetup with the user's OnEndSetup, then OnEndRender).
// Concrete passes override the two set-up hooks and call the inherited one first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/context/Vantrel.Context.Frustum.h"
#include "lib/context/Vantrel.Context.Rendering.h"
#include "lib/context/Vantrel.Context.Types.h"
#include "lib/pipeline/Vantrel.Renderer.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/objects/Platform.Collections.h"
#include "platform/scene3d/Platform.Context3D.h"
#include "platform/scene3d/Platform.MeshData.h"

namespace Platform {
class TControl3D;
class TLight;
} // namespace Platform

namespace Vantrel {

class TVantrelRenderPassController;

// The bias that takes clip coordinates (-1..1) to texture coordinates (0..1), row by row.
extern const Platform::TMatrix3D C_BIAS_MATRIX;

// What a pass's output is to the materials that read it. Each pass names what it offers; the
// materials find their inputs by these and never by the pass's class.
enum class TPassOutputKind : std::uint8_t {
    Depth,             // a depth map
    ShadowMap,         // depth seen from a light, read through the pass's texture matrix
    VarianceShadowMap, // the two depth moments seen from a light
    VarianceBlur,      // a blurred variance map, read through its input pass's texture matrix
    Reflection,        // a planar mirror's picture
    Refraction,        // the scene behind a clipping surface
    Environment,       // a cube map around a point
};
using TPassOutputKinds = Platform::TSet<TPassOutputKind>;

PLATFORM_ENUM_NAMES(TRenderPassType, "Pre", "Intermediate", "Post")
PLATFORM_TYPE_NAME(TRenderPassType)
PLATFORM_ENUM_NAMES(TRenderPassMethod, "RenderListToFBO", "RectToFBO")
PLATFORM_TYPE_NAME(TRenderPassMethod)
PLATFORM_ENUM_NAMES(TRenderPassRenderingProc, "DefaultRendering", "ListRendering")
PLATFORM_TYPE_NAME(TRenderPassRenderingProc)

using TRenderPassEvent = Platform::TEvent<void(Platform::TObject* ASender, Platform::TContext3D* AContext,
                                               int ACount, TRenderPass* APass)>;

class TVantrelController : public Platform::TComponent, public IVantrelController {
    PLATFORM_CLASS(TVantrelController, Platform::TComponent)
public:
    explicit TVantrelController(Platform::TComponent* AOwner) : TComponent(AOwner) {}

    bool GetEnabled() const override { return FEnabled; }
    void SetEnabled(bool AValue) override { FEnabled = AValue; }

private:
    bool FEnabled = true;
};

// One control a pass allows or ignores.
class TVantrelManagedControl : public Platform::TCollectionItem {
    PLATFORM_CLASS(TVantrelManagedControl, Platform::TCollectionItem)
public:
    explicit TVantrelManagedControl(Platform::TCollection* ACollection) : TCollectionItem(ACollection) {}

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }
    Platform::TControl3D* Control() const { return FControl; }
    // The pass that owns the collection hears when the control goes (a form names it by name).
    void SetControl(Platform::TControl3D* AValue);
    // From another managed control: its control only.
    void Assign(const Platform::TPersistent* ASource) override;

private:
    std::string FName;
    Platform::TControl3D* FControl = nullptr;
};

// The controls of a filter; the controller tells it when a component goes.
class TVantrelManagedControls : public Platform::TOwnedCollection {
    PLATFORM_CLASS(TVantrelManagedControls, Platform::TOwnedCollection)
public:
    explicit TVantrelManagedControls(Platform::TPersistent* AOwner)
        : TOwnedCollection(AOwner, TVantrelManagedControl::StaticClass()) {}

    TVantrelManagedControl* Item(int AIndex) const {
        return static_cast<TVantrelManagedControl*>(Items(AIndex));
    }
    // The index of the first item holding the control, or -1.
    int IndexOf(const Platform::TControl3D* AControl) const;
    bool Contains(const Platform::TControl3D* AControl) const { return IndexOf(AControl) >= 0; }
    TVantrelManagedControl* GetManagedControl(const Platform::TControl3D* AControl) const;
    // Deletes the first item holding the control.
    void Remove(const Platform::TControl3D* AControl);
    // Items forget a component that goes.
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation);
};

// The material source of a pass.
class TVantrelRenderPassMaterialSource : public Platform::TMaterialSource {
    PLATFORM_CLASS(TVantrelRenderPassMaterialSource, Platform::TMaterialSource)
public:
    explicit TVantrelRenderPassMaterialSource(TVantrelRenderPassController* AOwnerPass);

    TVantrelRenderPassController* OwnerPass() const { return FOwnerPass; }
    void SetOwnerPass(TVantrelRenderPassController* AValue) { FOwnerPass = AValue; }
    TVantrelRenderPassController* InputPass() const { return FInputPass; }
    // A different pass is stored and the passes reported changed.
    virtual void SetInputPass(TVantrelRenderPassController* AValue);
    // Stores the pass without reporting (the controller's own set-up).
    void SetInputPassQuiet(TVantrelRenderPassController* AValue) { FInputPass = AValue; }
    bool HasMaterial() const { return FHasMaterial; }
    void PassesChanged(Platform::TObject* ASender) { DoPassesChanged(ASender); }

protected:
    virtual void DoPassesChanged(Platform::TObject* ASender) = 0;

    TVantrelRenderPassController* FOwnerPass = nullptr;
    TVantrelRenderPassController* FInputPass = nullptr;
    bool FHasMaterial = false;
};

// The material of a pass.
class TVantrelRenderPassMaterial : public Platform::TCustomMaterial {
    PLATFORM_CLASS(TVantrelRenderPassMaterial, Platform::TCustomMaterial)
public:
    explicit TVantrelRenderPassMaterial(TVantrelRenderPassMaterialSource* ASource) : FSource(ASource) {}

    TVantrelRenderPassMaterialSource* Source() const { return FSource; }
    // The picture of the renderer that was current before the pass began: the pass's previous
    // renderer, else the viewport's main renderer; without a viewport (or either renderer) the
    // context's current texture. nullptr without a source or owning pass.
    virtual Platform::TTexture* GetPreviousRenderTexture(Platform::TContext3D* AContext);

protected:
    TVantrelRenderPassMaterialSource* FSource = nullptr;
};

class TVantrelRenderPassController : public TVantrelController, public IVantrelRenderPassController {
    PLATFORM_CLASS(TVantrelRenderPassController, TVantrelController)
public:
    TVantrelRenderPassController(Platform::TComponent* AOwner, const std::string& AId);
    ~TVantrelRenderPassController() override;
    // The preset: type, method, blend settings, renderer, viewport, matrices, filters.
    void AfterConstruction() override;
    void BeforeDestruction() override;

    bool GetEnabled() const override { return TVantrelController::GetEnabled(); }
    void SetEnabled(bool AValue) override { TVantrelController::SetEnabled(AValue); }

    // Internal passes are run by a composite renderer and never register.
    virtual bool IsInternalRenderPass() const { return false; }
    // What the pass's output offers the materials; a derived pass adds to its base's.
    virtual TPassOutputKinds OutputKinds() const { return {}; }
    bool Offers(TPassOutputKind AKind) const { return OutputKinds().Contains(AKind); }
    // The same of a pass known only by its interface; false for anything but a pass controller.
    static bool Offers(IVantrelRenderPassController* APass, TPassOutputKind AKind);

    // IVantrelRenderPassController
    TRenderPassRenderingProc RenderProc() const override { return FRenderProc; }
    TRenderPassMethod Method() const override { return FMethod; }
    std::int32_t Iterations() const override { return FIterations; }
    bool RenderingSkipped() const override { return FDoSkipRendering; }
    std::string Id() const override { return FId; }
    void IncFrameCount() override { ++FFrameCount; }
    void ResetSkippedRendering() override { FDoSkipRendering = false; }
    void BeginRenderPassRendering(Platform::TContext3D* AContext, Platform::TAlphaColor AColor, float ADepth,
                                  std::uint32_t AStencil) override;
    void EndRenderPassRendering(Platform::TContext3D* AContext) override;
    Platform::TPoint ComputeRenderingSize(Platform::TContext3D* AContext, int AWidth, int AHeight) override;
    void RenderToContext(Platform::TContext3D* AContext, Platform::TTexture* ATexture,
                         const Platform::TRectF& ARect, const Platform::TPointF& ADestination) override;
    Platform::TTexture* GetOutputTexture() override;
    Platform::TMatrix3D GetTextureMatrix(Platform::TContext3D* AContext, bool AUseBias) override;
    IVantrelRenderPassController* GetInputPass() override;
    Platform::TMaterialSource* GetShader() override { return FShader; }
    bool IsPrimitivesKindSupported(TVantrelPrimitivesKind AKind) override;
    void DoOnBeginRenderPassEvent(Platform::TContext3D* AContext, int AIteration,
                                  TRenderPass* APass) override;
    void DoOnEndRenderPassEvent(Platform::TContext3D* AContext, int AIteration, TRenderPass* APass) override;

    // Settings.
    void SetId(const std::string& AId);
    TRenderPassType Type() const { return FType; }
    void SetType(TRenderPassType AType);
    void SetMethod(TRenderPassMethod AValue) { FMethod = AValue; }
    void SetRenderProc(TRenderPassRenderingProc AValue) { FRenderProc = AValue; }
    virtual void SetIterations(std::int32_t AValue) { FIterations = AValue; }
    // The setting as forms keep it; a pass may run more iterations than it (Iterations).
    std::int32_t IterationsSetting() const { return FIterations; }
    IVantrelRenderViewport* Viewport() const { return FViewport; }
    // Leaves the old viewport's pass list and registry, then joins the new one's: takes its size
    // when the pass has none and its scale when the pass has none (each on its own), makes or
    // resizes the renderer and lists itself. While a form is
    // read the viewport is only noted and linked in Loaded, once every setting is in.
    void SetViewport(IVantrelRenderViewport* AViewport);
    // The viewport as a form names it: the component behind it. Anything but a viewport raises.
    Platform::TComponent* ViewportLink() const;
    void SetViewportLink(Platform::TComponent* AValue);
    // The key of the pass's record in a registry: its id; without one its name; without either a
    // key made for this pass alone. Two passes without an id never share a record.
    std::string RegistryKey() const;
    // An embedded pass takes the size in pixels and the scale of the composite renderer it works
    // for: it draws at that size, and an own renderer of another size is made at it. A given
    // viewport is kept without listing the pass.
    void SetDrawnSizeAndScale(IVantrelRenderViewport* AViewport, const Platform::TPoint& ASize, float AScale);
    // The size in pixels the pass draws at, which its renderer's target has: its size times its
    // scale, times the scale once more with ScaleViewportSize (an embedded pass: the size its
    // composite renderer gave it).
    Platform::TPoint RendererSize() const { return DrawnSize(FViewportSize, FViewportScale); }
    const Platform::TPoint& ViewportSize() const { return FViewportSize; }
    // Virtual: a pass may hold its size to a rule (a square cube map) however it is set.
    virtual void SetViewportSize(const Platform::TPoint& ASize);
    int ViewportWidth() const { return FViewportSize.X; }
    int ViewportHeight() const { return FViewportSize.Y; }
    // Reading either also marks view and projection stale.
    int GetViewportWidth();
    int GetViewportHeight();
    // Either side alone: a linked pass is made at the new size at once, as by SetViewportSize.
    virtual void SetViewportWidth(int AValue);
    virtual void SetViewportHeight(int AValue);
    // The scale the pass draws at: its own, else its viewport's (0 before it is linked).
    float ViewportScale() const { return FViewportScale; }
    // A scale of its own (above 0) is kept through every resize of the viewport by a pass with a
    // size of its own (OverwriteViewportSize); a pass that follows the viewport's size takes its
    // scale at every resize. 0 follows the viewport's. A linked pass is made at the new scale at
    // once.
    void SetViewportScale(float AValue);
    bool HasOwnScale() const { return FOwnScale; }
    // As forms keep them: a side that follows the viewport's size is 0, a scale that follows the
    // viewport's is 0 (and left out).
    int StoredViewportWidth() const { return FFollowWidth ? 0 : FViewportSize.X; }
    int StoredViewportHeight() const { return FFollowHeight ? 0 : FViewportSize.Y; }
    float StoredViewportScale() const { return FOwnScale ? FViewportScale : 0.0f; }
    bool OverwriteViewportSize() const { return FOverwriteViewportSize; }
    void SetOverwriteViewportSize(bool AValue) { FOverwriteViewportSize = AValue; }
    bool ScaleViewportSize() const { return FScaleViewportSize; }
    void SetScaleViewportSize(bool AValue) { FScaleViewportSize = AValue; }
    bool OverwriteColor() const { return FOverwriteColor; }
    void SetOverwriteColor(bool AValue);
    Platform::TAlphaColor BackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(Platform::TAlphaColor AValue);
    const TBlendSettings& Blendings() const { return FBlendings; }
    // Whether the pass's screen rectangle replaces what the first target held: it blends nothing
    // into it. A pass whose rectangle covers its target need not clear that target then.
    bool RectangleReplacesTarget() const { return !FBlendings[0].Enabled; }
    void SetBlendings(const TBlendSettings& AValue) { FBlendings = AValue; }
    std::uint64_t FrameCount() const { return FFrameCount; }
    void SkipRendering() { FDoSkipRendering = true; }

    // The renderer.
    TRendererType RendererType() const { return FRendererType; }
    void SetRendererType(TRendererType AType);
    TRendererFlags RendererFlags() const { return FRendererFlags; }
    void SetRendererFlags(TRendererFlags AValue) { FRendererFlags = AValue; }
    TRenderer* Renderer() const { return FRenderer; }
    // A renderer the pass draws with but does not own (the composite renderer's own).
    void SetSharedRenderer(TRenderer* ARenderer);
    bool OwnsRenderer() const { return FOwnsRenderer; }
    TRenderer* PreviousRenderer() const { return FPreviousRenderer; }
    TFrameBufferObject* FBO() const { return FRenderer ? FRenderer->DefaultFrameBuf() : nullptr; }
    // The engine context of the renderer the pass draws with; nullptr without one.
    TVantrelContext* RendererContext() const { return FRenderer ? FRenderer->EngineContext() : nullptr; }
    TVantrelTextureBitmap* FBOTexture() const { return FRenderer ? FRenderer->CompositeTexture() : nullptr; }
    void SetShader(TVantrelRenderPassMaterialSource* AValue) { FShader = AValue; }
    TVantrelRenderPassMaterialSource* Shader() const { return FShader; }

    // Registers (or refreshes) the pass record in the registry of the viewport's context.
    virtual void UpdateRenderPass();
    // A record on the renderer's context that nobody registers (the caller owns it); nullptr
    // without a renderer context.
    virtual TRenderPass* CreateRenderPassInstance(Platform::TContext3D* AContext);
    // After every viewport resize: the viewport's size and scale, unless the pass draws at a size
    // of its own (OverwriteViewportSize), which keeps its size (but for a side of 0) and a scale of
    // its own; then a new renderer.
    virtual void UpdateOnResize();

    // Sets the material source's input pass (without telling the source).
    virtual void SetInputPass(TVantrelRenderPassController* APass);
    // The renderer context's; while RenderToContext draws its rectangle, the model matrix times
    // the screen projection of that rectangle.
    Platform::TMatrix3D GetCurrentModelViewProjectionMatrix();
    // Takes a rectangle in pixels (y down) onto the whole clip space.
    static Platform::TMatrix3D ScreenProjection(const Platform::TRectF& ARect);

    // Control filters.
    TVantrelManagedControls* AllowedControlsList() const { return FAllowedControls; }
    TVantrelManagedControls* IgnoredControlsList() const { return FIgnoredControls; }
    // Item by item: each item's control.
    void SetAllowedControls(TVantrelManagedControls* AValue);
    void SetIgnoredControls(TVantrelManagedControls* AValue);
    TVantrelManagedControls* AllowedControls();
    TVantrelManagedControls* IgnoredControls();
    void AllowControl(Platform::TControl3D* AControl);
    void IgnoreControl(Platform::TControl3D* AControl);
    bool IsControlIgnored(Platform::TControl3D* AControl);
    // Whether the list this pass draws is culled by the frustum of its own view: a pass whose view
    // is fitted around all that is drawn has nothing to cull.
    virtual bool CullsByFrustum() const { return true; }
    // The frustum the pass culls by when it is not the one its projection describes as a camera's
    // (a parallel view): false for most passes, which cull by their context's camera and projection.
    virtual bool CullingFrustum(TVantrelFrustum& AFrustum) const {
        (void)AFrustum;
        return false;
    }
    // The light whose view this pass draws (its shadow map's light); nullptr for other passes.
    virtual Platform::TLight* CastingLight() const { return nullptr; }

    // Matrices.
    Platform::TMatrix3D GetViewMatrix();
    virtual Platform::TMatrix3D GetViewMatrix(Platform::TContext3D* AContext);
    Platform::TMatrix3D GetProjectionMatrix();
    virtual Platform::TMatrix3D GetProjectionMatrix(Platform::TContext3D* AContext);
    const Platform::TMatrix3D& PrevViewMatrix() const { return FPrevViewMatrix; }
    const Platform::TMatrix3D& PrevProjMatrix() const { return FPrevProjMatrix; }
    void SetTextureMatrix(const Platform::TMatrix3D& AValue) { FTextureMatrix = AValue; }
    const Platform::TMatrix3D& BiasMatrix() const { return FBiasMatrix; }
    // The view and projection the pass draws with: the context takes the view as its camera (and
    // the projection when SetsProjectionMatrix) and PassAngleOfView as its angle of view; the
    // texture matrix becomes view times projection. Nothing without a context.
    virtual void SetupMatrices(Platform::TContext3D* AContext);
    // The next view or projection asked for is worked out again.
    void RequestNewViewMatrix() { FRecalcViewMatrix = true; }
    void RequestNewProjectionMatrix() { FRecalcProjMatrix = true; }

    virtual void BindRenderer();
    virtual void UnbindRenderer();

    TRenderPassEvent OnBeginSetup;
    TRenderPassEvent OnEndSetup;
    TRenderPassEvent OnBeginRender;
    TRenderPassEvent OnEndRender;

    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;
    void SetName(const std::string& ANewName) override;
    // A pass a form lists under a viewport, or under a 3D control in one, works for that viewport
    // unless the form names another.
    void SetParentComponent(Platform::TComponent* AParent) override;
    // Links the viewport the form named (or the one it is listed under). A size the driver cannot
    // make is refused as the reader refuses a value, naming the pass and the setting.
    void Loaded() override;

    // The name messages give the pass: its name; without one the id a program gave it, else its
    // class.
    std::string ShownName() const;
    // Logs, once for this pass, what keeps it from drawing (here: no viewport). Judged when a frame
    // would use the pass, not as a form is read: a program may still link it in code before that.
    virtual void WarnIfCannotDraw();

    // How many screen rectangles RenderToContext has built (one per size).
    int RectangleBuilds() const { return FRectangleBuilds; }

protected:
    virtual void DoCreateRenderer();
    virtual void DoRendererApply();
    virtual void DoRendererResize(const Platform::TPoint& ASize, float AScale);
    virtual void DoRendererColor(const Platform::TAlphaColorF& AColor);
    virtual void DoOnCreateCompositeTexture(Platform::TObject* ASender, const Platform::TPoint& ASize,
                                            float AScale, TVantrelTextureBitmap*& ATexture);
    virtual void DoUnregisterRenderPassInContext(Platform::TContext3D* AContext, const std::string& AOldId,
                                                 const std::string& ANewId);
    virtual void DoUnregisterRenderPassInContext(const std::string& AOldId, const std::string& ANewId);
    virtual void ApplyBackgroundColor();
    virtual void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass);
    virtual void DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass);
    virtual void DoSetupTexturesByViewport(Platform::TContext3D* AContext, int AWidth, int AHeight);
    virtual void DoSetupTextures();
    virtual void DoOnUpdateRenderPassInstance(TRenderPass* APass) { (void)APass; }
    // Every pass makes its material source (from its own AfterConstruction).
    virtual void CreateMaterialSource() = 0;

    void MarkStale() { FRecalcViewMatrix = FRecalcProjMatrix = true; }
    // What SetupMatrices hands the context besides the view: the projection (not by default) and
    // the angle of view (the render camera's; false leaves the context's as it is).
    virtual bool SetsProjectionMatrix() const { return false; }
    virtual bool PassAngleOfView(float& AAngle) const;
    // AContext takes AView as its camera and PassAngleOfView as its angle of view.
    void SetPassCamera(Platform::TContext3D* AContext, const Platform::TMatrix3D& AView) const;
    // The render camera's own view and angle of view; nothing without a camera.
    void ApplyRenderCamera(TVantrelContext* AContext) const;
    void FreeOwnedRenderer();
    // After the renderer was made again or resized (either makes a new context and frees the
    // old): the record registered for this pass, in the registry of the viewport's current
    // context and of its main renderer's, is pointed at the renderer's live context, or removed
    // when the renderer has none, so that no frame begins the pass on a freed context.
    void FollowRendererContext();
    // Makes the viewport's main renderer current again when ARenderer is the current one.
    void ReleaseCurrentRenderer(TRenderer* ARenderer);
    // SetViewport's work, also while a form is read (a pass freed or unlinked then). A size the
    // driver cannot make raises EArgumentOutOfRangeException naming the pass, and nothing changes.
    void LinkViewport(IVantrelRenderViewport* AViewport);
    // SizeFault for what the pass would draw with once linked to AViewport: its own size and
    // scale, or the viewport's where it has none. Empty without a viewport.
    std::string LinkFault(IVantrelRenderViewport* AViewport, std::string& AProperty) const;
    // The pixels ASize at AScale draws at (see RendererSize).
    Platform::TPoint DrawnSize(const Platform::TPoint& ASize, float AScale) const;
    // The same in doubles, where a form's scale takes the product past any int.
    void DrawnExtent(const Platform::TPoint& ASize, float AScale, double& AWidth, double& AHeight) const;
    // The size and scale the pass takes from AViewport: the viewport's for each side that follows
    // it (or has none yet) and for a scale it has none of.
    Platform::TPoint FollowedSize(IVantrelRenderViewport* AViewport, bool AWholeSize) const;
    float FollowedScale(IVantrelRenderViewport* AViewport) const;
    // Empty when a renderer of ASize at AScale draws at a size the driver makes; else what is wrong,
    // and in AProperty the setting that makes it so.
    std::string SizeFault(const Platform::TPoint& ASize, float AScale, std::string& AProperty) const;
    // A resize to ASize at AScale that the driver cannot make is not taken: the pass keeps its size
    // and says so once (a resize comes from the window, where an exception would end the program).
    bool AcceptsResize(const Platform::TPoint& ASize, float AScale);
    // Logs once for the fault AFault (a bit of its own) of this pass: "<pass>: a <kind> without a
    // <AMissing> <AOutcome>; set its <ASetting>".
    void WarnOnce(std::uint8_t AFault, std::string_view AMissing, std::string_view AOutcome,
                  std::string_view ASetting);
    // How the warnings call the pass: "render pass", "shadow-map pass".
    virtual const char* KindText() const { return "render pass"; }
    static constexpr std::uint8_t FAULT_NO_VIEWPORT = 1, FAULT_NO_LIGHT = 2;
    void SetupRecord(TRenderPass* APass);

    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    IVantrelRenderViewport* FViewport = nullptr;
    TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    bool FOwnsRenderer = false;
    TRendererType FRendererType = TRendererType::ForwardRenderer;
    TRendererFlags FRendererFlags;
    TRenderer* FRenderer = nullptr;
    TRenderer* FPreviousRenderer = nullptr;
    bool FOverwriteColor = false;
    Platform::TAlphaColor FBackgroundColor = 0;
    TVantrelRenderPassMaterialSource* FShader = nullptr;
    std::int32_t FIterations = 1;
    std::uint64_t FFrameCount = 0;
    bool FDoSkipRendering = false;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    TBlendSettings FBlendings{};
    Platform::TMatrix3D FPrevViewMatrix = Platform::TMatrix3D::Identity;
    Platform::TMatrix3D FPrevProjMatrix = Platform::TMatrix3D::Identity;
    Platform::TMatrix3D FViewMatrix = Platform::TMatrix3D::Identity;
    bool FRecalcViewMatrix = true;
    Platform::TMatrix3D FProjMatrix = Platform::TMatrix3D::Identity;
    bool FRecalcProjMatrix = true;
    Platform::TMatrix3D FTextureMatrix = Platform::TMatrix3D::Identity;
    Platform::TMatrix3D FBiasMatrix = Platform::TMatrix3D::Identity;
    Platform::TPoint FViewportSize{0, 0};
    bool FOverwriteViewportSize = false;
    bool FScaleViewportSize = false;
    float FViewportScale = 0;
    // The size is in pixels already (an embedded pass's, from its composite renderer).
    bool FSizeIsDrawn = false;
    // A width or height of 0 was set: that side is the viewport's, at every link and resize.
    bool FFollowWidth = false, FFollowHeight = false;
    // A scale was set (not 0): a resize keeps it.
    bool FOwnScale = false;

private:
    // Linked (a renderer and a viewport) and not being read: a size or scale set applies at once.
    bool ResizesAtOnce() const;
    void FilterControl(TVantrelManagedControls* AList, Platform::TControl3D* AControl);
    // Hears of the component (or stops hearing of it) unless it is the viewport's.
    void WatchReadLink(Platform::TComponent* AOld, Platform::TComponent* ANew);

    std::unique_ptr<Platform::TVertexBuffer> FRectVBuffer;
    std::unique_ptr<Platform::TIndexBuffer> FRectIBuffer;
    Platform::TPoint FRectLastSize{-1, -1};
    Platform::TMatrix3D FScreenMatrix = Platform::TMatrix3D::Identity;
    bool FDrawingRectangle = false;
    int FRectangleBuilds = 0;
    TVantrelManagedControls* FAllowedControls = nullptr;
    TVantrelManagedControls* FIgnoredControls = nullptr;
    // What a form read for the link Loaded makes: the viewport it named (FViewportRead says it
    // named one, nullptr included) and the component it listed the pass under.
    IVantrelRenderViewport* FReadViewport = nullptr;
    bool FViewportRead = false;
    Platform::TComponent* FReadParent = nullptr;
    mutable std::string FOwnKey;
    std::uint8_t FToldFaults = 0;
    bool FResizeRefused = false;
};

} // namespace Vantrel
