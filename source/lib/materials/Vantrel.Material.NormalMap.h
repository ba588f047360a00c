// Textured Blinn-Phong with a normal map and a displacement map.
// The unit holds the material and its source, the component form files store.
#pragma once

#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Default.h"

namespace Vantrel {

class TVantrelNormalMapMaterial : public TVantrelDefaultMaterial {
    PLATFORM_CLASS(TVantrelNormalMapMaterial, TVantrelDefaultMaterial)
public:
    explicit TVantrelNormalMapMaterial(Platform::TComponent* ASource = nullptr)
        : TVantrelDefaultMaterial(ASource) {}
    void AfterConstruction() override;

protected:
    void DoCreateVertexShader() override;
    void DoCreateFragmentShader() override;
};

class TVantrelNormalMapMaterialSource : public TVantrelDefaultMaterialSource {
    PLATFORM_CLASS(TVantrelNormalMapMaterialSource, TVantrelDefaultMaterialSource)
public:
    using TVantrelDefaultMaterialSource::TVantrelDefaultMaterialSource;

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
};

// The unit's start-up: form files know the source by name; they still do after its shut-down.
void InitializeNormalMapMaterial();
void FinalizeNormalMapMaterial();

} // namespace Vantrel
