// Diffuse lighting only, textured.
// The unit holds the material and its source, the component form files store.
#pragma once

#include "lib/materials/Vantrel.Material.Default.Source.h"
#include "lib/materials/Vantrel.Material.Default.h"

namespace Vantrel {

class TVantrelLambertMaterial : public TVantrelDefaultMaterial {
    PLATFORM_CLASS(TVantrelLambertMaterial, TVantrelDefaultMaterial)
public:
    explicit TVantrelLambertMaterial(Platform::TComponent* ASource = nullptr)
        : TVantrelDefaultMaterial(ASource) {}
    void AfterConstruction() override;
};

class TVantrelLambertMaterialSource : public TVantrelDefaultMaterialSource {
    PLATFORM_CLASS(TVantrelLambertMaterialSource, TVantrelDefaultMaterialSource)
public:
    using TVantrelDefaultMaterialSource::TVantrelDefaultMaterialSource;

protected:
    Platform::TObjectPtr<Platform::TMaterial> CreateMaterial() override;
};

// The unit's start-up: form files know the source by name; they still do after its shut-down.
void InitializeLambertMaterial();
void FinalizeLambertMaterial();

} // namespace Vantrel
