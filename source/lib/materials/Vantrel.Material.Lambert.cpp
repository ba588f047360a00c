#include "lib/materials/Vantrel.Material.Lambert.h"

namespace Vantrel {

PLATFORM_IMPLEMENT_CLASS(TVantrelLambertMaterial, "Vantrel.Material.Lambert") {}

// The shading model is written straight into the record: the switches after it regenerate.
void TVantrelLambertMaterial::AfterConstruction() {
    inherited::AfterConstruction();
    FShaderData.ShadingModel = smLambert;
    SetUseLighting(true);
    SetUseSpecular(false);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

} // namespace Vantrel
