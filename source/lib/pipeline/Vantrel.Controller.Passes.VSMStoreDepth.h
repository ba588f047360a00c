// The two depth moments of a variance shadow map (depth and depth squared, widened by the depth's
// slope), seen from a light into an RG half-float map of 1024 x 1024.
#pragma once

#include "lib/pipeline/Vantrel.Controller.Passes.SMStoreDepth.h"

namespace Vantrel {

class TVSMStoreDepthMaterial : public TCustomDepthMaterial {
    PLATFORM_CLASS(TVSMStoreDepthMaterial, TCustomDepthMaterial)
public:
    using TCustomDepthMaterial::TCustomDepthMaterial;
    ~TVSMStoreDepthMaterial() override;

    // The pair its apply binds.
    Platform::TContextShader* MomentsVertexShader() const { return FMomentsVertexShader; }
    Platform::TContextShader* MomentsPixelShader() const { return FMomentsPixelShader; }

protected:
    void DoInitialize() override;
    void DoApply(Platform::TContext3D* AContext) override;

private:
    Platform::TContextShader* FMomentsVertexShader = nullptr;
    Platform::TContextShader* FMomentsPixelShader = nullptr;
};

class TVSMStoreDepthMaterialSource : public TLightDepthMaterialSource {
    PLATFORM_CLASS(TVSMStoreDepthMaterialSource, TLightDepthMaterialSource)
public:
    using TLightDepthMaterialSource::TLightDepthMaterialSource;

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassVSMStoreDepth : public TVantrelRenderPassLightDepth {
    PLATFORM_CLASS(TVantrelRenderPassVSMStoreDepth, TVantrelRenderPassLightDepth)
public:
    TPassOutputKinds OutputKinds() const override {
        return TVantrelRenderPassLightDepth::OutputKinds() +
               TPassOutputKinds{TPassOutputKind::VarianceShadowMap};
    }
    TVantrelRenderPassVSMStoreDepth(Platform::TComponent* AOwner, const std::string& AId)
        : TVantrelRenderPassLightDepth(AOwner, AId) {}
    // As form files make it.
    explicit TVantrelRenderPassVSMStoreDepth(Platform::TComponent* AOwner)
        : TVantrelRenderPassVSMStoreDepth(AOwner, "") {}

protected:
    TCustomDepthMaterialSource* NewMaterialSource() override;
    TPixelFormatEx OutputComponents() const override { return TPixelFormatEx::RG16F; }
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) override;
};

} // namespace Vantrel
