// Physically based shading with albedo, metallic, roughness and occlusion textures, over the parallax
// material.
// The unit holds the material and its source, the component form files store.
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

class TVantrelPBRMaterialSource : public TVantrelPOMMaterialSource {
    PLATFORM_CLASS(TVantrelPBRMaterialSource, TVantrelPOMMaterialSource)
public:
    using TVantrelPOMMaterialSource::TVantrelPOMMaterialSource;

    // The bitmaps of the entries of the same names; the specular map is "SpecularMapTexture", as
    // for the bump-map source.
    TVantrelTextureBitmap* GetMetalnessTexture() const;
    void SetMetalnessTexture(TVantrelTextureBitmap* AValue);
    TVantrelTextureBitmap* GetRoughnessTexture() const;
    void SetRoughnessTexture(TVantrelTextureBitmap* AValue);
    TVantrelTextureBitmap* GetAmbientOcclusionTexture() const;
    void SetAmbientOcclusionTexture(TVantrelTextureBitmap* AValue);
    TVantrelTextureBitmap* GetEmissiveTexture() const;
    void SetEmissiveTexture(TVantrelTextureBitmap* AValue);
    TVantrelTextureBitmap* GetSpecularMap() const;
    void SetSpecularMap(TVantrelTextureBitmap* AValue);
    bool GetUseParallaxOcclusion() const;
    void SetUseParallaxOcclusion(bool AValue);

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
    // After the parallax source's bitmaps: MetalnessTexture, RoughnessTexture,
    // AmbientOcclusionTexture, EmissiveTexture, SpecularMapTexture.
    void DoCreateDefaultBitmaps() override;
};

// The unit's start-up: form files know the source by name; they still do after its shut-down.
void InitializePBRMaterial();
void FinalizePBRMaterial();

} // namespace Vantrel
