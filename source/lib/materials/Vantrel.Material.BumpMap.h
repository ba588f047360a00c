// The normal-map material with a specular map.
// The unit holds the material and its source, the component form files store.
#pragma once

#include "lib/materials/Vantrel.Material.NormalMap.h"

namespace Vantrel {

class TVantrelBumpMapMaterial : public TVantrelNormalMapMaterial {
    PLATFORM_CLASS(TVantrelBumpMapMaterial, TVantrelNormalMapMaterial)
public:
    explicit TVantrelBumpMapMaterial(Platform::TComponent* ASource = nullptr)
        : TVantrelNormalMapMaterial(ASource) {}

protected:
    void DoCreateVertexShader() override;
    void DoCreateFragmentShader() override;
};

class TVantrelBumpMapMaterialSource : public TVantrelNormalMapMaterialSource {
    PLATFORM_CLASS(TVantrelBumpMapMaterialSource, TVantrelNormalMapMaterialSource)
public:
    using TVantrelNormalMapMaterialSource::TVantrelNormalMapMaterialSource;

    // The bitmap "SpecularMapTexture".
    TVantrelTextureBitmap* GetSpecularMap() const;
    void SetSpecularMap(TVantrelTextureBitmap* AValue);

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
    // SpecularMapTexture comes before the default bitmaps.
    void DoCreateDefaultBitmaps() override;
};

// The unit's start-up: form files know the source by name; they still do after its shut-down.
void InitializeBumpMapMaterial();
void FinalizeBumpMapMaterial();

} // namespace Vantrel
