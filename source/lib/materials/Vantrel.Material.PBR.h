// Physically based shading with albedo, metallic, roughness and occlusion textures, over the parallax
// material.
#pragma once

#include "lib/materials/Vantrel.Material.POM.h"

namespace Vantrel {

class TVantrelPBRMaterial : public TVantrelPOMMaterial {
    PLATFORM_CLASS(TVantrelPBRMaterial, TVantrelPOMMaterial)
public:
    explicit TVantrelPBRMaterial(Platform::TComponent* ASource = nullptr) : TVantrelPOMMaterial(ASource) {}
    void AfterConstruction() override;

    bool GetUseParallaxOcclusion() const;
    virtual void SetUseParallaxOcclusion(bool AValue);

protected:
    void DoCreateVertexShader() override;
    void DoCreateFragmentShader() override;
};

} // namespace Vantrel
