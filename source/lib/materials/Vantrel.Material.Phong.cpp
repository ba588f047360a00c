#include "lib/materials/Vantrel.Material.Phong.h"

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TVantrelPhongMaterial, "Vantrel.Material.Phong") {}

// The shading model is written straight into the record: the switches after it regenerate.
void TVantrelPhongMaterial::AfterConstruction() {
    inherited::AfterConstruction();
    FShaderData.ShadingModel = smPhong;
    SetShininess(50);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

} // namespace Vantrel
