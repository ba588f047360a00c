#include "lib/materials/Vantrel.Material.Blinn.h"

#include "lib/context/Vantrel.Context.Startup.h"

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

PLATFORM_IMPLEMENT_CLASS(TVantrelBlinnMaterialSource, "Vantrel.Material.Blinn") {
    using S = TVantrelDefaultMaterialSource;
    c.Property("Shininess", &S::GetShininess, &S::SetShininess, 50.0f);
    PublishTexturedSet(c, true);
}

Platform::TObjectPtr<Platform::TMaterial> TVantrelBlinnMaterialSource::CreateMaterial() {
    return Platform::CreateOwned<TVantrelBlinnMaterial>(this);
}

namespace {
int GBlinnMaterialUsers = 0;
}

void InitializeBlinnMaterial() {
    StartUnitClasses(GBlinnMaterialUsers, {TVantrelBlinnMaterialSource::StaticClass()});
}

void FinalizeBlinnMaterial() {
    // Form files keep knowing the source after a shut-down.
    StopUnitClasses(GBlinnMaterialUsers, {});
}

} // namespace Vantrel
