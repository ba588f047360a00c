#include "lib/materials/Vantrel.Material.BumpMap.h"

namespace Vantrel {

namespace D = Defines;

PLATFORM_IMPLEMENT_CLASS(TVantrelBumpMapMaterial, "Vantrel.Material.BumpMap") {}

void TVantrelBumpMapMaterial::DoCreateVertexShader() {
    inherited::DoCreateVertexShader();
    FVSNode->AddDefine(D::SPECULARMAP);
}

void TVantrelBumpMapMaterial::DoCreateFragmentShader() {
    inherited::DoCreateFragmentShader();
    FFSNode->AddDefine(D::SPECULARMAP);
}

} // namespace Vantrel
