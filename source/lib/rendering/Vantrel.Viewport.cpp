#include "lib/rendering/Vantrel.Viewport.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "lib/context/Vantrel.Context.GLES.Windows.h"
#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/scene/Vantrel.Control.h"
#include "lib/utils/Vantrel.Utils.Types.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/objects/Platform.Cast.h"
#include "platform/objects/Platform.FormEvents.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Filters.h"
#include "platform/ui/Platform.Forms.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelViewport, "Vantrel.Viewport") {
    // In the order they are stored; "always" properties have no default.
    using V = TVantrelViewport;
    c.Property("DesignPosition", &V::DesignPosition, nullptr);
    c.Property("DesignRotationAngle", &V::DesignRotationAngle, nullptr);
    c.Property("RendererType", &V::RendererType, &V::SetRendererType);
    c.Property("ManualRendering", &V::ManualRendering, &V::SetManualRendering);
    c.Property("UseFixedFrameRate", &V::UseFixedFrameRate, &V::SetUseFixedFrameRate);
    c.Property("FixedFrameRate", &V::FixedFrameRate, &V::SetFixedFrameRate);
    c.Property("FrustumCulling", &V::FrustumCulling, &V::SetFrustumCulling);
    c.Property("HighRes", &V::HighRes, &V::SetHighRes);
    c.Property("Fog", &V::GetFog, &V::SetFog);
    c.Property("FogDensity", &V::GetFogDensity, &V::SetFogDensity, 0.0f);
    c.Property("FogStart", &V::GetFogStart, &V::SetFogStart, 0.0f);
    c.Property("FogEnd", &V::GetFogEnd, &V::SetFogEnd, 0.0f);
    c.Property("FogColor", &V::GetFogColor, &V::SetFogColor);
    c.Property("OpaqueSaturation", &V::GetOpaqueSaturation, &V::SetOpaqueSaturation, 0.0f);
    c.Property("TranslucentSaturation", &V::GetTranslucentSaturation, &V::SetTranslucentSaturation, 0.0f);
    c.Property("CompositeSaturation", &V::GetCompositeSaturation, &V::SetCompositeSaturation, 0.0f);
    c.Property("EmissiveBlur", &V::GetEmissiveBlur, &V::SetEmissiveBlur);
    c.Property("GlobalIllumDetail", &V::GetGlobalIllumDetail, &V::SetGlobalIllumDetail);
    c.Property("GlobalIllumSoftness", &V::GetGlobalIllumSoftness, &V::SetGlobalIllumSoftness, 0.0f);
    c.Property("ShadowStrength", &V::GetShadowStrength, &V::SetShadowStrength, 0.0f);
    c.Property("ReflectionStrength", &V::GetReflectionStrength, &V::SetReflectionStrength, 0.0f);
    c.Property("FXAA", &V::GetFXAA, &V::SetFXAA);
    c.Property("Camera", &V::Camera, &V::SetCamera);
    c.Property("Color", &V::Color, &V::SetColor, TAlphaColor(0xFFFFFFFF));
    c.Property("Multisample", &V::Multisample, &V::SetMultisample, TMultisample::FourSamples);
    c.Property("UsingDesignCamera", &V::UsingDesignCamera, &V::SetUsingDesignCamera, true);
    // Always written: a new viewport fills its parent (Client), so None left out as the default
    // would come back as Client.
    c.Property("Align", &V::Align, &V::SetAlign).Stored(true);
}

namespace {

const bool GViewportEvents = [] {
    RegisterFormEvent("OnFrameStep", &TVantrelViewport::OnFrameStep);
    return true;
}();

// Marks the viewport's own design objects.
constexpr intptr_t DesignTag = 0xFFFE;

TAlphaColorF ColorF(TAlphaColor AColor) {
    return TAlphaColorF::Create(AColor);
}

TComponent* RequireOwner(TComponent* AOwner) {
    if (!AOwner)
        throw Exception("owner component not set");
    return AOwner;
}

// The form up the owner chain, or null.
TForm* FormOf(TComponent* AOwner) {
    for (TComponent* owner = AOwner; owner; owner = owner->Owner())
        if (auto* form = dynamic_cast<TForm*>(owner))
            return form;
    return nullptr;
}

} // namespace

TVantrelViewport* TFmxObjectHelper::GetParentViewport(const TFmxObject* AObject) {
    return SearchUpwardsForComponent<TVantrelViewport>(AObject);
}

TVantrelViewport::TVantrelViewport(TComponent* AOwner) : TControl(RequireOwner(AOwner)) {
    RegisterContextClasses();
    // The window only names where the shared context would be made; the context needs none, so
    // a viewport whose owners hold no form is as good as one on a form.
    if (TForm* form = FormOf(AOwner))
        TCustomContextWindows::SetWindowHandle(
            reinterpret_cast<TWindowHandle>(static_cast<std::uintptr_t>(form->Handle())));
    TVantrelContext::InDesignTime = ComponentState().Contains(csDesigning);
    FFog = TVantrelFogSettings::Create(false, fmLinear, 0.001f, 100, 500);
    FSceneBounds = TBoundingBox::Create(TPoint3D{-64, -64, -64}, TPoint3D{64, 64, 64});
    SetAutoCapture(true);
    SetShowHint(true);
    SetSize(100, 100);
    FDesignPosition = CreateOwned<TPosition3D>(TPoint3D{0, 0, 0});
    FDesignPosition->OnChange() = TNotifyEvent(this, &TVantrelViewport::DesignPositionChanged);
    FDesignRotationAngle = CreateOwned<TPosition3D>(TPoint3D{0, 0, 0});
    FDesignRotationAngle->OnChange() = TNotifyEvent(this, &TVantrelViewport::DesignRotationAngleChanged);
    // The clock is made inactive: a UseFixedFrameRate write or the first paint starts it.
    FFixedInterval = CreateOwned<TVantrelTimer>();
    SetFixedFrameRate(60);
    FFixedInterval->SetOnTimer(TNotifyEvent(this, &TVantrelViewport::DoOnFixedRendering));
    TTimerService::Require();
    if (ComponentState().Contains(csDesigning)) {
        FDesignTimer = Create<TTimer>(this);
        FDesignTimer->SetStored(false);
        FDesignTimer->SetInterval(250);
        FDesignTimer->SetOnTimer(TNotifyEvent(this, &TVantrelViewport::DesignTimerTick));
        FDesignTimer->SetEnabled(true);
    }
}

class TVantrelViewport::TFramePicture final : public TGpuPicture {
public:
    explicit TFramePicture(TVantrelViewport& AOwner) : FOwner(AOwner) {}
    // The last renderer's texture, which holds the last frame until the next one is drawn.
    unsigned GpuTexture(int& AWidth, int& AHeight) override {
        TContext3D* context = FOwner.FFrameOnGpu ? FOwner.Context() : nullptr;
        const TTexture* texture = context ? context->Texture() : nullptr;
        if (!texture)
            return 0;
        AWidth = texture->Width();
        AHeight = texture->Height();
        return static_cast<unsigned>(texture->Handle());
    }
    // The frame clock's interval while it draws the frames the form shows.
    int FrameClockMs() const override {
        return FOwner.ClockShowsChanges() && FOwner.ParentedVisible() ? std::max(FOwner.FFrameRateStep, 1)
                                                                      : 0;
    }

private:
    TVantrelViewport& FOwner;
};

TVantrelViewport::~TVantrelViewport() {
    FPicture.reset();
    FRenderPasses.reset();
    DeleteChildren();
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    TVantrelTextureBitmap* bitmap = FBitmap;
    FBitmap = nullptr;
    Free(bitmap);
    FLights.clear();
}

void TVantrelViewport::AfterConstruction() {
    TControl::AfterConstruction();
    FConstructed = true;
    FDesignCameraX = Create<TVantrelSmoothCameraController>(this);
    FDesignCameraX->SetName("DesignCameraTarget");
    FDesignCameraX->SetTag(DesignTag);
    FDesignCameraX->SetStored(false);
    FDesignCameraX->SetParent(this);
    FDesignCameraX->Position()->SetPoint(FDesignPosition->Point());
    FDesignCameraX->RotationAngle()->SetPoint(FDesignRotationAngle->Point());
    FDesignCameraX->SetEnabled(false);
    FDesignCamera = Create<TCamera>(FDesignCameraX);
    FDesignCamera->SetName("DesignCamera");
    FDesignCamera->SetTag(DesignTag);
    FDesignCamera->SetStored(false);
    FDesignCameraX->SetCamera(FDesignCamera);
    FDesignCameraX->SetLocked(true);
    FDesignCamera->SetLocked(true);
    FScaleChangedId = TMessageManager::DefaultManager().SubscribeToMessage<TScaleChangedMessage>(
        [this](const TObject*, const TMessageBase&) { DoScaleChanged(); });
    SetAlign(TAlignLayout::Client);
    if (auto* parent = dynamic_cast<TFmxObject*>(Owner()))
        SetParent(parent);
    SetColor(0xFF000000);
    Invalidate();
    FDesignCameraX->SetViewport(FUsingDesignCamera ? this : nullptr);
    FDesignCameraX->SetEnabled(true);
}

void TVantrelViewport::BeforeDestruction() {
    // A tick that the clock's last wait lets through sees this and renders nothing.
    FDestroying = true;
    if (FDesignTimer)
        FDesignTimer->SetEnabled(false);
    // The design camera and its rig go first, while the viewport can still hear them leave.
    if (TCamera* camera = FDesignCamera) {
        FDesignCamera = nullptr;
        Free(camera);
    }
    if (TVantrelSmoothCameraController* rig = FDesignCameraX) {
        FDesignCameraX = nullptr;
        Free(rig);
    }
    // The clock stops before anything a frame uses goes. Its thread may be waiting for the main
    // thread in Synchronize: freeing it waits while draining, so that tick runs (and returns).
    // Unless the tick is running already, below this on the stack (a timer that reloads the scene
    // fired from the tick's message pump): waiting for the thread would never end. The clock then
    // ticks no more and is freed once that tick has returned.
    if (FTicks->Depth > 0 && FFixedInterval) {
        FFixedInterval->SetOnTimer({});
        FFixedInterval->Terminate();
        FTicks->Orphan = FFixedInterval.release();
    }
    FFixedInterval.reset();
    TMessageManager::DefaultManager().Unsubscribe(FScaleChangedId);
    FScaleChangedId = 0;
    // Its lights, listed controls and passes take themselves off its lists, but not off a viewport
    // that is going: it forgets them all now, before its children and owned components go, so that
    // what runs meanwhile (a pass giving back its renderer re-applies the lights) reads none of them.
    {
        std::scoped_lock lock(FLock);
        FLights.clear();
        FList.Clear();
        FRenderPasses.reset();
    }
    TControl::BeforeDestruction();
}

// ---------------------------------------------------------------------------------------
// Renderers

void TVantrelViewport::SetRendererType(TRendererType AValue) {
    FRendererType = AValue;
    DoCreateRenderer();
    // A viewport that has its size already sizes the new renderer now: no resize may follow, and
    // a renderer of no size has no targets to draw into.
    if (FConstructed && FRenderer)
        SizeRenderer();
}

void TVantrelViewport::DoCreateRenderer() {
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    // Without a GL context (its creation failed, or the engine was shut down and started again)
    // no renderer can make its targets: the viewport keeps none and draws nothing, and a form
    // holding it still reads.
    if (!TVantrelContext::GpuAvailable()) {
        Log::d("Viewport: no graphics context, nothing is drawn");
        return;
    }
    const std::string id =
        "Viewport@" + std::to_string(reinterpret_cast<std::intptr_t>(static_cast<const TObject*>(this)));
    switch (FRendererType) {
    case TRendererType::ForwardRenderer:
        FRenderer =
            CreateOwned<TForwardRenderer>(id, this, TRendererFlags{}, TOnRendererCreateCompositeTexture{});
        break;
    case TRendererType::LegacyRenderer:
        FRenderer =
            CreateOwned<TLegacyRenderer>(id, this, TRendererFlags{}, TOnRendererCreateCompositeTexture{});
        break;
    default:
        throw Exception("unsupported renderer type set");
    }
    FRenderer->SetColor(ColorF(FFill));
    ApplyMainRenderPassFogSettings();
    ApplyMainRenderPassLightSettings();
    ForwardSettings();
    SetCurrentRenderer(FRenderer.get());
}

TRenderer* TVantrelViewport::CurrentRenderer() {
    if (!FCurrentRenderer)
        FCurrentRenderer = FRenderer.get();
    return FCurrentRenderer;
}

void TVantrelViewport::SetCurrentRenderer(TRenderer* ARenderer) {
    if (ARenderer == FCurrentRenderer)
        return;
    FCurrentRenderer = ARenderer;
    if (ARenderer && ARenderer == FRenderer.get()) {
        ApplyMainRenderPassLightSettings();
    } else if (ARenderer && FRenderer && ARenderer->SharedContext() && FRenderer->SharedContext() &&
               ARenderer->SharedContext() != FRenderer->SharedContext()) {
        ARenderer->SharedContext()->SetStateFromContext(*FRenderer->SharedContext());
    }
    ApplyFogSettings();
}

TContext3D* TVantrelViewport::Context() {
    TRenderer* renderer = CurrentRenderer();
    return renderer ? renderer->SharedContext() : nullptr;
}

float TVantrelViewport::GetViewportScale() {
    if (FHighRes)
        if (IScene* scene = Scene())
            return scene->GetSceneScale();
    return 1;
}

void TVantrelViewport::Resize() {
    TControl::Resize();
    // The constructor's own size makes no renderer yet.
    if (!FConstructed)
        return;
    SizeRenderer();
}

void TVantrelViewport::SizeRenderer() {
    const float scale = GetViewportScale();
    const int width = static_cast<int>(Round(double(Width()) * scale));
    const int height = static_cast<int>(Round(double(Height()) * scale));
    if (width < 1 || height < 1) {
        Log::d("ERROR: Illegal viewport resize(%d, %d)", {width, height});
        return;
    }
    SetCurrentRenderer(nullptr);
    if (!FRenderer)
        DoCreateRenderer();
    if (!FRenderer)
        return;
    FRenderer->Resize({width, height}, scale);
    ApplyMainRenderPassLightSettings();
    ApplyFogSettings(FRenderer->SharedContext());
    FRenderer->Apply();
    {
        TVantrelTextureBitmap* old = FBitmap;
        FBitmap = nullptr;
        Free(old);
    }
    FBitmap = TVantrelTextureBitmap::Create();
    FBitmap->BeginSetup();
    FBitmap->SetStyle({TTextureStyle::RenderTarget});
    FBitmap->SetComponents(TPixelFormatEx::RGBA8);
    FBitmap->SetFormat(TPixelFormatEx::BGRA);
    FBitmap->SetDataType(dtUnsignedByte);
    FBitmap->SetSize(width, height);
    FBitmap->SetBitmapScale(scale);
    FBitmap->EndSetup();
    FFrameRendered = false;
    FFrameOnGpu = false;
    FFramePixelsPending = false;
    UpdateRenderPassesOnResize();
    DoUpdateEffects();
    Invalidate();
}

void TVantrelViewport::DoUpdateEffects() {
    TRenderer* renderer = CurrentRenderer();
    TVantrelTextureBitmap* texture = renderer ? renderer->CompositeTexture() : nullptr;
    TFilterManager::ResetContext(texture ? texture->Width() : 0, texture ? texture->Height() : 0);
}

bool TVantrelViewport::ClockShowsChanges() const {
    return ShowsThroughGpu() && FUseFixedFrameRate && !Designing() && FFixedInterval &&
           FFixedInterval->Active();
}

void TVantrelViewport::NeedRender() {
    // In a form that shows the frame from its texture, a running frame clock draws the change at
    // its next tick and the form shows it without painting its 2D content again.
    if (ClockShowsChanges()) {
        DoUpdateEffects();
        return;
    }
    // Every control that moves asks: once the repaint is asked for, the paint that answers serves
    // them all.
    if (FRenderAsked)
        return;
    FRenderAsked = true;
    Repaint();
    DoUpdateEffects();
}

void TVantrelViewport::UpdateEnded() {
    // A camera controller's step ends an update of the viewport at every tick of its own timer;
    // a change of the viewport's own place or size during the update waits for this repaint.
    if (!ClockShowsChanges() || !Controls().empty() || RepaintWaits())
        TControl::UpdateEnded();
}

// ---------------------------------------------------------------------------------------
// Settings

template <class F> void TVantrelViewport::ToComposite(F AProc) {
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()))
        AProc(*composite);
}

void TVantrelViewport::ForwardSettings() {
    ToComposite([this](TCompositeRenderer& ARenderer) {
        ARenderer.SetSaturation(FSaturation);
        ARenderer.SetEmissiveBlur(FEmissiveBlur);
        ARenderer.SetGlobalIllumDetail(FGlobalIllumDetail);
        ARenderer.SetGlobalIllumSoftness(FGlobalIllumSoftness);
        ARenderer.SetShadowStrength(FShadowStrength);
        ARenderer.SetReflectionStrength(FReflectionStrength);
        ARenderer.SetFXAA(FXAASteps);
    });
}

void TVantrelViewport::SetColor(TAlphaColor AValue) {
    FFill = AValue;
    if (FRenderer)
        FRenderer->SetColor(ColorF(AValue));
    Repaint();
}

void TVantrelViewport::SetHighRes(bool AValue) {
    FHighRes = AValue;
    Resize();
}

bool TVantrelViewport::Smooth() {
    auto* context = dynamic_cast<TVantrelContext*>(Context());
    return context && !context->SmoothTargets().Empty() && context->GetBlendingByIndex(0).Enabled;
}

void TVantrelViewport::SetSmooth(bool AValue) {
    if (auto* context = dynamic_cast<TVantrelContext*>(Context()))
        context->SetSmoothMode(AValue ? TSmoothSetting::Create() : TSmoothSetting{});
}

void TVantrelViewport::SetFog(bool AValue) {
    FFog.Enabled = AValue;
    ApplyFogSettings();
}

void TVantrelViewport::SetFogMode(TVantrelFogMode AValue) {
    FFog.Mode = AValue;
    ApplyFogSettings();
}

void TVantrelViewport::SetFogDensity(float AValue) {
    FFog.Density = AValue;
    ApplyFogSettings();
}

void TVantrelViewport::SetFogStart(float AValue) {
    FFog.FogStart = AValue;
    ApplyFogSettings();
}

void TVantrelViewport::SetFogEnd(float AValue) {
    FFog.FogEnd = AValue;
    ApplyFogSettings();
}

void TVantrelViewport::SetFogColorF(const TAlphaColorF& AValue) {
    FFog.Color = AValue;
    ApplyFogSettings();
}

TAlphaColor TVantrelViewport::GetFogColor() const {
    return FFog.Color.ToAlphaColor();
}

void TVantrelViewport::SetFogColor(TAlphaColor AValue) {
    SetFogColorF(ColorF(AValue));
}

void TVantrelViewport::SetSaturation(const TPoint3D& AValue) {
    FSaturation = AValue;
    ToComposite([this](TCompositeRenderer& ARenderer) { ARenderer.SetSaturation(FSaturation); });
}

float TVantrelViewport::GetSaturationPart(int AIndex) const {
    return AIndex == 0 ? FSaturation.X : AIndex == 1 ? FSaturation.Y : FSaturation.Z;
}

void TVantrelViewport::SetSaturationPart(int AIndex, float AValue) {
    TPoint3D value = FSaturation;
    (AIndex == 0 ? value.X : AIndex == 1 ? value.Y : value.Z) = AValue;
    SetSaturation(value);
}

void TVantrelViewport::SetEmissiveBlur(std::int32_t AValue) {
    FEmissiveBlur = std::clamp(AValue, 0, 15);
    ToComposite([this](TCompositeRenderer& ARenderer) { ARenderer.SetEmissiveBlur(FEmissiveBlur); });
}

void TVantrelViewport::SetGlobalIllumDetail(std::int32_t AValue) {
    FGlobalIllumDetail = AValue;
    ToComposite(
        [this](TCompositeRenderer& ARenderer) { ARenderer.SetGlobalIllumDetail(FGlobalIllumDetail); });
}

void TVantrelViewport::SetGlobalIllumSoftness(float AValue) {
    FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
    ToComposite(
        [this](TCompositeRenderer& ARenderer) { ARenderer.SetGlobalIllumSoftness(FGlobalIllumSoftness); });
}

void TVantrelViewport::SetShadowStrength(float AValue) {
    FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
    ToComposite([this](TCompositeRenderer& ARenderer) { ARenderer.SetShadowStrength(FShadowStrength); });
}

void TVantrelViewport::SetReflectionStrength(float AValue) {
    FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
    ToComposite(
        [this](TCompositeRenderer& ARenderer) { ARenderer.SetReflectionStrength(FReflectionStrength); });
}

void TVantrelViewport::SetFXAA(std::int32_t AValue) {
    FXAASteps = std::clamp(AValue, 0, 8);
    ToComposite([this](TCompositeRenderer& ARenderer) { ARenderer.SetFXAA(FXAASteps); });
}

void TVantrelViewport::ApplyFogSettings(TContext3D* AContext) {
    if (auto* context = dynamic_cast<TVantrelContext*>(AContext))
        context->SetFog(FFog);
}

void TVantrelViewport::ApplyFogSettings() {
    TContext3D* current = Context();
    ApplyFogSettings(current);
    if (FRenderer && FRenderer->SharedContext() && FRenderer->SharedContext() != current)
        ApplyFogSettings(FRenderer->SharedContext());
}

void TVantrelViewport::ApplyMainRenderPassFogSettings() {
    if (FRenderer && FRenderer->SharedContext())
        ApplyFogSettings(FRenderer->SharedContext());
}

void TVantrelViewport::ApplyLightSettings(TContext3D* AContext) {
    auto* context = dynamic_cast<TVantrelContext*>(AContext);
    if (!context)
        return;
    context->ClearLights();
    for (TLight* light : FLights) {
        if (auto* engineLight = dynamic_cast<TVantrelLight*>(light))
            context->AddLight(engineLight->LightDescriptionEx());
        else
            context->AddLight(light->LightDescription());
    }
}

void TVantrelViewport::ApplyMainRenderPassLightSettings() {
    if (FRenderer)
        ApplyLightSettings(FRenderer->SharedContext());
}

// ---------------------------------------------------------------------------------------
// Cameras and lights

void TVantrelViewport::DesignPositionChanged(TObject*) {
    if (FDesignCameraX)
        FDesignCameraX->Position()->SetPoint(FDesignPosition->Point());
}

void TVantrelViewport::DesignRotationAngleChanged(TObject*) {
    if (FDesignCameraX)
        FDesignCameraX->RotationAngle()->SetPoint(FDesignRotationAngle->Point());
}

void TVantrelViewport::SetCamera(TCamera* ACamera) {
    if (!ReplaceLinkedComponent(FCamera, ACamera == FDesignCamera ? nullptr : ACamera))
        return;
    if (Context() && !FUsingDesignCamera && !ComponentState().Contains(csDesigning))
        NeedRender();
}

void TVantrelViewport::SetUsingDesignCamera(bool AValue) {
    if (AValue == FUsingDesignCamera)
        return;
    FUsingDesignCamera = AValue;
    if (FDesignCameraX) {
        FDesignCameraX->SetViewport(AValue ? this : nullptr);
        FDesignCameraX->SetEnabled(AValue);
    }
    if (Context())
        NeedRender();
}

void TVantrelViewport::EndUpdate() {
    TControl::EndUpdate();
    if (auto* camera = dynamic_cast<TVantrelCamera*>(FCamera); camera && camera->UpdateNeeded())
        camera->Update();
    UpdateEnded();
}

TCamera* TVantrelViewport::GetCurrentCamera() {
    if (!FCamera || FUsingDesignCamera || ComponentState().Contains(csDesigning))
        return FDesignCamera;
    return FCamera;
}

TLight* TVantrelViewport::GetLight(int AIndex) {
    if (AIndex < 0 || AIndex >= GetLightCount())
        RaiseListIndexError(AIndex);
    return FLights[static_cast<size_t>(AIndex)];
}

void TVantrelViewport::AddLight(TLight* ALight) {
    FLights.push_back(ALight);
}

void TVantrelViewport::RemoveLight(TLight* ALight) {
    std::lock_guard lock(FLock);
    if (auto found = std::find(FLights.begin(), FLights.end(), ALight); found != FLights.end())
        FLights.erase(found);
}

// ---------------------------------------------------------------------------------------
// Passes and the tree

void TVantrelViewport::AddRenderPass(TVantrelRenderPassController* APass) {
    {
        std::lock_guard lock(FLock);
        if (!FRenderPasses)
            FRenderPasses = std::make_unique<std::vector<TVantrelRenderPassController*>>();
        if (std::find(FRenderPasses->begin(), FRenderPasses->end(), APass) == FRenderPasses->end())
            FRenderPasses->push_back(APass);
    }
    UpdateRenderPasses();
}

void TVantrelViewport::RemoveRenderPass(TVantrelRenderPassController* APass) {
    if (!FRenderPasses)
        return;
    std::lock_guard lock(FLock);
    std::erase(*FRenderPasses, APass);
}

void TVantrelViewport::CleanupRenderPasses(TVantrelRenderPassController* APass) {
    std::lock_guard lock(FLock);
    if (FRenderPasses && !FRenderPasses->empty())
        RemoveRenderPass(APass);
}

std::vector<TVantrelRenderPassController*> TVantrelViewport::RenderPasses() const {
    return FRenderPasses ? *FRenderPasses : std::vector<TVantrelRenderPassController*>{};
}

void TVantrelViewport::UpdateRenderPasses() {
    std::lock_guard lock(FLock);
    // A controller may leave the list while it is refreshed: walk a copy and skip the gone.
    for (TVantrelRenderPassController* pass : RenderPasses())
        if (FRenderPasses &&
            std::find(FRenderPasses->begin(), FRenderPasses->end(), pass) != FRenderPasses->end())
            pass->UpdateRenderPass();
}

void TVantrelViewport::UpdateRenderPassesOnResize() {
    std::lock_guard lock(FLock);
    for (TVantrelRenderPassController* pass : RenderPasses())
        if (FRenderPasses &&
            std::find(FRenderPasses->begin(), FRenderPasses->end(), pass) != FRenderPasses->end())
            pass->UpdateOnResize();
}

void TVantrelViewport::Notification(TComponent* AComponent, TOperation AOperation) {
    TControl::Notification(AComponent, AOperation);
    if (AOperation != opRemove)
        return;
    if (AComponent == FCamera)
        FCamera = nullptr;
    if (AComponent == FDesignCamera)
        FDesignCamera = nullptr;
    if (AComponent == FDesignCameraX)
        FDesignCameraX = nullptr;
    if (auto* pass = RememberedCast<TVantrelRenderPassController>(AComponent))
        CleanupRenderPasses(pass);
}

// ---------------------------------------------------------------------------------------
// Frame triggers

void TVantrelViewport::SetUseFixedFrameRate(bool AValue) {
    FUseFixedFrameRate = AValue;
    if (FFixedInterval && !Designing())
        FFixedInterval->SetActive(AValue);
}

void TVantrelViewport::SetFixedFrameRate(std::int32_t AValue) {
    // 1000 div 0 has no meaning and a negative interval none either.
    if (AValue <= 0)
        return;
    FFixedFrameRate = AValue;
    FFrameRateStep = 1000 / AValue;
    if (FFixedInterval)
        FFixedInterval->SetInterval(FFrameRateStep);
}

float TVantrelViewport::FPS() {
    if (!Context())
        return 0;
    if (FUseFixedFrameRate && FFixedInterval)
        return FFixedInterval->FPS();
    return static_cast<float>(FFPS);
}

double TVantrelViewport::RenderTick() {
    return TTimerService::GetTick();
}

void TVantrelViewport::CountRenderTime(double AStartTick) {
    FRenderTime += RenderTick() - AStartTick;
    ++FRenderCycles;
    if (FRenderTime >= 0.05) {
        FFPS = FRenderCycles / FRenderTime;
        FRenderCycles = 0;
        FRenderTime = 0;
    }
}

void TVantrelViewport::DoRenderProc() {
    if (!Context()) {
        Log::d("rendering aborted - context not assigned");
        return;
    }
    if (FLockRendering)
        return;
    std::scoped_lock lock(FLock);
    TCanvas* canvas = Canvas();
    // A form that composes on the GPU needs no paint bracket around the frame: nothing of it
    // reaches the canvas.
    const bool onGpu = ShowsThroughGpu();
    if (!canvas || (!onGpu && canvas->BeginSceneCount() <= 0))
        return;
    if (!onGpu)
        canvas->Flush();
    auto* context = dynamic_cast<TVantrelContext*>(Context());
    if (!context)
        return;
    // The frame's draws keep their program and vertex array bound for the next; none is bound
    // when the frame returns, and it starts from what GL holds, whatever code ran before it.
    Gl::TKeptDrawBindings keptBindings;
    if (!context->RenderPasses() || context->RenderPasses()->IsEmpty())
        UpdateRenderPasses();
    if (!context->ShaderLights())
        return;
    const TBlendSetting blending = context->GetGlobalBlending();
    TFinally restoreBlending([context, blending] { context->SetGlobalBlending(blending); });
    const double start = RenderTick();
    ApplyLightSettings(context);
    context->ResetRenderPasses();
    TRenderContext renderContext = TRenderContext::Create(
        context, this, [this](TRenderContext* ARenderContext) { DoRunRenderingPipeline(ARenderContext); },
        [this](TRenderContext* ARenderContext) { RenderRenderList(ARenderContext); });
    UpdateRenderingList();
    TCamera* camera = GetCurrentCamera();
    const TMatrix3D cameraMatrix = camera ? camera->CameraMatrix() : TMatrix3D::Identity;
    context->SetOriginalCameraMatrix(cameraMatrix);
    context->PreProcessing(&renderContext);
    SetCurrentRenderer(MainPassRenderer());
    if (TRenderer* main = MainPassRenderer()) {
        main->BeginMainRenderPass(cameraMatrix, camera ? camera->AngleOfView() : 45.0f);
        TFinally endMainPass([main] { main->EndMainRenderPass(); });
        DoRunRenderingPipeline(&renderContext);
    }
    context->PostProcessing(&renderContext);
    // Picks and screen conversions between frames go through the current context, which after a
    // post pass (FXAA) is that pass's, left with the view it had before the pass: it takes the
    // camera the scene was drawn with.
    if (TContext3D* last = Context())
        last->SetCameraMatrix(cameraMatrix);
    CountRenderTime(start);
    // The renderer that ran last holds the finished picture. A form that composes on the GPU
    // draws it from that renderer's texture; the frame bitmap's pixels wait for a reader.
    FFrameOnGpu = onGpu && Context() && Context()->Texture();
    FFramePixelsPending = FFrameOnGpu;
    if (FBitmap && Context() && !FFrameOnGpu)
        Context()->CopyToBitmap(FBitmap, TRect::Create(0, 0, FBitmap->Width(), FBitmap->Height()));
}

bool TVantrelViewport::ShowsThroughGpu() const {
    const IScene* scene = Scene();
    return scene && scene->ShowsThroughGpu();
}

TVantrelTextureBitmap* TVantrelViewport::FrameBitmap() const {
    const_cast<TVantrelViewport*>(this)->FetchFramePixels();
    return FBitmap;
}

void TVantrelViewport::FetchFramePixels() {
    if (!FFramePixelsPending || !FBitmap)
        return;
    FFramePixelsPending = false;
    // The last renderer's picture is still the last frame: no frame ran since.
    if (TContext3D* context = Context())
        context->CopyToBitmap(FBitmap, TRect::Create(0, 0, FBitmap->Width(), FBitmap->Height()));
}

void TVantrelViewport::RenderGuarded() {
    // The game's step first: what it changes is in this frame, and the frame it asks for is this one.
    if (!FStepping && !Designing()) {
        const std::int64_t now = TTimerService::GetTicks();
        const double delta = FLastStepTicks < 0 ? 0.0 : static_cast<double>(now - FLastStepTicks) / 1e7;
        FLastStepTicks = now;
        if (OnFrameStep) {
            FStepping = true;
            try {
                OnFrameStep(this, delta);
            } catch (...) {
                FStepping = false;
                throw;
            }
            FStepping = false;
        }
    }
    FRenderAsked = false;
    FDrawing = true;
    try {
        DoRenderProc();
    } catch (...) {
        FDrawing = false;
        throw;
    }
    FDrawing = false;
    FFrameRendered = true;
}

void TVantrelViewport::PaintNow(TCanvas& ACanvas) {
    Repaint();
    // PaintTo places the control (turned and scaled as it is) inside the parent mapped here.
    const TMatrix parent = ParentControl() ? ParentControl()->AbsoluteMatrix() : TMatrix::Identity;
    IScene* scene = Scene();
    const float scale = scene ? scene->GetSceneScale() : 1.0f;
    PaintTo(ACanvas, parent * TMatrix::CreateScaling(scale, scale));
}

void TVantrelViewport::DoOnFixedRendering(TObject*) {
    if (Destroying() || !ParentedVisible())
        return;
    if (Application) {
        // Handling messages may free the viewport: after that nothing of it is touched.
        struct TTick {
            std::shared_ptr<TTickState> State;
            ~TTick() {
                if (--State->Depth > 0 || !State->Orphan)
                    return;
                // The clock's thread is released when this tick returns; it is freed on a later
                // drain of the main thread's queue, by then past its wait.
                TVantrelTimer* clock = std::exchange(State->Orphan, nullptr);
                TThread::Queue(clock, [clock] { Free(clock); });
            }
        } tick{FTicks};
        ++tick.State->Depth;
        Application->ProcessMessages();
        if (tick.State->Orphan)
            return;
    }
    // Handling messages may have hidden or begun to free the viewport.
    if (Destroying() || !ParentedVisible())
        return;
    if (IScene* scene = Scene(); scene && scene->ShowsThroughGpu()) {
        // The form draws the new frame from its texture; nothing is painted.
        if (!FDrawing) {
            RenderGuarded();
            if (!FPicture)
                FPicture = std::make_unique<TFramePicture>(*this);
            scene->GpuPictureChanged(*FPicture);
        }
        return;
    }
    TCanvas* canvas = Canvas();
    if (!canvas || !canvas->BeginScene())
        return;
    try {
        if (!FDrawing) {
            RenderGuarded();
            PaintNow(*canvas);
        }
    } catch (...) {
        canvas->EndScene();
        throw;
    }
    canvas->EndScene();
}

void TVantrelViewport::Paint() {
    // The form paints the viewport's place: whatever asks from here on asks for the next paint.
    FRenderAsked = false;
    if (!ParentedVisible() || FDrawing || !dynamic_cast<TVantrelContext*>(Context()) || !FRenderer ||
        !FRenderer->SharedContext())
        return;
    TCanvas* canvas = Canvas();
    if (!canvas)
        return;
    if (FUseFixedFrameRate && !Designing() && FFixedInterval) {
        if (!FFixedInterval->Active())
            FFixedInterval->SetActive(true);
        // The clock renders; a paint shows its last frame. Before the clock's first frame (and
        // after a resize) there is none: the paint renders one rather than show an empty picture.
        if (!FFrameRendered && !FLockRendering)
            RenderGuarded();
        Blit(*canvas);
        return;
    }
    if (Designing())
        canvas->DrawDashRect(TRectF::Create(0.5f, 0.5f, Width() - 0.5f, Height() - 0.5f), 0, 0, AllCorners,
                             AbsoluteOpacity(), 0xA0909090);
    else if (FManualRendering && !FDoManualRender)
        return;
    if (FLockRendering)
        return;
    RenderGuarded();
    Blit(*canvas);
}

void TVantrelViewport::Blit(TCanvas& ACanvas) {
    if (TCanvasGpuHost* host = ACanvas.GpuHost(); FBitmap && host && ShowsThroughGpu()) {
        // The frame is drawn from its texture whenever the form is shown; a frame that went
        // through memory (the form was on the CPU path until now) is rendered again to the GPU.
        if (!FFrameOnGpu && !FLockRendering && !FDrawing)
            RenderGuarded();
        if (!FPicture)
            FPicture = std::make_unique<TFramePicture>(*this);
        host->PlacePicture(ACanvas, *FPicture, LocalRect(), AbsoluteOpacity());
    } else if (FBitmap) {
        FetchFramePixels();
        const TRectF bounds = TRectF::Create(0, 0, float(FBitmap->Width()), float(FBitmap->Height()));
        ACanvas.DrawBitmap(*FBitmap, bounds, LocalRect(), AbsoluteOpacity(), true);
    }
    PaintOverlay(ACanvas);
}

void TVantrelViewport::RenderManual() {
    FDoManualRender = true;
    try {
        Invalidate();
        if (TCanvas* canvas = Canvas(); canvas && canvas->BeginScene()) {
            try {
                PaintNow(*canvas);
            } catch (...) {
                canvas->EndScene();
                throw;
            }
            canvas->EndScene();
        }
    } catch (...) {
        FDoManualRender = false;
        throw;
    }
    FDoManualRender = false;
}

// ---------------------------------------------------------------------------------------
// Rendering list

void TVantrelViewport::CollectRenderingList() {
    std::scoped_lock lock(FLock);
    FList.Collect(this, IsUpdating());
}

void TVantrelViewport::UpdateRenderingList() {
    std::scoped_lock lock(FLock);
    if (!FList.TakeMovedBoxes())
        CollectRenderingList();
}

bool TVantrelViewport::RenderingListKept() const {
    return FList.Kept();
}

void TVantrelViewport::SceneTreeChanged() {
    FList.TreeChanged();
}

void TVantrelViewport::SceneBoxChanged(TControl3D* AControl) {
    FList.BoxChanged(AControl);
}

void TVantrelViewport::DoAddObject(TFmxObject* AObject) {
    TControl::DoAddObject(AObject);
    // The platform hands a 3D child (and its subtree) this viewport as it is parented. A list of
    // the direct children takes the newcomer where a rebuild would put it.
    {
        std::scoped_lock lock(FLock);
        if (!FList.ChildAdded(AObject, IsUpdating()))
            RebuildRenderingList();
    }
    auto* camera = RememberedCast<TCamera>(AObject);
    if (camera && ComponentState().Contains(csDesigning) && camera->Tag() != DesignTag)
        SetCamera(camera);
}

void TVantrelViewport::DoInsertObject(int AIndex, TFmxObject* AObject) {
    TControl::DoInsertObject(AIndex, AObject);
    std::scoped_lock lock(FLock);
    FList.ChildInserted(AObject, LastChild() == AObject);
}

void TVantrelViewport::DoRemoveObject(TFmxObject* AObject) {
    TControl::DoRemoveObject(AObject);
    if (auto* control = RememberedCast<TControl3D>(AObject)) {
        std::scoped_lock lock(FLock);
        // A viewport being freed forgets its list at once: nothing draws from it any more.
        if (Destroying()) {
            FList.Clear();
            return;
        }
        // Nothing of the leaving subtree may stay listed. The child told the list as it left
        // (ControlLeftTree); this finds nothing more then. The rest stays listed: listing the
        // others again for each child that goes would cost the square of their number.
        FList.ControlLeftTree(control);
        FList.TreeChanged();
        Repaint();
    }
}

void TVantrelViewport::RebuildRenderingList() {
    std::scoped_lock lock(FLock);
    FList.ListDirectChildren(this, IsUpdating());
}

bool TVantrelViewport::ListedDrawn(std::size_t AIndex, const TVantrelFrustum& AFrustum,
                                   TBoundingBox& ASceneBounds) const {
    return FList.Drawn(AIndex, AFrustum, ComponentState(), FFrustumCulling, ASceneBounds);
}

bool TVantrelViewport::GetDrawnBounds(TBoundingBox& ABox) {
    std::scoped_lock lock(FLock);
    return FList.DrawnBounds(ABox);
}

void TVantrelViewport::ControlLeftTree(TControl3D* AControl) {
    std::scoped_lock lock(FLock);
    FList.ControlLeftTree(AControl);
}

// ---------------------------------------------------------------------------------------
// List draws

void TVantrelViewport::DoRunRenderingPipeline(TRenderContext* ARenderContext) {
    TRenderer* renderer = CurrentRenderer();
    if (!renderer)
        return;
    // The two stages draw what the pass decides once.
    FList.ForgetDecision();
    if (renderer->BeginOpaqueRendering()) {
        TFinally end([renderer] { renderer->EndOpaqueRendering(); });
        RenderRenderListByMode(ARenderContext, true);
    }
    if (renderer->BeginTranslucentRendering()) {
        TFinally end([renderer] { renderer->EndTranslucentRendering(); });
        RenderRenderListByMode(ARenderContext, false);
    }
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(renderer))
        composite->Composite(ARenderContext);
}

void TVantrelViewport::RenderRenderList(TRenderContext*) {
    DrawRenderingList(nullptr);
}

void TVantrelViewport::RenderRenderListByMode(TRenderContext*, bool AOpaque) {
    DrawRenderingList(&AOpaque);
}

void TVantrelViewport::DrawRenderingList(const bool* AOpaque) {
    std::scoped_lock lock(FLock);
    if (FList.Empty())
        return;
    TVantrelDrawList::TWalk walk;
    walk.Context = Context();
    if (TContext3D* context = walk.Context) {
        const TMatrix3D& inverse = context->CurrentCameraInvMatrix();
        FFrustum = TVantrelFrustum::Create(context->CurrentProjectionMatrix(), context->CurrentCameraMatrix(),
                                           {inverse.m41, inverse.m42, inverse.m43});
        if (auto* engine = dynamic_cast<TVantrelContext*>(context)) {
            if (TRenderPass* pass = engine->GetCurrentRenderPass())
                walk.Controller = dynamic_cast<TVantrelRenderPassController*>(pass->Controller());
            // A pass with a parallel view (a light's split) culls by its own box.
            if (walk.Controller)
                walk.Controller->CullingFrustum(FFrustum);
            engine->SetFrustum(FFrustum);
            engine->SetSceneBoundary(FSceneBounds);
        }
    }
    walk.Frustum = &FFrustum;
    walk.State = ComponentState();
    walk.FrustumCulling = FFrustumCulling;
    walk.SkyBoxesLast = FSkyBoxesLast;
    walk.Opaque = AOpaque;
    // The picture is the main renderer's drawing outside any pass; a pass draws either with a
    // renderer of its own or as the current pass of the main renderer's context (the voxelizer).
    // A pass's list drawing (no bracket) is always a pass's.
    TVantrelDrawStage stage = TVantrelDrawStage::Pass;
    TRenderPass* current = nullptr;
    if (auto* engine = dynamic_cast<TVantrelContext*>(walk.Context))
        current = engine->GetCurrentRenderPass();
    if (AOpaque && !current && CurrentRenderer() == MainPassRenderer())
        stage = *AOpaque ? TVantrelDrawStage::Opaque : TVantrelDrawStage::Translucent;
    struct TStageBack {
        TVantrelViewport& Viewport;
        TVantrelDrawStage Stage;
        TVantrelRenderPassController* Pass;
        ~TStageBack() {
            Viewport.FDrawStage = Stage;
            Viewport.FDrawingPass = Pass;
        }
    } back{*this, FDrawStage, FDrawingPass};
    FDrawStage = stage;
    FDrawingPass = stage == TVantrelDrawStage::Pass ? walk.Controller : nullptr;
    FList.Draw(walk);
}

// ---------------------------------------------------------------------------------------
// Picking and conversion

IControl* TVantrelViewport::PickChildren(const TPointF& APoint, const TDragObject* AData) {
    // The scene is seen only through the viewport's own rectangle.
    const TPointF local = AbsoluteToLocal(APoint);
    if (!PointInObjectLocal(local.X, local.Y))
        return nullptr;
    const IScene* scene = Scene();
    const TPointF screenPoint = scene ? scene->LocalToScreen(APoint) : APoint;
    // Hidden children count only for picking at design time, never for drops.
    const bool hiddenToo = !AData && ComponentState().Contains(csDesigning);
    const auto ask = [&](auto* AControl, const TPointF& AAt) -> IControl* {
        if (!AControl->Visible() && !hiddenToo)
            return nullptr;
        return AData ? AControl->FindTarget(AAt, *AData) : AControl->ObjectAtPoint(AAt);
    };
    IControl* result = nullptr;
    for (TProjection projection : {TProjection::Screen, TProjection::Camera}) {
        TControl3D::GlobalDistance = 65535;
        TControl3D::GlobalProjection = projection;
        for (int i = ChildrenCount() - 1; i >= 0; --i) {
            TFmxObject* child = Children(i);
            IControl* hit = nullptr;
            if (auto* control = dynamic_cast<TControl3D*>(child))
                hit = ask(control, screenPoint);
            else if (auto* control2D = dynamic_cast<TControl*>(child))
                hit = ask(control2D, APoint);
            if (hit)
                result = hit;
        }
        if (result)
            return result;
    }
    return nullptr;
}

IControl* TVantrelViewport::ObjectAtPoint(const TPointF& APoint) {
    if (!Visible())
        return nullptr;
    if (IControl* hit = PickChildren(APoint, nullptr))
        return hit;
    return TControl::ObjectAtPoint(APoint);
}

IControl* TVantrelViewport::FindTarget(const TPointF& APoint, const TDragObject& AData) {
    if (!Visible())
        return nullptr;
    if (IControl* hit = PickChildren(APoint, &AData))
        return hit;
    return TControl::FindTarget(APoint, AData);
}

TControl3D* TVantrelViewport::RayCastIntersect(const TPointF& APoint) {
    const TBoundingBox frustumBox = FFrustum.ToBoundingBox();
    const bool designing = ComponentState().Contains(csDesigning);
    TControl3D* result = nullptr;
    // A handler may change the tree: walk a copy.
    for (TControl3D* control : std::vector<TControl3D*>(FList.Controls())) {
        if (!control->Visible() && !(designing && !control->Locked())) {
            result = nullptr;
            continue;
        }
        const bool handled = control->InputHandlers().OnMouseDown || control->InputHandlers().OnMouseUp ||
                             control->InputHandlers().OnMouseMove || control->InputHandlers().OnMouseDown3D ||
                             control->InputHandlers().OnMouseUp3D || control->InputHandlers().OnMouseMove3D;
        if (!control->HitTest() || !handled)
            continue;
        if (!TVantrelRenderingHelper::IsUnbounded(control) &&
            TVantrelRenderingHelper::CullingBox(control).Intersect(frustumBox).IsEmpty())
            continue;
        // The first hit in list order counts, however far: no distance left over from an earlier
        // pick may refuse it, and each control is asked in its own projection.
        TControl3D::GlobalDistance = 65535;
        TControl3D::GlobalProjection = control->Projection();
        TVector3D rayPos, rayDir;
        TPoint3D hit;
        if (TControl3DHelper::ObjectAtPointCheck(control, APoint, rayPos, rayDir, hit)) {
            // A handler may free the control it tells: then nothing was hit.
            const TFreeWatch watch(control);
            if (control->InputHandlers().OnMouseMove3D)
                control->InputHandlers().OnMouseMove3D(control, {}, APoint.X, APoint.Y, rayPos, rayDir);
            if (!watch.Freed() && control->InputHandlers().OnMouseMove)
                control->InputHandlers().OnMouseMove(control, {}, APoint.X, APoint.Y);
            return watch.Freed() ? nullptr : control;
        }
        result = nullptr;
    }
    return result;
}

TControl3D* TVantrelViewport::PickAt(const TPointF& APoint, TPoint3D* AHit) {
    TControl3D* nearest = nullptr;
    TControl3D::GlobalDistance = 65535;
    for (TControl3D* control : FList.Controls()) {
        if (!control->Visible() || !control->HitTest())
            continue;
        // Each check keeps only a hit nearer than the nearest so far (GlobalDistance).
        TControl3D::GlobalProjection = control->Projection();
        TVector3D rayPos, rayDir;
        TPoint3D hit;
        if (TControl3DHelper::ObjectAtPointCheck(control, APoint, rayPos, rayDir, hit)) {
            nearest = control;
            if (AHit)
                *AHit = hit;
        }
    }
    return nearest;
}

void TVantrelViewport::SceneMouseDown(TMouseButton, TShiftState, float AX, float AY) {
    for (TVantrelSmoothCameraController* rig : std::vector(FMouseRigs))
        rig->PointerDown(AX, AY);
}

void TVantrelViewport::SceneMouseMove(TShiftState AShift, float AX, float AY) {
    for (TVantrelSmoothCameraController* rig : std::vector(FMouseRigs))
        rig->PointerMove(AShift, AX, AY);
}

void TVantrelViewport::SceneMouseUp(TMouseButton, TShiftState, float, float) {
    for (TVantrelSmoothCameraController* rig : std::vector(FMouseRigs))
        rig->PointerUp();
}

void TVantrelViewport::SceneMouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    for (TVantrelSmoothCameraController* rig : std::vector(FMouseRigs)) {
        rig->PointerWheel(AShift, AWheelDelta);
        AHandled = true;
    }
}

TCamera* TVantrelViewport::ConversionCamera() {
    // Without a camera of the user's, the camera the frames are drawn with.
    return FCamera ? FCamera : GetCurrentCamera();
}

TPoint3D TVantrelViewport::ScreenToWorld(const TPointF& APoint) {
    auto* context = dynamic_cast<TVantrelContext*>(Context());
    TCamera* camera = ConversionCamera();
    if (!context || !camera)
        return {0, 0, 0};
    return context->ScreenToWorld(APoint, camera->Projection());
}

TPointF TVantrelViewport::WorldToScreen(const TPoint3D& APoint) {
    TContext3D* context = Context();
    TCamera* camera = ConversionCamera();
    if (!context || !camera)
        return {0, 0};
    const TPoint3D screen = context->WorldToScreen(camera->Projection(), APoint);
    return {screen.X, screen.Y};
}

// ---------------------------------------------------------------------------------------
// Screenshots

TBitmap* TVantrelViewport::MakeScreenshot() {
    std::scoped_lock lock(FLock);
    const IScene* scene = Scene();
    const float scale = scene ? scene->GetSceneScale() : 1.0f;
    float width = Width() * scale;
    float height = Height() * scale;
    // Fitted into the largest bitmap the canvas makes, shrunk only when larger.
    const float limit = float(TCanvas::MaxBitmapSize());
    const float ratio = std::max(width / limit, height / limit);
    if (ratio > 1) {
        width /= ratio;
        height /= ratio;
    }
    auto screenshot =
        std::make_unique<TBitmap>(std::max(1, int(Round(width))), std::max(1, int(Round(height))));
    screenshot->SetBitmapScale(scale);
    screenshot->Clear(0);
    FetchFramePixels();
    if (FBitmap && !FBitmap->IsEmpty()) {
        TCanvas* canvas = screenshot->Canvas();
        if (canvas && canvas->BeginScene()) {
            TFinally endScene([canvas] { canvas->EndScene(); });
            // The region of the frame the screenshot covers, copied as it is: a fitted screenshot
            // is the frame's top-left part, never the whole frame scaled down.
            const TRectF region =
                TRectF::Create(0, 0, float(screenshot->Width()) / scale, float(screenshot->Height()) / scale);
            canvas->DrawBitmap(*FBitmap, region, region, 1, false);
        }
    }
    return screenshot.release();
}

// ---------------------------------------------------------------------------------------
// Design mode

void TVantrelViewport::ApplyEditMode() {
    if (FEditMode) {
        SetUsingDesignCamera(FStoredUsingDesignCamera);
        SetFrustumCulling(FStoredFrustumCulling);
    } else {
        FStoredUsingDesignCamera = UsingDesignCamera();
        FStoredFrustumCulling = FrustumCulling();
        SetUsingDesignCamera(true);
        SetFrustumCulling(false);
    }
}

void TVantrelViewport::SetEditMode(bool AValue) {
    // The transition runs from the state in force; writing that state again would undo it.
    if (AValue == FEditMode)
        return;
    ApplyEditMode();
    FEditMode = AValue;
    if (FDesignCameraX) {
        FDesignCameraX->SetLocked(!FEditMode);
        if (FDesignCamera)
            FDesignCamera->SetLocked(!FEditMode);
        FDesignCameraX->SetViewport(UsingDesignCamera() ? this : nullptr);
        FDesignCameraX->SetEnabled(true);
    }
    Invalidate();
}

void TVantrelViewport::ToggleEditMode() {
    SetEditMode(!FEditMode);
    Invalidate();
}

void TVantrelViewport::ResetEditMode() {
    if (!FEditMode || !FDesignCameraX)
        return;
    BeginUpdate();
    TFinally end([this] {
        EndUpdate();
        Invalidate();
    });
    FDesignCameraX->SetAbsolutePosition({0, 0, 0});
    FDesignCameraX->ResetRotationAngle();
    FDesignCameraX->RotationAngle()->SetPoint({0, 0, 0});
    if (FDesignCamera) {
        FDesignCamera->ResetRotationAngle();
        FDesignCamera->RotationAngle()->SetPoint({0, 0, 0});
        FDesignCamera->Position()->SetPoint({0, -5, -20});
    }
}

bool TVantrelViewport::CheckHitTest(bool AHitTest) {
    return FEditMode ? false : TControl::CheckHitTest(AHitTest);
}

std::string TVantrelViewport::EditOverlayText() const {
    const TPoint3D position = FDesignCamera ? FDesignCamera->AbsolutePosition() : TPoint3D{};
    const TPoint3D angles = FDesignCameraX ? FDesignCameraX->RotationAngle()->Point() : TPoint3D{};
    return Format("Pos=(%n, %n, %n), Rotation=(%n, %n, %n)",
                  {position.X, position.Y, position.Z, angles.X, angles.Y, angles.Z});
}

void TVantrelViewport::PaintOverlay(TCanvas& ACanvas) {
    if (FEditMode)
        PaintEditOverlay(ACanvas);
}

void TVantrelViewport::PaintEditOverlay(TCanvas& ACanvas) {
    // A 3-wide stroke centred 1.5 inside the edge; the canvas strokes inside the rectangle it is
    // given, so that is the local rectangle itself.
    const TRectF frame = LocalRect();
    const TStrokeBrush stroke = ACanvas.Stroke;
    ACanvas.Stroke.Kind = TBrushKind::Solid;
    ACanvas.Stroke.Color = 0xFFFFFF00;
    ACanvas.Stroke.Thickness = 3;
    ACanvas.Stroke.Dash = TStrokeDash::Solid;
    ACanvas.DrawRect(frame, 0, 0, AllCorners, AbsoluteOpacity());
    ACanvas.Stroke = stroke;
    ACanvas.Stroke.Color = 0xFFFFFF00;
    ACanvas.FillText(TRectF::Create(0, 0, Width(), Height()), EditOverlayText(), true, 0.5f, {},
                     TTextAlign::Leading, TTextAlign::Center);
}

void TVantrelViewport::DesignTimerTick(TObject*) {
    if (ParentedVisible())
        Invalidate();
}

namespace {
int GViewportUsers = 0;
}

void InitializeViewport() {
    StartUnitClasses(GViewportUsers, {TVantrelViewport::StaticClass()});
    RegisterContextClasses();
}

void FinalizeViewport() {
    // Forms read after a shut-down still know the viewport.
    StopUnitClasses(GViewportUsers, {});
}

} // namespace Vantrel
