#include "lib/rendering/Vantrel.Viewport.h"

#include <algorithm>

#include "lib/context/Vantrel.Context.GLES.Windows.h"
#include "lib/context/Vantrel.Context.h"
#include "lib/rendering/Vantrel.Camera.h"
#include "lib/rendering/Vantrel.Light.h"
#include "platform/Platform.Filters.h"
#include "platform/Platform.Forms.h"
#include "platform/Platform.Log.h"
#include "platform/Platform.SysUtils.h"
#include "platform/Platform.Threading.h"

namespace Vantrel {

using namespace Platform;

PLATFORM_IMPLEMENT_CLASS(TVantrelViewport, "Vantrel.Viewport") {
    // In the order they are stored; "always" properties have no default.
    using V = TVantrelViewport;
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
    c.Property("UsingDesignCamera", &V::UsingDesignCamera, &V::SetUsingDesignCamera, true);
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
}

TVantrelViewport::~TVantrelViewport() {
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
    FFixedInterval.reset();
    TMessageManager::DefaultManager().Unsubscribe(FScaleChangedId);
    FScaleChangedId = 0;
    TControl::BeforeDestruction();
}

// ---------------------------------------------------------------------------------------
// Renderers

void TVantrelViewport::SetRendererType(TRendererType AValue) {
    FRendererType = AValue;
    DoCreateRenderer();
}

void TVantrelViewport::DoCreateRenderer() {
    FCurrentRenderer = nullptr;
    FRenderer.reset();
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
    UpdateRenderPassesOnResize();
    DoUpdateEffects();
    Invalidate();
}

void TVantrelViewport::DoUpdateEffects() {
    TRenderer* renderer = CurrentRenderer();
    TVantrelTextureBitmap* texture = renderer ? renderer->CompositeTexture() : nullptr;
    TFilterManager::ResetContext(texture ? texture->Width() : 0, texture ? texture->Height() : 0);
}

void TVantrelViewport::NeedRender() {
    Repaint();
    DoUpdateEffects();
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
    TCamera* value = ACamera == FDesignCamera ? nullptr : ACamera;
    if (value == FCamera)
        return;
    if (FCamera)
        FCamera->RemoveFreeNotification(this);
    FCamera = value;
    if (FCamera)
        FCamera->FreeNotification(this);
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
    Invalidate();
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

void TVantrelViewport::DoAddObject(TFmxObject* AObject) {
    TControl::DoAddObject(AObject);
    // The platform hands a 3D child (and its subtree) this viewport as it is parented.
    auto* camera = dynamic_cast<TCamera*>(AObject);
    if (camera && ComponentState().Contains(csDesigning) && camera->Tag() != DesignTag)
        SetCamera(camera);
}

void TVantrelViewport::DoRemoveObject(TFmxObject* AObject) {
    TControl::DoRemoveObject(AObject);
    if (dynamic_cast<TControl3D*>(AObject))
        Repaint();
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
    TContext3D* context = Context();
    if (!context) {
        Log::d("rendering aborted - context not assigned");
        return;
    }
    if (FLockRendering)
        return;
    std::lock_guard lock(FLock);
    TCanvas* canvas = Canvas();
    if (!canvas || canvas->BeginSceneCount() == 0)
        return;
    const double start = RenderTick();
    CountRenderTime(start);
    if (FBitmap)
        Context()->CopyToBitmap(FBitmap, TRect{0, 0, FBitmap->Width(), FBitmap->Height()});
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
}

void TVantrelViewport::PaintNow(TCanvas& ACanvas) {
    Repaint();
    // PaintTo places the control by its position inside the parent given here.
    TPointF origin{0, 0};
    if (TControl* parent = ParentControl())
        origin = parent->LocalToAbsolute({0, 0});
    IScene* scene = Scene();
    PaintTo(ACanvas, origin, scene ? scene->GetSceneScale() : 1.0f);
}

void TVantrelViewport::DoOnFixedRendering(TObject*) {
    if (Destroying() || !ParentedVisible())
        return;
    if (Application)
        Application->ProcessMessages();
    // Handling messages may have hidden or begun to free the viewport.
    if (Destroying() || !ParentedVisible())
        return;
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
        // The clock renders; a paint shows its last frame.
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
    if (FBitmap) {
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

} // namespace Vantrel
