// The normal-map material with a specular map.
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

} // namespace Vantrel
