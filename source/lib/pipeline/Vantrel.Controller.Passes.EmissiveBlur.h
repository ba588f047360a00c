// Blooms the emissive target of a composite renderer: an internal blur whose input the renderer
// sets.
#pragma once

#include "lib/pipeline/Vantrel.Controller.Passes.CustomBlur.h"

namespace Vantrel {

class TEmissiveBlurMaterial : public TBlurMaterial {
    PLATFORM_CLASS(TEmissiveBlurMaterial, TBlurMaterial)
public:
    using TBlurMaterial::TBlurMaterial;
    Platform::TTexture* GetInputTexture(Platform::TContext3D*) override { return FInputTexture; }
};

class TEmissiveBlurMaterialSource : public TBlurMaterialSource {
    PLATFORM_CLASS(TEmissiveBlurMaterialSource, TBlurMaterialSource)
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
};

class TVantrelRenderPassEmissiveBlur : public TVantrelRenderPassBlur {
    PLATFORM_CLASS(TVantrelRenderPassEmissiveBlur, TVantrelRenderPassBlur)
public:
    using TVantrelRenderPassBlur::TVantrelRenderPassBlur;
    // Made by the composite renderer only: no form makes one.
    explicit TVantrelRenderPassEmissiveBlur(Platform::TComponent* AOwner) = delete;

    bool IsInternalRenderPass() const override { return true; }
    Platform::TTexture* EmissiveTexture() const;
    // The next run starts from this texture.
    void SetEmissiveTexture(Platform::TTexture* AValue);

protected:
    TBlurMaterialSource* NewMaterialSource() override;
};

} // namespace Vantrel
