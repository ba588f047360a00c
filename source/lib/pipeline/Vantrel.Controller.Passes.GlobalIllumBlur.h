// Softens the global-illumination result before the composite reads it: an internal blur whose
// input is the output of its global-illumination pass.
#pragma once

#include "lib/pipeline/Vantrel.Controller.Passes.CustomBlur.h"

namespace Vantrel {

class TGlobalIllumBlurMaterial : public TBlurMaterial {
    PLATFORM_CLASS(TGlobalIllumBlurMaterial, TBlurMaterial)
public:
    explicit TGlobalIllumBlurMaterial(TVantrelRenderPassMaterialSource* ASource) : TBlurMaterial(ASource) {
        FBlurAmount = 1.0f;
    }
    // The input set by the pass, nothing else.
    Platform::TTexture* GetInputTexture(Platform::TContext3D*) override { return FInputTexture; }
};

class TGlobalIllumBlurMaterialSource : public TBlurMaterialSource {
    PLATFORM_CLASS(TGlobalIllumBlurMaterialSource, TBlurMaterialSource)
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassGlobalIllumBlur : public TVantrelRenderPassBlur {
    PLATFORM_CLASS(TVantrelRenderPassGlobalIllumBlur, TVantrelRenderPassBlur)
public:
    using TVantrelRenderPassBlur::TVantrelRenderPassBlur;
    // Made by the composite renderer only: no form makes one.
    explicit TVantrelRenderPassGlobalIllumBlur(Platform::TComponent* AOwner) = delete;

    bool IsInternalRenderPass() const override { return true; }
    void Notification(Platform::TComponent* AComponent, Platform::TOperation AOperation) override;

    TVantrelRenderPassController* GlobalIllumPass() const { return FGlobalIllumPass; }
    // Stores the pass and reads its output at once.
    void SetGlobalIllumPass(TVantrelRenderPassController* AValue);
    // The next run reads the global-illumination output again.
    void UpdateTexture() { FDoUpdateTexture = true; }

protected:
    void DoOnBeginRenderPassSetup(int AIteration, TRenderPass* APass) override;
    TBlurMaterialSource* NewMaterialSource() override;

private:
    void DoUpdateTexture();

    TVantrelRenderPassController* FGlobalIllumPass = nullptr;
    bool FDoUpdateTexture = false;
};

} // namespace Vantrel
