#include "lib/rendering/Vantrel.Viewport.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <typeinfo>
#include <utility>
#include <vector>

#include "lib/context/Vantrel.Context.GLES.Windows.h"
#include "lib/context/Vantrel.Context.Startup.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Light.h"
#include "lib/scene/Vantrel.Control.h"
#include "lib/scene/Vantrel.SkyBox.h"
#include "lib/utils/Vantrel.Utils.Geometry.h"
#include "lib/utils/Vantrel.Utils.Types.h"
#include "platform/gl/Platform.GlState.h"
#include "platform/objects/Platform.Threading.h"
#include "platform/runtime/Platform.Log.h"
#include "platform/runtime/Platform.SysUtils.h"
#include "platform/scene3d/Platform.Filters.h"
#include "platform/scene3d/Platform.MeshData.h"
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
    FDesignPosition->OnChange = TNotifyEvent(this, &TVantrelViewport::DesignPositionChanged);
    FDesignRotationAngle = CreateOwned<TPosition3D>(TPoint3D{0, 0, 0});
    FDesignRotationAngle->OnChange = TNotifyEvent(this, &TVantrelViewport::DesignRotationAngleChanged);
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
        ++FListChanges;
        FRenderingList.clear();
        FListsDirectChildren = false;
        FListed.clear();
        SceneTreeChanged();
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
    if (!ClockShowsChanges())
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
    if (auto* pass = dynamic_cast<TVantrelRenderPassController*>(AComponent))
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

namespace {

bool Designing(TComponentState AState) {
    return AState.Contains(csDesigning);
}

// A hidden control still counts at design time, unless it is locked there.
bool CountsAsShown(TControl3D* AControl, TComponentState AState) {
    return AControl->Visible() || (Designing(AState) && !AControl->Locked());
}

void Widen(TBoundingBox& ABounds, const TBoundingBox& ABox) {
    ABounds = ABounds.IsEmpty() ? ABox : ABounds.Union(ABox);
}

// What the list asks of an object's class: a 3D control, an engine control, a sky box, drawn
// without a box test. Found by casts once per class (its dynamic type) and then looked up, not
// cast again for every object of every frame; the viewport keeps each listed entry's flags beside
// the list.
enum TListKind : std::uint8_t {
    lkControl3D = 1,
    lkEngine = 2,
    lkSky = 4,
    lkUnbounded = 8,
    // Of the control, when the list was made.
    lkVisible = 16,
    lkLocked = 32,
    lkNoCulling = 64,
    // Only the class is known (a list of direct children, made as the tree changes): the rest is
    // read from the control when asked.
    lkClassOnly = 128,
    lkClass = lkControl3D | lkEngine | lkSky | lkUnbounded,
};

std::uint8_t ListClassOf(const TFmxObject* AObject) {
    // Frames are drawn on the main thread; a scene holds a handful of classes.
    thread_local std::vector<std::pair<const std::type_info*, std::uint8_t>> known;
    thread_local size_t last = 0;
    const std::type_info* type = &typeid(*AObject);
    if (last < known.size() && known[last].first == type)
        return known[last].second;
    for (size_t i = 0; i < known.size(); ++i)
        if (known[i].first == type) {
            last = i;
            return known[i].second;
        }
    auto* object = const_cast<TFmxObject*>(AObject);
    std::uint8_t kind = 0;
    if (dynamic_cast<TControl3D*>(object))
        kind |= lkControl3D;
    if (dynamic_cast<TVantrelControl*>(object))
        kind |= lkEngine;
    if (dynamic_cast<TVantrelSkyBox*>(object))
        kind |= lkSky | lkUnbounded;
    if (dynamic_cast<TLight*>(object) || dynamic_cast<TDummy*>(object) || dynamic_cast<TCamera*>(object))
        kind |= lkUnbounded;
    known.emplace_back(type, kind);
    last = known.size() - 1;
    return kind;
}

TBoundingBox CullingBoxOf(TControl3D* AControl, std::uint8_t AKind) {
    if (AKind & lkEngine)
        return static_cast<TVantrelControl*>(AControl)->GetAbsoluteBoundingBox();
    const TPoint3D half{AControl->Width() * 0.5f, AControl->Height() * 0.5f, AControl->Depth() * 0.5f};
    return TBoundingBoxHelper::Transform(TBoundingBox::Create(-half, half), AControl->AbsoluteMatrix());
}

// What the draw decision reads of a control, taken in one visit: its class flags, whether it is
// visible, locked and (an engine control) culled at all, and its culling box (none for the
// unbounded kinds).
TListedControl ListedOf(TControl3D* AControl, std::uint8_t AKind) {
    TListedControl entry;
    entry.Kind = AKind;
    if (AControl->Visible())
        entry.Kind |= lkVisible;
    if (AControl->Locked())
        entry.Kind |= lkLocked;
    if (!(AKind & lkUnbounded)) {
        if ((AKind & lkEngine) && !static_cast<TVantrelControl*>(AControl)->FrustumCullingCheck())
            entry.Kind |= lkNoCulling;
        entry.Box = CullingBoxOf(AControl, AKind);
    }
    return entry;
}

bool DrawnOf(const TListedControl& AEntry, const TVantrelFrustum& AFrustum, TComponentState AState,
             TBoundingBox& ASceneBounds, bool AFrustumCulling, bool ACheckVisibility) {
    assert(!(AEntry.Kind & lkClassOnly));
    // A hidden control still counts at design time, unless it is locked there.
    if (ACheckVisibility && !(AEntry.Kind & lkVisible) && !(Designing(AState) && !(AEntry.Kind & lkLocked)))
        return false;
    if (AEntry.Kind & lkUnbounded)
        return true;
    bool drawn;
    if (AEntry.Kind & lkEngine)
        drawn = Designing(AState) || !AFrustumCulling || (AEntry.Kind & lkNoCulling) ||
                AFrustum.BoxMayBeVisible(AEntry.Box);
    else
        drawn = AFrustum.BoxMayBeVisible(AEntry.Box);
    if (drawn)
        Widen(ASceneBounds, AEntry.Box);
    return drawn;
}

} // namespace

bool TVantrelRenderingHelper::IsUnbounded(TControl3D* AControl) {
    return (ListClassOf(AControl) & lkUnbounded) != 0;
}

TBoundingBox TVantrelRenderingHelper::CullingBox(TControl3D* AControl) {
    return CullingBoxOf(AControl, ListClassOf(AControl));
}

bool TVantrelRenderingHelper::Renderable(TControl3D* AControl, const TVantrelFrustum& AFrustum,
                                         TComponentState AState, TBoundingBox& ASceneBounds,
                                         bool AFrustumCulling, bool ACheckVisibility) {
    return AControl && DrawnOf(ListedOf(AControl, ListClassOf(AControl)), AFrustum, AState, ASceneBounds,
                               AFrustumCulling, ACheckVisibility);
}

bool TVantrelRenderingHelper::SkyBoxesCanComeLast(const std::vector<TControl3D*>& AList,
                                                  TContext3D* AContext) {
    bool anySky = false;
    const auto* engine = dynamic_cast<TVantrelContext*>(AContext);
    for (TControl3D* control : AList) {
        if (ListClassOf(control) & lkSky) {
            auto* sky = static_cast<TVantrelSkyBox*>(control);
            if (!sky->Opaque())
                continue;
            // Whatever could let the sky's colour mix with what is behind it keeps the order: a
            // faded or see-through sky, or a fog colour with less than full alpha.
            if (sky->AbsoluteOpacity() < 1 || (sky->GetDiffuse() >> 24) != 0xFF)
                return false;
            if (sky->GetAllowFog() && engine && engine->Fog().Enabled && engine->Fog().Color.A < 1)
                return false;
            anySky = true;
        } else if (control->Opaque() && !control->ZWrite()) {
            // Something opaque that leaves no depth behind would be painted over.
            return false;
        }
    }
    return anySky;
}

void TVantrelRenderingHelper::UpdateSceneBounds(TControl3D* AControl, TComponentState AState,
                                                TBoundingBox& ASceneBounds) {
    if (!AControl || !CountsAsShown(AControl, AState) || IsUnbounded(AControl))
        return;
    Widen(ASceneBounds, CullingBox(AControl));
}

void TVantrelViewport::CollectRenderingList() {
    std::scoped_lock lock(FLock);
    ++FListChanges;
    FRenderingList.clear();
    FListed.clear();
    FListsDirectChildren = false;
    FMovedBoxes.clear();
    // Taken before any box is read: a change while collecting makes the next frame collect again.
    FKeptBoxSources = TMeshBoxSources::Value();
    FListKept = false;
    CollectChildren(this);
    // A sky box went in at the front and moved the others' places.
    if (!FListed.empty() && (FListed.front().Kind & lkSky))
        for (std::size_t i = 0; i < FRenderingList.size(); ++i)
            FRenderingList[i]->SetListPlace(std::uint32_t(i));
    FListKept = !IsUpdating();
}

void TVantrelViewport::UpdateRenderingList() {
    std::scoped_lock lock(FLock);
    // A new frame decides its passes' draws anew.
    FDecision.Valid = false;
    if (!RenderingListKept()) {
        CollectRenderingList();
        return;
    }
    // Taking a box may report another control (a mesh working out its boxes again): the moved
    // controls are taken until none is left.
    while (!FMovedBoxes.empty()) {
        TControl3D* control = FMovedBoxes.back();
        FMovedBoxes.pop_back();
        const std::uint32_t place = control->ListPlace();
        // A control below a hidden one is not listed, nor is one of another viewport's list.
        if (place < FRenderingList.size() && FRenderingList[place] == control)
            FListed[place] = ListedOf(control, FListed[place].Kind & lkClass);
        control->SetListPlace(place);
        if (!FListKept) {
            CollectRenderingList();
            return;
        }
    }
}

bool TVantrelViewport::RenderingListKept() const {
    return FListKept && FKeptBoxSources == TMeshBoxSources::Value();
}

void TVantrelViewport::SceneTreeChanged() {
    FListKept = false;
    FMovedBoxes.clear();
}

void TVantrelViewport::SceneBoxChanged(TControl3D* AControl) {
    // While the list is not kept the next frame collects it anyway, and reads every box.
    if (FListKept)
        FMovedBoxes.push_back(AControl);
}

void TVantrelViewport::AddListed(TControl3D* AControl, std::uint8_t AKind, bool AClassOnly) {
    FDecision.Valid = false;
    const TListedControl entry =
        AClassOnly ? TListedControl{{}, std::uint8_t(AKind | lkClassOnly)} : ListedOf(AControl, AKind);
    if (AKind & lkSky) {
        FRenderingList.insert(FRenderingList.begin(), AControl);
        FListed.insert(FListed.begin(), entry);
    } else {
        FRenderingList.push_back(AControl);
        FListed.push_back(entry);
    }
    // The entry holds the control's box as it is now: its next change is reported again.
    if (!AClassOnly)
        AControl->SetListPlace(std::uint32_t(FRenderingList.size() - 1));
}

void TVantrelViewport::CollectChildren(TFmxObject* AObject) {
    const int count = AObject->ChildrenCount();
    if (count == 0 || IsUpdating())
        return;
    // The controls lie far apart in memory: what the list reads of a 3D control's children is
    // asked for a few children ahead (by their place among the 3D children, which is their place
    // among all children when all are 3D controls, as they mostly are; a wrong guess only loads
    // something needlessly).
    constexpr size_t ahead = 4;
    const std::vector<TControl3D*>* controls =
        (ListClassOf(AObject) & lkControl3D) ? &static_cast<TControl3D*>(AObject)->ChildControls() : nullptr;
    if (controls)
        for (size_t i = 0; i < ahead && i < controls->size(); ++i)
            (*controls)[i]->PrefetchListState();
    for (int i = 0; i < count; ++i) {
        if (controls && size_t(i) + ahead < controls->size())
            (*controls)[size_t(i) + ahead]->PrefetchListState();
        TFmxObject* object = AObject->Children(i);
        const std::uint8_t kind = ListClassOf(object);
        if (!(kind & lkControl3D))
            continue;
        auto* child = static_cast<TControl3D*>(object);
        AddListed(child, kind, false);
        // The list draws every control itself: the control's own list would draw its children
        // a second time. A leaf's own list is empty: there is nothing to clear (nor to walk).
        if (child->ChildrenCount() == 0)
            continue;
        TControl3DHelper::ClearRenderingList(child);
        if (child->Visible())
            CollectChildren(child);
    }
}

void TVantrelViewport::DoAddObject(TFmxObject* AObject) {
    TControl::DoAddObject(AObject);
    FListKept = false;
    // The platform hands a 3D child (and its subtree) this viewport as it is parented. A list of
    // the direct children takes the newcomer where a rebuild would put it: listing every child
    // again for each one added would cost the square of their number.
    if (const std::uint8_t kind = ListClassOf(AObject); kind & lkControl3D) {
        std::scoped_lock lock(FLock);
        if (FListsDirectChildren && !IsUpdating()) {
            AddListed(static_cast<TControl3D*>(AObject), kind, true);
        } else {
            FListsDirectChildren = false;
            RebuildRenderingList();
        }
    }
    auto* camera = dynamic_cast<TCamera*>(AObject);
    if (camera && ComponentState().Contains(csDesigning) && camera->Tag() != DesignTag)
        SetCamera(camera);
}

void TVantrelViewport::DoInsertObject(int AIndex, TFmxObject* AObject) {
    TControl::DoInsertObject(AIndex, AObject);
    FListKept = false;
    // A 3D child placed among the others is not where the list of direct children would take it
    // (DoAddObject appends): the next change lists them all again.
    if (Children(ChildrenCount() - 1) != AObject && (ListClassOf(AObject) & lkControl3D)) {
        std::scoped_lock lock(FLock);
        FListsDirectChildren = false;
    }
}

void TVantrelViewport::DoRemoveObject(TFmxObject* AObject) {
    TControl::DoRemoveObject(AObject);
    if (dynamic_cast<TControl3D*>(AObject)) {
        std::scoped_lock lock(FLock);
        // Nothing of the leaving subtree may stay listed, also when no child is left to rebuild
        // from (or while updating).
        ++FListChanges;
        FRenderingList.clear();
        FListed.clear();
        FListsDirectChildren = false;
        SceneTreeChanged();
        // A viewport being freed loses its children one by one: listing the rest again after
        // each would cost the square of their number, and nothing draws from the list any more.
        if (Destroying())
            return;
        RebuildRenderingList();
        Repaint();
    }
}

void TVantrelViewport::RebuildRenderingList() {
    std::scoped_lock lock(FLock);
    SceneTreeChanged();
    if (ChildrenCount() == 0 || IsUpdating()) {
        FListsDirectChildren = false;
        return;
    }
    ++FListChanges;
    FRenderingList.clear();
    FListed.clear();
    for (int i = 0; i < ChildrenCount(); ++i) {
        TFmxObject* object = Children(i);
        if (const std::uint8_t kind = ListClassOf(object); kind & lkControl3D)
            AddListed(static_cast<TControl3D*>(object), kind, true);
    }
    FListsDirectChildren = true;
}

bool TVantrelViewport::ListedDrawn(std::size_t AIndex, const TVantrelFrustum& AFrustum,
                                   TBoundingBox& ASceneBounds) const {
    return DrawnOf(Listed(AIndex), AFrustum, ComponentState(), ASceneBounds, FFrustumCulling, true);
}

bool TVantrelViewport::GetDrawnBounds(TBoundingBox& ABox) {
    std::scoped_lock lock(FLock);
    bool any = false;
    for (std::size_t i = 0; i < FRenderingList.size(); ++i) {
        const TListedControl entry = Listed(i);
        if (!(entry.Kind & lkVisible) || (entry.Kind & lkUnbounded) || entry.Box.IsEmpty())
            continue;
        ABox = any ? ABox.Union(entry.Box) : entry.Box;
        any = true;
    }
    return any;
}

TListedControl TVantrelViewport::Listed(std::size_t AIndex) const {
    const TListedControl& entry = FListed[AIndex];
    if (entry.Kind & lkClassOnly)
        return ListedOf(FRenderingList[AIndex], entry.Kind & lkClass);
    return entry;
}

void TVantrelViewport::ControlLeftTree(TControl3D* AControl) {
    std::scoped_lock lock(FLock);
    // A listed control's parent is listed too (or is this viewport): nothing of a subtree whose
    // root is not listed can be.
    if (std::find(FRenderingList.begin(), FRenderingList.end(), AControl) == FRenderingList.end())
        return;
    ++FListChanges;
    // The places of the controls after it move.
    SceneTreeChanged();
    // The subtree is still linked below AControl, whose own parent link is already cut.
    size_t kept = 0;
    for (size_t i = 0; i < FRenderingList.size(); ++i) {
        bool below = false;
        for (TFmxObject* p = FRenderingList[i]; p && !below; p = p->Parent())
            below = p == AControl;
        if (below)
            continue;
        FRenderingList[kept] = FRenderingList[i];
        FListed[kept] = FListed[i];
        ++kept;
    }
    FRenderingList.resize(kept);
    FListed.resize(kept);
}

// ---------------------------------------------------------------------------------------
// List draws

void TVantrelViewport::DoRunRenderingPipeline(TRenderContext* ARenderContext) {
    TRenderer* renderer = CurrentRenderer();
    if (!renderer)
        return;
    // The two stages draw what the pass decides once.
    FDecision.Valid = false;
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
    if (FRenderingList.empty())
        return;
    TContext3D* context = Context();
    TVantrelRenderPassController* controller = nullptr;
    if (context) {
        const TMatrix3D& inverse = context->CurrentCameraInvMatrix();
        FFrustum = TVantrelFrustum::Create(context->CurrentProjectionMatrix(), context->CurrentCameraMatrix(),
                                           {inverse.m41, inverse.m42, inverse.m43});
        if (auto* engine = dynamic_cast<TVantrelContext*>(context)) {
            engine->SetFrustum(FFrustum);
            if (TRenderPass* pass = engine->GetCurrentRenderPass())
                controller = dynamic_cast<TVantrelRenderPassController*>(pass->Controller());
            engine->SetSceneBoundary(FSceneBounds);
        }
    }
    const TComponentState state = ComponentState();
    const bool passCullsNothing = controller && !controller->CullsByFrustum();
    // The pass's draws, decided once for its opaque and translucent stages; a copy, as a draw may
    // walk a list of this viewport again (a pass drawn from a handler) and decide anew.
    const std::vector<TDecidedDraw> draws = DecideDraws(state, passCullsNothing);
    // A draw may free controls further on or take them out: after a change to the list, each
    // control still to come is looked for in it first, and none is asked for ahead.
    const std::uint64_t changes = FListChanges;
    const auto listed = [&](TControl3D* AControl) {
        return FListChanges == changes ||
               std::find(FRenderingList.begin(), FRenderingList.end(), AControl) != FRenderingList.end();
    };
    auto draw = [&](TControl3D* AControl) {
        if (controller && controller->IsControlIgnored(AControl))
            return;
        if (AOpaque && AControl->Opaque() != *AOpaque)
            return;
        AControl->RenderInternal();
    };
    // The list holds its sky boxes first: without one there, there is none to put last, and the
    // controls need not be asked.
    const bool skiesLast = FSkyBoxesLast && AOpaque && *AOpaque && context &&
                           (FListed.front().Kind & lkSky) &&
                           TVantrelRenderingHelper::SkyBoxesCanComeLast(FRenderingList, context);
    if (skiesLast)
        context->PushContextStates();
    std::vector<TControl3D*> skies;
    // The opaque stage draws in state order: the walk only takes down what it would draw, and the
    // draws follow, grouped by their state (see DrawInStateOrder).
    const bool inStateOrder = AOpaque && *AOpaque;
    FStateOrder.clear();
    for (std::size_t i = 0; i < draws.size(); ++i) {
        TControl3D::PrefetchAhead([&draws](std::size_t AAt) { return draws[AAt].Control; }, i, draws.size(),
                                  [&](std::size_t) { return FListChanges == changes; });
        TControl3D* control = draws[i].Control;
        if (!listed(control))
            continue;
        if (skiesLast && (draws[i].Kind & lkSky))
            skies.push_back(control);
        else if (!inStateOrder)
            draw(control);
        else if (!(controller && controller->IsControlIgnored(control)) && control->Opaque())
            FStateOrder.push_back({control, control->DrawStateKey()});
    }
    if (inStateOrder)
        DrawInStateOrder();
    if (!skiesLast)
        return;
    // The skies see the states the stage began with, as they would have drawn first.
    context->PopContextStates();
    for (TControl3D* sky : skies)
        if (std::find(FRenderingList.begin(), FRenderingList.end(), sky) != FRenderingList.end())
            draw(sky);
}

const std::vector<TVantrelViewport::TDecidedDraw>& TVantrelViewport::DecideDraws(TComponentState AState,
                                                                                 bool ACullsNothing) {
    TPassDecision& decision = FDecision;
    if (decision.Valid && decision.ListChanges == FListChanges && decision.CullsNothing == ACullsNothing &&
        decision.Culling == FFrustumCulling && decision.Designing == ::Vantrel::Designing(AState) &&
        std::memcmp(&decision.Planes, &FFrustum.FPlanes, sizeof(decision.Planes)) == 0)
        return decision.Draws;
    decision.Draws.clear();
    TBoundingBox scratch;
    // One walk over the compact entries; a control is read only when its entry is kept by class
    // alone. A pass whose view holds all that is drawn (a light's) draws every visible control but
    // the sky boxes, which stand around everything and cast no shadow.
    for (std::size_t i = 0; i < FRenderingList.size(); ++i) {
        const TListedControl entry = Listed(i);
        const bool drawn = ACullsNothing ? (entry.Kind & lkVisible) && !(entry.Kind & lkSky)
                                         : DrawnOf(entry, FFrustum, AState, scratch, FFrustumCulling, true);
        if (drawn)
            decision.Draws.push_back({FRenderingList[i], entry.Kind});
    }
    decision.Valid = true;
    decision.ListChanges = FListChanges;
    decision.CullsNothing = ACullsNothing;
    decision.Culling = FFrustumCulling;
    decision.Designing = ::Vantrel::Designing(AState);
    decision.Planes = FFrustum.FPlanes;
    return decision.Draws;
}

void TVantrelViewport::DrawInStateOrder() {
    // A draw may walk a list of this viewport again (a pass drawn from a handler): this walk's
    // draws are its own.
    std::vector<TStateOrdered> order;
    order.swap(FStateOrder);
    // Neighbours in the list that draw with different programs, values or textures make the driver
    // switch all of them at every draw; drawn grouped by state, they switch once a group. Opaque
    // draws that write depth give the same picture in any order, so each run of them between two
    // draws that keep their place (a null key) is grouped, keeping the list's order within a group.
    for (auto begin = order.begin(); begin != order.end();) {
        const auto end =
            std::find_if(begin, order.end(), [](const TStateOrdered& ADraw) { return !ADraw.Key; });
        std::stable_sort(begin, end, [](const TStateOrdered& A, const TStateOrdered& B) {
            return std::less<const void*>()(A.Key, B.Key);
        });
        begin = end == order.end() ? end : std::next(end);
    }
    // A draw may free or take out controls further on: after a change to the list, each control
    // still to draw is looked for in it first.
    const std::uint64_t changes = FListChanges;
    for (std::size_t i = 0; i < order.size(); ++i) {
        TControl3D::PrefetchAhead([&order](std::size_t AAt) { return order[AAt].Control; }, i, order.size(),
                                  [&](std::size_t) { return FListChanges == changes; });
        TControl3D* control = order[i].Control;
        if (FListChanges != changes &&
            std::find(FRenderingList.begin(), FRenderingList.end(), control) == FRenderingList.end())
            continue;
        control->RenderInternal();
    }
    // The storage stays for the next walk.
    order.clear();
    if (order.capacity() > FStateOrder.capacity())
        order.swap(FStateOrder);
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
    for (TControl3D* control : std::vector<TControl3D*>(FRenderingList)) {
        if (!control->Visible() && !(designing && !control->Locked())) {
            result = nullptr;
            continue;
        }
        const bool handled = control->OnMouseDown || control->OnMouseUp || control->OnMouseMove ||
                             control->OnMouseDown3D || control->OnMouseUp3D || control->OnMouseMove3D;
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
            if (control->OnMouseMove3D)
                control->OnMouseMove3D(control, {}, APoint.X, APoint.Y, rayPos, rayDir);
            if (!watch.Freed() && control->OnMouseMove)
                control->OnMouseMove(control, {}, APoint.X, APoint.Y);
            return watch.Freed() ? nullptr : control;
        }
        result = nullptr;
    }
    return result;
}

TControl3D* TVantrelViewport::PickAt(const TPointF& APoint, TPoint3D* AHit) {
    TControl3D* nearest = nullptr;
    TControl3D::GlobalDistance = 65535;
    for (TControl3D* control : FRenderingList) {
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
