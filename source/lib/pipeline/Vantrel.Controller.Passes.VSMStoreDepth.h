// The two depth moments of a variance shadow map (depth and depth squared, widened by the depth's
// slope), seen from a light into an RG half-float map of 1024 x 1024.
#pragma once

#include "lib/pipeline/Vantrel.Controller.Passes.CustomDepth.h"

namespace Platform {
class TLight;
}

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

class TVSMStoreDepthMaterialSource : public TCustomDepthMaterialSource {
    PLATFORM_CLASS(TVSMStoreDepthMaterialSource, TCustomDepthMaterialSource)
public:
    using TCustomDepthMaterialSource::TCustomDepthMaterialSource;
    Platform::TLight* Light() const { return FLight; }
    void SetLight(Platform::TLight* AValue) { FLight = AValue; }

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;

private:
    Platform::TLight* FLight = nullptr;
};

class TVantrelRenderPassVSMStoreDepth : public TVantrelRenderPassCustomDepth {
    PLATFORM_CLASS(TVantrelRenderPassVSMStoreDepth, TVantrelRenderPassCustomDepth)
public:
    using TVantrelRenderPassCustomDepth::TVantrelRenderPassCustomDepth;
    void AfterConstruction() override;
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

    Platform::TLight* Light() const;
    void SetLight(Platform::TLight* AValue);
    void SetInputPass(TVantrelRenderPassController*) override {}

    using TVantrelRenderPassCustomDepth::GetViewMatrix;
    Platform::TMatrix3D GetViewMatrix(Platform::TContext3D* AContext) override;

protected:
    TCustomDepthMaterialSource* NewMaterialSource() override;
    TPixelFormatEx OutputComponents() const override { return TPixelFormatEx::RG16F; }
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    void DoOnEndRenderPassSetup(int AIteration, TRenderPass* APass) override;
};

} // namespace Vantrel
