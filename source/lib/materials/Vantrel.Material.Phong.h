// Phong lighting with specular highlights, textured.
// The unit holds the material and its source, the component form files store.
#pragma once

#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Default.h"

namespace Vantrel {

class TVantrelPhongMaterial : public TVantrelDefaultMaterial {
    PLATFORM_CLASS(TVantrelPhongMaterial, TVantrelDefaultMaterial)
public:
    explicit TVantrelPhongMaterial(Platform::TComponent* ASource = nullptr)
        : TVantrelDefaultMaterial(ASource) {}
    void AfterConstruction() override;
};

class TVantrelPhongMaterialSource : public TVantrelDefaultMaterialSource {
    PLATFORM_CLASS(TVantrelPhongMaterialSource, TVantrelDefaultMaterialSource)
public:
    using TVantrelDefaultMaterialSource::TVantrelDefaultMaterialSource;

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
};

// The unit's start-up: form files know the source by name; they still do after its shut-down.
void InitializePhongMaterial();
void FinalizePhongMaterial();

} // namespace Vantrel
