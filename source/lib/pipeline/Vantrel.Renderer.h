// Renderers: each owns one off-screen engine context, the composite texture it draws into and,
// for the composite kinds, a six-texture G-buffer. The viewport has one main renderer and every
// render-pass controller that draws has one of its own. A renderer brackets the drawing of a
// frame: the main pass, the opaque list and the translucent list; a composite renderer then turns
// its G-buffer into the final picture through a chain of embedded passes.
//
// The embedded passes (deferred composite, emissive blur, voxelization, global illumination and
// its blur, FXAA) are classes of their own; the renderer makes them through slots that those
// units fill at start-up. An empty slot makes nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/context/Vantrel.Context.Buffers.h"
#include "lib/context/Vantrel.Context.Rendering.h"
#include "lib/context/Vantrel.Context.Texturing.h"
#include "platform/objects/Platform.Classes.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Context3D.h"

namespace Platform {
class TCamera;
}

namespace Vantrel {

class TVantrelContext;
class TRenderer;
class TCompositeRenderer;
class TVantrelRenderPassController;

enum class TRendererType : std::uint8_t { ForwardRenderer, LegacyRenderer };
PLATFORM_ENUM_NAMES(TRendererType, "ForwardRenderer", "LegacyRenderer")
PLATFORM_TYPE_NAME(TRendererType)
enum class TRendererFlag : std::uint8_t {
    IgnoreRenderTargets,
    IgnoreCompositeCtrl,
    IgnoreEmissiveBlur,
    IgnoreGlobalIllum
};
using TRendererFlags = Platform::TSet<TRendererFlag>;

// Supplies the composite texture in place of the renderer's own; a texture it hands back is used
// unchanged and then owned by the renderer.
using TOnRendererCreateCompositeTexture =
    Platform::TEvent<void(Platform::TObject* ASender, const Platform::TPoint& ASize, float AScale,
                          TVantrelTextureBitmap*& ATexture)>;

// What renderers and render passes ask of the viewport they work for. The viewport implements
// it; a renderer or pass finds it on its owner (or its owner's viewport) by a checked cast.
class IVantrelRenderViewport {
public:
    virtual ~IVantrelRenderViewport() = default;
    virtual Platform::TComponent* ViewportComponent() = 0;
    // The unscaled size and the scale of the viewport's pixels.
    virtual float GetViewportWidth() = 0;
    virtual float GetViewportHeight() = 0;
    virtual float GetRenderScale() = 0;
    virtual Platform::TAlphaColor GetViewportColor() = 0;
    // The context of the current renderer.
    virtual Platform::TContext3D* GetRenderContext() = 0;
    virtual TRenderer* GetMainRenderer() = 0;
    virtual TRenderer* GetCurrentRenderer() = 0;
    // Makes the renderer current, handing the lights and fog over to its context.
    virtual void SetCurrentRenderer(TRenderer* ARenderer) = 0;
    virtual void ApplyLightSettings(Platform::TContext3D* AContext) = 0;
    virtual Platform::TCamera* GetRenderCamera() = 0;
    virtual void AddRenderPass(TVantrelRenderPassController* APass) = 0;
    virtual void RemoveRenderPass(TVantrelRenderPassController* APass) = 0;
    virtual void UpdateRenderPasses() = 0;
    // The box around what the frame's list draws, in world space: the visible controls that have a
    // box (sky boxes and other controls drawn without one left out). False when nothing has one.
    virtual bool GetDrawnBounds(Platform::TBoundingBox&) { return false; }
};

// The viewport a renderer or pass owner stands for: the owner itself, the viewport of a pass
// controller, or the viewport a 3D control is placed in; nullptr otherwise.
IVantrelRenderViewport* RenderViewportOf(Platform::TComponent* AOwner);

class TRenderer : public Platform::TObject {
    PLATFORM_CLASS(TRenderer, Platform::TObject)
public:
    TRenderer(const std::string& AId, Platform::TComponent* AOwner, TRendererFlags AFlags,
              TOnRendererCreateCompositeTexture AOnCreateCompositeTexture);
    ~TRenderer() override;
    // Takes size and scale from a viewport or pass-controller owner and makes the context.
    void AfterConstruction() override;
    void BeforeDestruction() override;

    const std::string& Id() const { return FId; }
    TRendererFlags Flags() const { return FFlags; }
    Platform::TMultisample Multisample() const { return FMultisample; }
    Platform::TContext3D* SharedContext() const { return FSharedContext.get(); }
    // The shared context as an engine context, or nullptr.
    TVantrelContext* EngineContext() const;
    TVantrelTextureBitmap* CompositeTexture() const { return FCompositeTexture; }
    TRenderTargets RenderTargets() const { return FRenderTargets; }
    void SetRenderTargets(TRenderTargets AValue) { FRenderTargets = AValue; }
    Platform::TComponent* Owner() const { return FOwner; }
    void SetOwner(Platform::TComponent* AValue) { FOwner = AValue; }
    TOnRendererCreateCompositeTexture OnCreateCompositeTexture;
    const Platform::TPoint& Size() const { return FSize; }
    virtual void SetSize(const Platform::TPoint& ASize);
    float Scale() const { return FScale; }
    virtual void SetScale(float AScale);
    const Platform::TAlphaColorF& Color() const { return FColor; }
    virtual void SetColor(const Platform::TAlphaColorF& AColor);
    TFrameBufferObject* DefaultFrameBuf() const;
    TFrameBufferObject* TranslucentBuf() const;

    void Resize(const Platform::TPoint& ASize, float AScale) { DoResize(ASize, AScale); }
    // Hands the renderer's targets to its context's frame buffers.
    virtual void Apply();
    // Resets both frame buffers of the context.
    virtual void Reset();

    virtual void BeginMainRenderPass(const Platform::TMatrix3D& ACameraMatrix, float AAngleOfView);
    virtual void EndMainRenderPass();
    // Each begin answers whether anything may be drawn (false without an engine context).
    virtual bool BeginOpaqueRendering();
    virtual void EndOpaqueRendering();
    virtual bool BeginTranslucentRendering();
    virtual void EndTranslucentRendering();

    // How many contexts this renderer has made (a resize to the current size makes none).
    int ContextCreations() const { return FContextCreations; }
    // How many renderers exist in the process.
    static int LiveCount() { return FLiveCount.load(); }

protected:
    // Targets the opaque pass leaves out (neither cleared nor written): the translucent pass clears
    // them before anything reads them.
    virtual TRenderTargets TranslucentOnlyTargets() const { return {}; }
    virtual void DoResize(const Platform::TPoint& ASize, float AScale);
    virtual void DoCreateContext();
    virtual Platform::TTexture* DoCreateCompositeTexture();
    virtual void DoCreateTextures();
    virtual void DoDestroyTextures(bool AIsDestructing) { (void)AIsDestructing; }
    virtual void DoApply() {}

    std::string FId;
    TRendererFlags FFlags;
    Platform::TMultisample FMultisample = Platform::TMultisample::TwoSamples;
    Platform::TObjectPtr<Platform::TContext3D> FSharedContext;
    TRenderTargets FRenderTargets{TRenderTarget::Color_0};
    TVantrelTextureBitmap* FCompositeTexture = nullptr;
    Platform::TComponent* FOwner = nullptr;
    Platform::TPoint FSize{64, 64};
    float FScale = 1;
    Platform::TAlphaColorF FColor{0, 0, 0, 0};

private:
    void FreeContextAndTexture();

    int FContextCreations = 0;
    static inline std::atomic<int> FLiveCount{0};
};

// One colour target, the composite texture; translucent controls blend straight onto it.
class TLegacyRenderer : public TRenderer {
    PLATFORM_CLASS(TLegacyRenderer, TRenderer)
public:
    using TRenderer::TRenderer;

    bool BeginOpaqueRendering() override;
    void EndOpaqueRendering() override;
    bool BeginTranslucentRendering() override;
    void EndTranslucentRendering() override;
};

// The kinds of embedded pass a composite renderer makes, in the order it makes them.
enum class TEmbeddedPassKind : std::uint8_t {
    DeferredComposite,
    EmissiveBlur,
    Voxelize,
    GlobalIllum,
    GlobalIllumBlur,
    FXAA
};
inline constexpr int EMBEDDED_PASS_KINDS = 6;

// What a pass unit installs for its embedded kind. Create makes the controller (owned by AOwner,
// named by AId) and hands it the renderer's settings; Apply hands them again after a setting
// changed; Prepare runs before each execution in the composite chain (AFirstUse on the first one
// after a rebuild) and hands over the inputs; Output is the texture a blur hands on. Any of them
// may be empty.
struct TEmbeddedPassSlot {
    std::function<TVantrelRenderPassController*(TCompositeRenderer& ARenderer, Platform::TComponent* AOwner,
                                                const std::string& AId)>
        Create;
    std::function<void(TCompositeRenderer& ARenderer, TVantrelRenderPassController* APass)> Apply;
    std::function<void(TCompositeRenderer& ARenderer, TVantrelRenderPassController* APass, bool AFirstUse)>
        Prepare;
    std::function<Platform::TTexture*(TVantrelRenderPassController* APass)> Output;
};

// The slots by kind; a pass unit fills its own at start-up and empties it at shut-down.
TEmbeddedPassSlot& EmbeddedPassSlot(TEmbeddedPassKind AKind);
// The id tag of the kind ("_FXAA_", ...).
const char* EmbeddedPassTag(TEmbeddedPassKind AKind);

// A G-buffer of six textures, weighted blended translucency and the embedded pass chain.
class TCompositeRenderer : public TRenderer {
    PLATFORM_CLASS(TCompositeRenderer, TRenderer)
public:
    TCompositeRenderer(const std::string& AId, Platform::TComponent* AOwner, TRendererFlags AFlags,
                       TOnRendererCreateCompositeTexture AOnCreateCompositeTexture);
    ~TCompositeRenderer() override;

    Platform::TTexture* AlbedoTexture() const { return FAlbedoTexture; }
    Platform::TTexture* TranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture; }
    Platform::TTexture* AlphaTexture() const { return FAlphaTexture; }
    Platform::TTexture* PositionTexture() const { return FPositionTexture; }
    Platform::TTexture* NormalsTexture() const { return FNormalsTexture; }
    Platform::TTexture* EmissiveTexture() const { return FEmissiveTexture; }

    // The embedded controller of a kind and its pass instance; nullptr when none exists.
    TVantrelRenderPassController* EmbeddedController(TEmbeddedPassKind AKind) const {
        return FEmbedded[Index(AKind)].Controller;
    }
    TRenderPass* EmbeddedPass(TEmbeddedPassKind AKind) const { return FEmbedded[Index(AKind)].Pass; }
    TVantrelRenderPassController* EmissiveBlurCtrl() const {
        return EmbeddedController(TEmbeddedPassKind::EmissiveBlur);
    }
    TVantrelRenderPassController* GlobalIllumCtrl() const {
        return EmbeddedController(TEmbeddedPassKind::GlobalIllum);
    }
    TVantrelRenderPassController* DeferredCompositeCtrl() const {
        return EmbeddedController(TEmbeddedPassKind::DeferredComposite);
    }

    float TranslucentDistance() const { return FTranslucentDistance; }
    void SetTranslucentDistance(float AValue);
    const Platform::TPoint3D& Saturation() const { return FSaturation; }
    void SetSaturation(const Platform::TPoint3D& AValue);
    std::int32_t EmissiveBlur() const { return FEmissiveBlur; }
    void SetEmissiveBlur(std::int32_t AValue);
    std::int32_t GlobalIllumDetail() const { return FGlobalIllumDetail; }
    void SetGlobalIllumDetail(std::int32_t AValue);
    float GlobalIllumSoftness() const { return FGlobalIllumSoftness; }
    void SetGlobalIllumSoftness(float AValue);
    float ShadowStrength() const { return FShadowStrength; }
    void SetShadowStrength(float AValue);
    float ReflectionStrength() const { return FReflectionStrength; }
    void SetReflectionStrength(float AValue);
    std::int32_t FXAA() const { return FXAASteps; }
    void SetFXAA(std::int32_t AValue);

    bool BeginOpaqueRendering() override;

    // What the composite step reads: the emissive picture of this frame (blurred or raw) and the
    // global-illumination pass (the blur, or the pass itself without softness; none at detail 0).
    Platform::TTexture* CompositeEmissive() const { return FCompositeEmissive; }
    TVantrelRenderPassController* GlobalIllumInput() const;

    // Turns the G-buffer into the final picture (after the translucent bracket).
    virtual void Composite(TRenderContext* ARenderContext);

protected:
    void DoCreateContext() override;
    void DoCreateTextures() override;
    void DoDestroyTextures(bool AIsDestructing) override;

    virtual void DoCreateEmbeddedCompositeRenderPass();
    virtual void DoCreateEmbeddedEmissiveBlurRenderPass();
    virtual void DoCreateEmbeddedGlobalIllumRenderPass();
    virtual void DoCreateEmbeddedFXAARenderPass();
    virtual void DoDestroyEmbeddedCompositeRenderPass(bool AIsDestructing);
    virtual void DoDestroyEmbeddedEmissiveBlurRenderPass(bool AIsDestructing);
    virtual void DoDestroyEmbeddedGlobalIllumRenderPass(bool AIsDestructing);
    virtual void DoDestroyEmbeddedFXAARenderPass(bool AIsDestructing);
    virtual void DoRenderGlobalIllum(TRenderContext* ARenderContext);
    virtual Platform::TTexture* DoRenderEmissiveBlur(TRenderContext* ARenderContext);
    virtual void DoRenderFXAA(TRenderContext* ARenderContext);

    // Makes the G-buffer textures that are missing.
    void CreateRenderTargetTextures();

    Platform::TTexture* FAlbedoTexture = nullptr;
    Platform::TTexture* FTranslucentAlbedoTexture = nullptr;
    Platform::TTexture* FAlphaTexture = nullptr;
    Platform::TTexture* FPositionTexture = nullptr;
    Platform::TTexture* FNormalsTexture = nullptr;
    Platform::TTexture* FEmissiveTexture = nullptr;
    float FTranslucentDistance = 10.0f;
    Platform::TPoint3D FSaturation{0, 0, 0};
    std::int32_t FEmissiveBlur = 0;
    std::int32_t FGlobalIllumDetail = 0;
    float FGlobalIllumSoftness = 1.0f;
    float FShadowStrength = 0.4f;
    float FReflectionStrength = 0.0f;
    std::int32_t FXAASteps = 1;

private:
    struct TEmbedded {
        TVantrelRenderPassController* Controller = nullptr;
        TRenderPass* Pass = nullptr;
    };
    static constexpr int Index(TEmbeddedPassKind AKind) { return static_cast<int>(AKind); }
    void CreateEmbedded(TEmbeddedPassKind AKind);
    void DestroyEmbedded(TEmbeddedPassKind AKind, bool AIsDestructing);
    void ApplyEmbedded(TEmbeddedPassKind AKind);
    // Makes the pass instance on first use (raising AMissing without a controller), prepares the
    // controller and runs the pass on the renderer's context.
    TVantrelRenderPassController* RunEmbedded(TEmbeddedPassKind AKind, const char* AMissing,
                                              TRenderContext* ARenderContext);
    void FreeRenderTargetTextures();

    // Told when an embedded controller or the owner goes, whoever frees it (the owner, a form's
    // teardown, the application), so that the renderer never reaches a freed one.
    void WatchOwner();
    void Forget(Platform::TComponent* AComponent);

    std::array<TEmbedded, EMBEDDED_PASS_KINDS> FEmbedded{};
    Platform::TTexture* FCompositeEmissive = nullptr;
    Platform::TObjectPtr<Platform::TComponent> FEmbeddedWatch;
};

class TForwardRenderer : public TCompositeRenderer {
    PLATFORM_CLASS(TForwardRenderer, TCompositeRenderer)
public:
    using TCompositeRenderer::TCompositeRenderer;

protected:
    void DoApply() override;
    // The alpha target, which the translucent buffer shares and clears.
    TRenderTargets TranslucentOnlyTargets() const override;
};

} // namespace Vantrel
