/*
 * Draws a frame into off-screen targets: opaque surfaces into the default frame buffer,
 * translucent ones on top, and, in the composite renderers, a final step that merges the G-buffer
 * into the composite texture. The shared context is created from that composite texture, so a new
 * size or scale rebuilds both. The composite renderer also keeps one controller and one pass
 * instance per embedded pass kind, made through a table of slots that is filled from outside. For
 * a frame, Apply attaches the targets, then come the opaque and translucent Begin/End pairs, then
 * Composite.
 */
#include "lib/pipeline/Vantrel.Renderer.h"

#include <algorithm>
#include <functional>

#include "lib/context/Vantrel.Context.h"
#include "lib/pipeline/Vantrel.Controller.h"
#include "platform/scene3d/Platform.Controls3D.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TRenderer, "Vantrel.Renderer") {}
PLATFORM_IMPLEMENT_CLASS(TLegacyRenderer, "Vantrel.Renderer") {}
PLATFORM_IMPLEMENT_CLASS(TCompositeRenderer, "Vantrel.Renderer") {}
PLATFORM_IMPLEMENT_CLASS(TForwardRenderer, "Vantrel.Renderer") {}

namespace {

constexpr TAlphaColorF NoColor{0, 0, 0, 0};

// The table lives inside the function so that it is constructed on first use. A registration that
// runs during static initialisation of another unit therefore finds it ready, whatever the order
// of the units.
std::array<TEmbeddedPassSlot, EMBEDDED_PASS_KINDS>& Slots() {
    static std::array<TEmbeddedPassSlot, EMBEDDED_PASS_KINDS> slots;
    return slots;
}

// A G-buffer texture: a render target of the renderer's size.
TTexture* MakeTarget(const TPoint& ASize, float AScale, TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                     TVantrelTextureDataType AType, bool AClampToEdge = false) {
    TVantrelTexture* texture = TVantrelTexture::Create();
    texture->SetStyle({TTextureStyle::RenderTarget});
    texture->SetComponents(AComponents);
    texture->SetFormat(AFormat);
    texture->SetDataType(AType);
    if (AClampToEdge) {
        texture->SetWrapS(TVantrelTextureWrap::ClampToEdge);
        texture->SetWrapT(TVantrelTextureWrap::ClampToEdge);
    }
    texture->SetSize(ASize.X, ASize.Y);
    texture->SetTextureScale(AScale);
    return texture;
}

// Clears the caller's pointer before freeing, so nothing can reach the dying texture through that
// field and a second call finds null.
void FreeTexture(TTexture*& ATexture) {
    TTexture* texture = ATexture;
    ATexture = nullptr;
    Free(texture);
}

} // namespace

// Tells its holder of every linked component that goes.
class TComponentWatch final : public TComponent {
    PLATFORM_CLASS(TComponentWatch, TComponent)
public:
    // The watch has no owner component, so whoever creates it must also end its life. The callback
    // usually captures its holder and must not outlive it.
    explicit TComponentWatch(std::function<void(TComponent*)> AOnGone)
        : TComponent(nullptr), FOnGone(std::move(AOnGone)) {}

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == opRemove && FOnGone)
            FOnGone(AComponent);
    }

private:
    std::function<void(TComponent*)> FOnGone;
};

PLATFORM_IMPLEMENT_CLASS(TComponentWatch, "Vantrel.Renderer") {}

// Finds the viewport behind an owner, trying three cases in turn: the owner is a viewport itself,
// it is a pass that knows its viewport, or it is a 3D control placed in one. A null owner, or one
// of another kind, gives null, which callers have to expect.
IVantrelRenderViewport* RenderViewportOf(TComponent* AOwner) {
    if (!AOwner)
        return nullptr;
    if (auto* viewport = dynamic_cast<IVantrelRenderViewport*>(AOwner))
        return viewport;
    if (auto* pass = dynamic_cast<TVantrelRenderPassController*>(AOwner))
        return pass->Viewport();
    if (auto* control = dynamic_cast<TControl3D*>(AOwner))
        return dynamic_cast<IVantrelRenderViewport*>(control->Viewport());
    return nullptr;
}

// Returns a reference into the shared table, so writing to it registers a pass kind for all
// renderers. The kind is used directly as the array index and must be below EMBEDDED_PASS_KINDS.
TEmbeddedPassSlot& EmbeddedPassSlot(TEmbeddedPassKind AKind) {
    return Slots()[static_cast<size_t>(AKind)];
}

// The tag separates the ids of the embedded passes of one renderer; CreateEmbedded puts it between
// the renderer's id and its address. Two kinds with the same tag would get equal ids.
const char* EmbeddedPassTag(TEmbeddedPassKind AKind) {
    switch (AKind) {
    case TEmbeddedPassKind::DeferredComposite:
        return "_DeferredComposite_";
    case TEmbeddedPassKind::EmissiveBlur:
        return "_EmissiveBlur_";
    case TEmbeddedPassKind::Voxelize:
        return "_Voxelize_";
    case TEmbeddedPassKind::GlobalIllum:
        return "_GlobalIllum_";
    case TEmbeddedPassKind::GlobalIllumBlur:
        return "_GlobalIllumBlur_";
    case TEmbeddedPassKind::FXAA:
        return "_FXAA_";
    }
    return "";
}

// ---------------------------------------------------------------------------------------
// TRenderer

TRenderer::TRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                     TOnRendererCreateCompositeTexture AOnCreateCompositeTexture)
    : OnCreateCompositeTexture(std::move(AOnCreateCompositeTexture)), FId(AId), FFlags(AFlags),
      FOwner(AOwner) {
    ++FLiveCount;
}

TRenderer::~TRenderer() {
    FreeContextAndTexture();
    --FLiveCount;
}

// The context is made here and not in the constructor because DoCreateContext is virtual: called
// from the base constructor, it would not reach the override in TCompositeRenderer. An owner that
// is neither a viewport nor a pass leaves the renderer without a context, and the drawing methods
// then return early.
void TRenderer::AfterConstruction() {
    TObject::AfterConstruction();
    // A renderer's size is in pixels: what its context draws at and its textures hold.
    if (auto* viewport = dynamic_cast<IVantrelRenderViewport*>(FOwner)) {
        // The scale is read first because the size depends on it: a viewport of 800 by 600 at
        // scale 1.5 gives 1200 by 900 pixels. A pass, below, already reports its renderer size, so
        // that one is taken without multiplying.
        FScale = viewport->GetRenderScale();
        FSize = {static_cast<int>(Round(double(viewport->GetViewportWidth()) * FScale)),
                 static_cast<int>(Round(double(viewport->GetViewportHeight()) * FScale))};
        DoCreateContext();
    } else if (auto* pass = dynamic_cast<TVantrelRenderPassController*>(FOwner)) {
        FSize = pass->RendererSize();
        FScale = pass->ViewportScale();
        DoCreateContext();
    }
}

// Runs the virtual DoDestroyTextures while the derived object is still whole, so the embedded
// passes of TCompositeRenderer are released too. From the base destructor the override would no
// longer be reached.
void TRenderer::BeforeDestruction() {
    DoDestroyTextures(true);
    TObject::BeforeDestruction();
}

// The context goes before the texture it was created from. The texture pointer is cleared before
// the free, so calling this again, as the destructor does after a rebuild, finds nothing stale.
void TRenderer::FreeContextAndTexture() {
    FSharedContext.reset();
    TVantrelTextureBitmap* texture = FCompositeTexture;
    FCompositeTexture = nullptr;
    Free(texture);
}

// Gives null both when there is no context yet and when the shared context is of another type.
// That is why the methods below test the result before they use it.
TVantrelContext* TRenderer::EngineContext() const {
    return dynamic_cast<TVantrelContext*>(FSharedContext.get());
}

TFrameBufferObject* TRenderer::DefaultFrameBuf() const {
    TVantrelContext* context = EngineContext();
    return context ? context->DefaultFrameBuf() : nullptr;
}

TFrameBufferObject* TRenderer::TranslucentBuf() const {
    TVantrelContext* context = EngineContext();
    return context ? context->TranslucentBuf() : nullptr;
}

void TRenderer::SetSize(const TPoint& ASize) {
    if (ASize != FSize)
        DoResize(ASize, FScale);
}

void TRenderer::SetScale(float AScale) {
    if (AScale != FScale)
        DoResize(FSize, AScale);
}

void TRenderer::SetColor(const TAlphaColorF& AColor) {
    FColor = AColor;
}

// Compares with the live context and not with the fields, and returns when it already matches,
// because a rebuild is costly: it replaces the context, the composite texture, the embedded passes
// and the render targets. Pointers to any of these are stale after a real resize.
void TRenderer::DoResize(const TPoint& ASize, float AScale) {
    if (FSharedContext && FSharedContext->Width() == ASize.X && FSharedContext->Height() == ASize.Y &&
        FSharedContext->Scale() == AScale)
        return;
    FSize = ASize;
    FScale = AScale;
    DoCreateContext();
    DoCreateTextures();
}

// Rebuilds in a fixed order: textures and embedded passes go first, then the old context with its
// composite texture, then a new composite texture is made and a context on top of it. Each step
// wraps its failure in a message of its own, so the caller can tell which one broke. After a
// failure FSharedContext is empty or still the old one, and EngineContext must be checked again.
void TRenderer::DoCreateContext() {
    try {
        DoDestroyTextures(false);
        FreeContextAndTexture();
    } catch (const std::exception& E) {
        throw Exception(std::string("Failed to destroy renderer context, before creating a new one - ") +
                        E.what());
    }
    TTexture* texture;
    try {
        texture = DoCreateCompositeTexture();
    } catch (const std::exception& E) {
        throw Exception(std::string("Failed to create renderer composite texture - ") + E.what());
    }
    try {
        FSharedContext = TContextManager::CreateFromTexture(texture, FMultisample, true);
    } catch (const std::exception& E) {
        throw Exception(std::string("Failed to create renderer context - ") + E.what());
    }
    // Reached only when the context was really created, so failed attempts are not counted.
    ++FContextCreations;
}

TTexture* TRenderer::DoCreateCompositeTexture() {
    {
        TVantrelTextureBitmap* old = FCompositeTexture;
        FCompositeTexture = nullptr;
        Free(old);
    }
    // A handler may supply the bitmap. The renderer then takes it over: it is stored in
    // FCompositeTexture and freed with the context, so the handler must not free it or hand out
    // the same one twice. It is used as it comes, without the format, size and scale set below. A
    // handler that leaves the argument null falls through to the default texture.
    if (OnCreateCompositeTexture) {
        TVantrelTextureBitmap* supplied = nullptr;
        OnCreateCompositeTexture(this, FSize, FScale, supplied);
        if (supplied) {
            FCompositeTexture = supplied;
            return supplied->Texture();
        }
    }
    FCompositeTexture = TVantrelTextureBitmap::Create();
    FCompositeTexture->BeginSetup();
    try {
        FCompositeTexture->SetStyle({TTextureStyle::RenderTarget});
        FCompositeTexture->SetComponents(TPixelFormatEx::RGBA8);
        FCompositeTexture->SetFormat(TPixelFormatEx::BGRA);
        FCompositeTexture->SetDataType(dtUnsignedByte);
        FCompositeTexture->SetSize(FSize.X, FSize.Y);
        FCompositeTexture->SetBitmapScale(FScale);
    } catch (...) {
        FCompositeTexture->EndSetup();
        throw;
    }
    FCompositeTexture->EndSetup();
    TTexture* texture = FCompositeTexture->Texture();
    texture->SetTextureScale(FScale);
    return texture;
}

// The base has no textures of its own to make. It only clears what is there, so an override that
// calls it first starts from empty fields.
void TRenderer::DoCreateTextures() {
    DoDestroyTextures(false);
}

// Linking the depth buffer comes after DoApply has attached the targets. It lets the translucent
// pass test against the depth of the opaque surfaces, which is why BeginTranslucentRendering does
// not clear depth.
void TRenderer::Apply() {
    TVantrelContext* context = EngineContext();
    if (!context)
        return;
    DoApply();
    context->LinkDepthBufferToTranslucentBuffer();
}

void TRenderer::Reset() {
    if (TFrameBufferObject* buffer = DefaultFrameBuf())
        buffer->Reset();
    if (TFrameBufferObject* buffer = TranslucentBuf())
        buffer->Reset();
}

// Has to be closed by EndMainRenderPass, which ends the scene begun here. The scissor is switched
// off so that a clip rectangle left from earlier drawing does not cut the picture.
void TRenderer::BeginMainRenderPass(const TMatrix3D& ACameraMatrix, float AAngleOfView) {
    TVantrelContext* context = EngineContext();
    if (!context)
        return;
    context->BeginSceneRendering();
    context->SetContextState(TContextState::csScissorOff);
    context->SetCameraMatrix(ACameraMatrix);
    context->SetCameraAngleOfView(AAngleOfView);
}

void TRenderer::EndMainRenderPass() {
    if (TVantrelContext* context = EngineContext())
        context->EndSceneRendering();
}

// Returns true when drawing may start, and then EndOpaqueRendering must follow. On false the
// buffer has already been unbound again, so the caller must neither draw nor call the End method.
bool TRenderer::BeginOpaqueRendering() {
    TVantrelContext* context = EngineContext();
    if (!context)
        return false;
    context->SetContextStates(
        {TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    context->BindDefaultBuffer();
    if (!context->BeginSceneRendering()) {
        context->UnbindDefaultBuffer();
        return false;
    }
    // Opaque surfaces replace what lies behind them. Blending left on from a translucent pass
    // would mix them with the cleared background.
    context->DisableBlendingBuffers();
    TFrameBufferObject* buffer = context->DefaultFrameBuf();
    // The draw buffers first: a colour clear addresses a target by its draw-buffer number, so
    // targets that are not draw buffers yet would keep last frame's values. The targets only the
    // translucent pass fills are no draw buffers here: what opaque draws would write there is
    // cleared away before anything reads it.
    const TRenderTargets muted = FRenderTargets * TranslucentOnlyTargets();
    // With Color_0 to Color_4 in FRenderTargets and Color_1 muted, targets holds 0, 2, 3 and 4,
    // and empties below becomes 2, 3 and 4. The first clear then covers Color_0 and depth with
    // FColor and 1.0, the second covers 2, 3 and 4 with zeros.
    const TRenderTargets targets = FRenderTargets - muted;
    buffer->Prepare(targets, muted);
    // Each target once: the colour target (and revealage where the opaque pass keeps it) and depth
    // to the renderer's values, the position, normal and emissive targets to nothing.
    const TRenderTargets empties =
        targets * TRenderTargets{TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4};
    buffer->Clear((targets - empties).Include(TRenderTarget::Depth), FColor, 1.0f, 0, false);
    if (!empties.Empty())
        buffer->Clear(empties, NoColor, 1.0f, 0, false);
    return true;
}

// Undoes BeginOpaqueRendering and belongs only after it returned true. The targets keep their
// contents for the translucent pass and the composite step.
void TRenderer::EndOpaqueRendering() {
    if (TVantrelContext* context = EngineContext()) {
        context->UnbindDefaultBuffer();
        context->EndSceneRendering();
    }
}

// Collects translucent surfaces without sorting them: Color_0 sums the layers and Color_1 gathers
// how much they cover together, and the composite step can combine the two later. A true result
// must be followed by EndTranslucentRendering; on false the buffer and the translucent flag have
// been put back.
bool TRenderer::BeginTranslucentRendering() {
    TVantrelContext* context = EngineContext();
    if (!context)
        return false;
    context->SetTranslucentRendering(true);
    context->SetContextState(TContextState::csZTestOn);
    TFrameBufferObject* buffer = context->TranslucentBuf();
    buffer->Bind(context);
    buffer->Prepare(FRenderTargets);
    // Only the two targets of the accumulation are emptied. In TForwardRenderer the position,
    // normal and emissive textures are attached to both buffers, so clearing them here would wipe
    // what the opaque pass wrote.
    buffer->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Color_1}, NoColor, 1.0f, 0, false);
    if (!context->BeginSceneRendering()) {
        buffer->Unbind(context);
        context->SetTranslucentRendering(false);
        return false;
    }
    context->SetMemoryBarrierBit(TMemoryBarrierFlag::FrameBufferBarrierBit);
    context->EnableBlendingBuffers();
    // Plain addition, which does not depend on the drawing order. Three layers of 0.5 add up to
    // 1.5, more than an 8-bit target can hold, which is why the translucent albedo texture is a
    // half-float one.
    const TBlendSetting accumulate = TBlendSetting::Create(true, befAdd, bfOne, bfOne, bfOne, bfOne);
    // Each layer keeps one minus its own value of what was there: starting from 0, a layer of 0.5
    // gives 0.5 and a second one gives 0.5 + 0.5 * 0.5 = 0.75. The result is the same in any order
    // and stays within 1 for inputs from 0 to 1.
    const TBlendSetting revealage =
        TBlendSetting::Create(true, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha);
    context->SetBlendingByIndex(0, accumulate);
    context->SetBlendingByIndex(1, revealage);
    // Blending is set per draw buffer, so the position, normal and emissive targets need a setting
    // too. Translucent output is added to the opaque values there.
    for (int i = 2; i <= 4; ++i)
        context->SetBlendingByIndex(i, accumulate);
    return true;
}

// Takes down in reverse what BeginTranslucentRendering set up. Alpha blending is switched off at
// the end so that the drawing that follows does not inherit it.
void TRenderer::EndTranslucentRendering() {
    TVantrelContext* context = EngineContext();
    if (!context)
        return;
    context->EndSceneRendering();
    context->TranslucentBuf()->Unbind(context);
    context->SetTranslucentRendering(false);
    context->FetchMemoryBarrierBit();
    context->SetContextState(TContextState::csAlphaBlendOff);
}

// ---------------------------------------------------------------------------------------
// TLegacyRenderer

bool TLegacyRenderer::BeginOpaqueRendering() {
    TVantrelContext* context = EngineContext();
    if (!context)
        return false;
    context->SetContextStates(
        {TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    context->BindDefaultBuffer();
    if (!context->BeginSceneRendering()) {
        context->UnbindDefaultBuffer();
        return false;
    }
    context->DisableBlendingBuffers();
    TFrameBufferObject* buffer = context->DefaultFrameBuf();
    context->AttachTextureToDefaultBuffer(FCompositeTexture ? FCompositeTexture->Texture() : nullptr,
                                          TRenderTarget::Color_0);
    buffer->Prepare(FRenderTargets);
    // The copy is there because depth is added for the clear alone; FRenderTargets itself must
    // stay a set of colour targets for the next Prepare.
    TRenderTargets targets = FRenderTargets;
    targets.Include(TRenderTarget::Depth);
    buffer->Clear(targets, FColor, 1.0f, 0, false);
    return true;
}

void TLegacyRenderer::EndOpaqueRendering() {
    TRenderer::EndOpaqueRendering();
}

// Goes on drawing into the same default buffer as the opaque pass, so there is a Prepare but no
// Clear here: a clear would erase the opaque picture and its depth. When the scene cannot begin,
// the buffer is unbound and the translucent flag taken back before returning false.
bool TLegacyRenderer::BeginTranslucentRendering() {
    TVantrelContext* context = EngineContext();
    if (!context)
        return false;
    context->SetTranslucentRendering(true);
    context->SetContextStates(
        {TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    context->BindDefaultBuffer();
    if (!context->BeginSceneRendering()) {
        context->UnbindDefaultBuffer();
        context->SetTranslucentRendering(false);
        return false;
    }
    context->EnableBlendingBuffers();
    // Blends directly over the picture, channel by channel: 0.5 drawn over 0.4 gives 0.5 + 0.4 *
    // (1 - 0.5) = 0.7. Unlike the accumulation of the base class, the outcome depends on the order
    // in which surfaces are drawn.
    context->SetBlendingByIndex(
        0, TBlendSetting::Create(true, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha));
    context->DefaultFrameBuf()->Prepare(FRenderTargets);
    return true;
}

void TLegacyRenderer::EndTranslucentRendering() {
    TVantrelContext* context = EngineContext();
    if (!context)
        return;
    context->UnbindDefaultBuffer();
    context->EndSceneRendering();
    context->SetTranslucentRendering(false);
}

// ---------------------------------------------------------------------------------------
// TCompositeRenderer

TCompositeRenderer::TCompositeRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                                       TOnRendererCreateCompositeTexture AOnCreateCompositeTexture)
    : TRenderer(AId, AOwner, AFlags, std::move(AOnCreateCompositeTexture)),
      FEmbeddedWatch(CreateOwned<TComponentWatch>([this](TComponent* AGone) { Forget(AGone); })) {
    FRenderTargets = {TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2,
                      TRenderTarget::Color_3, TRenderTarget::Color_4};
}

TCompositeRenderer::~TCompositeRenderer() {
    FreeRenderTargetTextures();
    // Unlinks it from whatever it still watches.
    FEmbeddedWatch.reset();
}

// Lets Forget clear FOwner when the owner goes first. Without it, a later CreateEmbedded would
// hand a dangling owner to the slot.
void TCompositeRenderer::WatchOwner() {
    if (FOwner)
        FOwner->FreeNotification(FEmbeddedWatch.get());
}

// Runs while the component is being destroyed, so it is only compared by address and never called.
// The pass instance belongs to this renderer and is freed here, but the controller is not, as it
// is already on its way out.
void TCompositeRenderer::Forget(TComponent* AComponent) {
    if (AComponent == FOwner)
        FOwner = nullptr;
    for (TEmbedded& embedded : FEmbedded)
        if (embedded.Controller == AComponent) {
            embedded.Controller = nullptr;
            TRenderPass* pass = embedded.Pass;
            embedded.Pass = nullptr;
            Free(pass);
        }
}

// Limits the value to 1 to 10000, so 0 becomes 1 and 20000 becomes 10000. The field keeps it as
// well, since a context can be missing now or replaced later; DoCreateContext passes it on again.
void TCompositeRenderer::SetTranslucentDistance(float AValue) {
    FTranslucentDistance = std::max(1.0f, std::min(AValue, 10000.0f));
    if (TVantrelContext* context = EngineContext())
        context->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::SetSaturation(const TPoint3D& AValue) {
    FSaturation = AValue;
    ApplyEmbedded(TEmbeddedPassKind::DeferredComposite);
}

// Limited to 0 to 15. At 0 the blur pass is skipped and DoRenderEmissiveBlur hands on the
// unblurred texture. Both passes get the new value, the blur and the composite step that uses its
// result.
void TCompositeRenderer::SetEmissiveBlur(std::int32_t AValue) {
    FEmissiveBlur = std::clamp(AValue, 0, 15);
    ApplyEmbedded(TEmbeddedPassKind::DeferredComposite);
    ApplyEmbedded(TEmbeddedPassKind::EmissiveBlur);
}

// Limited to 0 to 7, where 0 means off. The three controllers are switched together because each
// works on what the one before it made; DoRenderGlobalIllum and GlobalIllumInput test the same
// field.
void TCompositeRenderer::SetGlobalIllumDetail(std::int32_t AValue) {
    FGlobalIllumDetail = std::clamp(AValue, 0, 7);
    for (TEmbeddedPassKind kind :
         {TEmbeddedPassKind::Voxelize, TEmbeddedPassKind::GlobalIllum, TEmbeddedPassKind::GlobalIllumBlur}) {
        if (TVantrelRenderPassController* controller = EmbeddedController(kind))
            controller->SetEnabled(FGlobalIllumDetail >= 1);
        ApplyEmbedded(kind);
    }
}

// Limited to 0 to 5. At 0 the blur is left out and GlobalIllumInput points to the unblurred pass
// instead.
void TCompositeRenderer::SetGlobalIllumSoftness(float AValue) {
    FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
    ApplyEmbedded(TEmbeddedPassKind::GlobalIllumBlur);
}

void TCompositeRenderer::SetShadowStrength(float AValue) {
    FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
    ApplyEmbedded(TEmbeddedPassKind::GlobalIllum);
}

void TCompositeRenderer::SetReflectionStrength(float AValue) {
    FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
    ApplyEmbedded(TEmbeddedPassKind::GlobalIllum);
}

// Limited to 0 to 8. The number is handed to the controller as its iteration count, and 0 makes
// DoRenderFXAA skip the pass.
void TCompositeRenderer::SetFXAA(std::int32_t AValue) {
    FXAASteps = std::clamp(AValue, 0, 8);
    if (TVantrelRenderPassController* controller = EmbeddedController(TEmbeddedPassKind::FXAA))
        controller->SetIterations(FXAASteps);
    ApplyEmbedded(TEmbeddedPassKind::FXAA);
}

// Does nothing while the controller does not exist or its slot has no Apply. Setters can therefore
// be called at any time: the value waits in its field, and CreateEmbedded runs Apply once the
// controller is made.
void TCompositeRenderer::ApplyEmbedded(TEmbeddedPassKind AKind) {
    TVantrelRenderPassController* controller = EmbeddedController(AKind);
    const TEmbeddedPassSlot& slot = EmbeddedPassSlot(AKind);
    if (controller && slot.Apply)
        slot.Apply(*this, controller);
}

// Each rebuild brings a new context that knows nothing of the distance, so it is set again here.
void TCompositeRenderer::DoCreateContext() {
    TRenderer::DoCreateContext();
    if (TVantrelContext* context = EngineContext())
        context->SetTranslucentDistance(FTranslucentDistance);
}

// The base call clears the old passes and targets before new ones are made. The flags leave out
// single parts, but the FXAA pass has no flag and is always requested.
void TCompositeRenderer::DoCreateTextures() {
    TRenderer::DoCreateTextures();
    DoCreateEmbeddedCompositeRenderPass();
    DoCreateEmbeddedEmissiveBlurRenderPass();
    DoCreateEmbeddedGlobalIllumRenderPass();
    DoCreateEmbeddedFXAARenderPass();
    if (!FFlags.Contains(TRendererFlag::IgnoreRenderTargets))
        CreateRenderTargetTextures();
}

// Makes only what is missing, so it can follow DoCreateTextures without replacing or leaking
// textures. Position and normals use half floats because their values can be negative or above 1.
// The emissive target takes a fixed scale of 0.25 instead of FScale.
void TCompositeRenderer::CreateRenderTargetTextures() {
    if (!FAlbedoTexture)
        FAlbedoTexture =
            MakeTarget(FSize, FScale, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, dtUnsignedByte);
    if (!FTranslucentAlbedoTexture)
        FTranslucentAlbedoTexture =
            MakeTarget(FSize, FScale, TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, dtHalfFloat);
    if (!FAlphaTexture)
        FAlphaTexture = MakeTarget(FSize, FScale, TPixelFormatEx::R16F, TPixelFormatEx::Alpha, dtHalfFloat);
    if (!FPositionTexture)
        FPositionTexture =
            MakeTarget(FSize, FScale, TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, dtHalfFloat, true);
    if (!FNormalsTexture)
        FNormalsTexture = MakeTarget(FSize, FScale, TPixelFormatEx::RGB16F, TPixelFormatEx::BGR, dtHalfFloat);
    if (!FEmissiveTexture)
        FEmissiveTexture =
            MakeTarget(FSize, 0.25f, TPixelFormatEx::RGB8, TPixelFormatEx::BGR, dtUnsignedByte);
}

void TCompositeRenderer::FreeRenderTargetTextures() {
    FreeTexture(FEmissiveTexture);
    FreeTexture(FNormalsTexture);
    FreeTexture(FPositionTexture);
    FreeTexture(FAlphaTexture);
    FreeTexture(FAlbedoTexture);
    FreeTexture(FTranslucentAlbedoTexture);
}

// The embedded passes go before the render targets, so no pass is left alive with a texture that
// has been freed.
void TCompositeRenderer::DoDestroyTextures(bool AIsDestructing) {
    TRenderer::DoDestroyTextures(AIsDestructing);
    DoDestroyEmbeddedCompositeRenderPass(AIsDestructing);
    DoDestroyEmbeddedEmissiveBlurRenderPass(AIsDestructing);
    DoDestroyEmbeddedGlobalIllumRenderPass(AIsDestructing);
    DoDestroyEmbeddedFXAARenderPass(AIsDestructing);
    FreeRenderTargetTextures();
}

// Replaces whatever this kind had before. A slot without Create, or one that returns null, leaves
// the kind without a controller; that is no error here, but RunEmbedded throws when the pass is
// needed.
void TCompositeRenderer::CreateEmbedded(TEmbeddedPassKind AKind) {
    DestroyEmbedded(AKind, false);
    const TEmbeddedPassSlot& slot = EmbeddedPassSlot(AKind);
    if (!slot.Create)
        return;
    // The address keeps ids apart when two renderers share one FId: with the id Main, the FXAA
    // pass is called Main_FXAA_ followed by the address as a decimal number. The cast to TObject
    // fixes which base address is used.
    const std::string id = FId + EmbeddedPassTag(AKind) +
                           std::to_string(reinterpret_cast<std::uintptr_t>(static_cast<TObject*>(this)));
    TVantrelRenderPassController* controller = slot.Create(*this, FOwner, id);
    if (!controller)
        return;
    FEmbedded[Index(AKind)].Controller = controller;
    controller->FreeNotification(FEmbeddedWatch.get());
    WatchOwner();
    IVantrelRenderViewport* viewport = RenderViewportOf(FOwner);
    switch (AKind) {
    case TEmbeddedPassKind::DeferredComposite:
        controller->SetSubComponent(true);
        // The composite controller draws through this renderer instead of one of its own. That
        // link is a bare pointer, which DestroyEmbedded cuts if the controller outlives the
        // renderer.
        controller->SetSharedRenderer(this);
        break;
    case TEmbeddedPassKind::Voxelize:
        controller->SetEnabled(FGlobalIllumDetail > 0);
        break;
    case TEmbeddedPassKind::GlobalIllum:
    case TEmbeddedPassKind::GlobalIllumBlur:
        controller->SetEnabled(FGlobalIllumDetail > 0);
        break;
    case TEmbeddedPassKind::FXAA:
        controller->SetIterations(FXAASteps);
        break;
    case TEmbeddedPassKind::EmissiveBlur:
        break;
    }
    if (AKind == TEmbeddedPassKind::Voxelize) {
        // The voxelizer runs as a pass of the viewport's own.
        if (viewport)
            controller->SetViewport(viewport);
    } else {
        // The size is handed over once, at creation. It stays right because a resize goes through
        // DoCreateTextures, which makes the controllers again.
        controller->SetDrawnSizeAndScale(viewport, FSize, FScale);
    }
    // Comes last, so that the settings made before the controller existed reach it once it is
    // fully set up.
    if (slot.Apply)
        slot.Apply(*this, controller);
}

// The pass instance is freed before the controller that created it, and both fields are cleared
// first, so a notification arriving in between finds nothing to free twice. An empty entry is
// fine, which lets CreateEmbedded call this without checking.
void TCompositeRenderer::DestroyEmbedded(TEmbeddedPassKind AKind, bool AIsDestructing) {
    TEmbedded& embedded = FEmbedded[Index(AKind)];
    {
        TRenderPass* pass = embedded.Pass;
        embedded.Pass = nullptr;
        Free(pass);
    }
    TVantrelRenderPassController* controller = embedded.Controller;
    embedded.Controller = nullptr;
    if (!controller)
        return;
    // The controllers belong to the renderer's owner; when that owner is going it frees them
    // itself. Otherwise they go with this renderer, also when it is destroyed: a renderer made
    // again (every resize of a pass, every change of renderer type) would leave them behind.
    controller->RemoveFreeNotification(FEmbeddedWatch.get());
    TComponent* owner = controller->Owner();
    if (owner && owner->ComponentState().Contains(csDestroying)) {
        // It outlives this renderer for a moment: it must not reach it any more.
        if (controller->Renderer() == this)
            controller->SetSharedRenderer(nullptr);
        return;
    }
    (void)AIsDestructing;
    // The viewport must drop the controller from its passes before the controller is freed, or it
    // would keep a dangling pointer. A host that is itself being destroyed is left alone.
    if (IVantrelRenderViewport* viewport = controller->Viewport()) {
        TComponent* host = viewport->ViewportComponent();
        if (!host || !host->ComponentState().Contains(csDestroying))
            viewport->RemoveRenderPass(controller);
    }
    Free(controller);
}

void TCompositeRenderer::DoCreateEmbeddedCompositeRenderPass() {
    if (!FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl))
        CreateEmbedded(TEmbeddedPassKind::DeferredComposite);
}

void TCompositeRenderer::DoCreateEmbeddedEmissiveBlurRenderPass() {
    if (!FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur))
        CreateEmbedded(TEmbeddedPassKind::EmissiveBlur);
}

void TCompositeRenderer::DoCreateEmbeddedGlobalIllumRenderPass() {
    if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum))
        return;
    CreateEmbedded(TEmbeddedPassKind::Voxelize);
    CreateEmbedded(TEmbeddedPassKind::GlobalIllum);
    CreateEmbedded(TEmbeddedPassKind::GlobalIllumBlur);
}

void TCompositeRenderer::DoCreateEmbeddedFXAARenderPass() {
    CreateEmbedded(TEmbeddedPassKind::FXAA);
}

void TCompositeRenderer::DoDestroyEmbeddedCompositeRenderPass(bool AIsDestructing) {
    DestroyEmbedded(TEmbeddedPassKind::DeferredComposite, AIsDestructing);
}

void TCompositeRenderer::DoDestroyEmbeddedEmissiveBlurRenderPass(bool AIsDestructing) {
    DestroyEmbedded(TEmbeddedPassKind::EmissiveBlur, AIsDestructing);
}

// Goes in the opposite order of creation: the blur, then the illumination it works on, then the
// voxelizer.
void TCompositeRenderer::DoDestroyEmbeddedGlobalIllumRenderPass(bool AIsDestructing) {
    DestroyEmbedded(TEmbeddedPassKind::GlobalIllumBlur, AIsDestructing);
    DestroyEmbedded(TEmbeddedPassKind::GlobalIllum, AIsDestructing);
    DestroyEmbedded(TEmbeddedPassKind::Voxelize, AIsDestructing);
}

void TCompositeRenderer::DoDestroyEmbeddedFXAARenderPass(bool AIsDestructing) {
    DestroyEmbedded(TEmbeddedPassKind::FXAA, AIsDestructing);
}

bool TCompositeRenderer::BeginOpaqueRendering() {
    // The composite step attached the composite texture in the previous frame.
    if (TVantrelContext* context = EngineContext(); context && FAlbedoTexture)
        context->AttachTextureToDefaultBuffer(FAlbedoTexture, TRenderTarget::Color_0);
    return TRenderer::BeginOpaqueRendering();
}

// Runs one embedded pass and returns its controller, or throws AMissing when there is none. The
// pass instance is made on the first run and kept for later frames; Prepare is told about that
// first run, before the pass executes. The context is not checked here, so callers must have done
// so.
TVantrelRenderPassController* TCompositeRenderer::RunEmbedded(TEmbeddedPassKind AKind, const char* AMissing,
                                                              TRenderContext* ARenderContext) {
    TEmbedded& embedded = FEmbedded[Index(AKind)];
    if (!embedded.Controller)
        throw Exception(AMissing);
    TVantrelContext* context = EngineContext();
    bool first = false;
    if (!embedded.Pass) {
        embedded.Pass = embedded.Controller->CreateRenderPassInstance(context);
        first = true;
    }
    if (const TEmbeddedPassSlot& slot = EmbeddedPassSlot(AKind); slot.Prepare)
        slot.Prepare(*this, embedded.Controller, first);
    context->ExecuteRenderPass(embedded.Pass, ARenderContext);
    return embedded.Controller;
}

// The order matters: the voxelizer first, then the illumination, then the optional blur over its
// result. A detail of 0 or the ignore flag returns before RunEmbedded could throw for controllers
// that were never made.
void TCompositeRenderer::DoRenderGlobalIllum(TRenderContext* ARenderContext) {
    if (!EngineContext() || FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) || FGlobalIllumDetail <= 0)
        return;
    RunEmbedded(TEmbeddedPassKind::Voxelize,
                "renderer do not contain global illumination voxelize render-pass", ARenderContext);
    RunEmbedded(TEmbeddedPassKind::GlobalIllum, "renderer do not contain global illumination render-pass",
                ARenderContext);
    if (FGlobalIllumSoftness > 0)
        RunEmbedded(TEmbeddedPassKind::GlobalIllumBlur,
                    "renderer do not contain global illumination blurring render-pass", ARenderContext);
}

// Returns the texture the composite step should read: the raw emissive target when the blur is
// off, otherwise the blurred one. A slot may name its own output; without that, the output texture
// of the controller is used.
TTexture* TCompositeRenderer::DoRenderEmissiveBlur(TRenderContext* ARenderContext) {
    if (!EngineContext())
        return nullptr;
    if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur) || FEmissiveBlur < 1)
        return FEmissiveTexture;
    TVantrelRenderPassController* controller = RunEmbedded(
        TEmbeddedPassKind::EmissiveBlur, "renderer do not contain emissive blur render-pass", ARenderContext);
    const TEmbeddedPassSlot& slot = EmbeddedPassSlot(TEmbeddedPassKind::EmissiveBlur);
    return slot.Output ? slot.Output(controller) : controller->GetOutputTexture();
}

void TCompositeRenderer::DoRenderFXAA(TRenderContext* ARenderContext) {
    if (!EngineContext() || FXAASteps <= 0)
        return;
    RunEmbedded(TEmbeddedPassKind::FXAA, "renderer do not contain fxaa render-pass", ARenderContext);
}

// Finishes the frame after the opaque and translucent passes. Illumination and emissive blur run
// first, because the composite step uses their results, and FXAA runs last, on the merged picture.
void TCompositeRenderer::Composite(TRenderContext* ARenderContext) {
    TVantrelContext* context = EngineContext();
    if (!context)
        return;
    // The passes below read textures that were just drawn to. The barrier makes those writes
    // visible before the first read.
    context->SetMemoryBarrierBits(ALL_BARRIER_BITS);
    DoRenderGlobalIllum(ARenderContext);
    // Stored in a field because the composite pass gets no texture as an argument; it has to be
    // set before that pass runs.
    FCompositeEmissive = DoRenderEmissiveBlur(ARenderContext);
    // Checked before the attach, so a missing composite pass throws while the albedo texture is
    // still on Color_0.
    if (!EmbeddedController(TEmbeddedPassKind::DeferredComposite))
        throw Exception("renderer do not contain composite render-pass");
    context->AttachTextureToDefaultBuffer(FCompositeTexture ? FCompositeTexture->Texture() : nullptr,
                                          TRenderTarget::Color_0);
    RunEmbedded(TEmbeddedPassKind::DeferredComposite, "renderer do not contain composite render-pass",
                ARenderContext);
    DoRenderFXAA(ARenderContext);
}

// Picks the controller whose output holds the final illumination, by the same tests as
// DoRenderGlobalIllum. Detail 3 with softness 0.5 gives the blur pass, detail 3 with softness 0
// the illumination pass, and detail 0 gives null. The result is also null when the controllers
// were not created, so callers must check it.
TVantrelRenderPassController* TCompositeRenderer::GlobalIllumInput() const {
    if (FGlobalIllumDetail <= 0)
        return nullptr;
    return FGlobalIllumSoftness > 0 ? EmbeddedController(TEmbeddedPassKind::GlobalIllumBlur)
                                    : EmbeddedController(TEmbeddedPassKind::GlobalIllum);
}

// ---------------------------------------------------------------------------------------
// TForwardRenderer

TRenderTargets TForwardRenderer::TranslucentOnlyTargets() const {
    // Without targets of its own both buffers draw into the composite texture alone.
    if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets) &&
        FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl))
        return {};
    // Color_1 is the revealage texture, shared by both buffers. Naming it here makes the opaque
    // pass mute it, and BeginTranslucentRendering clears it before use.
    return {TRenderTarget::Color_1};
}

void TForwardRenderer::DoApply() {
    TCompositeRenderer::DoApply();
    if (!FSharedContext)
        DoCreateContext();
    TVantrelContext* context = EngineContext();
    if (!context)
        return;
    // Textures are made on the first Apply and again after a rebuild has freed them; otherwise the
    // existing ones are reused. DoCreateTextures makes the embedded passes as well, so this branch
    // is the costly one.
    if (!FAlbedoTexture || !FAlphaTexture || !FTranslucentAlbedoTexture) {
        DoCreateTextures();
        // Without render targets the G-buffer is still what the targets below are drawn into.
        CreateRenderTargetTextures();
    }
    if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets) &&
        FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) {
        TTexture* composite = FCompositeTexture ? FCompositeTexture->Texture() : nullptr;
        context->AttachTextureToDefaultBuffer(composite, TRenderTarget::Color_0);
        context->AttachTextureToTranslucentBuffer(composite, TRenderTarget::Color_0);
        return;
    }
    // Each entry gives a target its texture in the default buffer, then in the translucent one.
    // Only Color_0 differs, since the summed translucent colours must not overwrite the opaque
    // albedo that the composite step still needs. The order must match the targets the materials
    // write to.
    const std::pair<TRenderTarget, std::pair<TTexture*, TTexture*>> table[] = {
        {TRenderTarget::Color_0, {FAlbedoTexture, FTranslucentAlbedoTexture}},
        {TRenderTarget::Color_1, {FAlphaTexture, FAlphaTexture}},
        {TRenderTarget::Color_2, {FPositionTexture, FPositionTexture}},
        {TRenderTarget::Color_3, {FNormalsTexture, FNormalsTexture}},
        {TRenderTarget::Color_4, {FEmissiveTexture, FEmissiveTexture}},
    };
    for (const auto& [target, textures] : table) {
        context->AttachTextureToDefaultBuffer(textures.first, target);
        context->AttachTextureToTranslucentBuffer(textures.second, target);
    }
}

} // namespace Vantrel
