// Diffuse lighting only, textured.
#pragma once

#include "lib/materials/Vantrel.Material.Default.h"

namespace Vantrel {

class TVantrelLambertMaterial : public TVantrelDefaultMaterial {
    PLATFORM_CLASS(TVantrelLambertMaterial, TVantrelDefaultMaterial)
public:
    explicit TVantrelLambertMaterial(Platform::TComponent* ASource = nullptr)
        : TVantrelDefaultMaterial(ASource) {}
    void AfterConstruction() override;
};

} // namespace Vantrel
