// Blinn-Phong lighting with specular highlights, textured.
#pragma once

#include "lib/materials/Vantrel.Material.Default.h"

namespace Vantrel {

class TVantrelBlinnMaterial : public TVantrelDefaultMaterial {
    PLATFORM_CLASS(TVantrelBlinnMaterial, TVantrelDefaultMaterial)
public:
    explicit TVantrelBlinnMaterial(Platform::TComponent* ASource = nullptr)
        : TVantrelDefaultMaterial(ASource) {}
    // Selects Blinn-Phong shading with shininess 50 after the inherited set-up and switches on
    // lighting, specular light, texturing and Texture0.
    void AfterConstruction() override;
};

} // namespace Vantrel
