#include "lib/materials/Vantrel.Material.Blinn.h"

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TVantrelBlinnMaterial, "Vantrel.Material.Blinn") {}

// The shading model is written straight into the record: the switches after it regenerate.
void TVantrelBlinnMaterial::AfterConstruction() {
    inherited::AfterConstruction();
    FShaderData.ShadingModel = smBlinnPhong;
    SetShininess(50);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

} // namespace Vantrel
