// The shadow map of a light: the depth of the rendering list seen from the light, 1024 x 1024.
// Materials read it, with the pass's texture matrix, through their "ShadowMapTexture<n>" inputs.
#pragma once

#include "lib/context/Vantrel.Context.Frustum.h"
#include "lib/pipeline/Vantrel.Controller.Passes.CustomDepth.h"

namespace Platform {
class TLight;
}

namespace Vantrel {

// The view a light sees the scene with (up (0, -1, 0) unless the view runs along it): a
// directional or spot light looks from its position along the direction of its description, the
// way its light travels in the shading; any other light from its position to the origin. The
// camera plays no part. False when the light gives no view (a point light at the origin, a light
// without direction): the caller keeps the camera's.
bool ComputeLightView(const Platform::TLightDescription& ALight, Platform::TMatrix3D& AView);

// The light's projection for the view above, fitted to ABounds (what the frame draws, in world
// space) so the whole box casts and receives: parallel for a directional light, from the light's
// position for the others (a spot light no wider than its cone). Without bounds it reaches a fixed
// distance around the light.
Platform::TMatrix3D ComputeLightProjection(const Platform::TLightDescription& ALight,
                                           const Platform::TMatrix3D& AView,
                                           const Platform::TBoundingBox* ABounds);

// The material source of a depth pass seen from a light: it keeps the light.
class TLightDepthMaterialSource : public TCustomDepthMaterialSource {
    PLATFORM_CLASS(TLightDepthMaterialSource, TCustomDepthMaterialSource)
public:
    using TCustomDepthMaterialSource::TCustomDepthMaterialSource;
    Platform::TLight* Light() const { return FLight; }
    void SetLight(Platform::TLight* AValue) { FLight = AValue; }

private:
    Platform::TLight* FLight = nullptr;
};

// A depth pass seen from a light into a 1024 x 1024 map: the shadow-map and variance passes.
class TVantrelRenderPassLightDepth : public TVantrelRenderPassCustomDepth {
    PLATFORM_CLASS(TVantrelRenderPassLightDepth, TVantrelRenderPassCustomDepth)
public:
    TPassOutputKinds OutputKinds() const override {
        return TVantrelRenderPassCustomDepth::OutputKinds() + TPassOutputKinds{TPassOutputKind::ShadowMap};
    }
    TVantrelRenderPassLightDepth(Platform::TComponent* AOwner, const std::string& AId)
        : TVantrelRenderPassCustomDepth(AOwner, AId) {}
    void AfterConstruction() override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

    // Kept by the material source; nullptr without one.
    Platform::TLight* Light() const;
    // The pass hears when the light is freed, no more of the light before, and takes its view anew.
    void SetLight(Platform::TLight* AValue);
    // These passes take no input.
    void SetInputPass(TVantrelRenderPassController*) override {}

    using TVantrelRenderPassCustomDepth::GetViewMatrix;
    // The light's view; the camera's without a light or when the light gives none.
    Platform::TMatrix3D GetViewMatrix(Platform::TContext3D* AContext) override;
    using TVantrelRenderPassCustomDepth::GetProjectionMatrix;
    // Worked out anew at every call from the light and what the viewport draws.
    Platform::TMatrix3D GetProjectionMatrix(Platform::TContext3D* AContext) override;
    // The light's view holds all that is drawn: shadows cast from outside the camera's view too.
    bool CullsByFrustum() const override { return Light() == nullptr; }
    Platform::TLight* CastingLight() const override { return Light(); }
    // Also a pass without a light: it draws the depth from the camera, which no light reads.
    void WarnIfCannotDraw() override;

protected:
    const char* KindText() const override { return "shadow-map pass"; }
    // A light missing by the pass's first run is told then, once.
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;

private:
    TLightDepthMaterialSource* LightSource() const;
};

class TSMStoreDepthMaterial : public TCustomDepthMaterial {
    PLATFORM_CLASS(TSMStoreDepthMaterial, TCustomDepthMaterial)
public:
    using TCustomDepthMaterial::TCustomDepthMaterial;
};

class TSMStoreDepthMaterialSource : public TLightDepthMaterialSource {
    PLATFORM_CLASS(TSMStoreDepthMaterialSource, TLightDepthMaterialSource)
public:
    using TLightDepthMaterialSource::TLightDepthMaterialSource;

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassSMStoreDepth : public TVantrelRenderPassLightDepth {
    PLATFORM_CLASS(TVantrelRenderPassSMStoreDepth, TVantrelRenderPassLightDepth)
public:
    TVantrelRenderPassSMStoreDepth(Platform::TComponent* AOwner, const std::string& AId)
        : TVantrelRenderPassLightDepth(AOwner, AId) {}
    // As form files make it.
    explicit TVantrelRenderPassSMStoreDepth(Platform::TComponent* AOwner)
        : TVantrelRenderPassSMStoreDepth(AOwner, "") {}

protected:
    TCustomDepthMaterialSource* NewMaterialSource() override;
    // Full floats: seen from a light among what is drawn, the near plane comes close and the
    // depths of the whole scene crowd just below 1, where half floats tell only a few apart.
    TPixelFormatEx OutputComponents() const override { return TPixelFormatEx::R32F; }
};

} // namespace Vantrel
